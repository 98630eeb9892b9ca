// The librarian as DOS starts it: one run object per start.
#include "librarian/dos_calls.h"
#include "librarian/librarian.h"
#include "librarian/librarian_run.h"

namespace librarian {
namespace {

class LibrarianProgram {
public:
    explicit LibrarianProgram(platform::Machine& pc) : dos_(pc.dos()), run_(dos_) {}
    int main(const platform::Args& args) { return run_.run(args.words); }

private:
    DosCallsOverPlatform dos_;
    Librarian run_;
};

}  // namespace

std::unique_ptr<platform::Program> makeProgram() { return platform::makeProgram<LibrarianProgram>(); }
}  // namespace librarian
