// The series catalogue of a project: every series of its latest run and its
// observations, with the pairs they form, written as JSON text.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>

#include "error.hpp"
#include "services/model_text.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/results/answer_buffers.hpp"
#include "services/results/internal.hpp"
#include "services/results/pairing.hpp"
#include "services/tabular.hpp"
#include "services/text_files.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/stamped_cache.hpp"
#include "util/text.hpp"

namespace qm::results {

using namespace detail;

namespace {

std::atomic<std::uint64_t> catalogues_built{0};

// The catalogue's text of the series `list` of the project's run, scored with
// the model's facts `ctx`.
std::string catalogue_text(const std::string& project_id, const SeriesList& list, const ScoringContext& ctx,
                           const PairOverrides& overrides) {
  catalogues_built.fetch_add(1, std::memory_order_relaxed);
  // Only the pairs the pairing forms (not every observed x simulated combination).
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
  std::string out = buffers::take(size);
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

// The series the catalogue lists: the run's, else the model's observed flow.
SeriesList with_observed_input(SeriesList list, const ModelLocation& model) {
  if (!list.empty()) return list;
  try {
    if (auto obs = observed_input_series(model.model_dir)) list.push_back(std::move(*obs));
  } catch (...) {
    // An unreadable observation file leaves the list empty, as for a model with none.
  }
  return list;
}

// The overrides as one text, to tell whether an answer was made with them.
std::string overrides_key(const PairOverrides& overrides) {
  std::string key;
  auto add = [&](std::string_view text) {
    key += std::to_string(text.size());
    key += ':';
    key += text;
  };
  for (const auto& [pair, o] : overrides) {
    add(pair);
    add(o.simulated_column);
    key += o.observed_label ? '+' : '-';
    add(o.observed_label.value_or(""));
  }
  return key;
}

// A catalogue's text with what it was made of: the series of the run's
// hydrograph file as kept for the file, the read of the model its scoring
// facts come from (both the same objects while their files are unchanged)
// and the project and pair overrides.
struct KeptCatalogue {
  std::weak_ptr<const SeriesList> series;
  std::weak_ptr<const model_text::Model> model;
  std::string project_id;
  std::string overrides;
  std::shared_ptr<const std::string> text;
};

// By the run's hydrograph file and its stamp, beside its hydrographs answer.
files::StampedCache<KeptCatalogue>& kept_catalogues() {
  static files::StampedCache<KeptCatalogue> cache(4, std::size_t{96} << 20, [](const KeptCatalogue& kept) {
    return kept.text ? kept.text->capacity() : std::size_t{0};
  });
  return cache;
}

const std::string k_catalogue_label = "catalogue";

}  // namespace

std::string series_catalog_json_text(const ModelLocation& model, const PairOverrides& overrides) {
  SeriesList list = with_observed_input(project_hydrographs(model), model);
  return catalogue_text(model.project_id, list, project_scoring_context(model), overrides);
}

std::shared_ptr<const std::string> series_catalog_answer(const ModelLocation& model, const PairOverrides& overrides) {
  detail::join_run_warm_up(detail::run_output_dir(model));
  const auto series = detail::project_series(model);
  // The read of the model that project_scoring_context takes the facts of.
  std::shared_ptr<const model_text::Model> read;
  try {
    const std::string& stem = model.require_stem();
    if (!stem.empty())
      read = model_text::read_model(model.model_dir, stem, model.workspace.empty() ? model.model_dir : model.workspace);
  } catch (...) {
    read = nullptr;  // no facts, as project_scoring_context gives
  }
  auto build = [&] {
    ScoringContext ctx;
    try {
      if (read) ctx = ScoringContext::of(*read);
    } catch (...) {
      ctx = {};
    }
    if (!series->empty()) return buffers::share(catalogue_text(model.project_id, *series, ctx, overrides));
    return buffers::share(catalogue_text(model.project_id, with_observed_input({}, model), ctx, overrides));
  };
  auto file = find_hydrograph_file(detail::run_output_dir(model));
  const auto stamp = file ? files::file_stamp(*file) : std::nullopt;
  // Kept only when its series are the file's kept series as the file stands
  // (not a list with the observed CSV in front, nor the series of a file
  // just changed, which are read afresh each time) and its facts a kept read.
  if (!file || !stamp || !read || series->empty()) return build();
  const std::string key = overrides_key(overrides);
  if (auto kept = kept_catalogues().find(*file, k_catalogue_label, *stamp);
      kept && kept->series.lock() == series && kept->model.lock() == read && kept->project_id == model.project_id &&
      kept->overrides == key)
    return kept->text;
  auto text = build();
  if (files::stamp_keepable(*file, *stamp) && files::file_stamp(*file) == stamp)
    kept_catalogues().keep(
        *file, k_catalogue_label, *stamp,
        std::make_shared<const KeptCatalogue>(KeptCatalogue{series, read, model.project_id, key, text}));
  return text;
}

std::uint64_t series_catalog_answers_built() { return catalogues_built.load(std::memory_order_relaxed); }

void detail::forget_series_catalogues_in(const fs::path& dir) { kept_catalogues().forget_in(dir); }

}  // namespace qm::results
