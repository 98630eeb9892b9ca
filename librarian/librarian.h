// The librarian program as DOS starts it.
#pragma once
#include <memory>

#include "platform/program.h"

namespace librarian {
std::unique_ptr<platform::Program> makeProgram();
}  // namespace librarian
