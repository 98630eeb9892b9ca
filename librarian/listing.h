// The cross-reference listing: every name in name order with its module, two entries to a
// line with dot leaders, then every module with its offset, size and the names it defines.
#pragma once
#include <cstdint>

#include "librarian/file_layer.h"
#include "librarian/reporter.h"
#include "librarian/run_state.h"
#include "librarian/symbol_table.h"

namespace librarian {

class Listing : public NameListener {
public:
    // The listing is never created over a file in inUse.
    Listing(FileLayer& files, Reporter& report, SymbolTable& symbols, RunState& run, FilesInUse& inUse)
        : files_(files), report_(report), symbols_(symbols), run_(run), inUse_(inUse) {}

    uint16_t openListing();
    void listName(const uint8_t* name, const uint8_t* moduleName) override;
    void listModules() override;

private:
    [[noreturn]] void writeFailed(uint16_t status);  // names the listing, then the fatal error
    void writeRepeated(uint8_t character, unsigned count);
    unsigned writeCountedName(const uint8_t* counted);
    void write(const char* text);
    void writeHex(uint32_t value);

    FileLayer& files_;
    Reporter& report_;
    SymbolTable& symbols_;
    RunState& run_;
    FilesInUse& inUse_;
    uint16_t slot_ = 0;
    // How a failed write is reported: in general, and at the end of a line of names.
    WriteFailure writeFailure_{"", "Error writing to cross reference file"};
    WriteFailure lineEndFailure_{"Error writing to cross reference file.\n", nullptr};
    unsigned symbolColumn_ = 0;
    unsigned moduleColumn_ = 0;
};

}  // namespace librarian
