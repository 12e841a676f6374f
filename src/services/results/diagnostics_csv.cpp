// Raven's Diagnostics.csv: finding it in a run's output and reading its
// rows, each metric named as the metric catalogue names it.
#include <algorithm>

#include "services/results.hpp"
#include "services/results/diagnostics_csv.hpp"
#include "services/results/internal.hpp"
#include "services/results/metric_catalogue.hpp"
#include "services/tabular.hpp"
#include "util/text.hpp"

namespace qm::results {

using namespace detail;

// Picks the diagnostics table out of an output directory and turns its text into JSON rows. The
// name test ignores ASCII case and looks only at the ending, so a prefix before it is allowed.
// parse_diagnostics_csv takes the first nonblank line as the header and makes one row from each
// later line whose first cell is not empty. diagnostics_series_label and diagnostics_series_entry
// read such rows by key, so a key renamed in the parser must be renamed there too.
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
  // Sorted so that the choice among several matches does not depend on the order of the listing:
  // of a_Diagnostics.csv and b_Diagnostics.csv the first is taken.
  std::sort(kept.begin(), kept.end());
  return kept.front();
}

namespace {

// The cell is set into a one-row table and read by the hydrograph parser, so numbers here follow
// the same rules as in hydrograph files. No value, or NaN, gives nullopt.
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
    // HYDROGRAPH_ALL[123] gives the name HYDROGRAPH_ALL and the subbasin 123; without a bracket
    // the subbasin stays empty.
    if (auto b = first.find('['); b != std::string_view::npos) {
      name = first.substr(0, b);
      std::string_view rest = first.substr(b + 1);
      while (!rest.empty() && rest.back() == ']') rest.remove_suffix(1);
      subbasin = rest;
    }
    std::string kind(name), period = "ALL";
    std::string lname = lower_ascii(name);
    // A listed kind standing alone stays whole, with period ALL; cut at its first underscore,
    // RESERVOIR_STAGE would become kind RESERVOIR, period STAGE.
    bool whole = std::find(k_whole.begin(), k_whole.end(), lname) != k_whole.end();
    if (!whole) {
      // Kinds that hold "_" themselves are matched as prefixes
      // (RESERVOIR_STAGE_ALL is kind RESERVOIR_STAGE, period ALL).
      bool matched = false;
      for (const auto& k : k_whole) {
        // At least one character must follow the underscore. The match is made in lower case, but
        // the pieces are cut from `name` and keep the file's own case.
        if (lname.size() > k.size() + 1 && lname.starts_with(k) && lname[k.size()] == '_') {
          kind = std::string(name.substr(0, k.size()));
          period = std::string(name.substr(k.size() + 1));
          matched = true;
          break;
        }
      }
      if (!matched) {
        // Other names split at their first underscore: SNOW_CALIB is kind SNOW, period CALIB. A
        // leading underscore does not split, as the kind would be empty.
        auto u = name.find('_');
        if (u != std::string_view::npos && u != 0) {
          kind = std::string(name.substr(0, u));
          period = std::string(name.substr(u + 1));
        }
      }
    }
    Json metrics = Json::array();
    // The first two cells are the series and its file. The shorter of header and row sets the end,
    // so cells without a heading are ignored.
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
    row["file"] = fields.size() > 1 ? std::string(fields[1]) : std::string();
    row["metrics"] = std::move(metrics);
    rows.push_back(std::move(row));
  });
  return rows;
}

std::string diagnostics_series_label(const Json& row) {
  std::string text = "Series";
  if (auto k = row.find("kind"); k != row.end() && k->is_string()) text = k->get<std::string>();
  // The replacement does not contain NETINFLOW, so the loop ends. RESERVOIR_NETINFLOW in subbasin
  // 12 is labelled "Reservoir net inflow, subbasin 12".
  for (std::size_t p; (p = text.find("NETINFLOW")) != std::string::npos;) text.replace(p, 9, "NET_INFLOW");
  text = lower_ascii(text);
  std::replace(text.begin(), text.end(), '_', ' ');
  if (!text.empty() && static_cast<unsigned char>(text[0]) < 0x80 && text[0] >= 'a' && text[0] <= 'z')
    text[0] = static_cast<char>(text[0] - 32);
  if (auto s = row.find("subbasin_id"); s != row.end() && s->is_string() && !s->get<std::string>().empty())
    return text + ", subbasin " + s->get<std::string>();
  return text;
}

// A key the row lacks is written as null, so the entry has the same keys for any row. `file`
// becomes observed_file, and the period is not carried over.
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

}  // namespace qm::results
