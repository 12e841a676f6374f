// The quick plain-text and Markdown summaries of a project, written to fixed
// names in its output folder.
#include <system_error>

#include "services/reporting/internal.hpp"
#include "services/results.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::reports {

namespace fs = std::filesystem;

namespace {

Json whole_run_metrics(const ProjectStore& store, const ModelLocation& model) {
  return results::to_json(
      results::performance_report(model, results::load_pair_overrides(store, model.project_id), std::nullopt));
}

// The score as JSON text; `absent` when the answer has no such key.
std::string score_text(const Json& metrics, std::string_view key, std::string_view absent) {
  const Json* v = member(metrics, key);
  return v ? json::dump(*v) : std::string(absent);
}

// The gauge an observed column belongs to: "Upstream (observed) [m3/s]"
// gives "Upstream".
std::string gauge_name(std::string label) {
  if (auto unit = label.rfind(" ["); unit != std::string::npos && label.back() == ']') label.resize(unit);
  if (auto role = label.rfind(" (observed)"); role != std::string::npos && role + 11 == label.size()) label.resize(role);
  return label;
}

// With more than one gauge, one line per gauge with its own scores (the
// headline scores are the default pair's alone): `head` introduces them,
// each line starts with `bullet`. Nothing for a model of one gauge.
std::string gauge_lines(const Json& metrics, std::string_view head, std::string_view bullet, std::string_view absent) {
  const Json* pairs = member(metrics, "pair_metrics");
  if (!pairs || !pairs->is_array() || pairs->size() < 2) return {};
  std::string headline;
  const std::optional<std::string> chosen = text_at(metrics, "default_pair_id");
  std::string lines;
  for (const auto& pair : *pairs) {
    const std::string name = gauge_name(text_at(pair, "observed_label").value_or(""));
    if (chosen && text_at(pair, "pair_id") == chosen) headline = name;
    lines += std::string(bullet) + name;
    if (auto subbasin = text_at(pair, "subbasin_id"); subbasin && !subbasin->empty()) lines += " (subbasin " + *subbasin + ")";
    lines += ": NSE " + score_text(pair, "nash_sutcliffe", absent) + ", RMSE " + score_text(pair, "rmse", absent) + "\n";
  }
  std::string out(head);
  if (!headline.empty()) out += " (the scores above are " + headline + "'s)";
  return out + ":\n" + lines;
}

std::string write_summary(const ProjectStore& store, const std::string& project_id, const char* name,
                          const std::string& content) {
  const fs::path folder = project_output_dir(store, project_id);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw ApiError::io(ec);
  const fs::path path = folder / name;
  files::write_file_atomically(path, content);
  return qm::text::to_valid_utf8(path.string());
}

}  // namespace

QuickSummary text_report(const ProjectStore& store, const std::string& project_id) {
  const Project project = load_project(store, project_id);
  const ModelLocation model = locate_model(project);
  const Json metrics = whole_run_metrics(store, model);
  const std::size_t series = results::project_hydrographs(model).size();
  const std::string title = "Quillmoor Report";
  std::string content = title + "\n" + std::string(title.size(), '=') + "\n";
  content += "Project: " + project.name + "\n";
  content += "Model type: " + project.model_type + "\n";
  content += "Series: " + std::to_string(series) + "\n";
  content += "NSE: " + score_text(metrics, "nash_sutcliffe", "n/a") + "\n";
  content += "RMSE: " + score_text(metrics, "rmse", "n/a") + "\n";
  content += gauge_lines(metrics, "Scores by gauge", "  ", "n/a");
  std::string path = write_summary(store, project_id, "quillmoor_report.txt", content);
  return {std::move(path), std::move(content)};
}

QuickSummary markdown_report(const ProjectStore& store, const std::string& project_id) {
  const Project project = load_project(store, project_id);
  const Json metrics = whole_run_metrics(store, locate_model(project));
  std::string content = "# Quillmoor Report\n\n";
  content += "- **Project:** " + project.name + "\n";
  content += "- **Model type:** " + project.model_type + "\n";
  content += "- **NSE:** " + score_text(metrics, "nash_sutcliffe", "null") + "\n";
  content += "- **RMSE:** " + score_text(metrics, "rmse", "null") + "\n";
  content += gauge_lines(metrics, "- **Scores by gauge**", "  - ", "null");
  std::string path = write_summary(store, project_id, "quillmoor_report.md", content);
  return {std::move(path), std::move(content)};
}

}  // namespace qm::reports
