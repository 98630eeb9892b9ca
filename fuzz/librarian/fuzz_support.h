// Runs a whole librarian over the DOS calls in memory.
#pragma once
#include <string>
#include <vector>

#include "librarian/librarian_run.h"
#include "librarian/testing/fake_dos.h"

namespace fuzzing {
inline int run(fake::FakeDos& dos, const std::vector<std::string>& args) {
    librarian::Librarian lib(dos);
    try {
        return lib.run(args);
    } catch (const fake::Exit& e) {
        return e.code;
    }
}
}  // namespace fuzzing
