// Times as the call log, the delivery reports and the received calls' files write them: UTC,
// ISO 8601, to the second.
#pragma once
#include <chrono>
#include <string>

namespace host::calls {

// "2027-01-04T05:06:07Z".
std::string isoUtc(std::chrono::system_clock::time_point when);
// "20270104T050607Z": the same instant in the basic form, for file names.
std::string compactUtc(std::chrono::system_clock::time_point when);

}  // namespace host::calls
