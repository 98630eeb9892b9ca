// The state of one run that the command input fills and the driver, the module operations, the
// object reader and the listing read: paths, page sizes, the open library slots, the input
// being read and the write position in the new library.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace librarian {

struct RunState {
    std::string libraryPath, listingPath, backupPath, inputName;
    uint16_t pageShift = 0, oldPageShift = 0;
    uint16_t oldLibrarySlot = 0, newLibrarySlot = 0, listingSlot = 0, responseSlot = 0;
    bool inputIsLibrary = false;
    bool libraryChanged = false;
    bool backupMade = false;  // the library file is under its backup name
    int32_t outputPosition = 0;
};

// Tells whether a path names a file that the run must not create over: one that it reads or
// keeps (the library, its backup, the input being read).
class FilesInUse {
public:
    virtual ~FilesInUse() = default;
    virtual bool namesFileInUse(std::string_view path) const = 0;
};

}  // namespace librarian
