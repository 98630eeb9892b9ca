// The state of one run that the command input fills and the driver, the module operations, the
// object reader and the listing read: paths, page sizes, the open library slots, the input
// being read and the write position in the new library.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace librarian {

// The exit status of a run that went to its end but did not do all that it was asked: an input
// was left out of the library (it could not be read or is no object file or library), or the
// listing could not be made. When both happened, the larger.
inline constexpr uint16_t STATUS_INPUT_LEFT_OUT = 20;
inline constexpr uint16_t STATUS_NO_LISTING = 21;

struct RunState {
    std::string libraryPath, listingPath, backupPath, inputName;
    std::string newLibraryPath;  // the name the new library is written under until it is complete
    uint16_t pageShift = 0, oldPageShift = 0;
    uint16_t oldLibrarySlot = 0, newLibrarySlot = 0, listingSlot = 0, responseSlot = 0;
    bool inputIsLibrary = false;
    bool libraryChanged = false;
    bool backupMade = false;  // the library file is under its backup name
    int32_t outputPosition = 0;
    uint16_t endStatus = 0;  // 0, or a STATUS_ above when the run ends

    // The new library as a message names it: under its work name, that name and what it is for.
    std::string newLibraryName() const {
        if (newLibraryPath.empty() || newLibraryPath == libraryPath) return libraryPath;
        return newLibraryPath + " (the new " + libraryPath + ")";
    }

    void endWith(uint16_t status) {
        if (status > endStatus) endStatus = status;
    }
};

// The files a run reads or writes, and the one check made before it creates or writes a file:
// that the file is none of them. Whether two names are one file is the file system's answer.
class FilesInUse {
public:
    virtual ~FilesInUse() = default;
    // The run reads or writes the file of that name.
    virtual void add(std::string_view path) = 0;
    // As add, with the file system asked about the name at once: while its folder is as it was
    // when the name was just looked up, rather than after the run has added files to it.
    virtual void addAndLookUp(std::string_view path) { add(path); }
    virtual bool namesFileInUse(std::string_view path) = 0;
    // The run renamed files, or created one without the check: names may name other files now.
    virtual void filesMoved() = 0;
};

}  // namespace librarian
