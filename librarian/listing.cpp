#include "librarian/listing.h"

#include "librarian/texts.h"


namespace librarian {

namespace {
constexpr const char* WRITE_FAILED = "Error writing to cross reference file";
}

uint16_t Listing::openListing() {
    const RunState& run = run_;
    slot_ = 0;
    symbolColumn_ = moduleColumn_ = 0;
    if (run.listingPath.empty()) return 0;
    // Created over a file of the run (the library, the new library, the backup that holds the
    // old data until the new library is complete, an input, the store's work file), a listing
    // would destroy it.
    uint16_t slot = 0;
    std::string reason;
    if (inUse_.namesFileInUse(run.listingPath)) reason = "it is a file the run reads or writes";
    else if (files_.fileCreate(slot, run.listingPath, true) != 0) reason = dosErrorText(files_.lastOpenError());
    if (!reason.empty()) {
        // The run goes on without it, and its exit status says that the listing is missing.
        report_.message(run.listingPath + ": cannot create cross reference (" + reason + ").\r\n");
        run_.endWith(STATUS_NO_LISTING);
        return 0;
    }
    slot_ = slot;
    writeFailure_.file = lineEndFailure_.file = run.listingPath;
    files_.fileWriteFailure(slot, &writeFailure_);
    return slot;
}

void Listing::writeFailed(uint16_t status) {
    report_.message(writeFailure_.lines(files_.lastWriteTrouble()));
    report_.fatalError(WRITE_FAILED, status);
}

void Listing::writeRepeated(uint8_t character, unsigned count) {
    uint16_t status = 0;
    for (unsigned i = 0; i < count; ++i) status |= files_.filePutByte(slot_, character);
    if (status) writeFailed(status);
}

unsigned Listing::writeCountedName(const uint8_t* counted) {
    if (uint16_t e = files_.filePutCounted(slot_, counted)) writeFailed(e);
    return counted[0];
}

void Listing::write(const char* text) {
    if (uint16_t e = files_.filePutString(slot_, text)) writeFailed(e);
}

void Listing::writeHex(uint32_t value) {
    if (uint16_t e = files_.filePutNumber(slot_, static_cast<int32_t>(value), 16)) writeFailed(e);
}

void Listing::listName(const uint8_t* name, const uint8_t* moduleName) {
    symbolColumn_ += writeCountedName(name);
    if (symbolColumn_ < 12) {
        writeRepeated('.', 12 - symbolColumn_);
        symbolColumn_ = 12;
    } else if (symbolColumn_ > 26 && symbolColumn_ < 38) {
        writeRepeated('.', 38 - symbolColumn_);
        symbolColumn_ = 38;
    }
    writeRepeated('.', 1);
    symbolColumn_ += 1;
    symbolColumn_ += writeCountedName(moduleName);
    if (symbolColumn_ > 39) {
        const WriteFailure* before = files_.fileWriteFailure(slot_, &lineEndFailure_);
        uint16_t e = files_.filePutString(slot_, "\r\n");
        files_.fileWriteFailure(slot_, before);
        if (e) {
            report_.message(lineEndFailure_.lines(files_.lastWriteTrouble()));
            report_.fatalError(nullptr, e);
        }
        symbolColumn_ = 0;
    } else {
        if (symbolColumn_ < 25) {
            writeRepeated(' ', 25 - symbolColumn_);
            symbolColumn_ = 25;
        }
        writeRepeated(' ', 1);
        symbolColumn_ += 1;
    }
}

void Listing::listModules() {
    SymbolTable& symbols = symbols_;
    write("\r\n");
    ItemRef cursor = symbols.firstModule();
    SymbolTable::ModuleInfo module;
    while (symbols.readModule(cursor, module)) {
        write("\r\n");
        // A line of names left open by the module before is ended here, so the blank line stays.
        if (moduleColumn_ != 0) {
            moduleColumn_ = 0;
            write("\r\n");
        }
        unsigned length = writeCountedName(module.name.data());
        if (length < 12) writeRepeated(' ', 12 - length);
        writeRepeated(' ', 1);
        write("Offset: ");
        writeHex(module.position);
        write("H   Code and data size: ");
        writeHex(module.size);
        write("H\r\n");
        ItemRef node = module.firstSymbol;
        CountedName name{};
        while (node.page != 0) {
            ItemRef next = symbols.readChainNode(node, name);
            writeRepeated(' ', 1);
            moduleColumn_ += writeCountedName(name.data()) + 1;
            if (moduleColumn_ <= 39) {
                // Rounds up to the next multiple of 13: a 6-letter name and its blank make 7,
                // padded to 13. Three such names reach 39, and the fourth ends the line.
                unsigned cell = (moduleColumn_ + 12) / 13 * 13;
                writeRepeated(' ', cell - moduleColumn_);
                moduleColumn_ = cell;
            } else {
                moduleColumn_ = 0;
                write("\r\n");
            }
            // the chain ends at its module's last node, whose link is cleared
            node = next;
        }
    }
    if (moduleColumn_ != 0) write("\r\n");
}

}  // namespace librarian
