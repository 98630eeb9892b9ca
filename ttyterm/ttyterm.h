// The ttyterm program as DOS starts it.
#pragma once
#include <memory>

#include "platform/program.h"

namespace ttyterm {
std::unique_ptr<platform::Program> makeProgram();
}  // namespace ttyterm
