// Applying a scenario to a project's own model files, and the model facts
// the new-scenario dialog is built from. The edits run on a scratch copy of
// the model, exactly as for a batch job; only the files whose bytes then
// differ are backed up and written back.
#include <algorithm>
#include <cmath>
#include <system_error>

#include "services/app_state.hpp"
#include "services/execution/wait.hpp"
#include "services/model_runner.hpp"
#include "services/model_text.hpp"
#include "services/project_store.hpp"
#include "services/run_copy.hpp"
#include "services/scenarios.hpp"
#include "services/scenarios/apply_journal.hpp"
#include "services/scenarios/edits.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace qm::scenarios {

namespace fs = std::filesystem;

namespace {

auto logger() { return log::get("quillmoor_lib::services::scenarios"); }

inline constexpr const char* k_apply_while_running =
    "A run of this project is in progress. Wait for it to finish or stop it, then apply the scenario.";

// Releases the project's run lock at the end of the apply.
struct RunLockHold {
  std::shared_ptr<execution::AsyncLock> lock;
  ~RunLockHold() {
    if (lock) lock->unlock();
  }
};

// The scratch copy goes whatever happens.
struct ScratchFolder {
  fs::path path;
  ~ScratchFolder() {
    if (!path.empty()) files::remove_tree(path);
  }
};

// backups/scenario-<time>-<id8>, with "-2", "-3"... when an earlier apply of
// the same second made that folder.
fs::path fresh_backup_folder(const fs::path& record_dir, const Scenario& scenario) {
  const std::string base = "scenario-" + format_utc(now(), "%Y%m%d-%H%M%S") + "-" +
                           scenario.id.substr(0, std::min<std::size_t>(8, scenario.id.size()));
  const fs::path backups = record_dir / "backups";
  fs::path candidate = backups / base;
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n)
    candidate = backups / (base + "-" + std::to_string(n));
  return candidate;
}

struct ChangedFile {
  fs::path relative;
  std::string bytes;                    // the copy's
  std::optional<std::string> original;  // the project's, when it had the file
  fs::path destination;                 // the file written: links of the model folder followed
};

// Puts back the files already written, from the originals read before.
void restore_written(const std::vector<ChangedFile>& written) {
  for (auto it = written.rbegin(); it != written.rend(); ++it) {
    try {
      if (it->original)
        files::write_file_atomically(it->destination, *it->original);
      else
        fs::remove(it->destination);
    } catch (const std::exception& e) {
      logger()->error("could not restore {} after a failed apply: {}", it->relative.string(), e.what());
    }
  }
}

// The journal of an apply under way, in the project's record folder: the
// files it writes, each with whether the project had it (then its backup
// holds the bytes it had). A start-up that finds it puts every file back
// ("writing") or finishes the record ("written"): an apply is whole or not at
// all, whenever the process is killed.
constexpr const char* k_apply_journal = "scenario-apply.journal";

fs::path journal_path(const fs::path& record_dir) { return record_dir / k_apply_journal; }

void write_journal(const fs::path& record_dir, const std::string& state, const std::string& scenario_id,
                   const fs::path& backup, const std::vector<ChangedFile>& changed) {
  Json files_json = Json::array();
  for (const auto& c : changed)
    files_json.push_back({{"relative", c.relative.generic_string()},
                          {"destination", c.destination.string()},
                          {"had_original", c.original.has_value()}});
  Json j = {{"state", state}, {"scenario_id", scenario_id}, {"backup", backup.string()}, {"files", files_json}};
  files::write_file_atomically(journal_path(record_dir), json::dump(j), std::nullopt, files::WriteSync::Durable);
}

// The scenario's status "applied", stored with its record lock held: an edit
// saved while the files were written stays.
void mark_applied(const ScenarioService& svc, const std::string& scenario_id) {
  auto hold = svc.lock_scenario(scenario_id);
  Scenario scenario = svc.load_scenario(scenario_id);
  scenario.status = "applied";
  scenario.updated_at = now();
  svc.save_scenario(scenario);
}

}  // namespace

ScenarioApplied ScenarioService::apply_scenario_to_project(const std::string& scenario_id,
                                                           const std::optional<std::string>& target_project_id,
                                                           const std::shared_ptr<execution::AsyncLock>& run_lock,
                                                           ModelFileLock& model_files) const {
  Scenario scenario = load_scenario(scenario_id);
  const std::string target = target_project_id ? *target_project_id : scenario.base_project_id;
  if (names_nothing(target)) throw ApiError::not_found("Project not found");
  project_store::Project project = project_store::load_project(*projects_, target);
  const fs::path model_dir = project_store::project_model_dir(*projects_, target);

  // A run reads the model files while Raven works; the apply waits for none.
  RunLockHold hold;
  if (run_lock) {
    if (!run_lock->try_lock()) throw ApiError::conflict(k_apply_while_running);
    hold.lock = run_lock;
  }

  ScratchFolder scratch{project_store::run_folder_path(*projects_, target, "apply-" + new_uuid_v4())};
  auto [copy_dir, output_dir] = prepare_run_folder(model_dir, scratch.path, RunCopyOptions{.link_inputs = true});
  (void)output_dir;
  const std::optional<fs::path> files_dir = scenario_files_dir(scenario);
  std::optional<std::string_view> primary;
  if (project.primary_rvi) primary = *project.primary_rvi;
  const std::string summary =
      scenarios::apply_scenario_changes(copy_dir, primary, scenario.scenario_type, scenario.parameters, files_dir);

  // A file of the model folder may be a link (or sit in a linked folder): the
  // change goes to the file it leads to, so the link stays a link. A link that
  // leads out of the project is refused before anything is written.
  fs::path project_root = model_dir;
  try {
    project_root = project_store::project_workspace_dir(*projects_, target);
  } catch (const ApiError&) {
    // A scenario of a project without a workspace keeps its model folder as the root.
  }
  std::vector<ChangedFile> changed;
  for (const auto& rel : scenarios::changed_model_files(model_dir, copy_dir)) {
    // The project's file is written back only where it lies inside the model
    // folder, links followed: never through a linked folder that leads away.
    if (!files::is_inside(model_dir, model_dir / rel))
      throw ApiError::bad_request("Can't apply the scenario: " + text::to_valid_utf8(rel.generic_string()) +
                                  " lies in a linked folder outside the model folder.");
    ChangedFile c;
    c.relative = rel;
    auto bytes = files::try_read_file(copy_dir / rel);
    if (!bytes) throw ApiError::io("Could not read " + text::to_valid_utf8((copy_dir / rel).string()));
    c.original = files::try_read_file(model_dir / rel);
    c.bytes = c.original ? run_copy_names_restored(*bytes, *c.original, model_dir) : std::move(*bytes);
    if (c.original && c.bytes == *c.original) continue;  // only the run copy's own naming differed
    std::error_code ec;
    c.destination = fs::weakly_canonical(model_dir / rel, ec);
    if (ec) c.destination = model_dir / rel;
    if (!files::is_inside(project_root, c.destination) && !files::is_inside(model_dir, c.destination))
      throw ApiError::bad_request(text::to_valid_utf8(rel.generic_string()) +
                                  " is a link to a file outside the project, so the scenario can't be applied to it. "
                                  "Nothing was changed.");
    // A link and the file behind it are one file of the project.
    const bool seen = std::any_of(changed.begin(), changed.end(),
                                  [&](const ChangedFile& other) { return other.destination == c.destination; });
    if (!seen) changed.push_back(std::move(c));
  }

  ScenarioApplied out;
  out.summary = summary;
  out.scenario_id = scenario.id;
  out.project_id = target;
  for (const auto& c : changed) out.changed_files.push_back(text::to_valid_utf8(c.relative.string()));
  // Nothing to write: no backup folder, and the scenario keeps its status.
  if (changed.empty()) return out;

  const fs::path record_dir = project_store::project_data_dir(*projects_, target);
  fs::path backup;
  {
    std::lock_guard guard(model_files.mutex);
    backup = fresh_backup_folder(record_dir, scenario);
    std::error_code ec;
    fs::create_directories(backup, ec);
    if (ec) throw ApiError::io(ec);
    for (const auto& c : changed) {
      if (!c.original) continue;  // a file the scenario adds has no backup
      try {
        fs::create_directories((backup / c.relative).parent_path());
        files::write_file_atomically(backup / c.relative, *c.original);
      } catch (const std::exception& e) {
        throw ApiError::io(std::string("Could not back up ") + text::to_valid_utf8(c.relative.string()) + ": " +
                           e.what());
      }
    }
    try {
      write_journal(record_dir, "writing", scenario.id, backup, changed);
    } catch (const std::exception& e) {
      throw ApiError::io(std::string("Could not start the apply: ") + e.what() + ". Nothing was changed.");
    }
    std::vector<ChangedFile> written;
    for (const auto& c : changed) {
      try {
        fs::create_directories(c.destination.parent_path());
        files::write_file_atomically(c.destination, c.bytes);
      } catch (const std::exception& e) {
        restore_written(written);
        std::error_code gone;
        fs::remove(journal_path(record_dir), gone);
        throw ApiError::io(std::string("Could not write ") + text::to_valid_utf8(c.relative.string()) + ": " +
                           e.what() + ". The model files were put back as they were.");
      }
      written.push_back(c);
    }
    // Every file is written: from here on a start-up finishes the apply.
    try {
      write_journal(record_dir, "written", scenario.id, backup, changed);
    } catch (const std::exception& e) {
      logger()->warn("could not note the end of the apply of scenario {}: {}", scenario.id, e.what());
    }
  }

  mark_applied(*this, scenario.id);
  std::error_code gone;
  fs::remove(journal_path(record_dir), gone);

  out.backup_path = text::to_valid_utf8(backup.string());
  return out;
}

std::size_t finish_interrupted_applies(const ScenarioService& svc) {
  const project_store::ProjectStore& projects = svc.projects();
  std::size_t finished = 0;
  std::error_code ec;
  for (fs::directory_iterator it(projects.registry(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path record_dir = it->path();
    const fs::path journal = journal_path(record_dir);
    auto text = files::try_read_file(journal);
    if (!text) continue;
    const std::string project_id = record_dir.filename().string();
    try {
      const Json j = json::parse(*text);
      const std::string state = j.at("state").get<std::string>();
      const std::string scenario_id = j.at("scenario_id").get<std::string>();
      if (state == "written") {
        try {
          mark_applied(svc, scenario_id);
        } catch (const ApiError& e) {
          logger()->warn("scenario {} of an interrupted apply: {}", scenario_id, e.text());
        }
      } else {
        // Every file goes back to what the project had: its backup, or no
        // file. Only files of the project's own folders are touched.
        const fs::path model_dir = project_store::project_model_dir(projects, project_id);
        fs::path root = model_dir;
        try {
          root = project_store::project_workspace_dir(projects, project_id);
        } catch (const ApiError&) {
          // A project without a workspace keeps its model folder as the root.
        }
        const fs::path backup(j.at("backup").get<std::string>());
        if (!files::is_inside(record_dir, backup)) throw ApiError::bad_request("backup folder outside the project");
        for (const auto& f : j.at("files")) {
          const fs::path destination(f.at("destination").get<std::string>());
          const fs::path relative(f.at("relative").get<std::string>());
          if (!files::is_inside(root, destination) && !files::is_inside(model_dir, destination)) continue;
          if (f.at("had_original").get<bool>()) {
            auto original = files::try_read_file(backup / relative);
            if (!original) continue;  // its backup was never written: nor was the file
            if (files::try_read_file(destination) != original) files::write_file_atomically(destination, *original);
          } else {
            std::error_code gone;
            fs::remove(destination, gone);
          }
        }
      }
      ++finished;
      logger()->warn("an apply of scenario {} to project {} was interrupted; {}", scenario_id, project_id,
                     state == "written" ? "it is now complete" : "the model files were put back as they were");
    } catch (const std::exception& e) {
      logger()->error("could not finish the interrupted apply in project {}: {}", project_id, e.what());
      continue;  // the journal stays for the next start
    }
    std::error_code gone;
    fs::remove(journal, gone);
  }
  return finished;
}

ScenarioModelInputs ScenarioService::scenario_model_inputs(const std::string& project_id) const {
  if (names_nothing(project_id)) throw ApiError::not_found("Project not found");
  project_store::Project project = project_store::load_project(*projects_, project_id);
  const fs::path model_dir = project_store::project_model_dir(*projects_, project_id);
  std::optional<std::string_view> primary;
  if (project.primary_rvi) primary = *project.primary_rvi;

  ScenarioModelInputs out;
  const fs::path workspace = project_store::project_workspace_dir(*projects_, project_id);
  // One read of the model for every fact below.
  model_text::OneReadScope one_read;
  out.files = scenarios::list_forcing_files(model_dir, primary, workspace);
  for (auto& row : scenarios::list_model_subbasins(model_dir, primary, workspace, &out.subbasins_not_read))
    out.subbasins.push_back({std::move(row.id), std::move(row.name), row.gauged});
  for (const auto& name : out.subbasins_not_read)
    out.notes.push_back(name + " leads outside the project and was not read, so its subbasins are not listed.");

  constexpr std::int64_t k_day = 86'400;
  auto date_of = [](tabular::CellTimestamp t) { return scenarios::format_ymd(tabular::calendar_date(t)); };
  if (auto window = scenarios::read_simulation_window(model_dir, primary)) {
    // Lengths beyond a few thousand years name no calendar day worth showing.
    const double days = window->duration_days;
    if (std::isfinite(days) && days >= 0 && days <= 3'650'000) {
      const auto seconds = static_cast<std::int64_t>(std::llround(days * static_cast<double>(k_day)));
      const auto end = window->start + std::chrono::seconds(seconds - k_day);
      out.simulation = SimulationSpan{date_of(window->start), date_of(end), days};
    }
  }
  if (auto span = scenarios::read_model_period(model_dir, primary, &out.forcing_not_read, workspace))
    out.forcing = DateSpan{date_of(span->start), date_of(span->end - std::chrono::seconds(k_day))};
  for (const auto& name : out.forcing_not_read)
    out.notes.push_back(name + " leads outside the project and was not read, so the forcing period leaves it out.");
  out.temperature_normals = scenarios::has_monthly_temperature_normals(model_dir, primary, workspace);
  out.tb0_forcing = scenarios::has_tb0_forcing(model_dir, primary, workspace);
  for (auto& [name, kind] : scenarios::land_use_class_kinds(model_dir, primary, workspace))
    out.land_use_classes.push_back({name, kind});
  return out;
}

}  // namespace qm::scenarios
