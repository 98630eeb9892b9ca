// Module operations: walking a library module by module (keeping, deleting and extracting
// as the operation list says) and adding object files, with the new library's positions kept
// on page boundaries.
#pragma once
#include <cstdint>

#include "librarian/file_layer.h"
#include "librarian/object_reader.h"
#include "librarian/op_lists.h"
#include "librarian/reporter.h"
#include "librarian/run_state.h"

namespace librarian {

class ModuleOps {
public:
    ModuleOps(FileLayer& files, ObjectReader& reader, OperationList& operations, Reporter& report, RunState& run)
        : files_(files), reader_(reader), operations_(operations), report_(report), run_(run) {}

    void moduleOpAt(int32_t offset, bool& extract, bool& remove);
    uint16_t copyLibraryModules(uint16_t input, uint16_t output, uint16_t inShift, uint16_t outShift);
    void addObjectModule(uint16_t input);

private:
    void padToPage(uint16_t output, uint16_t shift);

    FileLayer& files_;
    ObjectReader& reader_;
    OperationList& operations_;
    Reporter& report_;
    RunState& run_;
    int32_t pendingOffset_ = 0;
    bool pendingExtract_ = false, pendingDelete_ = false;
};

}  // namespace librarian
