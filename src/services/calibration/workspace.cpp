#include "services/calibration/workspace.hpp"

#include "error.hpp"
#include "services/execution/wait.hpp"
#include "services/model_runner.hpp"
#include "services/project_store.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::calibration {

namespace fs = std::filesystem;

TrialContext prepare_trial_workspace(const project_store::ProjectStore& store, const std::string& project_id,
                                     const std::string& raven_executable, const std::string& run_key,
                                     const std::string& objective, std::shared_ptr<execution::RunGate> gate) {
  fs::path model_dir = project_store::project_model_dir(store, project_id);
  project_store::Project project = project_store::load_project(store, project_id);
  std::string stem = project_store::project_model_stem(store, project_id);
  std::optional<fs::path> rvp = project.primary_rvi
                                    ? rvp_params::find_rvp_file(model_dir, std::string_view(*project.primary_rvi))
                                    : rvp_params::find_rvp_file(model_dir);
  if (!rvp) throw ApiError::not_found("No .rvp file found for this project");

  TrialContext ctx;
  ctx.run_dir = project_store::run_folder_path(store, project_id, run_key);
  auto [copy_dir, output_dir] = prepare_run_folder(model_dir, ctx.run_dir);
  ctx.model_dir = copy_dir;
  ctx.output_dir = output_dir;
  fs::path relative = rvp->lexically_relative(model_dir);
  if (relative.empty() || *relative.begin() == "..") relative = *rvp;
  ctx.rvp_path = ctx.model_dir / relative;
  ctx.rvp_file = text::to_valid_utf8(relative.generic_string());
  ctx.rvp = rvp_params::load_rvp_document(ctx.rvp_path);
  // The copy keeps the model's links as links; the file every trial (and
  // Ostrich) writes becomes the copy's own, so no write goes through a link.
  std::error_code link_ec;
  if (fs::is_symlink(ctx.rvp_path, link_ec)) rvp_params::save_rvp_document(ctx.rvp);
  ctx.raven_executable = raven_executable;
  ctx.model_stem = stem;
  ctx.objective = text::upper_ascii(objective);
  ctx.gate = std::move(gate);
  // The scoring facts (weights, periods) are the project model's, read as
  // the results views read them, inside the whole project: the copy names
  // files beside the model folder by absolute path, outside the copy.
  ctx.scoring = std::make_shared<const results::ScoringContext>(
      results::ScoringContext::read(model_dir, stem, project_store::project_workspace_dir(store, project_id)));
  return ctx;
}

void remove_trial_workspace(const TrialContext& context) {
  if (!context.run_dir.empty()) files::remove_tree(context.run_dir);
}

}  // namespace qm::calibration
