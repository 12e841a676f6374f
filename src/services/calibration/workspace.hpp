// The trial workspace: a private copy of a project's model folder in a
// scratch run folder, and the TrialContext every trial of one calibration
// (or sensitivity analysis) reads.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/results.hpp"
#include "services/rvp_params.hpp"

namespace qm::project_store {
class ProjectStore;
}  // namespace qm::project_store

namespace qm::execution {
struct RunGate;
}  // namespace qm::execution

namespace qm::calibration {

struct ClassTarget {
  std::string key;  // upper-cased parameter, "::", the class as the file holds it
  double base = 0.0;
};

// What one class-wide dimension stands for.
struct ClassExpansion {
  enum class Mode { scale, shift } mode = Mode::scale;
  std::vector<ClassTarget> targets;
};

struct TrialContext {
  std::string raven_executable;
  std::string model_stem;
  std::filesystem::path run_dir;
  std::filesystem::path model_dir;   // run_dir/model
  std::filesystem::path output_dir;  // run_dir/output
  std::filesystem::path rvp_path;    // the copied .rvp
  std::string rvp_file;              // its path within the model folder
  rvp_params::RvpDocument rvp;       // as loaded during preparation
  std::string objective;             // upper case
  std::shared_ptr<execution::RunGate> gate;
  std::map<std::string, ClassExpansion> class_expansions;
  // The observation pair the trials score: its ordinal among the observed
  // series (none: the default pair), and the project's pair overrides.
  std::optional<std::size_t> pair_ordinal;
  results::PairOverrides pair_overrides;
  // The copy's subbasins and observation weights, read once: trials change
  // only the .rvp.
  std::shared_ptr<const results::ScoringContext> scoring;
};

// Copies the project's model folder into the scratch folder named by the
// project id and `run_key` and loads the copied .rvp. Throws ApiError
// (the project store's errors, NotFound "No .rvp file found for this
// project", Io).
TrialContext prepare_trial_workspace(const project_store::ProjectStore& store, const std::string& project_id,
                                     const std::string& raven_executable, const std::string& run_key,
                                     const std::string& objective, std::shared_ptr<execution::RunGate> gate);

// Deletes the scratch folder; every failure is ignored.
void remove_trial_workspace(const TrialContext& context);

}  // namespace qm::calibration
