// The setclock program as DOS starts it.
#pragma once
#include <memory>

#include "platform/program.h"

namespace setclock {
std::unique_ptr<platform::Program> makeProgram();
}  // namespace setclock
