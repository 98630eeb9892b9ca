#include "librarian/object_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "librarian/texts.h"

namespace librarian {

uint16_t ObjectReader::get(uint8_t& byte) { return files_.fileGetByte(input_, byte); }

uint16_t ObjectReader::getWord(uint16_t& value) { return files_.fileGetWord(input_, value); }

uint16_t ObjectReader::emitByte(uint8_t byte) { return emitBlock(&byte, 1); }

uint16_t ObjectReader::emitWord(uint16_t value) {
    uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return emitBlock(bytes, 2);
}

uint16_t ObjectReader::emitBlock(const uint8_t* bytes, uint32_t n) {
    moduleBytes_ += n;
    for (uint32_t i = 0; i < n; ++i) recordSum_ = static_cast<uint8_t>(recordSum_ + bytes[i]);
    if (n != 0) lastByte_ = bytes[n - 1];
    FileLayer& files = files_;
    if (sinkMode_ == SinkMode::SINK_BOTH || sinkMode_ == SinkMode::SINK_EXTRACT)
        if (uint16_t e = files.fileWriteBlock(extractSlot_, bytes, n)) {
            failedWrite_ = FailedWrite::Extract;
            return e;
        }
    if (sinkMode_ == SinkMode::SINK_BOTH || sinkMode_ == SinkMode::SINK_LIBRARY)
        if (uint16_t e = files.fileWriteBlock(library_, bytes, n)) {
            failedWrite_ = FailedWrite::Library;
            return e;
        }
    return 0;
}

// The next piece of at most 512 bytes of the input, straight from what was read ahead where it
// can be: a piece that could need a read is copied to `piece` (which then holds what a failed
// read left there).
uint16_t ObjectReader::takePiece(std::array<uint8_t, 512>& piece, uint32_t size, const uint8_t*& bytes) {
    bytes = files_.fileTakeBuffered(input_, size);
    if (bytes != nullptr) return 0;
    bytes = piece.data();
    return files_.fileReadBlock(input_, piece.data(), size);
}

uint16_t ObjectReader::copyBytes(uint32_t n) {
    std::array<uint8_t, 512> piece{};
    while (n != 0) {
        uint32_t size = std::min<uint32_t>(n, piece.size());
        const uint8_t* bytes = nullptr;
        if (uint16_t e = takePiece(piece, size, bytes)) return e;
        if (uint16_t e = emitBlock(bytes, size)) return e;
        n -= size;
    }
    return 0;
}

uint16_t ObjectReader::genericCopy() {
    uint16_t length = 0;
    if (uint16_t e = getWord(length)) return e;
    if (uint16_t e = emitWord(length)) return e;
    if (length == 0) return BAD_MODULE;  // not even the checksum byte
    std::array<uint8_t, 512> piece{};
    uint16_t status = 0;
    uint32_t n = length;
    while (n != 0) {
        uint32_t size = std::min<uint32_t>(n, piece.size());
        const uint8_t* bytes = nullptr;
        status |= takePiece(piece, size, bytes);
        status |= emitBlock(bytes, size);
        n -= size;
    }
    return status;
}

std::string ObjectReader::extractFileName(const uint8_t* moduleName) {
    std::string name(reinterpret_cast<const char*>(moduleName + 1), std::min<unsigned>(moduleName[0], 249));
    // The name comes from the library: it must not lead into another directory or drive.
    for (char& c : name)
        if (c == '\\' || c == '/' || c == ':' || static_cast<uint8_t>(c) < 0x20) c = '_';
    return name + ".obj";
}

uint16_t ObjectReader::readHeader() {
    moduleName_[0] = 0;
    uint8_t type = 0;
    if (uint16_t e = get(type)) return e;
    if (type != THEADR) return BAD_MODULE;
    uint16_t length = 0;
    if (uint16_t e = getWord(length)) return e;
    if (length < 2) return BAD_MODULE;  // no room for the name's length byte and the checksum
    uint8_t n = 0;
    if (uint16_t e = get(n)) return e;
    // Never read past the record: a length that does not match the name is refused below.
    uint8_t inRecord = static_cast<uint8_t>(std::min<unsigned>(n, length - 2u));
    if (uint16_t e = files_.fileReadBlock(input_, moduleName_.data() + 1, inRecord)) return e;
    moduleName_[0] = inRecord;
    if (uint32_t{length} != n + 2u) return BAD_MODULE;

    const CountedName readName = moduleName_;  // the record's own name, to tell whether it changes
    const RunState& run = run_;
    if (!run.inputIsLibrary) {
        // An object file's module is named after the file.
        const std::string& path = run.inputName;
        size_t start = path.find_last_of(":\\");
        start = start == std::string::npos ? 0 : start + 1;
        size_t stop = path.find('.', start);
        std::string base = path.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        base.resize(std::min<size_t>(base.size(), 254));
        moduleName_[0] = static_cast<uint8_t>(base.size());
        std::memcpy(moduleName_.data() + 1, base.data(), base.size());
    } else if (moduleName_[0] == 255) {
        return BAD_MODULE;  // with its "!" mark the name would not fit a counted string
    }
    uint16_t newLength = static_cast<uint16_t>(moduleName_[0] + 2);
    headerGrowth_ = uint32_t{newLength} - length;  // modulo 2^32: the input's offsets are the output's less this

    uint16_t result = 0;
    if (!dropped_ && symbols_.addModuleName(moduleName_.data(), modulePosition_) == NameResult::NAME_TAKEN) {
        std::string text(reinterpret_cast<const char*>(moduleName_.data() + 1), moduleName_[0]);
        report_.message(text + ": module redefinition in file " + run.inputName + " ignored.\r\n");
        dropped_ = true;
        extracting_ = false;
        sinkMode_ = SinkMode::SINK_NONE;
        result = MODULE_REDEFINED;
    }
    if (extracting_) {
        extractName_ = extractFileName(moduleName_.data());
        // An extract file over a file the run reads or writes (the library, its backup, an
        // input, another extract file) would destroy it.
        uint16_t refused = !checkedExtracts_.contains(extractName_) && inUse_.namesFileInUse(extractName_) ? FE_CREATE : 0;
        if (uint16_t e = refused ? refused : files_.fileCreate(extractSlot_, extractName_, true)) {
            extractSlot_ = 0;
            report_.message(extractName_ + ": cannot create extract file (" +
                            (refused ? std::string("it is a file the run reads or writes") : dosErrorText(files_.lastOpenError())) +
                            ").\r\n");
            report_.fatalError("cannot create extract file", e);
        }
        inUse_.add(extractName_);
    }
    if (uint16_t e = emitByte(THEADR)) return e;
    if (uint16_t e = emitWord(newLength)) return e;
    if (uint16_t e = emitBlock(moduleName_.data(), moduleName_[0] + 1u)) return e;
    uint8_t checksum = 0;
    if (uint16_t e = get(checksum)) return e;
    unsigned readSum = THEADR + (length & 0xFF) + (length >> 8) + checksum;
    for (unsigned i = 0; i <= readName[0]; ++i) readSum += readName[i];
    checkRecordSum(static_cast<uint8_t>(readSum), checksum, inputStart_);
    // A record passed on as it was read keeps its checksum; one given another name gets the
    // checksum of its new bytes (they and the checksum add up to 0 modulo 256).
    if (std::memcmp(readName.data(), moduleName_.data(), readName[0] + 1u) != 0) {
        unsigned sum = THEADR + (newLength & 0xFF) + (newLength >> 8);
        for (unsigned i = 0; i <= moduleName_[0]; ++i) sum += moduleName_[i];
        checksum = static_cast<uint8_t>(-sum);
    }
    if (uint16_t e = emitByte(checksum)) return e;
    return result;
}

uint16_t ObjectReader::copySegdef() {
    uint16_t length = 0;
    if (uint16_t e = getWord(length)) return e;
    if (uint16_t e = emitWord(length)) return e;
    int32_t remaining = length;
    if (remaining < 1) return BAD_MODULE;
    uint8_t acbp = 0;
    if (uint16_t e = get(acbp)) return e;
    if (uint16_t e = emitByte(acbp)) return e;
    remaining -= 1;
    if (acbp & 0x02) {
        if (remaining < 1) return BAD_MODULE;  // no checksum byte
        moduleSize_ += 65536;  // a segment of exactly 64 KB, whatever its length field says
        return copyBytes(static_cast<uint32_t>(remaining));
    }
    uint8_t alignment = acbp & 0xE0;
    int32_t frame = (alignment == 0x00 || alignment == 0xA0) ? 3 : alignment == 0xC0 ? 5 : 0;
    if (remaining < frame + 2 + 1) return BAD_MODULE;  // the frame, the length and the checksum
    if (uint16_t e = copyBytes(static_cast<uint32_t>(frame))) return e;
    remaining -= frame;
    uint16_t segmentLength = 0;
    if (uint16_t e = getWord(segmentLength)) return e;
    if (uint16_t e = emitWord(segmentLength)) return e;
    remaining -= 2;
    moduleSize_ += segmentLength;
    return copyBytes(static_cast<uint32_t>(remaining));
}

// Copies an index field in the form it was read (one byte below 128, else two bytes), so the
// record keeps the length its length field gives.
uint16_t ObjectReader::copyIndex(int32_t& remaining, uint16_t& value) {
    if (remaining < 1) return BAD_MODULE;
    uint8_t first = 0;
    if (uint16_t e = get(first)) return e;
    if (uint16_t e = emitByte(first)) return e;
    remaining -= 1;
    value = first;
    if (first & 0x80) {
        if (remaining < 1) return BAD_MODULE;
        uint8_t second = 0;
        if (uint16_t e = get(second)) return e;
        if (uint16_t e = emitByte(second)) return e;
        remaining -= 1;
        value = static_cast<uint16_t>(((first & 0x7F) << 8) | second);
    }
    return 0;
}

uint16_t ObjectReader::copyPubdef() {
    uint16_t length = 0;
    if (uint16_t e = getWord(length)) return e;
    if (uint16_t e = emitWord(length)) return e;
    int32_t remaining = length;
    uint16_t group = 0, segment = 0;
    if (uint16_t e = copyIndex(remaining, group)) return e;
    if (uint16_t e = copyIndex(remaining, segment)) return e;
    if (group == 0 && segment == 0) {
        if (remaining < 2) return BAD_MODULE;
        if (uint16_t e = copyBytes(2)) return e;  // frame number
        remaining -= 2;
    }
    while (remaining != 1) {
        // An entry needs its name, a 2-byte offset and a type index, and the checksum must
        // still follow: entries that overrun the record make the module invalid.
        if (remaining < 1) return BAD_MODULE;
        uint8_t nameLength = 0;
        if (uint16_t e = get(nameLength)) return e;
        remaining -= 1;
        if (remaining < int32_t{nameLength} + 2 + 1 + 1) return BAD_MODULE;
        CountedName name{};
        name[0] = nameLength;
        if (uint16_t e = files_.fileReadBlock(input_, name.data() + 1, nameLength)) return e;
        if (uint16_t e = emitByte(nameLength)) return e;
        if (uint16_t e = emitBlock(name.data() + 1, nameLength)) return e;
        remaining -= nameLength;
        if (uint16_t e = copyBytes(2)) return e;  // public offset
        remaining -= 2;
        uint16_t type = 0;
        if (uint16_t e = copyIndex(remaining, type)) return e;
        if (remaining < 1) return BAD_MODULE;
        if (symbols_.addPublicName(name.data()) == NameResult::NAME_TAKEN) {
            const CountedName& definer = symbols_.definerName();
            std::string text(reinterpret_cast<const char*>(name.data() + 1), nameLength);
            text += "(";
            text.append(reinterpret_cast<const char*>(definer.data() + 1), definer[0]);
            text += "): symbol redefinition in file " + run_.inputName + "(";
            text.append(reinterpret_cast<const char*>(moduleName_.data() + 1), moduleName_[0]);
            text += ") ignored\r\n";
            report_.message(text);
        }
    }
    return copyBytes(1);  // checksum
}

uint16_t ObjectReader::copyModule(uint16_t input, uint16_t newLibrary, int32_t modulePosition, bool extract,
                                  bool drop, uint32_t inputStart) {
    input_ = input;
    library_ = newLibrary;
    modulePosition_ = modulePosition;
    inputStart_ = inputStart;
    moduleBytes_ = 0;
    moduleSize_ = 0;
    extractSlot_ = 0;
    failedWrite_ = FailedWrite::None;
    dropped_ = drop;
    extracting_ = extract;
    bool kept = newLibrary != 0 && !drop;
    sinkMode_ = extract ? (kept ? SinkMode::SINK_BOTH : SinkMode::SINK_EXTRACT)
                        : (kept ? SinkMode::SINK_LIBRARY : SinkMode::SINK_NONE);

    // The new library's writes may be put off while a module goes only to it; with an extract
    // file beside it, the two files' writes go out in the order they are made.
    const WriteFailure* before = nullptr;
    if (kept) {
        libraryWriteFailure_.file = run_.newLibraryName();
        before = files_.fileWriteFailure(library_, extract ? nullptr : &libraryWriteFailure_);
    }
    uint16_t result = copyRecords();
    if (kept) files_.fileWriteFailure(library_, before);
    return result;
}

uint16_t ObjectReader::copyRecords() {
    uint16_t result = readHeader();
    if (result != 0 && result != MODULE_REDEFINED) return result;
    for (;;) {
        uint8_t type = 0;
        if (uint16_t e = get(type)) return e;
        const uint32_t recordStart = inputStart_ + moduleBytes_ - headerGrowth_;  // where it is in the input
        recordSum_ = 0;
        if (uint16_t e = emitByte(type)) return e;
        uint16_t e = 0;
        if (type == MODEND) e = genericCopy();
        else if (dropped_) e = genericCopy();
        else if (type == SEGDEF) e = copySegdef();
        else if (type == PUBDEF) e = copyPubdef();
        else e = genericCopy();
        if (e) return e;
        checkRecordSum(recordSum_, lastByte_, recordStart);
        if (type == MODEND) break;
    }
    if (!dropped_) symbols_.setModuleSize(moduleSize_);
    if (extractSlot_ != 0) {
        // Until it is closed the file is this module's incomplete extract file, which a fatal
        // error (also one met by a write put off before) removes.
        uint16_t e = files_.fileClose(extractSlot_);
        extractSlot_ = 0;
        if (e) report_.fatalError("error closing extract file", e);
    }
    return result;
}

void ObjectReader::checkRecordSum(uint8_t sum, uint8_t checksum, uint32_t recordStart) {
    if (sum == 0 || checksum == 0) return;
    std::string text = run_.inputName + ": wrong checksum in the record at " + toHex(recordStart) + "H of module \"";
    text.append(reinterpret_cast<const char*>(moduleName_.data() + 1), moduleName_[0]);
    report_.message(text + "\"; taken as it is.\r\n");
}

void ObjectReader::reportFailedCopy() {
    // A full disk is not the input's fault: the file that could not be written is named.
    if (failedWrite_ == FailedWrite::Library) report_.newLibraryWriteFailed(FE_WRITE);
    if (failedWrite_ == FailedWrite::Extract) {
        report_.message(extractName_ + ": cannot write file (" + files_.lastWriteTrouble() + ").\r\n");
        report_.fatalError("error writing to extract file", FE_WRITE);
    }
    std::string text = "Invalid object module ";
    if (moduleName_[0] != 0) {
        text += '"';
        text.append(reinterpret_cast<const char*>(moduleName_.data() + 1), moduleName_[0]);
        text += "\" ";
    }
    text += "near " + toHex(inputStart_ + moduleBytes_) + "H in file " + run_.inputName;
    // Cut short, unreadable or malformed: the one status of an invalid module.
    report_.fatalError(text.c_str(), BAD_MODULE);
}

void ObjectReader::checkExtractName(uint16_t library, int32_t offset) {
    CountedName name{};
    uint8_t type = 0;
    uint16_t length = 0;
    if (files_.fileSeek(library, offset) != 0 || files_.fileGetByte(library, type) != 0 || type != THEADR ||
        files_.fileGetWord(library, length) != 0 || files_.fileGetByte(library, name[0]) != 0 ||
        files_.fileReadBlock(library, name.data() + 1, name[0]) != 0)
        return;
    const std::string file = extractFileName(name.data());
    const bool twice = checkedExtracts_.contains(file);
    if (twice || inUse_.namesFileInUse(file)) {
        report_.message(file + ": cannot create extract file (" +
                        (twice ? "another module is extracted to it" : "it is a file the run reads or writes") + ").\r\n");
        report_.fatalError("cannot create extract file", FE_CREATE);
    }
    inUse_.add(file);
    checkedExtracts_.insert(file);
}

void ObjectReader::discardExtract() {
    if (extractSlot_ == 0) return;
    // the extract file of the module is incomplete: do not leave it behind
    files_.fileClose(extractSlot_);
    extractSlot_ = 0;
    dos_.remove(extractName_);
}

}  // namespace librarian
