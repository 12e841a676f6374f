// Scoring a finished run: the default pair of its hydrograph output, scored
// as the results views score it.
#include <algorithm>
#include <memory>

#include "services/results.hpp"
#include "services/results/fit_metrics.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/pairing.hpp"
#include "services/results/tb0.hpp"
#include "util/text.hpp"

namespace qm::results {

std::optional<double> RunScore::value(std::string_view name) const {
  for (const auto& m : metrics)
    if (name == m.name) return m.value;
  return std::nullopt;
}

std::optional<RunScore> score_run_hydrographs(const fs::path& output_dir, const fs::path& model_dir,
                                              std::string_view model_stem, const PairOverrides& overrides,
                                              std::optional<std::size_t> pair_ordinal,
                                              const ScoringContext* given_context) {
  try {
    auto file = find_hydrograph_file(output_dir);
    if (!file) return std::nullopt;
    // An EnSim table leaves the subbasin names and observations to the model:
    // read where the scoring facts given were read (the whole project), else
    // from the model folder.
    const bool ensim = text::lower_ascii(file->extension().string()) == ".tb0";
    KeptHydrographModel model;
    if (ensim) {
      if (given_context && !given_context->stem.empty())
        model = kept_hydrograph_model(given_context->model_dir, given_context->stem, given_context->root);
      else
        model = kept_hydrograph_model(model_dir, model_stem, model_dir);
    }
    // The kept series, shared: copied only when the model's observations
    // join them.
    std::shared_ptr<const SeriesList> read = ensim ? kept_tb0(*file, model) : kept_hydrograph_csv(*file);
    auto is_role = [](const char* role) { return [role](const auto& s) { return s.role == role; }; };
    auto sim = std::find_if(read->begin(), read->end(), is_role("simulated"));
    if (sim == read->end()) return std::nullopt;
    if (std::none_of(read->begin(), read->end(), is_role("observed"))) {
      auto from_model = observed_flow_series(model_dir, sim->timestamps);
      if (!from_model) return std::nullopt;
      auto joined = std::make_shared<SeriesList>();
      joined->reserve(read->size() + 1);
      joined->push_back(std::move(*from_model));
      joined->insert(joined->end(), read->begin(), read->end());
      read = std::move(joined);
    }
    const SeriesList& list = *read;
    std::optional<ScoringContext> context;
    if (!given_context && !model_stem.empty()) context = ScoringContext::read(model_dir, model_stem);
    const ScoringContext* ctx = given_context ? given_context : context ? &*context : nullptr;
    std::optional<PairChoice> pair;
    if (pair_ordinal) {
      for (auto& c : pair_observed_series(list, overrides))
        if (c.ordinal == *pair_ordinal && c.simulated) pair = std::move(c);
    } else {
      pair = default_pair(list, overrides, ctx);
    }
    if (!pair) return std::nullopt;
    AlignedSeries pairs = scoring_pairs(*pair->observed, *pair->simulated, ctx);
    if (pairs.size() < 2) return std::nullopt;
    RunScore score;
    score.paired = pairs.size();
    score.metrics = compute_fit_metrics(pairs.first, pairs.second, pairs.weights);
    return score;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace qm::results
