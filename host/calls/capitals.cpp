/*
 * Maps small letters to capitals by code point: a-z and а-я lie 0x20 above their capitals, while ё
 * lies outside that range and needs its own case.
 */
#include "host/calls/capitals.h"

#include "encoding/encoding.h"

namespace host::calls {

char32_t capitalOf(char32_t ch) {
    if (ch >= U'a' && ch <= U'z') return ch - 0x20;
    if (ch >= U'а' && ch <= U'я') return ch - 0x20;
    if (ch == U'ё') return U'Ё';
    return ch;
}

std::string capitalsOf(std::string_view utf8) {
    std::string out;
    for (char32_t ch : encoding::decodeUtf8(utf8)) encoding::appendUtf8(out, capitalOf(ch));
    return out;
}

}  // namespace host::calls
