// The JSON of the Ostrich answers: the Settings test of an executable.
#pragma once

#include "services/ostrich.hpp"
#include "util/json.hpp"

namespace qm::ostrich {

// {"success", "message", "path"}; without "path" for a blank path.
Json ostrich_check_json(const OstrichCheck& check);

}  // namespace qm::ostrich
