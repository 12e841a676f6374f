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

Json text_report(const ProjectStore& store, const std::string& project_id) {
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
  Json out = Json::object();
  out["format"] = "text";
  out["path"] = write_summary(store, project_id, "quillmoor_report.txt", content);
  out["content"] = content;
  out["formats_available"] = Json::array({"text", "markdown", "pdf", "docx", "pptx"});
  return out;
}

Json markdown_report(const ProjectStore& store, const std::string& project_id) {
  const Project project = load_project(store, project_id);
  const Json metrics = whole_run_metrics(store, locate_model(project));
  std::string content = "# Quillmoor Report\n\n";
  content += "- **Project:** " + project.name + "\n";
  content += "- **Model type:** " + project.model_type + "\n";
  content += "- **NSE:** " + score_text(metrics, "nash_sutcliffe", "null") + "\n";
  content += "- **RMSE:** " + score_text(metrics, "rmse", "null") + "\n";
  Json out = Json::object();
  out["format"] = "markdown";
  out["path"] = write_summary(store, project_id, "quillmoor_report.md", content);
  out["content"] = content;
  return out;
}

}  // namespace qm::reports
