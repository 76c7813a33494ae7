/*
 * Picks the code out of each recorded start; a ProgramRecorder must be in force, or the lookup
 * aborts.
 */
#include "reports.h"

#include "ops_override.h"

namespace kvtest {

std::vector<std::string> ReportedCodes() {
    std::vector<std::string> codes;
    for (const auto &tokens : ProgramRecorder::starts())
        codes.push_back(tokens.size() > 3 ? tokens[3] : "?");
    return codes;
}

} // namespace kvtest
