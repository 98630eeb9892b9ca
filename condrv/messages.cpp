/*
 * Builds the driver's three console messages, turning the Cyrillic and arrow literals into screen
 * bytes at compile time and joining them into one terminated string on each call.
 */
#include "condrv/messages.h"

#include <initializer_list>
#include <string_view>

#include "encoding/text.h"

namespace condrv {
namespace {

using encoding::Encoding;
using encoding::encodeText;

constexpr std::string_view LINE_END = "\n\r";

// The key hint shows the two Shift keys with the arrow glyph at F9h.
constexpr auto BANNER_1 = encodeText("VELMO is loaded ! Ver 5.1 Press  [ ⇩ + ⇩ ] ", Encoding::Main);

constexpr auto WARNING_1 = encodeText("\x07                      Внимание ! ", Encoding::Main);
constexpr auto WARNING_2 = encodeText("Ваш \"ЗЕЛТАР\" не может работать в альтернативной кодировке !!!", Encoding::Main);
constexpr auto WARNING_3 = encodeText("Для доработки компьютера обратитесь к поставщику", Encoding::Main);
constexpr auto WARNING_4 = encodeText("или в сервисный центр ЗЕЛТАР.", Encoding::Main);

// A '$' inside any of the texts would cut the printed message short there, since nothing here
// checks for one.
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
    // Plain ASCII has the same bytes in the main encoding, so these lines skip encodeText.
    return lines({BANNER_1, "Driver for Keyboard  & Screen  & Printer.",
                  "ZELTAR Computer Works, telegraph station software."});
}

// ASCII only, so it reads the same if the resident copy has the screen in the alternative
// encoding. The bell escape ends at V, which is no hex digit; a letter A-F there would be taken
// into it.
std::string alreadyLoadedText() { return lines({"\x07VELMO is already loaded !!!"}); }

std::string noEncodingSwitchText() { return lines({WARNING_1, WARNING_2, WARNING_3, WARNING_4}); }

}  // namespace condrv
