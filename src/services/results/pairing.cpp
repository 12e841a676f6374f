// Pairing observed with simulated series: the key a column name is matched
// by, the project's overrides, and the default pair that scoring uses.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "services/results.hpp"
#include "services/results/internal.hpp"
#include "services/results/pairing.hpp"
#include "util/text.hpp"

namespace qm::results {

using namespace detail;

namespace {

// Words that state a column's role and not its place. They match as whole words, so "simcoe" is
// not one.
bool is_keyword(std::string_view word) {
  std::string w = lower_ascii(word);
  return w == "sim" || w == "obs" || w == "observed" || w == "simulated";
}

}  // namespace

// Reduces a column name to what identifies the place: the unit in brackets is cut off, the rest is
// split into words, role words are dropped and the others joined in lower case. "Sub_001 [m3/s]"
// and "sub_001 (observed) [m3/s]" both become "sub001". The key is empty when nothing but role
// words is left.
std::string pairing_key(std::string_view column) {
  auto bracket = column.find('[');
  // A repeated observed column, "<name> (observed #2)", pairs as the first.
  const std::string unrepeated = unrepeated_observed_column(column.substr(0, bracket)).header;
  const std::string_view part = unrepeated;
  std::vector<std::string> words;
  std::string word;
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(part.data());
  const auto len = static_cast<int32_t>(part.size());
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    // U8_NEXT gives a negative value for malformed UTF-8, which then separates words like
    // punctuation does. The test comes first because the property lookups need a valid code point.
    bool alnum = c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getNumericValue(c) != U_NO_NUMERIC_VALUE);
    if (alnum) {
      word.append(part.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  std::string key;
  for (const auto& w : words)
    if (!is_keyword(w)) key += w;
  return lower_ascii(key);
}

std::vector<std::string> list_simulated_columns(const SeriesList& list) {
  std::vector<std::string> out;
  for (const auto& s : list)
    if (s.role == "simulated") out.push_back(s.variable);
  return out;
}

// Pairs are numbered by the position of the observed series among the observed ones, so an id such
// as "obs-sim-0" changes its meaning when the columns change. The choices point into the list,
// which has to outlive them unchanged. Two observed series may get the same simulated one.
std::vector<PairChoice> pair_observed_series(const SeriesList& list, const PairOverrides& overrides) {
  const HydrographSeries* first_sim = nullptr;
  std::size_t observed_count = 0, simulated_count = 0;
  for (const auto& s : list) {
    if (s.role == "simulated") {
      if (!first_sim) first_sim = &s;
      ++simulated_count;
    }
    if (s.role == "observed") ++observed_count;
  }
  std::vector<PairChoice> out;
  std::size_t k = 0;
  for (const auto& o : list) {
    if (o.role != "observed") continue;
    PairChoice c;
    c.ordinal = k;
    c.pair_id = "obs-sim-" + std::to_string(k);
    c.observed = &o;
    ++k;
    if (auto it = overrides.find(c.pair_id); it != overrides.end()) {
      const PairOverride& ov = it->second;
      if (!ov.observed_label || *ov.observed_label == o.variable) {
        for (const auto& s : list)
          if (s.role == "simulated" && s.variable == ov.simulated_column) {
            c.simulated = &s;
            c.source = "override";
            break;
          }
      }
    }
    // Reached without an override and also when the stored one no longer applies or names a column
    // that is gone, so a stale override falls back to matching by key. The first simulated series
    // with the same key wins.
    if (!c.simulated) {
      std::string key = pairing_key(o.variable);
      if (!key.empty())
        for (const auto& s : list)
          if (s.role == "simulated" && pairing_key(s.variable) == key) {
            c.simulated = &s;
            break;
          }
      // Names that don't match are ignored only when there is one series of each role, where no
      // other pairing is possible.
      if (!c.simulated && observed_count == 1 && simulated_count == 1) c.simulated = first_sim;
      c.source = "auto";
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Unpaired series and pairs without a scoring point are passed over, so a gauge with no data in
// the run doesn't become the default. The result still points into the list.
std::optional<PairChoice> default_pair(const SeriesList& list, const PairOverrides& overrides,
                                       const ScoringContext* context) {
  for (auto& c : pair_observed_series(list, overrides)) {
    if (!c.simulated) continue;
    if (scoring_pairs(*c.observed, *c.simulated, context).size() > 0) return c;
  }
  return std::nullopt;
}

}  // namespace qm::results
