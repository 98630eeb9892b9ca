#include "librarian/texts.h"

namespace librarian::texts {

std::string mainEncoding(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<uint8_t>(utf8[i]);
        if (c < 0x80 || i + 1 >= utf8.size()) {
            out += static_cast<char>(c);
            continue;
        }
        // two-byte sequences: U+0410..U+044F are А..я, at B0h..EFh
        unsigned code = ((c & 0x1Fu) << 6) | (static_cast<uint8_t>(utf8[++i]) & 0x3Fu);
        out += code >= 0x410 && code <= 0x44F ? static_cast<char>(0xB0 + (code - 0x410)) : '?';
    }
    return out;
}

std::string banner() {
    return mainEncoding("\r\n   ЗЕЛТАР ДОС1  Библиотекарь в.1.0\r\nПрограммное обеспечение ЗЕЛТАР Т4.12\r\n\r\n");
}
std::string libraryPrompt() { return mainEncoding("Библиотека  : "); }
std::string operationPrompt() { return mainEncoding("Операция  : "); }
std::string listingPrompt() { return mainEncoding("Листинг  : "); }
std::string createQuestion() { return mainEncoding("Такой библиотеки нет. Создавать? "); }

}  // namespace librarian::texts

namespace librarian {
std::string toHex(uint32_t value) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), DIGITS[value % 16]);
        value /= 16;
    } while (value != 0);
    return out;
}
}  // namespace librarian
