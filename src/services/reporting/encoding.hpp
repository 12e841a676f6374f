// The JSON of the reporting answers: the one place that turns the typed
// report values into what clients read.
#pragma once

#include <string>
#include <vector>

#include "services/reporting.hpp"
#include "util/json.hpp"

namespace qm::reporting {

// {"title", "subtitle", "sections": [{"id", "heading", "blocks"}]}; chart
// colours are left out and non-finite values are null.
Json document_to_json(const ReportDocument& document);
// {"success": true, "templates": {kind: {"name", "sections"}}}.
Json report_templates_json(const std::vector<ReportTemplate>& templates);
// {"success", "document", "sections": [{"id", "label", "description",
// "available", "reason"}]}.
Json preview_report_json(const BuiltReport& report);
// {"success", "filename", "size", "format"}.
Json generated_report_json(const GeneratedReport& report);
// {"success", "count", "reports": [{"filename", "size", "created", "modified", "format"}]}.
Json report_files_json(const std::vector<ReportFileEntry>& files);
// {"success", "message": "Deleted <filename>."}.
Json deleted_report_json(const std::string& filename);
// {"format": "text", "path", "content", "formats_available"}.
Json text_report_json(const QuickSummary& summary);
// {"format": "markdown", "path", "content"}.
Json markdown_report_json(const QuickSummary& summary);

}  // namespace qm::reporting
