#include "condrv/messages.h"

#include <string_view>

#include "condrv/main_encoding.h"

namespace condrv {
namespace {

constexpr std::string_view LINE_END = "\n\r";

constexpr std::string_view WARNING_LINES[] = {
    "\x07                      Внимание ! ",
    "Ваш \"ЗЕЛТАР\" не может работать в альтернативной кодировке !!!",
    "Для доработки компьютера обратитесь к поставщику",
    "или в сервисный центр ЗЕЛТАР.",
};

constexpr bool allMainEncodable() {
    for (std::string_view line : WARNING_LINES)
        if (!toMainEncoding(line, nullptr)) return false;
    return true;
}
static_assert(allMainEncodable(), "warning texts use only ASCII and the letters А-я");

std::string lines(std::initializer_list<std::string_view> texts) {
    std::string out;
    for (std::string_view t : texts) {
        out += t;
        out += LINE_END;
    }
    return out + "$";
}

}  // namespace

std::string bannerText() {
    // The key hint shows the two Shift keys with the arrow glyph at F9h.
    return lines({"VELMO is loaded ! Ver 5.1 Press  [ \xF9 + \xF9 ] ",
                  "Driver for Keyboard  & Screen  & Printer.",
                  "ZELTAR Computer Works, telegraph station software."});
}

std::string alreadyLoadedText() { return lines({"\x07VELMO is already loaded !!!"}); }

std::string noEncodingSwitchText() {
    std::string out;
    for (std::string_view line : WARNING_LINES) {
        out += mainEncoded(line);
        out += LINE_END;
    }
    return out + "$";
}

}  // namespace condrv
