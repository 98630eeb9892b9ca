// The input is a command: the program's arguments, then after a 0FFh byte the console's
// lines, then after another 0FFh byte the response file R. A library and an object file exist.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/librarian/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string parts[3];
    size_t part = 0;
    for (char c : text) {
        if (static_cast<uint8_t>(c) == 0xFF && part < 2) ++part;
        else parts[part] += c;
    }
    std::vector<std::string> args;
    std::string word;
    for (char c : parts[0] + " ") {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) args.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    fake::FakeDos dos;
    std::string line;
    for (char c : parts[1]) {
        if (c == '\n') {
            dos.consoleLines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) dos.consoleLines.push_back(line);
    dos.put("R", parts[2]);
    // an object module "A" with one public name, and a library holding it
    const uint8_t object[] = {0x80, 0x04, 0x00, 0x02, 'A', 'A', 0x00, 0x98, 0x07, 0x00, 0x28, 0x10, 0x00,
                              0x01, 0x01, 0x01, 0x00, 0x90, 0x09, 0x00, 0x00, 0x01, 0x02, 'P', 'A',
                              0x00, 0x00, 0x00, 0x00, 0x8A, 0x02, 0x00, 0x00, 0x00};
    dos.put("A.OBJ", fake::FakeDos::Bytes(object, object + sizeof object));
    fake::FakeDos setup;
    setup.put("A.OBJ", dos.file("A.OBJ"));
    fuzzing::run(setup, {"lib1", "+a;"});
    dos.put("LIB1.LIB", setup.file("LIB1.LIB"));
    fuzzing::run(dos, args);
    return 0;
}
