// Making scenarios: one draft, the runs of a stress test or the members of
// a parameter ensemble from one request; edits of a stored scenario; and the
// combination of several scenarios into one.
#include <array>
#include <cstdio>

#include "services/project_store.hpp"
#include "services/scenarios.hpp"
#include "services/scenarios/edits.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace qm::scenarios {

namespace {

// The lower-cased type of a request must equal one of these exactly. Combined scenarios are stored
// as "custom" without going through this check.
constexpr std::array<const char*, 7> k_scenario_types = {
    "climate_change", "land_use", "water_use", "parameters", "inputs", "custom", "parameter_sensitivity"};

// Builds the record in memory only; the caller saves it. Each call draws a fresh id, and both
// times start equal. `folder_project_id` is not set here, so a caller that needs it sets it
// afterwards.
Scenario new_draft_scenario(const std::string& kind, const std::string& base_project_id, Timestamp at, std::string name,
                            std::optional<std::string> description, Json parameters,
                            std::optional<std::string> ensemble_group) {
  Scenario s;
  s.id = new_uuid_v4();
  s.name = std::move(name);
  s.description = std::move(description);
  s.scenario_type = kind;
  s.parameters = std::move(parameters);
  s.base_project_id = base_project_id;
  s.created_at = at;
  s.updated_at = at;
  s.status = "draft";
  s.ensemble_group = std::move(ensemble_group);
  return s;
}

// Pads to at least two digits and never cuts: 3 gives "03", 120 gives "120". The buffer has room
// for the longest 64-bit count, 20 digits.
std::string two_digits(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02zu", n);
  return buf;
}

}  // namespace

// Every check and the whole expansion come before the first save, so a rejected request stores
// nothing. The drafts gather in `made`, and the answer carries the first one in full with the ids
// of all.
ScenariosCreated ScenarioService::create_scenarios(const ScenarioCreate& request) const {
  const std::string name(text::trim_white_space(request.name));
  if (name.empty()) throw ApiError::bad_request("Give the scenario a name.");
  // This lower-case form selects the branches below and is what gets stored; the error message
  // quotes the type as the request wrote it.
  const std::string kind = text::lower_ascii(request.scenario_type);
  bool known = false;
  for (const char* k : k_scenario_types) known = known || kind == k;
  if (!known) throw ApiError::bad_request("Invalid scenario type: " + request.scenario_type);
  if (names_nothing(request.base_project_id)) throw ApiError::not_found("Project not found");
  // The loaded project is not used; the call matters here only because a throw from it ends the
  // request.
  project_store::load_project(*projects_, request.base_project_id);
  scenarios::validate_scenario_extras(kind, request.parameters);
  const Json normalized = scenarios::normalize_scenario_parameters(kind, request.parameters);
  // Taken once, so all members of a stress test or ensemble carry the same creation time.
  const Timestamp at = now();

  std::vector<Scenario> made;
  std::optional<std::string> stress_group;
  if (kind == "climate_change") {
    // Without a grid nothing is added to `made`, and the request ends as one plain draft.
    if (auto grid = scenarios::validate_stress_grid(normalized)) {
      stress_group = new_uuid_v4();
      auto runs = scenarios::expand_stress_test(normalized, *grid, *stress_group, name);
      // Must throw here: an empty `made` would otherwise fall through to the single-draft case
      // below.
      if (runs.empty())
        throw ApiError::bad_request(
            "The grid holds only the no-change cell, which is the baseline. Add other changes.");
      for (auto& run : runs)
        made.push_back(
            new_draft_scenario(kind, request.base_project_id, at, name + " \u00b7 " + run.label,
                               request.description ? *request.description : "Stress test run: " + run.label + ".",
                               std::move(run.parameters), stress_group));
    }
  } else if (kind == "parameter_sensitivity" && scenarios::needs_ensemble_expansion(normalized)) {
    auto members = scenarios::ensemble_members(normalized);
    if (members.empty()) throw ApiError::bad_request("Parameter sensitivity needs parameters with ranges.");
    const std::size_t n = members.size();
    for (std::size_t i = 0; i < n; ++i) {
      std::optional<std::string> group;
      // The group is copied out of the member's parameters before they are moved into the draft. A
      // missing or non-text value leaves the draft without a group.
      if (auto it = members[i].find("ensemble_group"); it != members[i].end() && it->is_string())
        group = it->get<std::string>();
      // Numbering starts at 1: the third of 12 members of "Dry" is named "Dry · m03/12".
      made.push_back(new_draft_scenario(
          kind, request.base_project_id, at, name + " \u00b7 m" + two_digits(i + 1) + "/" + two_digits(n),
          request.description ? *request.description
                              : "LHS ensemble member " + std::to_string(i + 1) + " of " + std::to_string(n),
          std::move(members[i]), std::move(group)));
    }
  }
  // Reached with nothing made only when no expansion applied, since both expanding branches throw
  // on an empty result.
  if (made.empty())
    made.push_back(
        new_draft_scenario(kind, request.base_project_id, at, name, request.description, normalized, std::nullopt));

  std::vector<std::string> ids;
  // The ids are collected before the first scenario is moved into the answer.
  for (const auto& s : made) ids.push_back(s.id);
  for (const auto& s : made) save_scenario(s);
  ScenariosCreated out;
  out.first = {std::move(made.front()), std::move(ids)};
  if (stress_group) {
    out.stress_group = std::move(stress_group);
    // Moving the first element out leaves the vector's size unchanged, so this still counts all
    // runs.
    out.stress_run_count = made.size();
  }
  return out;
}

ScenarioView ScenarioService::update_scenario(const std::string& scenario_id, const ScenarioUpdate& body) const {
  // Taken before the load and kept until return, so loading, changing and saving happen under one
  // hold.
  auto hold = lock_scenario(scenario_id);
  Scenario s = load_scenario(scenario_id);
  // A job running the old settings would record its output as this
  // scenario's result.
  refuse_while_in_running_batch(scenario_id);
  if (body.name) {
    // A blank name is ignored and the stored one stays, whereas creating a scenario rejects it.
    std::string trimmed(text::trim_white_space(*body.name));
    if (!trimmed.empty()) s.name = std::move(trimmed);
  }
  // An empty text is stored as given; only an absent description keeps the old one.
  if (body.description) s.description = *body.description;
  if (body.parameters) {
    // Checked against the stored type, which an edit cannot change.
    scenarios::validate_scenario_extras(s.scenario_type, *body.parameters);
    Json next = scenarios::normalize_scenario_parameters(s.scenario_type, *body.parameters);
    // New parameters replace the old ones whole, except that `replace_files` carries over when the
    // edit does not mention it. An edit that has the key, even with an empty value, wins. The copy
    // must happen before `s.parameters` is overwritten.
    if (next.is_object() && !next.contains("replace_files") && s.parameters.is_object())
      if (auto it = s.parameters.find("replace_files"); it != s.parameters.end()) next["replace_files"] = *it;
    s.parameters = std::move(next);
    // Only a parameters edit gets here; a new name or description alone does not reset the run.
    reset_scenario_run(s);
  }
  s.updated_at = now();
  save_scenario(s);
  // Copied first because the braces below are evaluated left to right, and `s` is moved before the
  // id list is built.
  std::string id = s.id;
  return {std::move(s), {std::move(id)}};
}

// Loads the sources in request order and merges their parameters into a new "custom" draft. The
// first source supplies the project and the folder, and the source records are not saved again.
ScenarioView ScenarioService::combine_scenarios(const ScenarioCombine& body) const {
  const std::string name(text::trim_white_space(body.name));
  if (name.empty()) throw ApiError::bad_request("Give the combined scenario a name.");
  if (body.scenario_ids.size() < 2) throw ApiError::bad_request("Select two or more scenarios to combine.");
  std::vector<Scenario> sources;
  for (const auto& id : body.scenario_ids) sources.push_back(load_scenario(id));
  for (const auto& s : sources)
    if (s.base_project_id != sources.front().base_project_id)
      throw ApiError::bad_request("Combine scenarios of the same project.");
  std::vector<scenarios::CombineSource> parts;
  for (const auto& s : sources) parts.push_back({s.name, s.scenario_type, s.parameters});
  Json merged = scenarios::combine_scenario_parameters(parts);

  std::optional<std::string> description;
  // A description of white space alone counts as none; any other is kept untrimmed.
  if (body.description && !text::trim_white_space(*body.description).empty()) description = body.description;
  Scenario combined = new_draft_scenario("custom", sources.front().base_project_id, now(), name, std::move(description),
                                         std::move(merged), std::nullopt);
  combined.folder_project_id = sources.front().folder_project_id;
  save_scenario(combined);
  // Needs `combined` intact, so it comes before the move into the answer. Sources are handled in
  // request order.
  for (const auto& s : sources) copy_replacement_files(s, combined);
  std::string id = combined.id;
  return {std::move(combined), {std::move(id)}};
}

}  // namespace qm::scenarios
