// The JSON of the pre-run checks' findings: the one place that turns them
// into what clients read (also the errors of the refusal to run).
#pragma once

#include <vector>

#include "services/preflight.hpp"
#include "util/json.hpp"

namespace qm::preflight {

// {"severity", "category", "message", "file", "line", "suggestion"}.
Json preflight_issue_to_json(const PreflightIssue& issue);
Json preflight_issues_json(const std::vector<PreflightIssue>& issues);
// {"filename", "valid", "warnings", "errors"}.
Json model_file_check_json(const ModelFileCheck& check);
// {"is_valid", "errors", "warnings", "info", "summary": {"errors",
// "warnings", "info"}}.
Json model_validation_json(const ModelValidation& validation);

}  // namespace qm::preflight
