// Several scenarios combined into the parameters of one.
#include <cmath>
#include <map>

#include "error.hpp"
#include "services/scenarios/edits.hpp"
#include "util/text.hpp"

namespace qm::scenarios {

namespace {

// Folds several scenarios into one parameter object of the same form that a single scenario has.
// Each source is normalized and merged in turn: temperature shifts add up, climate factors and
// parameter multipliers multiply, and file replacements, withdrawals and minimum flows are
// gathered into lists. Clashes, such as two land-use changes or different periods, are thrown as
// bad requests that mostly name the scenarios. The result is written after the last source and
// holds only the parts that still change something, plus the source names.
const std::string k_open = "\u201c", k_close = "\u201d";

std::string curly(const std::string& name) { return k_open + name + k_close; }

// Equal type and content; 1 and 1.0 differ, object key order does not matter.
bool json_equal(const Json& a, const Json& b) {
  if (a.is_number_float() != b.is_number_float()) return false;
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float()) return a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    // One side is unsigned and the other signed, so a 5 stored either way is equal. The sign is
    // tested before the cast, since -1 would otherwise wrap to a huge unsigned number.
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      const Json& u = a.is_number_unsigned() ? a : b;
      const Json& s = a.is_number_unsigned() ? b : a;
      return s.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  // Comes after the numbers because signed and unsigned integers have different types yet may be
  // equal.
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!json_equal(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    // With equal sizes, finding each key of one object in the other is enough; no second pass is
    // needed.
    if (a.size() != b.size()) return false;
    for (auto& [k, v] : a.items()) {
      auto it = b.find(k);
      if (it == b.end() || !json_equal(v, *it)) return false;
    }
    return true;
  }
  return a == b;
}

// Strips the outer quotes so that the number 12 and the string "12" name the same subbasin. An
// entry without the key gives no value.
std::optional<std::string> subbasin_text(const Json& entry) {
  const Json* sb = find_key(entry, "subbasin");
  if (!sb) return std::nullopt;
  std::string s = json::dump(*sb);
  while (!s.empty() && s.front() == '"') s.erase(s.begin());
  while (!s.empty() && s.back() == '"') s.pop_back();
  return s;
}

// A missing mode or one that isn't a string counts as absolute, the same default that applying a
// scenario uses.
bool is_absolute_mode(const Json* mode) {
  return !mode || !mode->is_string() || text::iequals(mode->get_ref<const std::string&>(), "absolute");
}

double mean(const std::array<double, 12>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s / 12.0;
}

}  // namespace

Json combine_scenario_parameters(const std::vector<CombineSource>& sources) {
  ClimateSpec climate;
  // Starts from no change: 0 for the sums and 1 for the products.
  climate.temperature.fill(0);
  climate.precipitation.fill(1);
  std::optional<std::pair<Json, Json>> horizon;
  std::optional<std::pair<std::string, Json>> land_use;
  std::optional<std::pair<std::string, std::pair<Json, Json>>> period;
  std::vector<Json> replacements, withdrawals, minimum_flows;
  Json multipliers = Json::object(), set_values = Json::object();
  // Maps each parameter to the last scenario that set it, for the conflict messages, and always
  // has the same keys as set_values.
  std::map<std::string, std::string> setters;

  for (const auto& src : sources) {
    const Json p = normalize_scenario_parameters(src.scenario_type, src.parameters);
    const ClimateSpec s = read_climate_spec(p);
    bool warms = false;
    for (std::size_t m = 0; m < 12; ++m) {
      // Shifts of 1 and 2 degrees give 3; factors of 1.1 and 0.9 give 0.99, not 1.
      climate.temperature[m] += s.temperature[m];
      climate.precipitation[m] *= s.precipitation[m];
      warms = warms || !(s.temperature[m] == 0);
    }
    climate.pet *= s.pet;
    // One scenario that changes temperature and leaves the normals alone decides for all; the flag
    // of a scenario without a temperature change is ignored.
    if (warms && !s.shift_temperature_normals) climate.shift_temperature_normals = false;
    // The first scenario with a climate change and both years supplies the horizon. Later,
    // different years are no conflict.
    if (!horizon && !monthly_changes_are_neutral(s)) {
      const Json* a = find_key(p, "start_year");
      const Json* b = find_key(p, "end_year");
      if (a && b) horizon = std::pair{*a, *b};
    }

    // Both kinds are gathered first, so one scenario may carry both while a second land-use
    // scenario is refused.
    Json collected = Json::object();
    for (const char* key : {"land_use_changes", "land_use_percent_changes"})
      if (const Json* v = find_key(p, key); v && v->is_object() && !v->empty()) collected[key] = *v;
    if (!collected.empty()) {
      if (land_use)
        throw ApiError::bad_request(curly(land_use->first) + " and " + curly(src.name) +
                                    " both change land use. Combine at most one land-use scenario.");
      land_use = std::pair{src.name, std::move(collected)};
    }

    const Json* ps = find_key(p, "period_start");
    const Json* pe = find_key(p, "period_end");
    if (ps && pe) {
      // Equal periods may repeat; only a different start or end is refused.
      if (period && (!json_equal(period->second.first, *ps) || !json_equal(period->second.second, *pe)))
        throw ApiError::bad_request(curly(period->first) + " and " + curly(src.name) +
                                    " set different simulation periods.");
      period = std::pair{src.name, std::pair{*ps, *pe}};
    }

    if (const Json* list = find_key(p, "replace_files"); list && list->is_array()) {
      for (const Json& e : *list) {
        // A missing target becomes null, which matches only an earlier entry with an explicit null
        // target.
        const Json target = e.is_object() && e.contains("target") ? e["target"] : Json(nullptr);
        for (const Json& have : replacements) {
          if (!have.is_object() || !have.contains("target")) continue;
          if (json_equal(have["target"], target))
            throw ApiError::bad_request(
                "Two of these scenarios replace " +
                (target.is_string() ? target.get<std::string>() : std::string("the same file")) + ". Keep one.");
        }
        replacements.push_back(e);
      }
    }
    if (const Json* list = find_key(p, "withdrawals"); list && list->is_array())
      for (const Json& e : *list) withdrawals.push_back(e);
    if (const Json* list = find_key(p, "minimum_flows"); list && list->is_array()) {
      for (const Json& e : *list) {
        const auto mine = subbasin_text(e);
        for (const Json& have : minimum_flows) {
          const auto theirs = subbasin_text(have);
          // Two entries that both lack a subbasin clash as well.
          if ((mine && theirs && *mine == *theirs) || (!mine && !theirs))
            throw ApiError::bad_request("Two of these scenarios set a minimum flow at subbasin " + mine.value_or("") +
                                        ". Keep one.");
        }
        minimum_flows.push_back(e);
      }
    }

    Json values = Json::object(), scales = Json::object();
    if (const Json* v = find_key(p, "parameter_values"); v && v->is_object()) values = *v;
    if (const Json* c = find_key(p, "parameter_changes"); c && c->is_object()) {
      // Absolute changes join the set values and win over parameter_values for the same key, as
      // they do when applied in sequence.
      Json& into = is_absolute_mode(find_key(p, "parameter_mode")) ? values : scales;
      for (auto& [k, v] : c->items()) into[k] = v;
    }
    // Scales are checked against earlier setters and merged before this scenario's own values. The
    // next loop therefore also catches a key that one scenario both scales and sets, so no key
    // ends up in both outputs.
    for (auto& [k, v] : scales.items()) {
      if (!v.is_number()) continue;
      if (auto it = setters.find(k); it != setters.end())
        throw ApiError::bad_request(k + " is set to a value in " + curly(it->second) + " and scaled in " +
                                    curly(src.name) + ". Combine scenarios that change it one way.");
      double f = v.get<double>();
      // Multipliers of 1.2 and 0.5 from two scenarios become 0.6.
      if (auto it = multipliers.find(k); it != multipliers.end() && it->is_number()) f *= it->get<double>();
      multipliers[k] = float_json(f);
    }
    for (auto& [k, v] : values.items()) {
      if (multipliers.contains(k))
        throw ApiError::bad_request(k + " is scaled in one scenario and set to a value in " + curly(src.name) +
                                    ". Combine scenarios that change it one way.");
      // Setting the same value twice is allowed, but 1 and 1.0 count as different here.
      if (auto it = setters.find(k); it != setters.end() && !json_equal(set_values[k], v))
        throw ApiError::bad_request(curly(it->second) + " and " + curly(src.name) + " set " + k +
                                    " to different values.");
      setters[k] = src.name;
      set_values[k] = v;
    }
  }

  Json out = Json::object();
  // Tested on the combined climate: shifts of +2 and -2 with nothing else cancel out, and the
  // horizon is then left out too.
  if (!monthly_changes_are_neutral(climate)) {
    out["temperature_delta"] = float_json(mean(climate.temperature));
    out["precipitation_factor"] = float_json(mean(climate.precipitation));
    // The yearly means above are written either way; the twelve values are added only when the
    // months differ.
    if (has_monthly_variation(climate)) {
      Json t = Json::array(), f = Json::array();
      for (std::size_t m = 0; m < 12; ++m) {
        t.push_back(float_json(climate.temperature[m]));
        f.push_back(float_json(climate.precipitation[m]));
      }
      out["monthly_temperature_delta"] = std::move(t);
      out["monthly_precipitation_factor"] = std::move(f);
    }
    if (std::fabs(climate.pet - 1) > 1e-12) out["pet_factor"] = float_json(climate.pet);
    if (!climate.shift_temperature_normals) out["shift_temperature_normals"] = false;
    if (horizon) {
      out["start_year"] = horizon->first;
      out["end_year"] = horizon->second;
    }
  }
  if (land_use)
    for (auto& [k, v] : land_use->second.items()) out[k] = v;
  if (!multipliers.empty()) {
    out["parameter_changes"] = multipliers;
    // Absolute changes were moved to the set values, so what remains here is always a multiplier.
    out["parameter_mode"] = "multiplier";
  }
  if (!set_values.empty()) out["parameter_values"] = set_values;
  if (period) {
    out["period_start"] = period->second.first;
    out["period_end"] = period->second.second;
  }
  if (!replacements.empty()) out["replace_files"] = replacements;
  if (!withdrawals.empty()) out["withdrawals"] = withdrawals;
  if (!minimum_flows.empty()) out["minimum_flows"] = minimum_flows;
  // Must come before combined_from is added, as the names would make the object non-empty.
  if (out.empty()) throw ApiError::bad_request("These scenarios don't change anything together.");
  Json names = Json::array();
  for (auto& s : sources) names.push_back(s.name);
  out["combined_from"] = std::move(names);
  return out;
}

}  // namespace qm::scenarios
