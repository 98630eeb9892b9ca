// One run of the librarian: the state that its parts share and the parts themselves, each built
// on the narrow pieces it uses. Every run is its own object, so two runs never share anything.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "librarian/command_input.h"
#include "librarian/dos_calls.h"
#include "librarian/file_layer.h"
#include "librarian/file_registry.h"
#include "librarian/library_format.h"
#include "librarian/library_update.h"
#include "librarian/listing.h"
#include "librarian/module_ops.h"
#include "librarian/object_reader.h"
#include "librarian/op_lists.h"
#include "librarian/paths.h"
#include "librarian/put_off_writes.h"
#include "librarian/reporter.h"
#include "librarian/run_state.h"
#include "librarian/symbol_table.h"
#include "librarian/vm_store.h"

namespace librarian {

// The exit code for a status: its low byte, but never 0 for a failure.
uint8_t exitCodeFor(uint16_t status);

class Librarian : public Reporter {
public:
    explicit Librarian(DosCalls& dos);

    // The main procedure: returns 0, or ends through fatalError (DosCalls::exit).
    int run(const std::vector<std::string>& args);

    // A message on standard error, flushed at once.
    void message(std::string_view text) override;

    RunState state;

    DosCalls& dos() { return dos_; }
    FileLayer& files() { return files_; }
    FileRegistry& filesInUse() { return registry_; }
    VmStore& vm() { return vm_; }
    SymbolTable& symbols() { return symbols_; }
    ObjectReader& reader() { return reader_; }
    ModuleOps& moduleOps() { return moduleOps_; }
    CommandInput& command() { return command_; }
    Listing& listing() { return listing_; }
    AddList& additions() { return additions_; }
    OperationList& operations() { return operations_; }

protected:
    void endRun(const char* message, uint16_t status) override;
    void sayNewLibraryWriteFailed() override;

private:
    void processInput();
    void refuseInputsThatAreWritten();
    void onBreak();

    DosCalls& dos_;
    FileRegistry registry_;
    PutOffWrites putOff_{*this};
    // A failed write of the new library outside the copy of a module.
    WriteFailure libraryWriteFailure_{"", "error writing to new library"};
    FileLayer files_;
    LibraryUpdate update_;
    VmStore vm_;
    AddList additions_;
    OperationList operations_;
    SymbolTable symbols_;
    ObjectReader reader_;
    ModuleOps moduleOps_;
    CommandInput command_;
    Listing listing_;
    bool inFatal_ = false;
};

}  // namespace librarian
