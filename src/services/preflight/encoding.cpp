/*
 * Turns preflight findings held in memory into JSON for clients. A single issue is encoded first,
 * lists are built from such issues in their given order, and the two result objects build on those
 * lists.
 */
#include "services/preflight/encoding.hpp"

#include <cstdint>

namespace qm::preflight {

// An absent file, line or suggestion is written as null rather than left out, so a reader finds
// these keys on each issue.
Json preflight_issue_to_json(const PreflightIssue& i) {
  Json j = Json::object();
  j["severity"] = i.severity;
  j["category"] = i.category;
  j["message"] = i.message;
  j["file"] = i.file ? Json(*i.file) : Json(nullptr);
  j["line"] = i.line ? Json(static_cast<std::uint64_t>(*i.line)) : Json(nullptr);
  j["suggestion"] = i.suggestion ? Json(*i.suggestion) : Json(nullptr);
  // Only on an error Raven runs on (without part of the model): the others
  // stop it, as every error did before.
  if (!i.raven_stops) j["raven_stops"] = false;
  return j;
}

Json preflight_issues_json(const std::vector<PreflightIssue>& issues) {
  Json a = Json::array();
  for (const auto& i : issues) a.push_back(preflight_issue_to_json(i));
  return a;
}

Json model_file_check_json(const ModelFileCheck& check) {
  Json out = Json::object();
  out["filename"] = check.filename;
  out["valid"] = check.valid();
  // Warnings here are plain strings, while errors go out as issue objects.
  Json warnings = Json::array();
  for (const auto& w : check.warnings) warnings.push_back(w);
  out["warnings"] = std::move(warnings);
  out["errors"] = preflight_issues_json(check.errors);
  return out;
}

Json model_validation_json(const ModelValidation& validation) {
  Json out = Json::object();
  // Only errors decide this: with no errors and two warnings, is_valid is true and
  // summary.warnings is 2.
  out["is_valid"] = validation.is_valid();
  out["errors"] = preflight_issues_json(validation.errors);
  out["warnings"] = preflight_issues_json(validation.warnings);
  out["info"] = preflight_issues_json(validation.info);
  Json summary = Json::object();
  summary["errors"] = validation.errors.size();
  summary["warnings"] = validation.warnings.size();
  summary["info"] = validation.info.size();
  out["summary"] = summary;
  return out;
}

}  // namespace qm::preflight
