// The series catalogue of a project: every series of its latest run and its
// observations, with the pairs they form, written as JSON text.
#include <algorithm>
#include <charconv>

#include "error.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/results/internal.hpp"
#include "services/results/pairing.hpp"
#include "services/tabular.hpp"
#include "services/text_files.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace qm::results {

using namespace detail;

std::string series_catalog_json_text(const ModelLocation& model, const PairOverrides& overrides) {
  const std::string& project_id = model.project_id;
  SeriesList list = project_hydrographs(model);
  if (list.empty()) {
    try {
      if (auto obs = observed_input_series(model.model_dir)) list.push_back(std::move(*obs));
    } catch (...) {
      // An unreadable observation file leaves the list empty, as for a model with none.
    }
  }
  // Only the pairs the pairing forms (not every observed x simulated combination).
  ScoringContext ctx = project_scoring_context(model);
  struct Pair {
    std::size_t observed, simulated;
    AlignedSeries points;
  };
  std::vector<Pair> pairs;
  for (const auto& c : pair_observed_series(list, overrides)) {
    if (!c.simulated) continue;
    AlignedSeries al = scoring_pairs(*c.observed, *c.simulated, &ctx);
    if (al.size() < 2) continue;
    pairs.push_back({static_cast<std::size_t>(c.observed - list.data()),
                     static_cast<std::size_t>(c.simulated - list.data()), std::move(al)});
  }

  std::size_t size = 256;
  for (const auto& s : list) size += 128 + s.values.size() * 24 + s.times().size() * 24;
  for (const auto& p : pairs) size += 128 + p.points.size() * 64;
  std::string out;
  out.reserve(size);
  json::TextWriter w(out);
  auto id_of = [](std::size_t k) { return "hydro-" + std::to_string(k); };
  auto numbers = [&](const std::vector<double>& values) {
    w.raw("[");
    for (std::size_t k = 0; k < values.size(); ++k) {
      if (k) w.raw(",");
      w.number(values[k]);
    }
    w.raw("]");
  };
  w.raw("{").key("project_id").string(project_id).raw(",").key("series").raw("[");
  for (std::size_t k = 0; k < list.size(); ++k) {
    const auto& s = list[k];
    if (k) w.raw(",");
    w.raw("{").key("id").string(id_of(k));
    w.raw(",").key("source").string(s.source);
    w.raw(",").key("label").string(s.variable);
    w.raw(",").key("role").string(s.role);
    w.raw(",").key("variable").string(s.variable);
    w.raw(",").key("file").string(s.source);
    w.raw(",").key("timestamps").raw("[");
    for (std::size_t i = 0; i < s.times().size(); ++i) {
      if (i) w.raw(",");
      w.string(s.times()[i]);
    }
    w.raw("],").key("values");
    numbers(s.values);
    w.raw(",").key("unit").string(s.unit).raw("}");
  }
  w.raw("],").key("pairs").raw("[");
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const Pair& p = pairs[k];
    if (k) w.raw(",");
    w.raw("{").key("id").string("pair:" + id_of(p.observed) + ":" + id_of(p.simulated));
    w.raw(",").key("observed_id").string(id_of(p.observed));
    w.raw(",").key("simulated_id").string(id_of(p.simulated));
    w.raw(",").key("label").string(list[p.observed].variable + " vs " + list[p.simulated].variable);
    w.raw(",").key("aligned_count").value(Json(p.points.size()));
    w.raw(",").key("timestamps").raw("[");
    for (std::size_t i = 0; i < p.points.size(); ++i) {
      if (i) w.raw(",");
      w.string(p.points.timestamp(i));
    }
    w.raw("],").key("observed_values");
    numbers(p.points.first);
    w.raw(",").key("simulated_values");
    numbers(p.points.second);
    w.raw("}");
  }
  w.raw("],").key("groups").raw("{").key("hydrology").raw("[");
  bool first = true;
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (list[k].role != "observed" && list[k].role != "simulated") continue;
    if (!first) w.raw(",");
    w.string(id_of(k));
    first = false;
  }
  w.raw("],").key("storage").raw("[],").key("forcing").raw("[],").key("other").raw("[");
  first = true;
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (list[k].role == "observed" || list[k].role == "simulated") continue;
    if (!first) w.raw(",");
    w.string(id_of(k));
    first = false;
  }
  w.raw("]},").key("presets").raw("[]}");
  return out;
}

}  // namespace qm::results
