// A Reporter for tests of single librarian parts: messages are kept in order, and a fatal
// error is kept with its status and ends the part's work by throwing fake::Exit.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "librarian/reporter.h"
#include "librarian/run_state.h"
#include "librarian/testing/fake_dos.h"

namespace fake {

class RecordingReporter : public librarian::Reporter {
public:
    std::string messages;
    std::optional<std::string> fatalMessage;  // "" for a fatal error without a message
    uint16_t fatalStatus = 0;

    void message(std::string_view text) override { messages += text; }

protected:
    void endRun(const char* text, uint16_t status) override {
        fatalMessage = text != nullptr ? text : "";
        fatalStatus = status;
        throw Exit{static_cast<uint8_t>(status)};
    }
};

// No file is in use: every name may be created.
struct NoFilesInUse : librarian::FilesInUse {
    void add(std::string_view) override {}
    bool namesFileInUse(std::string_view) override { return false; }
    void filesMoved() override {}
};

}  // namespace fake
