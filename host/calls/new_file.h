// Writes a file that must not replace another: a received call's file, a delivery report. The
// name is taken only when it is free (O_EXCL, so no link in its place is followed); when it is
// taken, "-2", "-3" ... go before the extension ("X.txt", "X-2.txt"), up to 99 tries.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace host::calls {

// The path written, or none with `error` in words (a file begun and not finished is removed).
std::optional<std::filesystem::path> writeNewFile(const std::filesystem::path& folder, const std::string& name,
                                                  std::string_view content, std::string& error);

}  // namespace host::calls
