// The start of an i-Telex PIN file. A name that is not a regular file (a FIFO that would wait for
// a writer, a device, a folder) is refused at once, without waiting or reading.
#pragma once
#include <optional>
#include <string>

namespace zeltar {

// At most `limit` bytes from the start of the file at `path`; none, with the reason in `error`
// (the name and the system's words, or what the name is instead of a file).
std::optional<std::string> readPinFileStart(const std::string& path, std::size_t limit, std::string& error);

}  // namespace zeltar
