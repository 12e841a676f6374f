/*
 * Turns requested parameters into search dimensions, and search points back into .rvp values.
 * Resolving stores the class expansions in the trial context, and expanding a point looks them up
 * there by dimension name, so resolving must come first and on the same context. The transform
 * functions share one integer code, picked from a dimension's transform name and bounds. Editors
 * work on copies of the context's document, so the context keeps its original values as the base
 * for each trial.
 */
#include "services/calibration/parameters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "error.hpp"
#include "services/project_store.hpp"
#include "util/text.hpp"

namespace qm::calibration {

namespace fs = std::filesystem;

namespace {

// NaN counts as equal to anything, so such a cell does not by itself make the classes differ. The
// tolerance is relative above 1 and absolute below: 1000 allows a gap of 1e-9, while 0.001 allows
// 1e-12.
bool nearly_equal(double v, double first) {
  if (std::isnan(v) || std::isnan(first)) return true;
  return std::fabs(v - first) <= std::max(std::fabs(v), 1.0) * 1e-12;
}

// JSON has no form for NaN or infinity.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Inserts or replaces, keeping the first place of a key.
void put(Json& object, const std::string& key, Json value) { object[key] = std::move(value); }

CalibrationDimension direct_dimension(const CalibParam& p) {
  return {p.name, p.lower, p.upper, p.initial, p.transform};
}

}  // namespace

std::vector<std::pair<std::optional<std::string>, double>> present_values(const rvp_params::RvpEditor& editor,
                                                                          std::string_view key) {
  auto cells = editor.read_values(key);
  std::erase_if(cells, [](const auto& c) { return rvp_params::is_rvp_blank_value(c.second); });
  return cells;
}

// Gathers the missing names first, so that one error lists them all. A key whose cells are all
// blank counts as missing too.
void check_parameters_in_rvp(const TrialContext& context, const std::vector<CalibParam>& requested) {
  rvp_params::RvpDocument doc = context.rvp;
  rvp_params::RvpEditor editor(doc);
  std::vector<std::string> missing;
  for (const auto& p : requested)
    if (present_values(editor, p.name).empty()) missing.push_back(p.name);
  if (missing.empty()) return;
  std::string names;
  for (const auto& n : missing) names += (names.empty() ? "" : ", ") + n;
  throw ApiError::bad_request("Not found in " + context.rvp_file + ": " + names);
}

// A parameter stays direct, with its requested bounds in model units, when it has no values, names
// one class or has equal values in all classes. Otherwise its classes move together by one factor
// or offset, which becomes the dimension. Values 2, 2, 2 are searched directly; 2 and 4 are
// scaled.
ResolvedParameters resolve_calibration_parameters(TrialContext& context, const std::vector<CalibParam>& requested) {
  ResolvedParameters out;
  rvp_params::RvpDocument doc = context.rvp;
  rvp_params::RvpEditor editor(doc);
  for (const auto& p : requested) {
    rvp_params::ParameterKey key = rvp_params::parse_parameter_key(p.name);
    auto cells = present_values(editor, p.name);
    bool direct = cells.empty() || key.class_name.has_value();
    if (!direct) {
      direct = std::all_of(cells.begin(), cells.end(),
                           [&](const auto& c) { return nearly_equal(c.second, cells.front().second); });
    }
    if (direct) {
      out.dimensions.push_back(direct_dimension(p));
      continue;
    }
    // One negative or NaN value selects an offset for the whole parameter. Dividing the bounds by
    // a negative base would swap lower and upper.
    const bool shift =
        std::any_of(cells.begin(), cells.end(), [](const auto& c) { return c.second < 0 || std::isnan(c.second); });
    // The factor or offset that leaves the file's values as they are.
    const double identity = shift ? 0.0 : 1.0;
    ClassExpansion expansion;
    expansion.mode = shift ? ClassExpansion::Mode::shift : ClassExpansion::Mode::scale;
    for (const auto& [cls, value] : cells) {
      // No factor can move a zero, and the division for its limits would fail, so the class keeps
      // its value. It still counts in "classes" but not in "moving_classes".
      if (!shift && value == 0.0) continue;
      expansion.targets.push_back({key.name + "::" + cls.value_or(""), value});
    }
    const double inf = std::numeric_limits<double>::infinity();
    // Intersects the ranges the targets allow, so that each class stays within the requested
    // bounds. With bounds 1 to 8, base 2 allows factors 0.5 to 4 and base 4 allows 0.25 to 2,
    // which leaves 0.5 to 2.
    double L = shift ? -inf : 0.0, K = inf;
    for (const auto& t : expansion.targets) {
      double lo = shift ? p.lower - t.base : p.lower / t.base;
      double hi = shift ? p.upper - t.base : p.upper / t.base;
      if (!std::isnan(lo)) L = std::max(L, lo);
      if (!std::isnan(hi)) K = std::min(K, hi);
    }
    // Widens the range to hold the identity, so the file's own values can be reached even if a
    // class lies outside its bounds. With base 10 and upper bound 8 the limit is 0.8, and M
    // becomes 1.
    double N = std::min(L, identity), M = std::max(K, identity);
    // A range with no width or no finite end cannot be searched. Classes 1 and 8 with bounds 1 to
    // 8 leave only factor 1, so 0.5 to 2 is used. An offset gets half the requested width on each
    // side: bounds 0 to 10 give -5 to 5.
    if (M - N <= 1e-9 || std::isinf(M) || std::isnan(M) || std::isinf(N) || std::isnan(N)) {
      if (shift) {
        N = -(p.upper - p.lower) * 0.5;
        M = (p.upper - p.lower) * 0.5;
      } else {
        N = 0.5;
        M = 2.0;
      }
    }
    std::string description =
        shift ? fmt::format("shifts all {} classes by one offset ({:.3f} to {:.3f}), keeping their differences",
                            cells.size(), N, M)
              : fmt::format("scales all {} classes by one factor ({:.3f}\u2013{:.3f}), keeping their ratios",
                            cells.size(), N, M);
    Json one_way = nullptr;
    const double eps = std::max(identity, 1.0) * 1e-9;
    // The identity sits at one end of the range, so the search can move one way only. Classes 2
    // and 8 with bounds 1 to 8 give 0.5 to 1, which is "down".
    if (M - identity <= eps) {
      description += ". A class is already at Max, so the search can only lower values; raise Max to let them grow";
      one_way = "down";
    } else if (identity - N <= eps) {
      description += ". A class is already at Min, so the search can only raise values; lower Min to let them shrink";
      one_way = "up";
    }
    Json mode = Json::object();
    mode["mode"] = shift ? "shift" : "scale";
    mode["classes"] = cells.size();
    mode["moving_classes"] = expansion.targets.size();
    mode["range"] = Json::array({N, M});
    mode["description"] = description;
    mode["one_way"] = one_way;
    put(out.parameter_modes, p.name, std::move(mode));
    // Kept for expand_parameter_values, which needs the base values; parameter_modes above only
    // describes the choice.
    context.class_expansions[p.name] = std::move(expansion);
    // The bounds and start are now factors or offsets, not model units. The identity replaces any
    // requested initial value, so the search starts from the file's values.
    out.dimensions.push_back({p.name, N, M, identity, p.transform});
  }
  return out;
}

// Takes the dimension's initial value, then the first value in the file, then the middle of the
// range, and clamps the result. Expanded dimensions have the identity as initial value, so a model
// value is not mistaken for a factor.
std::vector<double> initial_parameter_values(const TrialContext& context,
                                             const std::vector<CalibrationDimension>& dimensions) {
  rvp_params::RvpDocument doc = context.rvp;
  rvp_params::RvpEditor editor(doc);
  std::vector<double> out;
  for (const auto& d : dimensions) {
    double v;
    if (d.initial)
      v = *d.initial;
    else if (auto model = present_values(editor, d.name); !model.empty())
      v = model.front().second;
    else
      v = (d.lower + d.upper) * 0.5;
    out.push_back(std::min(std::max(v, d.lower), d.upper));
  }
  return out;
}

// A transform applies only where the bounds fit its domain; otherwise the code is 0 and the search
// runs on plain values. "log" with a lower bound of 0 therefore gives 0.
int parameter_transform(const CalibrationDimension& d) {
  if (!d.transform) return 0;
  std::string t = text::lower_ascii(*d.transform);
  if ((t == "log" || t == "log10") && d.lower > 0) return 1;
  if (t == "sqrt" && d.lower >= 0) return 2;
  if (t == "logit" && d.lower >= 0 && d.upper <= 1) return 3;
  return 0;
}

double to_search_scale(int code, double x) {
  switch (code) {
    case 1:
      // The negated comparison also catches NaN, which x < 1e-12 would let through.
      return std::log(!(x >= 1e-12) ? 1e-12 : x);
    case 2:
      return std::sqrt(!(x >= 0) ? 0.0 : x);
    case 3: {
      // NaN is replaced first because std::clamp would return it unchanged. The limits keep p / (1
      // - p) clear of zero and of division by zero.
      double p = std::clamp(std::isnan(x) ? 1e-9 : x, 1e-9, 0.999999999);
      return std::log(p / (1 - p));
    }
    default:
      return x;
  }
}

double from_search_scale(int code, double y) {
  switch (code) {
    case 1:
      return std::exp(y);
    case 2:
      return y * y;
    case 3:
      return 1.0 / (1.0 + std::exp(-y));
    default:
      return y;
  }
}

std::pair<double, double> search_scale_bounds(int code, const CalibrationDimension& d) {
  if (code == 3) {
    // On the logit scale the bounds 0 and 1 lie at about -21 and 21, so a
    // step that is a fraction of that range throws values to the ends.
    double lo = std::max(d.lower, 1e-3), hi = std::min(d.upper, 1.0 - 1e-3);
    // A range wholly inside one margin would leave lo above hi, so both become a single point: 0
    // to 0.0005 gives 0.001 twice.
    if (lo > hi) lo = hi = std::clamp((d.lower + d.upper) * 0.5, 1e-3, 1.0 - 1e-3);
    return {to_search_scale(3, lo), to_search_scale(3, hi)};
  }
  return {to_search_scale(code, d.lower), to_search_scale(code, d.upper)};
}

// Plain dimensions give one key each, expanded ones a key per moving class. A factor of 1.5 on
// bases 2 and 4 writes 3 and 6. The bases come from the context, so factors do not pile up from
// trial to trial.
Json expand_parameter_values(const TrialContext& context, const std::vector<CalibrationDimension>& dimensions,
                             const std::vector<double>& values) {
  Json out = Json::object();
  const std::size_t n = std::min(dimensions.size(), values.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& d = dimensions[i];
    auto it = context.class_expansions.find(d.name);
    if (it == context.class_expansions.end()) {
      put(out, d.name, finite_or_null(values[i]));
      continue;
    }
    const bool shift = it->second.mode == ClassExpansion::Mode::shift;
    for (const auto& t : it->second.targets)
      put(out, t.key, finite_or_null(shift ? t.base + values[i] : t.base * values[i]));
  }
  return out;
}

std::vector<rvp_params::ParameterGroupEntry> list_calibration_parameters(const project_store::ProjectStore& store,
                                                                         const std::string& project_id) {
  fs::path model_dir = project_store::project_model_dir(store, project_id);
  project_store::Project project = project_store::load_project(store, project_id);
  auto rvp = project.primary_rvi ? rvp_params::find_rvp_file(model_dir, std::string_view(*project.primary_rvi))
                                 : rvp_params::find_rvp_file(model_dir);
  if (!rvp) throw ApiError::not_found("No .rvp file found for this project");
  rvp_params::RvpDocument doc = rvp_params::load_rvp_document(*rvp);
  std::string source = rvp->filename().string();
  // The name ends up in JSON text, which must be valid UTF-8, so a plain name stands in for one
  // that is not.
  if (source.empty() || !text::is_valid_utf8(source)) source = "model.rvp";
  return rvp_params::build_parameter_group_entries(rvp_params::parse_rvp_parameters(doc.lines), source);
}

}  // namespace qm::calibration
