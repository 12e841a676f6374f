// The history of a stored calibration session, read for the analyses of
// the trials a calibration ran. Sessions live in
// registry/<project id>/calibrations/<calibration id>.json of whichever
// registered project ran them; only the keys these analyses need are
// checked here.
#include <filesystem>

#include "error.hpp"
#include "services/project_store.hpp"
#include "services/statistics.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"

namespace qm::statistics {

namespace {

// Does not return, so the code after a failed check may rely on what was checked.
[[noreturn]] void corrupt(const std::string& why) { throw ApiError::internal("Corrupt calibration session: " + why); }

// A missing key, a null and a text all read as no value; none of them is an error.
std::optional<double> number_of(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A name whose value is not a number stays in the list with an empty value, so the caller can
// still see that it was there. A missing or non-object member gives an empty list.
NamedValues named_values(const Json& object, std::string_view key) {
  NamedValues out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_object()) return out;
  out.reserve(it->size());
  for (const auto& [name, value] : it->items())
    out.emplace_back(name, value.is_number() ? std::optional<double>(value.get<double>()) : std::nullopt);
  return out;
}

// Only the `history` member is required and checked; an entry's own members are read leniently by
// read_calibration_trial().
std::vector<CalibrationTrial> history_of(const std::string& text) {
  json::Parsed parsed;
  try {
    parsed = json::parse_strict(text);
  } catch (const JsonError& e) {
    corrupt(e.text());
  }
  const Json& session = parsed.value;
  // The place named in these messages is where the parsed text ended, not where the offending
  // member stands.
  auto at_end = [&](std::string message) {
    return message + " at line " + std::to_string(parsed.end_line) + " column " + std::to_string(parsed.end_column);
  };
  if (!session.is_object())
    corrupt(at_end("invalid type: " + json::describe_unexpected(session) + ", expected struct CalibrationSession"));
  // This has to be asked of the parser's record, because a lookup in the finished object finds
  // just one `history`.
  if (parsed.has_duplicate("", "history")) corrupt(at_end("duplicate field `history`"));
  auto it = session.find("history");
  if (it == session.end()) corrupt(at_end("missing field `history`"));
  if (!it->is_array())
    corrupt(at_end("history: invalid type: " + json::describe_unexpected(*it) + ", expected a sequence"));
  std::vector<CalibrationTrial> entries;
  entries.reserve(it->size());
  for (const auto& e : *it) {
    if (!e.is_object())
      corrupt(at_end("history: invalid type: " + json::describe_unexpected(e) + ", expected struct HistoryEntry"));
    entries.push_back(read_calibration_trial(e));
  }
  return entries;
}

}  // namespace

// An entry that is not an object gives a trial with nothing set. History entries never take that
// way, since history_of() refuses them first.
CalibrationTrial read_calibration_trial(const Json& entry) {
  CalibrationTrial t;
  if (!entry.is_object()) return t;
  t.score = number_of(entry, "score");
  t.objective_value = number_of(entry, "objective_value");
  t.metrics = named_values(entry, "metrics");
  t.parameters = named_values(entry, "parameters");
  return t;
}

// Tries the registered projects in the order listed and reads the first session file found under
// this id. An unreadable session is an error at once; the remaining projects are not tried.
std::vector<CalibrationTrial> load_calibration_history(const project_store::ProjectStore& store,
                                                       const std::string& calibration_id) {
  // The id becomes a file name below, so only text in canonical UUID form goes further. Other text
  // gets the same answer as an unknown id.
  if (!is_canonical_uuid_v4(calibration_id)) throw ApiError::not_found("Calibration not found");
  for (const project_store::Project& project : project_store::list_projects(store)) {
    const auto folder = files::join_inside(store.registry(), project.id);
    if (!folder) continue;
    const auto path = files::join_inside(*folder / "calibrations", calibration_id + ".json");
    std::error_code ec;
    // With an error code passed, a failed file check does not throw; the project just counts as
    // not holding the session.
    if (!path || !std::filesystem::is_regular_file(*path, ec)) continue;
    std::vector<CalibrationTrial> entries = history_of(files::read_file(*path));
    // A history of 0 or 1 entries ends the search with this error instead of moving on to the next
    // project.
    if (entries.size() < 2)
      throw ApiError::bad_request("This calibration does not have enough saved parameter samples.");
    return entries;
  }
  throw ApiError::not_found("Calibration not found");
}

}  // namespace qm::statistics
