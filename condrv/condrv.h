// The condrv program as DOS starts it.
#pragma once
#include <memory>

#include "platform/program.h"

namespace condrv {
std::unique_ptr<platform::Program> makeProgram();
}  // namespace condrv
