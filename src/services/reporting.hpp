// Reports: the report model with its eight sections, the catalogue and the
// report kinds, preview and generation, the report files of each project and
// the quick text and Markdown summaries. The document value and its PDF,
// Word and PowerPoint writers are in services/reporting/documents.hpp; the
// Markdown and plain-text forms are written here, the JSON of the answers in
// services/reporting/encoding.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/reporting/documents.hpp"
#include "util/json.hpp"

namespace qm::project_store {
class ProjectStore;
}
namespace qm::calibration {
class CalibrationRegistry;
}
namespace qm::scenarios {
class ScenarioService;
}

namespace qm::reporting {

// --- Requests -------------------------------------------------------------------

enum class ReportFormat { Pdf, Docx, Pptx, Markdown };
enum class ReportKind { Technical, Calibration, Executive };

// "pdf", "docx", "pptx", "md".
std::string_view extension_of(ReportFormat format);
// "technical", "calibration", "executive".
std::string_view kind_key(ReportKind kind);

struct ReportOptions {
  bool include_charts = true;
  bool include_tables = true;
  std::optional<std::vector<std::string>> chart_colors;
};

// The body of a preview (format absent) or of a generation.
struct ReportRequest {
  std::string project_id;
  std::optional<ReportFormat> format;
  ReportKind kind = ReportKind::Technical;
  std::optional<std::vector<std::string>> sections;  // none: the kind's defaults
  std::optional<std::string> title;
  ReportOptions options;
  Json sensitivity;  // used only when an object
};

// "#2A78D6", "2a78d6", " ##2A78D6 " -> (42, 120, 214); anything else nothing.
std::optional<Rgb> parse_hex_color(std::string_view text);

// --- Figures ---------------------------------------------------------------------

inline constexpr std::size_t k_chart_max_points = 600;
inline constexpr std::size_t k_chart_max_series = 5;
inline constexpr Rgb k_observed_series_color{0x3F, 0x46, 0x50};
const std::vector<Rgb>& default_series_palette();

// One colour per series: "observed" in a label (any case) takes the observed
// colour without using up a palette colour. `palette` is not empty.
std::vector<Rgb> assign_series_colors(const std::vector<ChartSeries>& series, const std::vector<Rgb>& palette);
// A chart of at most 5 series thinned to the point budget, or nothing when
// there is nothing to draw (no series, under 2 points, no series with 2
// present values).
std::optional<ReportChart> report_chart(std::string_view title, std::string_view x_label, std::string_view y_label,
                                        std::vector<std::string> labels, std::vector<ChartSeries> series);

// --- The document ----------------------------------------------------------------

// The Markdown report: every text, note, fact and table; one line per chart.
std::string render_markdown(const ReportDocument& document);

// --- Building a report -----------------------------------------------------------

// What a report reads besides its request: the project store, and the
// calibration records and the scenario service when the program has them
// (without them those sections say they are not available).
struct ReportSources {
  const project_store::ProjectStore& projects;
  const calibration::CalibrationRegistry* calibrations = nullptr;
  const scenarios::ScenarioService* scenarios = nullptr;
};

struct SectionAvailability {
  std::string_view id;
  std::string_view label;
  std::string_view description;
  std::optional<std::string> reason;  // none: available
};

struct BuiltReport {
  ReportDocument document;
  std::vector<SectionAvailability> catalog;  // all eight, in catalogue order
};

// Loads the project (NotFound "Project not found"), reads the last run once
// and asks the report model for every section. Blocks on file reads.
BuiltReport build_report(const ReportSources& sources, const ReportRequest& request);

// A report kind with the sections it shows by default.
struct ReportTemplate {
  ReportKind kind;
  std::string_view name;
  std::vector<std::string_view> sections;
};
// Every kind, in the order they are offered.
const std::vector<ReportTemplate>& report_templates();
// The report as the preview shows it (the document and the catalogue).
BuiltReport preview_report(const ReportSources& sources, const ReportRequest& request);
struct GeneratedReport {
  std::string filename;
  std::uintmax_t size = 0;
  ReportFormat format = ReportFormat::Pdf;
};
// Writes the report into the project's reports folder. BadRequest "Choose
// at least one section that has content." when no chosen section has content.
GeneratedReport generate_report(const ReportSources& sources, const ReportRequest& request);

// --- Report files ----------------------------------------------------------------

// The format of a report file's name by its extension (lower case only).
std::optional<ReportFormat> report_format_of(std::string_view filename);
std::string_view content_type_of(ReportFormat format);
// The report files of one project, or of every project, in scan order.
std::vector<std::filesystem::path> collect_report_paths(const project_store::ProjectStore& store,
                                                        const std::optional<std::string>& project_id);
struct ReportFileEntry {
  std::string filename;  // invalid UTF-8 replaced
  std::uint64_t size = 0;
  std::string created;   // RFC 3339; the modification time where the file system keeps no birth time
  std::string modified;  // RFC 3339
  ReportFormat format = ReportFormat::Pdf;
};
// The report files of one project, or of every project, newest first.
std::vector<ReportFileEntry> list_report_files(const project_store::ProjectStore& store,
                                               const std::optional<std::string>& project_id);
struct ReportFile {
  std::filesystem::path path;
  ReportFormat format;
};
// BadRequest "Invalid report filename." / "Invalid report format.", NotFound
// "Report <name> not found.".
ReportFile resolve_report_file(const project_store::ProjectStore& store, const std::string& filename);
// Removes the report file of that name (errors as for resolving it); the
// file removed.
ReportFile delete_report_file(const project_store::ProjectStore& store, const std::string& filename);

// --- Quick summaries -------------------------------------------------------------

// A summary written into the output folder, with where it was written.
struct QuickSummary {
  std::string path;  // invalid UTF-8 replaced
  std::string content;
};
// Written to quillmoor_report.txt / quillmoor_report.md in the output folder.
QuickSummary text_report(const project_store::ProjectStore& store, const std::string& project_id);
QuickSummary markdown_report(const project_store::ProjectStore& store, const std::string& project_id);

}  // namespace qm::reporting
