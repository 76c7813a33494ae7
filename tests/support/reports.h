// The codes a job reported: the fourth token of each start of the message
// program that a ProgramRecorder (ops_override.h) recorded, in order; "?"
// for a start with fewer tokens.
#pragma once

#include <string>
#include <vector>

namespace kvtest {

std::vector<std::string> ReportedCodes();

} // namespace kvtest
