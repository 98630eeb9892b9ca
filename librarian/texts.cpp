/*
 * Holds the librarian's Russian prompts as constants encoded at compile time and returns each as a
 * new string, while the hexadecimal and DOS error helpers build plain English text that bypasses
 * that encoding.
 */
#include "librarian/texts.h"

#include "encoding/text.h"
#include "platform/dos.h"

namespace librarian::texts {

namespace {
using encoding::Encoding;
using encoding::encodeText;

constexpr auto BANNER =
    encodeText("\r\n   ЗЕЛТАР ДОС1  Библиотекарь в.1.0\r\nПрограммное обеспечение ЗЕЛТАР Т4.12\r\n\r\n", Encoding::Main);
constexpr auto LIBRARY_PROMPT = encodeText("Библиотека  : ", Encoding::Main);
constexpr auto OPERATION_PROMPT = encodeText("Операция  : ", Encoding::Main);
constexpr auto LISTING_PROMPT = encodeText("Листинг  : ", Encoding::Main);
constexpr auto CREATE_QUESTION = encodeText("Такой библиотеки нет. Создавать? ", Encoding::Main);
}  // namespace

std::string banner() { return BANNER.str(); }
std::string libraryPrompt() { return LIBRARY_PROMPT.str(); }
std::string operationPrompt() { return OPERATION_PROMPT.str(); }
std::string listingPrompt() { return LISTING_PROMPT.str(); }
std::string createQuestion() { return CREATE_QUESTION.str(); }

}  // namespace librarian::texts

namespace librarian {
// Division yields the lowest digit first, so each new digit goes in front: 0x1F gives "F", then
// "1F".
std::string toHex(uint32_t value) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    // The test comes after the body so that zero still yields one digit, "0", instead of an empty
    // string.
    do {
        out.insert(out.begin(), DIGITS[value % 16]);
        value /= 16;
    } while (value != 0);
    return out;
}
}  // namespace librarian

namespace librarian {
// Zero gets no text of its own, so VmStore::openSwapFile checks for a nonzero cause before it
// asks.
std::string dosErrorText(uint16_t error) {
    namespace doserr = platform::doserr;
    switch (error) {
        case doserr::FILE_NOT_FOUND: return "file not found";
        case doserr::PATH_NOT_FOUND: return "path not found";
        case doserr::TOO_MANY_OPEN_FILES: return "too many open files";
        case doserr::ACCESS_DENIED: return "access denied";
        case doserr::INVALID_DRIVE: return "invalid drive";
        case doserr::FILE_EXISTS: return "file exists";
        case doserr::WRITE_FAULT: return "write fault";
        case doserr::READ_FAULT: return "read fault";
        case doserr::NOT_SAME_DEVICE: return "not the same drive";
        // The H marks the number as hexadecimal: 0x1F ends as "DOS error 1FH". A 16-bit code gives
        // at most four digits.
        default: return "DOS error " + toHex(error) + "H";
    }
}
}  // namespace librarian
