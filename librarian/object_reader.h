// The object module reader: copies one OMF-86 module record by record from an input file to
// the new library and/or an extract file, enters its module name and public names in the
// symbol table and adds up its code and data size.
#pragma once
#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "librarian/dos_calls.h"
#include "librarian/file_layer.h"
#include "librarian/reporter.h"
#include "librarian/run_state.h"
#include "librarian/symbol_table.h"

namespace librarian {

inline constexpr uint16_t MODULE_REDEFINED = 17;
inline constexpr uint16_t BAD_MODULE = 0xFFFF;  // -1, shown as 65535

inline constexpr uint8_t THEADR = 0x80, PUBDEF = 0x90, SEGDEF = 0x98, MODEND = 0x8A;

enum class SinkMode { SINK_BOTH, SINK_EXTRACT, SINK_LIBRARY, SINK_NONE };

class ObjectReader {
public:
    // run gives the input being read (its name, and whether it is a library); inUse the files
    // an extract file must not be created over.
    ObjectReader(DosCalls& dos, FileLayer& files, SymbolTable& symbols, Reporter& report, const RunState& run,
                 FilesInUse& inUse)
        : dos_(dos), files_(files), symbols_(symbols), report_(report), run_(run), inUse_(inUse) {}

    // The input stands at the module's first byte, which lies at inputStart in the file.
    uint16_t copyModule(uint16_t input, uint16_t newLibrary, int32_t modulePosition, bool extract,
                        bool drop, uint32_t inputStart = 0);
    // Ends the run after copyModule failed: a write that failed is reported as such, anything
    // else (a module cut short, unreadable or malformed) as an invalid object module, status
    // BAD_MODULE.
    [[noreturn]] void reportFailedCopy();
    // Closes and removes the extract file of a module whose copy did not finish.
    void discardExtract();
    // Before anything is written: the extract file of the module at `offset` of the library
    // is checked against every file of the run (fatal "cannot create extract file" when it is
    // one) and becomes one of them. A module whose name cannot be read there is left to the walk.
    void checkExtractName(uint16_t library, int32_t offset);

    uint32_t moduleBytes() const { return moduleBytes_; }
    uint32_t moduleSize() const { return moduleSize_; }
    const CountedName& moduleName() const { return moduleName_; }

    // The extract file for a module: the name cut to 249 characters, made a plain file name of
    // the current directory, and ".obj".
    static std::string extractFileName(const uint8_t* moduleName);

private:
    uint16_t copyRecords();
    uint16_t readHeader();
    uint16_t copySegdef();
    uint16_t copyPubdef();
    uint16_t genericCopy();
    uint16_t copyBytes(uint32_t n);
    uint16_t takePiece(std::array<uint8_t, 512>& piece, uint32_t size, const uint8_t*& bytes);
    uint16_t copyIndex(int32_t& remaining, uint16_t& value);
    uint16_t get(uint8_t& byte);
    uint16_t getWord(uint16_t& value);
    uint16_t emitByte(uint8_t byte);
    uint16_t emitBlock(const uint8_t* bytes, uint32_t n);
    uint16_t emitWord(uint16_t value);
    // A record whose bytes and checksum do not add up to 0 (modulo 256) is said, and taken as it
    // is; a checksum byte of 0 means the writer did not compute one.
    void checkRecordSum(uint8_t sum, uint8_t checksum, uint32_t recordStart);

    DosCalls& dos_;
    FileLayer& files_;
    SymbolTable& symbols_;
    Reporter& report_;
    const RunState& run_;
    FilesInUse& inUse_;
    std::set<std::string> checkedExtracts_;  // extract files checked before the run wrote anything
    uint16_t input_ = 0, library_ = 0, extractSlot_ = 0;
    bool dropped_ = false, extracting_ = false;
    SinkMode sinkMode_ = SinkMode::SINK_NONE;
    enum class FailedWrite { None, Library, Extract } failedWrite_ = FailedWrite::None;
    CountedName moduleName_{};
    int32_t modulePosition_ = 0;
    uint32_t moduleBytes_ = 0, moduleSize_ = 0, inputStart_ = 0;
    uint8_t recordSum_ = 0, lastByte_ = 0;  // of the bytes emitted since the record began
    uint32_t headerGrowth_ = 0;             // bytes the THEADR gained by its new name
    std::string extractName_;
    // How a failed write of the new library is reported while a module is copied into it.
    WriteFailure libraryWriteFailure_{"", "error writing to new library"};
};

}  // namespace librarian
