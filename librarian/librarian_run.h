// One run of the librarian: the state that its parts share and the parts themselves. Every run
// is its own object, so two runs never share anything.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "librarian/command_input.h"
#include "librarian/file_layer.h"
#include "librarian/library_format.h"
#include "librarian/listing.h"
#include "librarian/module_ops.h"
#include "librarian/object_reader.h"
#include "librarian/op_lists.h"
#include "librarian/symbol_table.h"
#include "librarian/vm_store.h"
#include "platform/dos.h"

namespace librarian {

// The backup name: the library path up to its first "." and ".bak".
std::string backupPathFor(const std::string& libraryPath);
// True when two DOS paths spell the same name (Latin letters without regard to case).
bool sameDosName(std::string_view a, std::string_view b);
// The exit code for a status: its low byte, but never 0 for a failure.
uint8_t exitCodeFor(uint16_t status);

class Librarian {
public:
    explicit Librarian(platform::Dos& dos);

    // The main procedure: returns 0, or ends through fatalError (Dos::exit).
    int run(const std::vector<std::string>& args);

    [[noreturn]] void fatalError(const char* message, uint16_t status);
    // A message on standard error, flushed at once.
    void message(std::string_view text);

    struct RunState {
        std::string libraryPath, listingPath, backupPath, inputName;
        uint16_t pageShift = 0, oldPageShift = 0;
        uint16_t oldLibrarySlot = 0, newLibrarySlot = 0, listingSlot = 0, responseSlot = 0;
        bool inputIsLibrary = false;
        bool libraryChanged = false;
        bool backupMade = false;  // the library file is under its backup name
        int32_t outputPosition = 0;
    } state;

    // True when `path` names the library, its backup or the input file being read: a file that
    // this run must not create over (it would destroy what the run reads or keeps).
    bool namesFileInUse(std::string_view path) const {
        return sameDosName(path, state.libraryPath) ||
               (!state.backupPath.empty() && sameDosName(path, state.backupPath)) ||
               (!state.inputName.empty() && sameDosName(path, state.inputName));
    }

    platform::Dos& dos() { return dos_; }
    FileLayer& files() { return files_; }
    VmStore& vm() { return vm_; }
    SymbolTable& symbols() { return symbols_; }
    ObjectReader& reader() { return reader_; }
    ModuleOps& moduleOps() { return moduleOps_; }
    CommandInput& command() { return command_; }
    Listing& listing() { return listing_; }
    AddList& additions() { return additions_; }
    OperationList& operations() { return operations_; }

private:
    void makeBackup();
    void processInput();

    platform::Dos& dos_;
    FileLayer files_;
    VmStore vm_;
    SymbolTable symbols_;
    ObjectReader reader_;
    ModuleOps moduleOps_;
    CommandInput command_;
    Listing listing_;
    AddList additions_;
    OperationList operations_;
    bool inFatal_ = false;
};

}  // namespace librarian
