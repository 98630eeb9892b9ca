// The seven programs of the station machine, by the names an operator types.
#pragma once
#include "machine/machine.h"

namespace programs {
void addPrograms(machine::Machine& pc);
}
