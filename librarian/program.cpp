// The librarian as DOS starts it: one run object per start.
#include <memory>

#include "librarian/dos_calls.h"
#include "librarian/librarian.h"
#include "librarian/librarian_run.h"

namespace librarian {
namespace {
class LibrarianProgram : public platform::Program {
public:
    int main(platform::Machine& pc, const platform::Args& args) override {
        DosCallsOverPlatform dos(pc.dos());
        auto run = std::make_unique<Librarian>(dos);
        return run->run(args.words);
    }
};
}  // namespace

std::unique_ptr<platform::Program> makeProgram() { return std::make_unique<LibrarianProgram>(); }
}  // namespace librarian
