// `--printer FILE`: the bytes the machine's printer takes, appended to a host file as they come,
// each written at once, so that a run that is killed has lost nothing it printed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace host {

class PrinterFile {
public:
    PrinterFile() = default;
    ~PrinterFile();
    PrinterFile(const PrinterFile&) = delete;
    PrinterFile& operator=(const PrinterFile&) = delete;

    // Opens (or creates) `file` for appending; false with `error` when it cannot.
    bool open(const std::filesystem::path& file, std::string& error);
    // Appends one byte. The first failure is returned as a notice for the operator (the file and
    // the system's reason), later ones are not repeated until a write succeeds again.
    std::optional<std::string> take(uint8_t byte);

private:
    std::filesystem::path file_;
    int fd_ = -1;
    bool failing_ = false;
};

}  // namespace host
