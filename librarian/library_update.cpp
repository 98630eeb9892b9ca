#include "librarian/library_update.h"

#include "librarian/paths.h"
#include "librarian/texts.h"

namespace librarian {

namespace {
constexpr unsigned WORK_NAMES = 100;  // x.$00 to x.$99

// Beside the library: its folder, its name up to the first ".", and ".$nn".
std::string workNameFor(const std::string& libraryPath, unsigned n) {
    size_t folderEnd = libraryPath.find_last_of(":\\/");
    size_t nameStart = folderEnd == std::string::npos ? 0 : folderEnd + 1;
    size_t dot = libraryPath.find('.', nameStart);
    std::string stem = libraryPath.substr(0, dot);
    return stem + ".$" + static_cast<char>('0' + n / 10) + static_cast<char>('0' + n % 10);
}

// The folder a path names a file in, for a message.
std::string folderOf(const std::string& path) {
    const size_t end = path.find_last_of(":\\/");
    return end == std::string::npos ? std::string("the current folder") : "the folder " + path.substr(0, end + 1);
}
}  // namespace

void LibraryUpdate::followLibraryLink() {
    if (const auto target = dos_.linkTarget(run_.libraryPath); target.ok()) run_.libraryPath = target.value;
}

void LibraryUpdate::holdLibrary() {
    folderHeld_ = dos_.holdFolder(run_.libraryPath, [this](const std::string& holder) {
        const std::string by = holder.empty() ? "" : " (the folder is held by " + holder + ")";
        report_.message(run_.libraryPath + ": waiting for another run of the librarian there to end" + by + ".\r\n");
    }) == 0;
}

// A name that no file has yet (nor a file that this run is still to create), so the work file
// is this run's own. While the run holds the library's folder, a file there that carries the
// work-file mark was left by a run that was killed: it is removed and its name used. A file
// without the mark is a user's (or a killed run's where no mark could be set): it is kept, said,
// and the next name taken. A name that cannot be used (a folder, a link that leads nowhere) is
// passed over.
uint16_t LibraryUpdate::createWorkFile() {
    uint16_t cause = 0;
    for (unsigned n = 0; n < WORK_NAMES; ++n) {
        std::string name = workNameFor(run_.libraryPath, n);
        if (inUse_.namesFileInUse(name)) continue;
        auto created = dos_.createWorkFile(name);
        if (created.error == platform::doserr::FILE_EXISTS && folderHeld_) {
            if (dos_.isWorkFile(name) && dos_.remove(name) == 0) {
                inUse_.filesMoved();
                created = dos_.createWorkFile(name);
            } else {
                report_.message(name +
                                ": a file of that name is there that no run of the librarian left; it is kept, and the "
                                "next name is taken.\r\n");
            }
        }
        if (!created.ok()) {
            cause = created.error;
            continue;
        }
        // From here the work file is ours: the fatal path removes it, and a later run that finds
        // it (after a kill) knows it by its mark, which it has had from its first instant.
        run_.newLibraryPath = name;
        workFilePending_ = true;
        inUse_.add(name);
        dos_.close(created.value);
        if (uint16_t e = files_.fileCreate(run_.newLibrarySlot, name, true)) {
            dos_.remove(name);
            workFilePending_ = false;
            return e;
        }
        return 0;
    }
    report_.message(workNameFor(run_.libraryPath, 0) + " to " + workNameFor(run_.libraryPath, WORK_NAMES - 1) +
                    ": no work file for " + run_.libraryPath + " can be made in " + folderOf(run_.libraryPath) + " (" +
                    (cause != 0 ? dosErrorText(cause) : std::string("every name is a file of the run")) + ").\r\n");
    return FE_CREATE;
}

void LibraryUpdate::createNewLibrary() {
    if (inOneStep()) {
        // The work file takes a name no file of the run has: no other name names another file now.
        if (createWorkFile() != 0) report_.fatalError("cannot create new library", 1);
        return;
    }
    run_.newLibraryPath = run_.libraryPath;
    if (files_.fileCreate(run_.newLibrarySlot, run_.libraryPath, true) != 0)
        report_.fatalError("cannot create new library", 1);
    inUse_.filesMoved();  // the library's name now names a file
}

void LibraryUpdate::makeBackup() {
    run_.backupPath = backupPathFor(run_.libraryPath);
    inUse_.add(run_.backupPath);
    // A library named like its own backup (x.bak) would be deleted and then renamed onto
    // itself: refuse before anything is touched, with the library under its name.
    if (sameDosName(run_.backupPath, run_.libraryPath)) report_.fatalError("cannot link", 1);
    if (inOneStep()) {
        // The old library stays open under its name; the backup is made when the new one is
        // put in its place (a backup that is a second name of the library already is one).
        if (createWorkFile() != 0) report_.fatalError("cannot create new library", 1);
        return;
    }
    if (auto a = dos_.fileIdentity(run_.backupPath), b = dos_.fileIdentity(run_.libraryPath);
        a.ok() && b.ok() && a.value.key == b.value.key)
        report_.fatalError("cannot link", 1);
    dos_.remove(run_.backupPath);
    files_.fileClose(run_.oldLibrarySlot);
    run_.oldLibrarySlot = 0;
    if (dos_.rename(run_.libraryPath, run_.backupPath) != 0) report_.fatalError("cannot link", 1);
    run_.backupMade = true;
    if (uint16_t e = files_.fileOpen(run_.oldLibrarySlot, run_.backupPath, true)) {
        run_.oldLibrarySlot = 0;
        report_.fatalError("cannot reopen the library under its backup name", e);
    }
    run_.newLibraryPath = run_.libraryPath;
    inUse_.filesMoved();
    if (files_.fileCreate(run_.newLibrarySlot, run_.libraryPath, true) != 0)
        report_.fatalError("cannot create new library", 1);
    inUse_.filesMoved();
}

// The backup is made under a staging name beside it first ("x.bak~"): a file there that is
// neither a second name of the library nor marked as a work file is a user's, which the
// platform keeps, taking another staging name; the run says so.
void LibraryUpdate::sayUsersStagingFile() {
    const std::string staging = run_.backupPath + "~";
    const auto there = dos_.fileIdentity(staging), library = dos_.fileIdentity(run_.libraryPath);
    if (!there.ok() || !there.value.taken || !library.ok() || there.value.key == library.value.key || dos_.isWorkFile(staging))
        return;
    report_.message(staging +
                    ": a file of that name is there that no run of the librarian left; it is kept, and the backup is "
                    "staged under another name.\r\n");
}

void LibraryUpdate::commit() {
    // On DOS the new library has had the library's name all along: the backup is now only a backup.
    run_.backupMade = false;
    if (!workFilePending_) {
        committed_ = true;
        return;
    }
    if (!run_.backupPath.empty()) sayUsersStagingFile();
    // The platform holds a stop off while it replaces the library, so the library is replaced
    // or not, never half-way.
    if (dos_.replace(run_.newLibraryPath, run_.libraryPath, run_.backupPath) != 0)
        report_.fatalError("cannot link", 1);
    workFilePending_ = false;
    committed_ = true;
    inUse_.filesMoved();
    // A stop that came during the replace is taken at this call, where the run can still say
    // what it did.
    dos_.fileIdentity(run_.libraryPath);
}

void LibraryUpdate::undo() {
    // Only a new library this run really created is removed: after a failed create the file
    // under that name (if any) was never written by this run.
    if (run_.newLibrarySlot != 0 && files_.isOpen(run_.newLibrarySlot)) {
        files_.fileClose(run_.newLibrarySlot);
        if (!workFilePending_) dos_.remove(run_.newLibraryPath);
    }
    if (workFilePending_) {
        dos_.remove(run_.newLibraryPath);
        workFilePending_ = false;
    }
    if (run_.oldLibrarySlot != 0 && files_.isOpen(run_.oldLibrarySlot)) files_.fileClose(run_.oldLibrarySlot);
    // The library's bytes live under the backup name until the new library is complete:
    // give them their name back, whether or not the old library is still open.
    if (run_.backupMade) dos_.rename(run_.backupPath, run_.libraryPath);
}

}  // namespace librarian
