// The order of findings by their severity word: errors, then warnings, then
// everything else. Use it as the "less than" of a stable sort.
#pragma once

#include "util/json.hpp"

namespace qm::calibration {

inline int severity_rank(const Json& finding) {
  if (!finding.is_object()) return 2;
  auto it = finding.find("severity");
  if (it == finding.end() || !it->is_string()) return 2;
  const auto& s = it->get_ref<const std::string&>();
  return s == "error" ? 0 : s == "warning" ? 1 : 2;
}

inline bool compare_by_severity(const Json& a, const Json& b) { return severity_rank(a) < severity_rank(b); }

}  // namespace qm::calibration
