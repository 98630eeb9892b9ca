// How the new library takes the place of the old one, and how a failed run gives it back.
//
// On DOS (the virtual PC) the procedure of the DOS librarian: the old library is renamed to its
// backup name and read from there, the new one is written under the library's name, and the
// fatal path gives the backup its name back.
//
// Where the file system replaces a file in one step (the native command), the library never
// leaves its name: the new library is written under a free work name beside it ("x.$00"), and
// only once it is complete and closed does it take the library's name, in one step, with the
// old library kept as the backup. At every instant, even when the process is killed, the file
// under the library's name is the whole old library or the whole new one.
#pragma once
#include <string>

#include "librarian/dos_calls.h"
#include "librarian/file_layer.h"
#include "librarian/reporter.h"
#include "librarian/run_state.h"

namespace librarian {

class LibraryUpdate {
public:
    LibraryUpdate(DosCalls& dos, FileLayer& files, Reporter& report, RunState& run, FilesInUse& inUse)
        : dos_(dos), files_(files), report_(report), run_(run), inUse_(inUse) {}

    // Before the library is held and opened: a library named through a symbolic link is the
    // file the link names (its backup and work files beside that file), as ar has it.
    void followLibraryLink();
    // Before the library is opened: the run holds the library's folder for itself until it
    // ends (natively), waiting while another run holds it.
    void holdLibrary();
    // A library that does not exist yet: its new library is created.
    void createNewLibrary();
    // An existing library that is rewritten: the backup is made (or prepared) and the new
    // library created.
    void makeBackup();
    // The new library is complete and closed: it takes the library's name.
    void commit();
    // The new library has taken the library's name: a run that ends after this says so.
    bool committed() const { return committed_; }
    // The fatal path: removes the incomplete new library and gives the library its old bytes
    // back under its name.
    void undo();

private:
    bool inOneStep() { return dos_.replacesInOneStep(); }
    uint16_t createWorkFile();
    void sayUsersStagingFile();

    DosCalls& dos_;
    FileLayer& files_;
    Reporter& report_;
    RunState& run_;
    FilesInUse& inUse_;
    bool workFilePending_ = false;  // a work file of this run that has not taken its place
    bool folderHeld_ = false;       // no other run works beside the library now
    bool committed_ = false;
};

}  // namespace librarian
