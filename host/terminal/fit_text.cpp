#include "host/terminal/fit_text.h"

#include "encoding/encoding.h"

namespace host::terminal {
namespace {

std::string utf8(std::u32string_view characters) {
    std::string out;
    for (char32_t c : characters) encoding::appendUtf8(out, c);
    return out;
}

}  // namespace

std::vector<std::string> fitText(std::string_view text, int columns, int rows) {
    std::u32string rest = encoding::decodeUtf8(text);
    std::vector<std::string> out;
    if (columns <= 0 || rows <= 0) return {""};
    const std::size_t width = std::size_t(columns);
    while (out.size() + 1 < std::size_t(rows) && rest.size() > width) {
        // Break at the last blank that leaves a full word on this row; a word longer than the
        // row is broken where the row ends.
        std::size_t cut = rest.rfind(U' ', width);
        if (cut == std::u32string::npos || cut == 0) cut = width;
        std::size_t next = cut;
        while (cut > 0 && rest[cut - 1] == U' ') --cut;
        out.push_back(utf8(std::u32string_view(rest).substr(0, cut)));
        while (next < rest.size() && rest[next] == U' ') ++next;
        rest.erase(0, next);
    }
    if (rest.size() > width) {
        rest.resize(width - 1);
        out.push_back(utf8(rest) + ELLIPSIS);
    } else {
        out.push_back(utf8(rest));
    }
    return out;
}

}  // namespace host::terminal
