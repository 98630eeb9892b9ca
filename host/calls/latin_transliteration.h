// The Latin telegraph transliteration of the Cyrillic letters, as an ITA2 far end receives the
// station's Cyrillic: each letter of the Cyrillic register is the Latin letter with its code
// (П -> P, В -> W, Я -> Q), and the five that the code keeps in the figures go as the i-Telex
// line sends them (Ч -> CH, Ш -> SH, Щ -> SC, Э -> E, Ю -> JU). Used where a Cyrillic text must
// be compared with, or sent to, something that knows only Latin letters.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace host::calls {

// The Latin capitals of a Cyrillic letter (capital or small); none for any other character
// (Ъ, which the code carries as an apostrophe, is none too).
std::optional<std::string_view> latinOfCyrillic(char32_t ch);

}  // namespace host::calls
