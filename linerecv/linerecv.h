// The linerecv program as DOS starts it.
#pragma once
#include <memory>

#include "platform/program.h"

namespace linerecv {
std::unique_ptr<platform::Program> makeProgram();
}  // namespace linerecv
