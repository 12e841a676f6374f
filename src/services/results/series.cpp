// Series of the latest run, pairing, Raven's Diagnostics.csv and the series catalogue.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>

#include "error.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/results/diagnostics_csv.hpp"
#include "services/results/internal.hpp"
#include "services/results/metric_catalogue.hpp"
#include "services/results/pairing.hpp"
#include "services/results/tb0.hpp"
#include "services/results_folder.hpp"
#include "services/tabular.hpp"
#include "services/text_files.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace qm::results {

using namespace detail;

namespace detail {

// Finds a run's output files, reads them as series, pairs observed with simulated flow and writes
// the result as JSON. The path runs from run_output_dir to find_hydrograph_file to project_series,
// which adds the model's observations when the file has none. pair_observed_series then links the
// series through pointers into that list, so the list must outlive the pairs and stay unchanged
// while they are in use. Raven's Diagnostics.csv takes a separate path, from find_diagnostics_file
// through parse_diagnostics_csv to labelled entries.
std::string name_text(const fs::path& p) { return text::to_valid_utf8(p.filename().string()); }

// The error_code overload turns a failed lookup into false instead of an exception. Links are
// followed, so a link to a regular file counts.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A model that cannot be read, or has no stem, gives a default context, so callers can go on
// without handling an exception.
ScoringContext project_scoring_context(const ModelLocation& model) {
  try {
    return ScoringContext::read(model.model_dir, model.require_stem(), model.workspace);
  } catch (...) {
    return {};
  }
}

// The skip counts rows, gaps included, not numbers kept: NaN, 4, 5 with a skip of 1 gives 4, 5. A
// skip past the end gives an empty list. The result no longer lines up with the timestamps once a
// gap is dropped.
std::vector<double> numbers_of(const HydrographSeries& s, std::size_t skip_first_rows) {
  std::vector<double> out;
  out.reserve(s.values.size());
  for (std::size_t i = skip_first_rows; i < s.values.size(); ++i)
    if (!std::isnan(s.values[i])) out.push_back(s.values[i]);
  return out;
}

// Without a readable output folder the workspace itself is searched. The inside-the-project check
// has to come before results_folder, so that nothing is looked up through a link that leads
// elsewhere.
fs::path run_output_dir(const ModelLocation& model) {
  std::error_code ec;
  if (!fs::is_directory(model.output_dir, ec)) return model.workspace;
  // A linked output folder is read only where it resolves inside the project.
  if (!files::is_inside(model.workspace, model.output_dir))
    throw ApiError::bad_request("The project's output folder leads outside the project.");
  // While a run is under way the folder holds its partial files.
  return results_folder(model.output_dir);
}

}  // namespace detail

namespace {

// Names come in whatever order the file system gives, so callers that choose one must sort first.
// A folder that cannot be opened gives an empty list, and a failure part way keeps the names
// gathered so far.
std::vector<fs::path> list_names(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

// Words that tell only the role of a column. pairing_key drops them so that the observed and
// simulated names of one place come out equal.
bool is_keyword(std::string_view word) {
  std::string w = lower_ascii(word);
  return w == "sim" || w == "obs" || w == "observed" || w == "simulated";
}

}  // namespace

// --- finding and reading --------------------------------------------------------

std::optional<fs::path> find_hydrograph_file(const fs::path& output_dir) {
  // The usual names are tried in this order before the folder is listed, so one of them wins over
  // any file with a run name in front.
  for (const char* name : {"Hydrographs.csv", "hydrographs.csv", "Hydrograph.csv", "watershed_Hydrographs.csv"}) {
    fs::path p = output_dir / name;
    if (is_regular(p)) return p;
  }
  // Three ranks of candidates: "run1_Hydrographs.csv" is exact, "hydrographs_old.csv" is loose,
  // and a .tb0 table is used only when neither kind of CSV exists.
  std::vector<fs::path> exact, loose, ensim;
  for (const auto& p : list_names(output_dir)) {
    std::string name = p.filename().string();
    if (!is_valid_utf8(name)) continue;
    std::string lower = lower_ascii(name);
    if (lower.find("hydrograph") == std::string::npos) continue;
    // Raven's own diagnostics never pass for hydrographs, whatever the run name.
    if (lower.ends_with("diagnostics.csv")) continue;
    if (lower.ends_with("hydrographs.csv"))
      exact.push_back(p);
    else if (lower.ends_with(".csv"))
      loose.push_back(p);
    else if (lower.ends_with("hydrographs.tb0") && is_regular(p))
      ensim.push_back(p);
  }
  for (auto* group : {&exact, &loose, &ensim}) {
    if (group->empty()) continue;
    // Sorting makes the choice the same on every call, whatever order the folder listing had.
    std::sort(group->begin(), group->end());
    return group->front();
  }
  return std::nullopt;
}

// Returns a copy of the kept list, which the caller may change freely. The model matters only for
// a .tb0 table.
SeriesList read_hydrograph_file(const fs::path& path, const HydrographModel* model) {
  if (lower_ascii(path.extension().string()) == ".tb0") return *kept_tb0(path, model);
  return *kept_hydrograph_csv(path);
}

namespace detail {

// Hands back the kept list itself unless observations have to be added, so a large run is not
// copied for each caller. With no hydrograph file the result is an empty list, never a null
// pointer.
std::shared_ptr<const SeriesList> project_series(const ModelLocation& model, std::string* tb0_label) {
  auto file = find_hydrograph_file(run_output_dir(model));
  if (!file) return std::make_shared<const SeriesList>();
  std::shared_ptr<const SeriesList> read;
  if (lower_ascii(file->extension().string()) == ".tb0") {
    HydrographModel facts;
    try {
      facts = HydrographModel::read(model.model_dir, model.require_stem());
    } catch (...) {
      // Without the model's facts the .tb0 columns keep their own names.
    }
    read = kept_tb0(*file, &facts, tb0_label);
  } else {
    read = kept_hydrograph_csv(*file);
  }
  const SeriesList& list = *read;
  // Observations in the file take precedence; the model's own are looked up only when there are
  // none.
  if (std::any_of(list.begin(), list.end(), [](const auto& s) { return s.role == "observed"; })) return read;
  auto sim = std::find_if(list.begin(), list.end(), [](const auto& s) { return s.role == "simulated"; });
  if (sim == list.end()) return read;
  // The first simulated series supplies the time steps for the model's observations, which is why
  // a list without one is returned as it is.
  auto obs = observed_flow_series(model.model_dir, sim->timestamps);
  if (!obs) return read;
  // The kept list is shared and const, so the observations join a new list. They go in front,
  // which moves every other series one position on.
  auto with_observed = std::make_shared<SeriesList>();
  with_observed->reserve(list.size() + 1);
  with_observed->push_back(std::move(*obs));
  with_observed->insert(with_observed->end(), list.begin(), list.end());
  return with_observed;
}

}  // namespace detail

// Copies the shared list, so a caller such as series_catalog_json_text can append to its own.
SeriesList project_hydrographs(const ModelLocation& model) { return *project_series(model); }

// --- pairing ----------------------------------------------------------------------

std::string pairing_key(std::string_view column) {
  // Only the text before the first bracket counts, so units do not hinder a match. "Sub_12
  // (observed) [m3/s]" splits into Sub, 12 and observed and gives "sub12", the same key as "sub12
  // [m3/s]".
  auto bracket = column.find('[');
  std::string_view part = column.substr(0, bracket);
  std::vector<std::string> words;
  std::string word;
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(part.data());
  const auto len = static_cast<int32_t>(part.size());
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    // U8_NEXT moves i past one whole character and sets c negative for malformed bytes, which then
    // separate words like punctuation does.
    bool alnum = c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getNumericValue(c) != U_NO_NUMERIC_VALUE);
    if (alnum) {
      word.append(part.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  // The last word has no separator after it to push it, so it is added here.
  if (!word.empty()) words.push_back(std::move(word));
  // Role words are dropped only as whole words: "simcoe" keeps its "sim". A name made of nothing
  // else gives an empty key, which pair_observed_series refuses to match.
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

std::vector<PairChoice> pair_observed_series(const SeriesList& list, const PairOverrides& overrides) {
  // Gives one choice for each observed series, in list order, even when no partner is found;
  // callers must check simulated before using it. The counts are taken first because the last
  // resort below depends on the whole list.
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
    // The ordinal counts observed series only, not list positions, and the id made from it is the
    // key into the overrides: the second observed series is "obs-sim-1" wherever it stands.
    c.ordinal = k;
    c.pair_id = "obs-sim-" + std::to_string(k);
    c.observed = &o;
    ++k;
    if (auto it = overrides.find(c.pair_id); it != overrides.end()) {
      const PairOverride& ov = it->second;
      // An override that names an observed label applies only while that label still sits at this
      // ordinal. If it does not, or the chosen column is gone, automatic pairing takes over.
      if (!ov.observed_label || *ov.observed_label == o.variable) {
        for (const auto& s : list)
          if (s.role == "simulated" && s.variable == ov.simulated_column) {
            c.simulated = &s;
            c.source = "override";
            break;
          }
      }
    }
    // The first simulated series with the same key wins, and it is not used up: two observed
    // series with equal keys share one partner.
    if (!c.simulated) {
      std::string key = pairing_key(o.variable);
      if (!key.empty())
        for (const auto& s : list)
          if (s.role == "simulated" && pairing_key(s.variable) == key) {
            c.simulated = &s;
            break;
          }
      // With exactly one series on each side they are paired even if the names differ, since no
      // other pairing is possible.
      if (!c.simulated && observed_count == 1 && simulated_count == 1) c.simulated = first_sim;
      // Set for each choice without an applied override, also when no partner was found.
      c.source = "auto";
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<PairChoice> default_pair(const SeriesList& list, const PairOverrides& overrides,
                                       const ScoringContext* context) {
  // Takes the first pair, in observed order, that has at least one point to score, so a pair
  // without overlap does not hide a later usable one.
  for (auto& c : pair_observed_series(list, overrides)) {
    if (!c.simulated) continue;
    if (scoring_pairs(*c.observed, *c.simulated, context).size() > 0) return c;
  }
  return std::nullopt;
}

// Matches the ending in any letter case, so "run1_Diagnostics.csv" passes, while a folder of that
// name does not.
bool is_diagnostics_csv_name(const fs::path& path) {
  if (!is_regular(path)) return false;
  std::string name = path.filename().string();
  if (!is_valid_utf8(name)) return false;
  return lower_ascii(name).ends_with("diagnostics.csv");
}

std::optional<fs::path> find_diagnostics_file(const fs::path& output_dir) {
  std::vector<fs::path> kept;
  for (const auto& p : list_names(output_dir))
    if (is_diagnostics_csv_name(p)) kept.push_back(p);
  if (kept.empty()) return std::nullopt;
  // With several matches the first path in sorted order is used, independent of the listing order.
  std::sort(kept.begin(), kept.end());
  return kept.front();
}

// --- Diagnostics.csv --------------------------------------------------------------

namespace {

// Wraps the cell in a tiny table and lets the hydrograph reader parse it, so both kinds of file
// follow the same number rules: 0.85 becomes the row "x,0.85". The cell must hold no comma, which
// splitting on commas ensures.
std::optional<double> finite_number(std::string_view cell) {
  auto list = parse_hydrograph_csv(std::string("d,v\nx,") + std::string(cell) + "\n", "");
  if (list.empty() || list[0].values.empty() || std::isnan(list[0].values[0])) return std::nullopt;
  return list[0].values[0];
}

}  // namespace

Json parse_diagnostics_csv(std::string_view text) {
  static const std::vector<std::string> k_whole = {"lake_area",           "hydrograph",          "water_level",
                                                   "reservoir_stage",     "reservoir_inflow",    "stream_temperature",
                                                   "reservoir_netinflow", "stream_concentration"};
  Json rows = Json::array();
  // Stays unset until the first line that is not blank, which becomes the header. The names are
  // copied into strings because the fields only view the current line.
  std::optional<std::vector<std::string>> header;
  for_each_line(text, [&](std::string_view raw) {
    if (text::trim_white_space(raw).empty()) return;
    auto fields = text::split_at(raw, ',');
    for (auto& f : fields) f = text::trim_white_space(f);
    if (!header) {
      header.emplace(fields.begin(), fields.end());
      return;
    }
    if (fields[0].empty()) return;
    std::string_view first = fields[0];
    std::string_view name = first;
    std::string subbasin;
    // Splits off the subbasin: "HYDROGRAPH_ALL[12]" leaves the name HYDROGRAPH_ALL with subbasin
    // 12, and the steps below turn that name into kind HYDROGRAPH and period ALL.
    if (auto b = first.find('['); b != std::string_view::npos) {
      name = first.substr(0, b);
      std::string_view rest = first.substr(b + 1);
      while (!rest.empty() && rest.back() == ']') rest.remove_suffix(1);
      subbasin = rest;
    }
    // These defaults stand when the name is a whole kind or has no underscore to split at.
    std::string kind(name), period = "ALL";
    std::string lname = lower_ascii(name);
    bool whole = std::find(k_whole.begin(), k_whole.end(), lname) != k_whole.end();
    if (!whole) {
      // Kinds that hold "_" themselves are matched as prefixes
      // (RESERVOIR_STAGE_ALL is kind RESERVOIR_STAGE, period ALL).
      bool matched = false;
      for (const auto& k : k_whole) {
        // The size test asks for at least one character after the underscore, so a period taken
        // here is never empty. It also keeps the index at k.size() in range.
        if (lname.size() > k.size() + 1 && lname.starts_with(k) && lname[k.size()] == '_') {
          kind = std::string(name.substr(0, k.size()));
          period = std::string(name.substr(k.size() + 1));
          matched = true;
          break;
        }
      }
      if (!matched) {
        // An unlisted kind is cut at its first underscore: "FOO_BAR_1" gives kind FOO and period
        // BAR_1. A leading underscore is not a cut, as the kind would be empty.
        auto u = name.find('_');
        if (u != std::string_view::npos && u != 0) {
          kind = std::string(name.substr(0, u));
          period = std::string(name.substr(u + 1));
        }
      }
    }
    Json metrics = Json::array();
    // The first two columns hold the series name and file, so metrics start at index 2. The
    // smaller of the two sizes bounds the loop, so a row shorter or longer than the header is read
    // only where both have a column.
    for (std::size_t i = 2; i < std::min(header->size(), fields.size()); ++i) {
      const std::string& col = (*header)[i];
      if (!col.starts_with("DIAG_")) continue;
      auto v = finite_number(fields[i]);
      // Raven writes -1e+99 for a diagnostic it could not calculate.
      if (!v || *v <= -1e98) continue;
      // A column of a catalogue metric takes its name and label; any other
      // keeps Raven's name without the prefix.
      std::string mname = col.substr(5), desc;
      if (const MetricFacts* known = find_raven_metric(col)) {
        mname = known->name;
        desc = known->label;
      }
      Json m = Json::object();
      m["name"] = mname;
      m["value"] = *v;
      m["description"] = desc;
      m["source"] = "raven";
      metrics.push_back(std::move(m));
    }
    Json row = Json::object();
    row["series"] = std::string(first);
    row["kind"] = kind;
    row["period"] = period;
    row["subbasin_id"] = subbasin;
    // A row with a single field still gets a file entry, as an empty string.
    row["file"] = fields.size() > 1 ? std::string(fields[1]) : std::string();
    row["metrics"] = std::move(metrics);
    rows.push_back(std::move(row));
  });
  return rows;
}

// Turns kind and subbasin into readable text: RESERVOIR_NETINFLOW with subbasin 12 becomes
// "Reservoir net inflow, subbasin 12". Without a kind the text is "Series".
std::string diagnostics_series_label(const Json& row) {
  std::string text = "Series";
  if (auto k = row.find("kind"); k != row.end() && k->is_string()) text = k->get<std::string>();
  // Has to run before the text is lowered, since it looks for capitals. The loop ends because the
  // replacement no longer contains the searched word.
  for (std::size_t p; (p = text.find("NETINFLOW")) != std::string::npos;) text.replace(p, 9, "NET_INFLOW");
  text = lower_ascii(text);
  std::replace(text.begin(), text.end(), '_', ' ');
  if (!text.empty() && static_cast<unsigned char>(text[0]) < 0x80 && text[0] >= 'a' && text[0] <= 'z')
    text[0] = static_cast<char>(text[0] - 32);
  if (auto s = row.find("subbasin_id"); s != row.end() && s->is_string() && !s->get<std::string>().empty())
    return text + ", subbasin " + s->get<std::string>();
  return text;
}

// Reshapes a row of parse_diagnostics_csv: file becomes observed_file, period is left out, and a
// key the row lacks becomes null instead of failing.
Json diagnostics_series_entry(const Json& row) {
  auto copy = [&](const char* key) -> Json {
    auto it = row.find(key);
    return it == row.end() ? Json(nullptr) : *it;
  };
  Json out = Json::object();
  out["series"] = copy("series");
  out["kind"] = copy("kind");
  out["subbasin_id"] = copy("subbasin_id");
  out["observed_file"] = copy("file");
  out["label"] = diagnostics_series_label(row);
  out["metrics"] = copy("metrics");
  return out;
}

// --- series catalogue ---------------------------------------------------------------

std::string series_catalog_json_text(const ModelLocation& model, const PairOverrides& overrides) {
  const std::string& project_id = model.project_id;
  SeriesList list = project_hydrographs(model);
  // Before any run there may still be observations to show, so the model's input series stands in.
  // This must happen before pairing, because appending later could move the elements the pairs
  // point to.
  if (list.empty()) {
    try {
      if (auto obs = observed_input_series(model.model_dir)) list.push_back(std::move(*obs));
    } catch (...) {
      // An unreadable observation file leaves the list empty, as for a model with none.
    }
  }
  // Only the pairs the pairing forms (not every observed x simulated combination).
  ScoringContext ctx = project_scoring_context(model);
  // Holds positions in list instead of pointers, because the ids written below are built from
  // positions.
  struct Pair {
    std::size_t observed, simulated;
    AlignedSeries points;
  };
  std::vector<Pair> pairs;
  for (const auto& c : pair_observed_series(list, overrides)) {
    if (!c.simulated) continue;
    AlignedSeries al = scoring_pairs(*c.observed, *c.simulated, &ctx);
    // A pair with fewer than two common points is left out of the catalogue, though its series are
    // still listed.
    if (al.size() < 2) continue;
    // Subtracting the start of the list turns a pointer into an index, which is valid only because
    // the choices point into this same list.
    pairs.push_back({static_cast<std::size_t>(c.observed - list.data()),
                     static_cast<std::size_t>(c.simulated - list.data()), std::move(al)});
  }

  // A rough estimate to reserve the text in one go. It is no limit: a low guess costs only a
  // further allocation.
  std::size_t size = 256;
  for (const auto& s : list) size += 128 + s.values.size() * 24 + s.times().size() * 24;
  for (const auto& p : pairs) size += 128 + p.points.size() * 64;
  std::string out;
  out.reserve(size);
  json::TextWriter w(out);
  // The one source of series ids, used for the series, the pairs and the groups. An id is a
  // position in this list, so it can name another series when the list changes between calls.
  auto id_of = [](std::size_t k) { return "hydro-" + std::to_string(k); };
  auto numbers = [&](const std::vector<double>& values) {
    w.raw("[");
    for (std::size_t k = 0; k < values.size(); ++k) {
      if (k) w.raw(",");
      w.number(values[k]);
    }
    w.raw("]");
  };
  // The punctuation is written by hand from here on, so a field added or removed must keep its own
  // commas and brackets in balance.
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
    // The pair id is built from both series ids, such as "pair:hydro-0:hydro-1".
    w.raw("{").key("id").string("pair:" + id_of(p.observed) + ":" + id_of(p.simulated));
    w.raw(",").key("observed_id").string(id_of(p.observed));
    w.raw(",").key("simulated_id").string(id_of(p.simulated));
    w.raw(",").key("label").string(list[p.observed].variable + " vs " + list[p.simulated].variable);
    w.raw(",").key("aligned_count").value(Json(p.points.size()));
    w.raw(",").key("timestamps").raw("[");
    // The timestamps and the two value arrays come from the same aligned points, so entry i of
    // each belongs to the same step.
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
  // The index cannot decide the comma here, since skipped series would leave one in front of the
  // first id; the flag records whether an id was written.
  bool first = true;
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (list[k].role != "observed" && list[k].role != "simulated") continue;
    if (!first) w.raw(",");
    w.string(id_of(k));
    first = false;
  }
  // The storage and forcing groups are written empty. A series that is neither observed nor
  // simulated, forcing included, is listed under other.
  w.raw("],").key("storage").raw("[],").key("forcing").raw("[],").key("other").raw("[");
  // Reset for the second array, which would otherwise open with a comma after a filled hydrology
  // group.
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
