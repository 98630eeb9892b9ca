#include "host/run/dial_typed.h"

namespace host::run {

std::optional<std::string> dialTyped(CallKey* line, const calls::PhoneBook* book, std::string_view typed) {
    if (!line) return "cannot dial: this line makes no calls";
    static const calls::PhoneBook noBook;
    std::string why;
    const auto target = calls::parseDialTarget(typed, book ? *book : noBook, why);
    if (!target) return "cannot dial \"" + std::string(typed) + "\": " + why;
    if (!line->dial(*target, why)) return "cannot dial " + target->describe() + ": " + why;
    return std::nullopt;
}

}  // namespace host::run
