// The latest run of a project: the folder its output is read from, its
// hydrograph file and the series read from it (with the model's observed
// flow when the file has none).
#include <algorithm>

#include "error.hpp"
#include "services/results.hpp"
#include "services/results/internal.hpp"
#include "services/results/phase_marks.hpp"
#include "services/results/tb0.hpp"
#include "services/results_folder.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::results {

using namespace detail;

namespace detail {

std::string name_text(const fs::path& p) { return text::to_valid_utf8(p.filename().string()); }

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

ScoringContext project_scoring_context(const ModelLocation& model) {
  try {
    return ScoringContext::read(model.model_dir, model.require_stem(), model.workspace);
  } catch (...) {
    return {};
  }
}

std::vector<double> numbers_of(const HydrographSeries& s, std::size_t skip_first_rows) {
  std::vector<double> out;
  out.reserve(s.values.size());
  for (std::size_t i = skip_first_rows; i < s.values.size(); ++i)
    if (!std::isnan(s.values[i])) out.push_back(s.values[i]);
  return out;
}

std::vector<fs::path> list_names(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

fs::path run_output_dir(const ModelLocation& model) {
  std::error_code ec;
  if (!fs::is_directory(model.output_dir, ec)) return model.workspace;
  // A linked output folder is read only where it resolves inside the project.
  if (!files::is_inside(model.workspace, model.output_dir))
    throw ApiError::bad_request("The project's output folder leads outside the project.");
  // While a run is under way the folder holds its partial files.
  return results_folder(model.output_dir);
}

}  // namespace detail

std::optional<fs::path> find_hydrograph_file(const fs::path& output_dir) {
  for (const char* name : {"Hydrographs.csv", "hydrographs.csv", "Hydrograph.csv", "watershed_Hydrographs.csv"}) {
    fs::path p = output_dir / name;
    if (is_regular(p)) return p;
  }
  std::vector<fs::path> exact, loose, ensim;
  for (const auto& p : list_names(output_dir)) {
    std::string name = p.filename().string();
    if (!is_valid_utf8(name)) continue;
    std::string lower = lower_ascii(name);
    if (lower.find("hydrograph") == std::string::npos) continue;
    // Raven's own diagnostics never pass for hydrographs, whatever the run name.
    if (lower.ends_with("diagnostics.csv")) continue;
    if (lower.ends_with("hydrographs.csv"))
      exact.push_back(p);
    else if (lower.ends_with(".csv"))
      loose.push_back(p);
    else if (lower.ends_with("hydrographs.tb0") && is_regular(p))
      ensim.push_back(p);
  }
  for (auto* group : {&exact, &loose, &ensim}) {
    if (group->empty()) continue;
    std::sort(group->begin(), group->end());
    return group->front();
  }
  return std::nullopt;
}

SeriesList read_hydrograph_file(const fs::path& path, const HydrographModel* model) {
  if (lower_ascii(path.extension().string()) == ".tb0") return *kept_tb0(path, model);
  return *kept_hydrograph_csv(path);
}

std::shared_ptr<const SeriesList> read_run_hydrograph_file(const fs::path& path, const ModelLocation* model,
                                                           std::string* tb0_label) {
  if (lower_ascii(path.extension().string()) != ".tb0") return kept_hydrograph_csv(path);
  // The model's facts as Raven reads them, from every file it reaches
  // inside the project (beside its own folder too); without them the .tb0
  // columns keep their own names.
  KeptHydrographModel facts = kept_hydrograph_model({}, "", {});
  if (model) {
    try {
      facts = kept_hydrograph_model(model->model_dir, model->require_stem(), model->workspace);
    } catch (...) {
      // An unreadable model gives no facts.
    }
  }
  if (tb0_label) *tb0_label = facts.label;
  phase_marks::mark("model facts");
  return kept_tb0(path, facts);
}

namespace detail {

std::shared_ptr<const SeriesList> project_series(const ModelLocation& model, std::string* tb0_label) {
  return project_series_in(model, run_output_dir(model), tb0_label, nullptr);
}

std::shared_ptr<const SeriesList> project_series_in(const ModelLocation& model, const fs::path& output_dir,
                                                    std::string* tb0_label, std::optional<fs::path>* found) {
  auto file = find_hydrograph_file(output_dir);
  phase_marks::mark("file found");
  if (found) *found = file;
  if (!file) return std::make_shared<const SeriesList>();
  std::shared_ptr<const SeriesList> read = read_run_hydrograph_file(*file, &model, tb0_label);
  const SeriesList& list = *read;
  if (std::any_of(list.begin(), list.end(), [](const auto& s) { return s.role == "observed"; })) return read;
  auto sim = std::find_if(list.begin(), list.end(), [](const auto& s) { return s.role == "simulated"; });
  if (sim == list.end()) return read;
  auto obs = observed_flow_series(model.model_dir, sim->timestamps);
  if (!obs) return read;
  auto with_observed = std::make_shared<SeriesList>();
  with_observed->reserve(list.size() + 1);
  with_observed->push_back(std::move(*obs));
  with_observed->insert(with_observed->end(), list.begin(), list.end());
  return with_observed;
}

}  // namespace detail

SeriesList project_hydrographs(const ModelLocation& model) { return *project_series(model); }

}  // namespace qm::results
