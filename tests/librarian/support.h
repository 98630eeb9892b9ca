// Shared helpers of the librarian tests: running a whole librarian over a FakeDos, loading the
// nasm fixtures, building OMF records by hand, and reading a library back.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "librarian/librarian_run.h"
#include "librarian/testing/fake_dos.h"
#include "librarian/testing/recording_reporter.h"

namespace libtest {

using Bytes = std::vector<uint8_t>;

struct RunResult {
    int exitCode = -1;
};

inline RunResult runLibrarian(fake::FakeDos& dos, const std::vector<std::string>& args) {
    librarian::Librarian lib(dos);
    try {
        return RunResult{lib.run(args)};
    } catch (const fake::Exit& e) {
        return RunResult{e.code};
    }
}

// The object file assembled by nasm from tests/librarian/fixtures/<name>.asm.
inline Bytes fixture(const std::string& name) {
    std::ifstream in(std::string(LIBRARIAN_FIXTURE_DIR) + "/" + name + ".obj", std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- OMF records by hand ---
inline Bytes record(uint8_t type, const Bytes& contents) {
    Bytes r{type};
    uint16_t length = static_cast<uint16_t>(contents.size() + 1);
    r.push_back(static_cast<uint8_t>(length));
    r.push_back(static_cast<uint8_t>(length >> 8));
    r.insert(r.end(), contents.begin(), contents.end());
    uint8_t sum = 0;
    for (uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
    r.push_back(static_cast<uint8_t>(-sum));
    return r;
}
inline Bytes counted(const std::string& s) {
    Bytes b{static_cast<uint8_t>(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}
inline Bytes theadr(const std::string& name) { return record(0x80, counted(name)); }
inline Bytes modend() { return record(0x8A, {0x00}); }
// A SEGDEF with byte alignment (ACBP 28h) and the given length.
inline Bytes segdef(uint16_t length, uint8_t acbp = 0x28) {
    Bytes c{acbp};
    if ((acbp & 0xE0) == 0) c.insert(c.end(), {0, 0, 0});
    c.push_back(static_cast<uint8_t>(length));
    c.push_back(static_cast<uint8_t>(length >> 8));
    c.insert(c.end(), {1, 1, 1});
    return record(0x98, c);
}
inline Bytes pubdef(const std::vector<std::string>& names, uint8_t segment = 1) {
    Bytes c{0x00, segment};
    uint16_t offset = 0;
    for (const auto& n : names) {
        Bytes cn = counted(n);
        c.insert(c.end(), cn.begin(), cn.end());
        c.push_back(static_cast<uint8_t>(offset));
        c.push_back(static_cast<uint8_t>(offset >> 8));
        c.push_back(0);
        ++offset;
    }
    return record(0x90, c);
}
inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
// A complete module: THEADR, one SEGDEF of the given size, one PUBDEF (if names), MODEND.
inline Bytes module(const std::string& name, const std::vector<std::string>& publics, uint16_t size = 16) {
    Bytes m = concat({theadr(name), segdef(size)});
    if (!publics.empty()) {
        Bytes p = pubdef(publics);
        m.insert(m.end(), p.begin(), p.end());
    }
    Bytes e = modend();
    m.insert(m.end(), e.begin(), e.end());
    return m;
}

// The library's bytes with the module name `from` in its THEADR record put as `to` (of the
// same length) and the record's checksum mended: a module added from an object file is named
// after the file, so a name no file can have (a device's: NUL) comes only from a library.
inline Bytes withModuleRenamed(Bytes library, const std::string& from, const std::string& to) {
    const Bytes pattern = concat({Bytes{0x80, static_cast<uint8_t>(from.size() + 2), 0}, counted(from)});
    auto at = std::search(library.begin(), library.end(), pattern.begin(), pattern.end());
    if (at == library.end() || to.size() != from.size()) throw std::runtime_error("no module " + from);
    std::copy(to.begin(), to.end(), at + 4);
    uint8_t sum = 0;
    for (auto b = at; b != at + 4 + static_cast<std::ptrdiff_t>(to.size()); ++b) sum = static_cast<uint8_t>(sum + *b);
    at[4 + static_cast<std::ptrdiff_t>(to.size())] = static_cast<uint8_t>(-sum);
    return library;
}

// --- reading a library back ---
inline uint16_t word(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8)); }
inline uint32_t dword(const Bytes& b, size_t at) { return word(b, at) | (uint32_t{word(b, at + 2)} << 16); }

struct LibraryView {
    uint32_t pageSize = 0, dictOffset = 0;
    uint16_t dictBlocks = 0;
    std::vector<uint32_t> modulePositions;
    std::vector<std::string> moduleNames;
};
// Walks the modules record by record (independently of the librarian's own reader).
inline LibraryView viewLibrary(const Bytes& b) {
    LibraryView v;
    v.pageSize = word(b, 1) + 3u;
    v.dictOffset = dword(b, 3);
    v.dictBlocks = word(b, 7);
    size_t pos = v.pageSize;
    while (pos < b.size() && b[pos] != 0xF1) {
        v.modulePositions.push_back(static_cast<uint32_t>(pos));
        v.moduleNames.emplace_back(reinterpret_cast<const char*>(&b[pos + 4]), b[pos + 3]);
        for (;;) {
            uint8_t type = b.at(pos);
            size_t length = word(b, pos + 1);
            pos += 3 + length;
            if (type == 0x8A) break;
        }
        pos = (pos + v.pageSize - 1) / v.pageSize * v.pageSize;
    }
    return v;
}
// The bytes of the module at position (up to and including its MODEND).
inline Bytes moduleBytesAt(const Bytes& b, size_t pos) {
    size_t start = pos;
    for (;;) {
        uint8_t type = b.at(pos);
        size_t length = word(b, pos + 1);
        pos += 3 + length;
        if (type == 0x8A) break;
    }
    return Bytes(b.begin() + static_cast<long>(start), b.begin() + static_cast<long>(pos));
}

}  // namespace libtest

namespace libtest {
// The file layer, the paged store and the symbol table on their own, over the DOS calls in
// memory, with a reporter that keeps messages and fatal errors (no whole librarian around them).
struct Parts {
    fake::FakeDos dos;
    fake::RecordingReporter report;
    fake::NoFilesInUse noFiles;
    librarian::FileLayer files{dos};
    librarian::VmStore vm{dos, report, noFiles};
    librarian::SymbolTable symbols{vm, files, report};
    Parts() {
        files.fileInit();
        vm.vmInit();
    }
};

// Looks names up in the dictionary of a library file, as the librarian does for the library it
// updates.
struct DictionaryLookup {
    Parts e;
    uint16_t slot = 0;
    explicit DictionaryLookup(const Bytes& library) {
        e.dos.put("L.LIB", library);
        e.files.fileOpen(slot, "L.LIB", true);
        librarian::LibraryHeader header;
        valid = librarian::readLibraryHeader(e.files, slot, header) == librarian::HeaderResult::Valid;
        e.symbols.setupDictionary(slot, header.dictOffset, header.dictBlocks, header.pageShift);
    }
    bool valid = false;
    std::optional<int32_t> find(const std::string& name) {
        Bytes key = counted(name);
        int32_t position = 0;
        uint16_t status = 0;
        if (!valid || e.symbols.dictLookup(key.data(), position, status) != librarian::LookupResult::Found)
            return std::nullopt;
        return position;
    }
};

// A whole librarian whose file layer and store are started, for tests of single parts that
// need the fatal path around them.
struct Engine {
    fake::FakeDos dos;
    librarian::Librarian lib{dos};
    Engine() {
        lib.files().fileInit();
        lib.vm().vmInit();
    }
    // Runs f, which is expected to end the run through fatalError; gives the exit code.
    template <class F>
    int fatalCode(F f) {
        try {
            f();
        } catch (const fake::Exit& e) {
            return e.code;
        }
        return -1;
    }
};
}  // namespace libtest
