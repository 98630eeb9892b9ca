/*
 * Gives a test its own folder to mount as drive C and reads a row of the machine's screen back as
 * text.
 */
#include "machine_test_support.h"

#include <atomic>
#include <unistd.h>

namespace machine_test {

TempDrive::TempDrive() {
    static std::atomic<int> counter{0};
    // The process id keeps test processes apart, the counter several drives within one process.
    root = std::filesystem::temp_directory_path() /
           ("zeltar-machine-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "C");
}

TempDrive::~TempDrive() {
    std::error_code ec;
    // Errors go to ec, because an exception must not leave a destructor.
    std::filesystem::remove_all(root, ec);
}

machine::Config configWith(const TempDrive& d) {
    machine::Config c;
    c.drives['C'] = d.root / "C";
    return c;
}

std::string screenRow(const machine::Machine& pc, int row) {
    machine::ScreenSnapshot s = pc.edge().screen();
    std::string text;
    for (int c = 0; c < machine::SCREEN_COLUMNS; ++c) text.push_back(char(s.character(row, c)));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace machine_test
