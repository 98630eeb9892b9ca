// Writes or moves a file that must not replace another: a received call's file, a delivery
// report, a telegram moved out of OUTBOX. The name is taken only when it is free (O_EXCL, so no
// link in its place is followed; a move that never replaces); when it is taken, "-2", "-3" ... go
// before the extension ("X.txt", "X-2.txt"), up to 99 tries.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace host::calls {

// The path written, or none with `error` in words (a file begun and not finished is removed).
std::optional<std::filesystem::path> writeNewFile(const std::filesystem::path& folder, const std::string& name,
                                                  std::string_view content, std::string& error);

// Moves `from` into `folder` under `name` or the next free one (a rename on the same file
// system: the file is under one name or the other at every moment, never copied). The path it
// has now, or none with `error` in words, the file left where it was.
std::optional<std::filesystem::path> moveToFreeName(const std::filesystem::path& from, const std::filesystem::path& folder,
                                                    const std::string& name, std::string& error);

}  // namespace host::calls
