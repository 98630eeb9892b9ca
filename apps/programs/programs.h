// The seven programs of the station machine, by the names an operator types.
#pragma once
#include "machine/machine.h"

namespace apps {
void addPrograms(machine::Machine& pc);
}
