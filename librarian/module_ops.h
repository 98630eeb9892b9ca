// Module operations: walking a library module by module (keeping, deleting and extracting
// as the operation list says) and adding object files, with the new library's positions kept
// on page boundaries.
#pragma once
#include <cstdint>

namespace librarian {

class Librarian;

class ModuleOps {
public:
    explicit ModuleOps(Librarian& lib) : lib_(lib) {}

    void moduleOpAt(int32_t offset, bool& extract, bool& remove);
    uint16_t copyLibraryModules(uint16_t input, uint16_t output, uint16_t inShift, uint16_t outShift);
    void addObjectModule(uint16_t input);

private:
    void padToPage(uint16_t output, uint16_t shift);

    Librarian& lib_;
    int32_t pendingOffset_ = 0;
    bool pendingExtract_ = false, pendingDelete_ = false;
};

}  // namespace librarian
