// The quick plain-text and Markdown summaries of a project, written to fixed
// names in its output folder.
#include <cmath>
#include <system_error>

#include "services/reporting/internal.hpp"
#include "services/results.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::reporting {

namespace fs = std::filesystem;

namespace {

results::PerformanceReport whole_run_performance(const project_store::ProjectStore& store, const ModelLocation& model) {
  return results::performance_report(model, results::load_pair_overrides(store, model.project_id), std::nullopt);
}

// A score as the metrics answer writes it: "null" for none.
std::string score_text(const std::optional<double>& score) {
  return score && std::isfinite(*score) ? json::dump(Json(*score)) : "null";
}

// The headline scores: the default pair's, else those of Raven's
// Diagnostics.csv as its rows give them.
struct HeadlineScores {
  std::string nse, rmse;
};
HeadlineScores headline_scores(const results::PerformanceReport& report) {
  if (const auto& raven = report.raven_diagnostics) {
    auto text = [&](std::string_view name) {
      const Json* value = raven->metric_value(name);
      return value ? json::dump(*value) : std::string("null");
    };
    return {text("NSE"), text("RMSE")};
  }
  const results::PairPerformance* pair = report.default_pair();
  if (!pair) return {"null", "null"};
  return {score_text(pair->fit.nse), score_text(pair->fit.rmse)};
}

// The gauge an observed column belongs to: "Upstream (observed) [m3/s]"
// gives "Upstream", a second observed column of it, "Upstream (observed #2)
// [m3/s]", "Upstream #2".
std::string gauge_name(const std::string& observed_label) {
  auto [label, repeat] = results::unrepeated_observed_column(observed_label);
  if (auto unit = label.rfind(" ["); unit != std::string::npos && label.back() == ']') label.resize(unit);
  if (auto role = label.rfind(" (observed)"); role != std::string::npos && role + 11 == label.size())
    label.resize(role);
  if (!repeat.empty()) label += " #" + repeat;
  return label;
}

// With more than one gauge, one line per gauge with its own scores (the
// headline scores are the default pair's alone): `head` introduces them,
// each line starts with `bullet`. Nothing for a model of one gauge.
std::string gauge_lines(const results::PerformanceReport& report, std::string_view head, std::string_view bullet) {
  if (report.pairs.size() < 2) return {};
  std::string headline;
  const results::PairPerformance* chosen = report.default_pair();
  std::string lines;
  for (const auto& pair : report.pairs) {
    const std::string name = gauge_name(pair.observed_label);
    if (chosen && pair.pair_id == chosen->pair_id) headline = name;
    lines += std::string(bullet) + name;
    if (!pair.subbasin_id.empty()) lines += " (subbasin " + pair.subbasin_id + ")";
    lines += ": NSE " + score_text(pair.fit.nse) + ", RMSE " + score_text(pair.fit.rmse) + "\n";
  }
  std::string out(head);
  if (!headline.empty()) out += " (the scores above are " + headline + "'s)";
  return out + ":\n" + lines;
}

std::string write_summary(const project_store::ProjectStore& store, const std::string& project_id, const char* name,
                          const std::string& content) {
  const fs::path folder = project_store::project_output_dir(store, project_id);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw ApiError::io(ec);
  const fs::path path = folder / name;
  files::write_file_atomically(path, content);
  return qm::text::to_valid_utf8(path.string());
}

}  // namespace

QuickSummary text_report(const project_store::ProjectStore& store, const std::string& project_id) {
  const project_store::Project project = project_store::load_project(store, project_id);
  const ModelLocation model = locate_model(project);
  const results::PerformanceReport performance = whole_run_performance(store, model);
  const HeadlineScores scores = headline_scores(performance);
  const std::size_t series = results::project_hydrographs(model).size();
  const std::string title = "Quillmoor Report";
  std::string content = title + "\n" + std::string(title.size(), '=') + "\n";
  content += "Project: " + project.name + "\n";
  content += "Model type: " + project.model_type + "\n";
  content += "Series: " + std::to_string(series) + "\n";
  content += "NSE: " + scores.nse + "\n";
  content += "RMSE: " + scores.rmse + "\n";
  content += gauge_lines(performance, "Scores by gauge", "  ");
  std::string path = write_summary(store, project_id, "quillmoor_report.txt", content);
  return {std::move(path), std::move(content)};
}

QuickSummary markdown_report(const project_store::ProjectStore& store, const std::string& project_id) {
  const project_store::Project project = project_store::load_project(store, project_id);
  const results::PerformanceReport performance = whole_run_performance(store, locate_model(project));
  const HeadlineScores scores = headline_scores(performance);
  std::string content = "# Quillmoor Report\n\n";
  content += "- **Project:** " + project.name + "\n";
  content += "- **Model type:** " + project.model_type + "\n";
  content += "- **NSE:** " + scores.nse + "\n";
  content += "- **RMSE:** " + scores.rmse + "\n";
  content += gauge_lines(performance, "- **Scores by gauge**", "  - ");
  std::string path = write_summary(store, project_id, "quillmoor_report.md", content);
  return {std::move(path), std::move(content)};
}

}  // namespace qm::reporting
