// Where the librarian's parts send their messages and their unrecoverable errors. The run
// implements it: a message goes to standard error, flushed at once; a fatal error prints the
// message and the status, undoes the half-done update and ends the program.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace librarian {

class Reporter {
public:
    virtual ~Reporter() = default;
    virtual void message(std::string_view text) = 0;
    // message may be null: then only the status line is printed. Does not return.
    [[noreturn]] void fatalError(const char* message, uint16_t status) {
        endRun(message, status);
        std::abort();  // not reached: endRun ends the program
    }
    // A write of the new library failed: the file and the reason are said, then the fatal error.
    [[noreturn]] void newLibraryWriteFailed(uint16_t status) {
        sayNewLibraryWriteFailed();
        fatalError("error writing to new library", status);
    }

protected:
    virtual void sayNewLibraryWriteFailed() {}
    // Ends the program (by DosCalls::exit, which unwinds); must not return.
    virtual void endRun(const char* message, uint16_t status) = 0;
};

}  // namespace librarian
