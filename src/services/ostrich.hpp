// The Ostrich calibration program: where it is usually installed and the
// quick test that tells the serial Ostrich program from anything else.
#pragma once

#include <optional>
#include <string>

#include "util/json.hpp"

namespace qm {

// The first Ostrich program found beside Raven, beside this application, in
// the usual install and user folders (folders named ostrich* and their
// Linux/openmpi/<version> builds, newest first), then on PATH. Never fails.
std::optional<std::string> find_ostrich_executable(const std::optional<std::string>& raven_executable);

// Runs the program once in an empty scratch folder for at most 10 s; the
// serial Ostrich names its missing input file as "|ostIn.txt|".
// {"success", "message", "path"?}; never fails.
Json test_ostrich_executable(const std::string& path);

}  // namespace qm
