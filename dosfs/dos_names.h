// DOS names as host names: a DOS path component (bytes of the main encoding) becomes the host's
// UTF-8 name, and two names are the same to DOS when they match with the letters folded, the
// Latin a-z and the Cyrillic а-я and ѐ-џ onto their capitals.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace dosfs {

// The host name of a DOS name component, or none when it is no name ("", "...") or holds a byte
// that DOS does not allow in a name.
std::optional<std::string> hostName(std::string_view component);

// A host name (UTF-8) with its letters folded as DOS compares names.
std::u32string folded(std::string_view utf8);
std::string foldedUtf8(std::string_view utf8);

// True when the host name `utf8` folds to `wanted`; decoded as it goes, so that comparing the
// entries of a large folder costs no copies.
bool matchesFolded(std::string_view utf8, std::u32string_view wanted);

// The devices DOS names in every folder, whatever the extension ("nul.obj" is NUL too), so that
// a host file of such a name cannot be reached from DOS.
enum class DosDevice {
    Console,        // CON
    Printer,        // PRN, LPT1
    Null,           // NUL: takes every byte, gives none
    OtherPrinter,   // LPT2, LPT3: the machine has one printer
    Serial,         // AUX, COM1-COM4: the serial adapter is the line's, not a DOS device
};
// The device a name component names, or none. The name is the base before the first dot, in
// any case.
std::optional<DosDevice> deviceNamed(std::string_view component);

}  // namespace dosfs
