// A small text file read whole: the phone book, a telegram. Opened without blocking (a FIFO put
// in its place cannot hold the station), then taken only when it is a regular file of at most
// `maxBytes`.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace host::calls {

// The content, or none with `error` in words: "<what> <file> cannot be read: <reason>", "... is
// not a regular file", "... is larger than N bytes". `what` names the file for the reader ("the
// phone book", "the telegram").
std::optional<std::string> readSmallFile(const std::filesystem::path& file, std::size_t maxBytes, std::string_view what,
                                         std::string& error);

}  // namespace host::calls
