// Feeds arbitrary terminal input to the key parser in pieces, with timeouts between them, and
// every key it yields to the key translator.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/terminal/key_parser.h"
#include "host/terminal/key_translator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    host::terminal::KeyParser parser;
    host::terminal::KeyTranslator translator;
    std::vector<host::terminal::KeyEvent> events;
    // The first byte chooses the piece length; a zero byte after a piece stands for a timeout.
    const std::size_t piece = size ? (data[0] % 16) + 1 : 1;
    for (std::size_t pos = size ? 1 : 0; pos < size; pos += piece) {
        const std::size_t n = pos + piece <= size ? piece : size - pos;
        parser.feed(std::string_view(reinterpret_cast<const char*>(data + pos), n), events);
        if (data[pos] == 0) parser.timeout(events);
    }
    parser.timeout(events);
    if (parser.pending()) __builtin_trap();  // after a timeout nothing may be left waiting
    for (const auto& e : events) (void)translator.scanCodes(e);
    return 0;
}
