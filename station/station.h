// The station program as DOS starts it.
#pragma once
#include <memory>

#include "platform/program.h"

namespace station {
std::unique_ptr<platform::Program> makeTelstation();
std::unique_ptr<platform::Program> makeRxstation();
}  // namespace station
