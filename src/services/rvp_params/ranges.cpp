// Ranges of parameters: the catalogue's defaults, ranges suggested from a
// model's values, and the groups a parameter list shows.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "services/rvp_params.hpp"
#include "util/text.hpp"

namespace qm::rvp_params {

using text::upper_ascii;

namespace {
struct CatalogueEntry {
  std::string_view name;
  double min;
  double max;
};
// Names must be upper case here: the lookup upper-cases the requested name and compares it
// exactly, so an entry in any other case would never match.
constexpr CatalogueEntry k_parameter_catalogue[] = {
    {"HBV_BETA", 1.0, 6.0},        {"POROSITY", 0.2, 0.6},        {"SAT_WILT", 0.0, 0.3},
    {"PERC_COEFF", 0.0, 0.1},      {"MELT_FACTOR", 1.0, 8.0},     {"MAX_PERC_RATE", 0.0, 20.0},
    {"RAINSNOW_TEMP", -1.0, 2.0},  {"FIELD_CAPACITY", 0.05, 0.6}, {"BASEFLOW_COEFF", 0.001, 0.5},
    {"RAIN_ICEPT_PCT", 0.0, 0.3},  {"SNOW_ICEPT_PCT", 0.0, 0.3},  {"RAINSNOW_DELTA", 0.5, 4.0},
    {"MIN_MELT_FACTOR", 0.5, 4.0}, {"REFREEZE_FACTOR", 0.5, 4.0}, {"ADIABATIC_LAPSE", 4.0, 8.0},
};

// Rounds outward to three significant digits, down for a lower bound and up for an upper one, so
// the range still holds the values it was built from. An upper 0.12345 is scaled by 1000 to
// 123.45, raised to 124 and returned as 0.124. Zero has no logarithm and passes through, as do
// non-finite bounds.
double round_bound(double bound, bool lower) {
  if (!std::isfinite(bound) || bound == 0) return bound;
  double g = std::floor(std::log10(std::fabs(bound)));
  double s = std::pow(10.0, 2.0 - g);
  // Clears floating-point noise before floor or ceil: 1.1 * 100 gives 110.00000000000001, which
  // ceil would otherwise raise to 111.
  double scaled = std::round(bound * s * 1000000.0) / 1000000.0;
  double r = (lower ? std::floor(scaled) : std::ceil(scaled)) / s;
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, 12);
  double back = r;
  std::from_chars(buf, res.ptr, back);
  return back;
}

}  // namespace

std::optional<std::pair<double, double>> default_parameter_range(std::string_view name) {
  std::string n = upper_ascii(name);
  for (const auto& e : k_parameter_catalogue)
    if (e.name == n) return std::pair{e.min, e.max};
  return std::nullopt;
}

std::pair<double, double> suggest_parameter_range(std::string_view name, const std::vector<double>& values) {
  // With no usable value lo stays infinite, and the check below falls back to the catalogue range,
  // or 0 to 1 for an unknown name.
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  for (double v : values) {
    if (std::isnan(v) || is_rvp_blank_value(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  auto catalogue = default_parameter_range(name);
  if (!std::isfinite(lo)) return catalogue.value_or(std::pair{0.0, 1.0});
  double lower, upper_bound;
  if (catalogue) {
    lower = catalogue->first;
    upper_bound = catalogue->second;
    // Only a side the values go beyond is widened. For HBV_BETA (1 to 6), a value of 8 moves the
    // upper bound to 12 and leaves the lower at 1.
    if (lo < lower) {
      lower = lo - 0.5 * std::fabs(lo);
      if (lo >= 0 && lower < 0) lower = 0;
    }
    if (hi > upper_bound) upper_bound = hi == 0 ? hi + 1 : hi + 0.5 * std::fabs(hi);
  } else {
    // Values 2 and 10 give a margin of 5, so -3 to 15, and the lower bound is then held at 0
    // because no value is negative.
    double margin = 0.5 * std::max(std::fabs(lo), std::fabs(hi));
    // All values are zero here; without this the range would have no width.
    if (margin == 0) margin = 1;
    lower = lo - margin;
    if (lo >= 0 && lower <= 0) lower = 0;
    upper_bound = hi + margin;
  }
  return {round_bound(lower, true), round_bound(upper_bound, false)};
}

std::vector<ParameterGroupEntry> build_parameter_group_entries(const std::vector<RvpParameter>& params,
                                                               const std::string& source) {
  std::vector<ParameterGroupEntry> out;
  for (const auto& p : params) {
    std::vector<const RvpCell*> numeric;
    std::vector<double> real;  // without the blank marker
    for (const auto& c : p.cells)
      if (c.numeric()) {
        // Points into the caller's params, which outlive this loop.
        numeric.push_back(&c);
        if (!is_rvp_blank_value(*c.value)) real.push_back(*c.value);
      }
    // A blank marker is no value to calibrate: a parameter with only blanks
    // is not listed, nor is a class whose cell is blank.
    if (real.empty()) continue;
    ParameterGroupEntry e;
    e.name = p.name;
    e.table = p.table;
    e.current_value = real.front();
    std::tie(e.suggested_min, e.suggested_max) = suggest_parameter_range(p.name, real);
    if (!real.empty()) {
      double first = real.front();
      bool differ = false, any_negative = false;
      for (double v : real) {
        // The tolerance is relative above magnitude 1 and absolute below it.
        if (std::fabs(v - first) > std::max(std::fabs(v), 1.0) * 1e-12) differ = true;
        if (!(v >= 0)) any_negative = true;
      }
      // Values 2 and 4 give "scale", -1 and 3 give "shift"; equal values leave the mode unset.
      if (differ) e.group_mode = any_negative ? "shift" : "scale";
    }
    for (const RvpCell* c : numeric) {
      if (!c->class_name || is_rvp_blank_value(*c->value)) continue;
      ParameterClassEntry ce;
      ce.class_name = *c->class_name;
      ce.current_value = *c->value;
      // The class range rests on its own value alone, so it can differ from the group's.
      std::vector<double> one{*c->value};
      std::tie(ce.suggested_min, ce.suggested_max) = suggest_parameter_range(p.name, one);
      e.classes.push_back(std::move(ce));
    }
    e.source = source;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace qm::rvp_params
