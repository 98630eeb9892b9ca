// Stand-in for DOS files over host folders until host/dos_files.cpp is in the tree: every
// path is refused, so nothing on the host is touched.
#include "host/dos_files.h"

namespace host {

using platform::DosResult;
namespace doserr = platform::doserr;

// Answers file requests with fixed DOS errors and keeps no open files. Calls that take a path
// report PATH_NOT_FOUND, and calls that take a handle report INVALID_HANDLE. The two agree with
// each other: create and open never hand out a handle, so there is none that the handle calls
// could accept. The constructor stores the drives and the current drive, but path lookup does not
// consult them.
struct DosFileSystem::OpenFile {};

DosFileSystem::DosFileSystem(std::map<char, std::filesystem::path> drives, char currentDrive)
    : drives_(std::move(drives)), currentDrive_(currentDrive) {}
// Defined after OpenFile is complete, which a smart pointer to that type would need in order to
// delete it.
DosFileSystem::~DosFileSystem() = default;

DosResult<std::filesystem::path> DosFileSystem::resolve(std::string_view) const {
    return DosResult<std::filesystem::path>::failure(doserr::PATH_NOT_FOUND);
}
DosResult<uint16_t> DosFileSystem::create(std::string_view) { return DosResult<uint16_t>::failure(doserr::PATH_NOT_FOUND); }
DosResult<uint16_t> DosFileSystem::open(std::string_view, platform::OpenAccess) {
    return DosResult<uint16_t>::failure(doserr::PATH_NOT_FOUND);
}
uint16_t DosFileSystem::close(uint16_t) { return doserr::INVALID_HANDLE; }
// The failure is returned without writing to the caller's buffer.
DosResult<uint16_t> DosFileSystem::read(uint16_t, std::span<uint8_t>) { return DosResult<uint16_t>::failure(doserr::INVALID_HANDLE); }
DosResult<uint16_t> DosFileSystem::write(uint16_t, std::span<const uint8_t>) {
    return DosResult<uint16_t>::failure(doserr::INVALID_HANDLE);
}
DosResult<uint32_t> DosFileSystem::seek(uint16_t, int32_t, platform::SeekFrom) {
    return DosResult<uint32_t>::failure(doserr::INVALID_HANDLE);
}
// Returns the bare error code, as there is no value to carry with it.
uint16_t DosFileSystem::remove(std::string_view) { return doserr::PATH_NOT_FOUND; }
uint16_t DosFileSystem::rename(std::string_view, std::string_view) { return doserr::PATH_NOT_FOUND; }
DosResult<platform::FileStamp> DosFileSystem::getStamp(uint16_t) {
    return DosResult<platform::FileStamp>::failure(doserr::INVALID_HANDLE);
}
uint16_t DosFileSystem::setStamp(uint16_t, platform::FileStamp) { return doserr::INVALID_HANDLE; }
bool DosFileSystem::isFileHandle(uint16_t) const { return false; }

}  // namespace host
