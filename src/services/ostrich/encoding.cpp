/*
 * Builds the JSON answer for an executable test, leaving out an absent path.
 */
#include "services/ostrich/encoding.hpp"

namespace qm::ostrich {

Json ostrich_check_json(const OstrichCheck& check) {
  Json r = Json::object();
  r["success"] = check.success;
  r["message"] = check.message;
  if (check.path) r["path"] = *check.path;
  return r;
}

}  // namespace qm::ostrich
