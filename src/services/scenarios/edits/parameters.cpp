// The scenario change description: normalisation, the climate reading and
// the checks run when a scenario is saved.
#include <charconv>
#include <cmath>

#include "services/scenarios/edits.hpp"
#include "util/text.hpp"

namespace qm::scenarios {

namespace {

// The whole text has to be a number, and white space is not trimmed, so callers that allow it trim
// first.
std::optional<double> text_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double v = 0;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  if (*b == '+') ++b;  // from_chars takes no plus sign
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec == std::errc::result_out_of_range) {
    // Out of double range: read as the infinity (or zero) it stands for.
    v = std::strtod(std::string(s).c_str(), nullptr);
    return v;
  }
  if (ec != std::errc() || p != e || b == e) return std::nullopt;
  return v;
}

// The fallback covers a key that is absent and a value that can't be read, but not an infinity or
// NaN, which pass through.
double number_or(const Json& obj, const char* key, double fallback) {
  return json_number(find_key(obj, key)).value_or(fallback);
}

// Exactly twelve numbers (texts trimmed), else nothing.
std::optional<std::array<double, 12>> monthly_values(const Json* v) {
  if (!v || !v->is_array() || v->size() != 12) return std::nullopt;
  std::array<double, 12> out{};
  for (std::size_t i = 0; i < 12; ++i) {
    const Json& e = (*v)[i];
    std::optional<double> n;
    if (e.is_number())
      n = e.get<double>();
    else if (e.is_string())
      n = text_number(text::trim_white_space(e.get_ref<const std::string&>()));
    // One unreadable month rejects the whole list, so read_climate_spec falls back to the yearly
    // value for all twelve months rather than mixing the two.
    if (!n) return std::nullopt;
    out[i] = *n;
  }
  return out;
}

// The comparison v < 0 is false for NaN, so NaN needs its own test to become 0.
double at_least_zero(double v) { return std::isnan(v) || v < 0 ? 0.0 : v; }

bool non_empty_array(const Json* v) { return v && v->is_array() && !v->empty(); }

}  // namespace

// The pointer leads into obj, so it holds only while obj lives and isn't changed in a way that
// moves its values. Anything but an object gives null, which lets callers chain lookups without
// checking types.
const Json* find_key(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool non_empty_object(const Json* v) { return v && v->is_object() && !v->empty(); }

// JSON has no infinity or NaN, so both are written as null.
Json float_json(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Reads numbers and numeric texts; "5" counts, but " 5 " doesn't, because nothing is trimmed.
// Booleans, null and a null pointer give nothing.
std::optional<double> json_number(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) return text_number(value->get_ref<const std::string&>());
  return std::nullopt;
}

// Works on a copy and derives the keys later steps read, leaving the user's own fields in place.
// An explicit land_use_changes or parameter_changes wins over the derived form. Normalising a
// result again changes nothing, so callers needn't know whether it was done before.
Json normalize_scenario_parameters(std::string_view scenario_type, const Json& parameters) {
  Json p = parameters.is_object() ? parameters : Json::object();
  if (scenario_type == "land_use") {
    if (!p.contains("land_use_changes")) {
      Json percents = Json::object();
      percents["urbanization"] = float_json(number_or(p, "urbanization_percent", 0));
      percents["deforestation"] = float_json(number_or(p, "deforestation_percent", 0));
      percents["agriculture"] = float_json(number_or(p, "agriculture_change_percent", 0));
      bool any = false;
      // Checked before the targets are added, so choosing a target class with every percentage at
      // 0 doesn't count as a change. Percentages that weren't finite are null by now and don't
      // count either.
      for (auto& [k, v] : percents.items()) any = any || (v.is_number() && v.get<double>() != 0);
      // The class each change goes to, when the user picked one.
      for (const char* key : {"urbanization_target", "deforestation_target", "agriculture_target"})
        if (const Json* t = find_key(p, key); t && t->is_string() && !t->get_ref<const std::string&>().empty())
          percents[key] = *t;
      if (any) p["land_use_percent_changes"] = std::move(percents);
    }
  } else if (scenario_type == "parameter_sensitivity") {
    if (!p.contains("parameter_changes")) {
      Json changes = Json::object();
      const Json* names = find_key(p, "parameters");
      const Json* ranges = find_key(p, "ranges");
      if (names && names->is_array()) {
        for (const Json& n : *names) {
          if (!n.is_string()) continue;
          const std::string& name = n.get_ref<const std::string&>();
          // A parameter without a usable range stays at 1, no change as a multiplier. With a range
          // it takes the midpoint: [0.5, 2] gives 1.25.
          double mid = 1.0;
          const Json* range = ranges ? find_key(*ranges, name.c_str()) : nullptr;
          if (range && range->is_array() && range->size() >= 2) {
            const double low = json_number(&(*range)[0]).value_or(0.8);
            const double high = json_number(&(*range)[1]).value_or(1.2);
            mid = (low + high) * 0.5;
          }
          changes[name] = float_json(mid);
        }
      }
      // Left out when no name was usable, so that an empty object isn't taken for explicit
      // changes.
      if (!changes.empty()) p["parameter_changes"] = std::move(changes);
    }
    if (!p.contains("parameter_mode")) p["parameter_mode"] = "multiplier";
  }
  return p;
}

// Each monthly list, when valid, replaces its yearly value entirely; otherwise the yearly value
// fills all twelve months. Temperature and precipitation are decided separately, so one may be
// monthly and the other yearly.
ClimateSpec read_climate_spec(const Json& p) {
  ClimateSpec s;
  const double t = number_or(p, "temperature_delta", 0);
  // A negative yearly factor would write negative precipitation; it is
  // clamped like the monthly ones.
  const double f = at_least_zero(number_or(p, "precipitation_factor", 1));
  if (auto m = monthly_values(find_key(p, "monthly_temperature_delta")))
    s.temperature = *m;
  else
    s.temperature.fill(t);
  if (auto m = monthly_values(find_key(p, "monthly_precipitation_factor"))) {
    for (std::size_t i = 0; i < 12; ++i) s.precipitation[i] = at_least_zero((*m)[i]);
  } else {
    s.precipitation.fill(f);
  }
  s.pet = at_least_zero(number_or(p, "pet_factor", 1));
  const Json* shift = find_key(p, "shift_temperature_normals");
  // Shifting is the default: a value that is absent or isn't a boolean counts as true.
  s.shift_temperature_normals = shift && shift->is_boolean() ? shift->get<bool>() : true;
  return s;
}

// The comparisons are negated so that NaN counts as a change. Temperatures must be exactly 0,
// while factors may differ from 1 by 1e-12 to absorb rounding.
bool monthly_changes_are_neutral(const ClimateSpec& s) {
  for (std::size_t i = 0; i < 12; ++i) {
    if (!(s.temperature[i] == 0)) return false;
    if (!(std::fabs(s.precipitation[i] - 1) <= 1e-12)) return false;
  }
  return std::fabs(s.pet - 1) <= 1e-12;
}

// Compares each month with the first, which is enough to tell whether one yearly value would do.
// PET has a single factor and plays no part.
bool has_monthly_variation(const ClimateSpec& s) {
  for (std::size_t i = 1; i < 12; ++i)
    if (!(s.temperature[i] == s.temperature[0]) || !(s.precipitation[i] == s.precipitation[0])) return true;
  return false;
}

// Looks at land use, water use and climate in the normalised form, so percentages count as well as
// explicit changes. parameter_changes isn't consulted here.
bool scenario_changes_inputs(std::string_view scenario_type, const Json& parameters) {
  const Json p = normalize_scenario_parameters(scenario_type, parameters);
  if (non_empty_object(find_key(p, "land_use_changes")) || non_empty_object(find_key(p, "land_use_percent_changes")))
    return true;
  if (non_empty_array(find_key(p, "withdrawals")) || non_empty_array(find_key(p, "minimum_flows"))) return true;
  return !monthly_changes_are_neutral(read_climate_spec(p));
}

// The parsed values are dropped; the two parsers are called because they throw on a bad period or
// flow.
void validate_scenario_extras(std::string_view scenario_type, const Json& parameters) {
  const Json p = normalize_scenario_parameters(scenario_type, parameters);
  parse_scenario_period(p);
  parse_water_use(p);
}

}  // namespace qm::scenarios
