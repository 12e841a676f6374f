// Withdrawals and minimum flows as Raven demand series, and what a run
// demanded and delivered.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "error.hpp"
#include "services/model_text.hpp"
#include "services/rvp_params.hpp"
#include "services/scenarios/edits.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::scenarios {

namespace {

using namespace std::chrono;

constexpr double k_max_water_use_days = 365250;  // 1,000 years
// Has to name the same file as k_water_use_file, the target redirects_to_water_use looks for;
// otherwise each application would add another redirect.
const std::string k_redirect_line = model_text::redirect_line("scenario_water_use.rvt");

// Adds an s for any count but one, so it suits only words with a regular plural: "1 withdrawal",
// "2 withdrawals".
std::string plural(std::size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// The subbasins of the `keyword` blocks (":IrrigationDemand") of a water-use file.
std::vector<std::string> block_subbasins(const TextLines& file, std::string_view keyword) {
  std::vector<std::string> out;
  for (auto& line : file.lines) {
    auto words = text::split_words(line_content(line));
    // The first word has to equal the whole keyword, so the :End line of a block isn't taken for a
    // second block. A keyword without an id is passed over.
    if (words.size() >= 2 && text::iequals(words[0], keyword)) out.emplace_back(words[1]);
  }
  return out;
}

// apply_water_use asks this before adding its redirect, so a second application doesn't make Raven
// read the file twice.
bool redirects_to_water_use(const TextLines& rvt) {
  for (auto& line : rvt.lines) {
    if (model_text::redirect_target(model_text::words_of(line)) == std::string(k_water_use_file)) return true;
  }
  return false;
}

// The position comes from insertion_index on the lines as they are now, so it has to be worked out
// before each insertion. The lines are taken by value and moved in.
void insert_lines(TextLines& file, std::vector<std::string> add) {
  auto at = file.lines.begin() + static_cast<std::ptrdiff_t>(insertion_index(file.lines));
  file.lines.insert(at, std::make_move_iterator(add.begin()), std::make_move_iterator(add.end()));
}

}  // namespace

// An absent list means no flows, but an entry in a list has to be complete or the whole call
// throws. Twelve monthly values take precedence over a single value, which otherwise fills every
// month.
std::vector<WaterUseFlow> parse_flow_list(const Json& params, std::string_view key) {
  std::vector<WaterUseFlow> out;
  if (!params.is_object()) return out;
  auto it = params.find(std::string(key));
  if (it == params.end() || !it->is_array()) return out;
  for (const Json& e : *it) {
    WaterUseFlow flow;
    // contains is asked before the key is read, because [] on a const object is undefined for an
    // absent key. An entry that is no object leaves the id empty and is refused below.
    const Json* sb = e.is_object() && e.contains("subbasin") ? &e["subbasin"] : nullptr;
    if (sb && sb->is_number())
      flow.subbasin = json::dump(*sb);
    else if (sb && sb->is_string())
      flow.subbasin = std::string(text::trim_white_space(sb->get_ref<const std::string&>()));
    if (flow.subbasin.empty()) throw ApiError::bad_request("Choose a subbasin for every withdrawal and minimum flow.");
    const Json* monthly = e.contains("monthly") ? &e["monthly"] : nullptr;
    // A monthly list of another length isn't used; the entry then needs a numeric value.
    if (monthly && monthly->is_array() && monthly->size() == 12) {
      for (std::size_t m = 0; m < 12; ++m) {
        if (!(*monthly)[m].is_number()) throw ApiError::bad_request("Flows must be numbers (m\u00b3/s).");
        flow.monthly[m] = (*monthly)[m].get<double>();
      }
    } else {
      // NaN marks a value that is absent or isn't a number, so the check below refuses it with the
      // same message as a negative flow.
      const double v = e.contains("value") && e["value"].is_number() ? e["value"].get<double>() : std::nan("");
      flow.monthly.fill(v);
    }
    for (double v : flow.monthly)
      if (!std::isfinite(v) || v < 0)
        throw ApiError::bad_request("Flows at subbasin " + flow.subbasin + " must be numbers of 0 m\u00b3/s or more.");
    out.push_back(std::move(flow));
  }
  return out;
}

// Both lists follow the same entry rules; how they depend on each other is checked in
// apply_water_use, where the model is at hand.
WaterUseSpec parse_water_use(const Json& params) {
  WaterUseSpec spec;
  spec.withdrawals = parse_flow_list(params, "withdrawals");
  spec.minimum_flows = parse_flow_list(params, "minimum_flows");
  return spec;
}

// The command has to be the line's whole content once line_content has reduced it. Returning false
// from the callback ends the search at the first match, which also keeps found from being
// overwritten by a later line.
bool has_write_demand_file(std::string_view rvi_text) {
  bool found = false;
  text::for_each_line(rvi_text, [&](std::string_view line) {
    found = text::iequals(line_content(line), ":WriteDemandFile");
    return !found;
  });
  return found;
}

// Writes one block: the keyword with the subbasin id, a line with start, step of one day and
// record count, then one rate per day. The rate follows the calendar month, so two records from
// 2020-01-31 hold January's rate and then February's.
std::string write_flow_series(year_month_day start, std::size_t records, std::string_view keyword,
                              const WaterUseFlow& flow) {
  std::string out;
  // A rough size, about eight bytes a line, that saves regrowing on long periods; longer numbers
  // still fit because the string grows.
  out.reserve(records * 8 + 128);
  out += ":" + std::string(keyword) + " " + flow.subbasin + "\n";
  out += format_ymd(start) + " 00:00:00 1.0 " + std::to_string(records) + "\n";
  const sys_days first(start);
  // The rates of each month written once.
  std::array<std::string, 12> texts;
  // Formatting twelve values once is much cheaper than formatting one for each of up to some
  // 365,000 days.
  for (std::size_t m = 0; m < 12; ++m) texts[m] = rvp_params::format_parameter_value(flow.monthly[m]);
  for (std::size_t i = 0; i < records; ++i) {
    const year_month_day d(first + days(static_cast<long>(i)));
    out += texts[static_cast<unsigned>(d.month()) - 1];
    out += '\n';
  }
  out += ":End" + std::string(keyword) + "\n";
  return out;
}

// Each flow gets a block of its own over the same days. The duration has to be finite and bounded
// by the caller, since it is turned into a count here.
std::string build_water_use_rvt(const std::vector<WaterUseFlow>& withdrawals,
                                const std::vector<WaterUseFlow>& minimum_flows, const SimulationWindow& window) {
  // Rounds part days up and adds one record, because the series starts at midnight even when the
  // run doesn't: one day from noon touches two dates and gets two records. A duration of 30.5
  // gives 32, and 0 gives 2.
  const std::size_t records = static_cast<std::size_t>(std::max(std::ceil(window.duration_days), 1.0)) + 1;
  const year_month_day start(floor<days>(window.start));
  std::string out = "# Written by Quillmoor for a water-use scenario: withdrawals and minimum flows (m3/s).\n";
  for (auto& w : withdrawals) out += write_flow_series(start, records, "IrrigationDemand", w);
  for (auto& m : minimum_flows) out += write_flow_series(start, records, "EnvironmentalMinFlow", m);
  return out;
}

// All checks on the flows, the period and the .rvt come before the first write, so a refused
// scenario leaves the copy unchanged. Then the series is written, the .rvt redirected to it and
// the .rvi told to report demand. Returns a short summary, or an empty text when there is nothing
// to add.
std::string apply_water_use(const fs::path& model_dir, std::optional<std::string_view> primary,
                            const WaterUseSpec& spec) {
  if (spec.withdrawals.empty() && spec.minimum_flows.empty()) return "";

  // The ids are checked against the model's subbasins when every .rvh the
  // model reads was read (one outside the folder may hold the rest).
  std::vector<std::string> rvh_not_read;
  const auto subbasins = list_model_subbasins(model_dir, primary, model_dir, &rvh_not_read);
  if (!subbasins.empty() && rvh_not_read.empty()) {
    // Leaves on the first matching id; otherwise the message lists all ids, so the user can pick
    // one that exists.
    auto check = [&](const WaterUseFlow& f) {
      for (auto& s : subbasins)
        if (s.id == f.subbasin) return;
      std::string ids;
      for (auto& s : subbasins) ids += (ids.empty() ? "" : ", ") + s.id;
      throw ApiError::bad_request("The model has no subbasin " + f.subbasin + ". Its subbasins are " + ids + ".");
    };
    for (auto& f : spec.withdrawals) check(f);
    for (auto& f : spec.minimum_flows) check(f);
  }

  auto rvt = locate_model_rvt(model_dir, primary);
  // What an earlier application left in the copy is kept and added to.
  std::optional<TextLines> existing;
  fs::path water_use_path;
  // A model without an .rvt is reported further down, after the checks on the user's flows; until
  // then the path stays empty and nothing counts as existing.
  if (rvt) {
    water_use_path = rvt->parent_path() / k_water_use_file;
    std::error_code ec;
    if (fs::is_regular_file(water_use_path, ec)) existing = read_lines_keep_newline(water_use_path);
  }
  // Starts with the minimum flows already in the file, so a repeat is caught within this request
  // and against an earlier one. Withdrawals may repeat at a subbasin.
  std::vector<std::string> min_flow_at =
      existing ? block_subbasins(*existing, ":EnvironmentalMinFlow") : std::vector<std::string>{};
  for (auto& f : spec.minimum_flows) {
    if (std::find(min_flow_at.begin(), min_flow_at.end(), f.subbasin) != min_flow_at.end())
      throw ApiError::bad_request("Subbasin " + f.subbasin + " has two minimum flows; keep one.");
    min_flow_at.push_back(f.subbasin);
  }
  // A withdrawal from an earlier application counts too, so a minimum flow can be added later on
  // its own.
  std::set<std::string> withdrawn;
  if (existing)
    for (auto& s : block_subbasins(*existing, ":IrrigationDemand")) withdrawn.insert(s);
  for (auto& f : spec.withdrawals) withdrawn.insert(f.subbasin);
  for (auto& f : spec.minimum_flows)
    if (!withdrawn.count(f.subbasin))
      throw ApiError::bad_request("Subbasin " + f.subbasin +
                                  " has a minimum flow but no withdrawal. Raven keeps a minimum flow only by "
                                  "holding back that subbasin's withdrawals, so add a withdrawal there too.");

  auto window = read_simulation_window(model_dir, primary);
  if (!window) throw ApiError::bad_request("The .rvi has no simulation period to write the water use over.");
  // The first test turns away NaN and infinity. It has to come before the series is built, which
  // casts the duration and writes a line for each day.
  if (!std::isfinite(window->duration_days) || window->duration_days > k_max_water_use_days)
    throw ApiError::bad_request(
        "The .rvi's simulation period is longer than 1,000 years, too long to write the water use over.");
  if (!rvt) throw ApiError::bad_request("The model has no .rvt named like its .rvi to add the water use to.");

  std::string series = build_water_use_rvt(spec.withdrawals, spec.minimum_flows, *window);
  if (existing) {
    TextLines added = split_text_lines(series);
    added.lines.erase(added.lines.begin());  // the file's heading is there already
    // New blocks join the file's existing ones instead of replacing them, so the flows of an
    // earlier application stay in force.
    insert_lines(*existing, std::move(added.lines));
    write_lines(water_use_path, *existing);
  } else {
    write_model_text(water_use_path, series);
  }

  TextLines model_rvt = read_lines_keep_newline(*rvt);
  if (!redirects_to_water_use(model_rvt)) {
    insert_lines(model_rvt, {"# Water-use scenario", k_redirect_line});
    write_lines(*rvt, model_rvt);
  }

  // Asks Raven for the demand output that demand_file_results looks for after the run. A command
  // already present isn't repeated.
  if (auto rvi = locate_primary_rvi(model_dir, primary)) {
    const std::string rvi_text = read_model_text(*rvi);
    if (!has_write_demand_file(rvi_text)) {
      TextLines rvi_lines = split_text_lines(rvi_text);
      insert_lines(rvi_lines, {":WriteDemandFile"});
      write_lines(*rvi, rvi_lines);
    }
  }

  // At least one list has entries after the return at the top, so parts[0] exists. Two withdrawals
  // and one minimum flow read "2 withdrawals and 1 minimum flow added".
  std::vector<std::string> parts;
  if (!spec.withdrawals.empty()) parts.push_back(plural(spec.withdrawals.size(), "withdrawal"));
  if (!spec.minimum_flows.empty()) parts.push_back(plural(spec.minimum_flows.size(), "minimum flow"));
  return (parts.size() == 2 ? parts[0] + " and " + parts[1] : parts[0]) + " added";
}

// --- results --------------------------------------------------------------------------------------

namespace {

// Dates, words and empty cells become NaN instead of being dropped, so each number stays at the
// index of its header.
double cell_number(std::string_view cell) {
  cell = text::trim_white_space(cell);
  double v = 0;
  auto [p, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), v);
  if (cell.empty() || ec != std::errc() || p != cell.data() + cell.size()) return std::nan("");
  return v;
}

// Ties a demand column to its delivery column by their positions in the header, which are also the
// positions in each row.
struct DemandColumn {
  std::string label;
  std::size_t demand_index = 0, delivery_index = 0;
};

// read picks a demand and a delivery from a row, so the same sums serve one column pair and the
// total. Rows where either isn't finite add nothing to the sums or day counts, but the means
// divide by the number of all rows.
template <class Reader>
Json summarize_demand_supply(const std::vector<std::vector<double>>& rows, const std::string& name, Reader read) {
  // With no rows the divisor is 1, so the means come out as 0 rather than NaN.
  const double divisor = rows.empty() ? 1.0 : static_cast<double>(rows.size());
  double demand_sum = 0, delivery_sum = 0;
  std::int64_t with_demand = 0, shortfall = 0;
  for (const auto& row : rows) {
    auto [demand, delivered] = read(row);
    if (!std::isfinite(demand) || !std::isfinite(delivered)) continue;
    demand_sum += demand;
    delivery_sum += delivered;
    if (demand > 0) {
      ++with_demand;
      // Allows 0.1 % for rounding in the output: for a demand of 2 the threshold is 1.998, so
      // 1.999 is met and 1.99 is a shortfall.
      if (delivered < 0.999 * demand) ++shortfall;
    }
  }
  Json out = Json::object();
  out["name"] = name;
  out["mean_demand"] = demand_sum / divisor;
  out["mean_delivered"] = delivery_sum / divisor;
  // Without any demand a percentage has no meaning, and null also avoids dividing by zero.
  out["percent_met"] = demand_sum > 0 ? Json(delivery_sum / demand_sum * 100.0) : Json(nullptr);
  out["days_with_demand"] = with_demand;
  out["shortfall_days"] = shortfall;
  return out;
}

// Gives nothing when the run left no readable demand file or no demand column has a delivery
// column. Otherwise it returns one summary for each pair and one for their total.
std::optional<Json> demand_file_results(const fs::path& output_dir) {
  std::error_code ec;
  std::optional<fs::path> file;
  // Matching the end of the name allows a run name in front. The first match in directory order is
  // taken, and an unreadable folder ends the loop through ec instead of throwing.
  for (fs::directory_iterator it(output_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (text::is_valid_utf8(name) && name.ends_with("Demands.csv")) {
      file = it->path();
      break;
    }
  }
  if (!file) return std::nullopt;
  auto text = files::try_read_file(*file);
  // The test for an empty text also guarantees the header line that lines.front() reads below.
  if (!text || text->empty() || !text::is_valid_utf8(*text)) return std::nullopt;
  // A final line break ends the last row; it does not start an empty one.
  const auto lines = text::split_lines(*text, text::EmptyLastLine::dropped);
  std::vector<std::string> header;
  for (auto cell : text::split_at(lines.front(), ',')) header.emplace_back(text::trim_white_space(cell));
  static constexpr std::string_view k_demand = "(demand) [m3/s]";
  std::vector<DemandColumn> columns;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string& h = header[i];
    // The label is what stands before the suffix: "12 (demand) [m3/s]" gives "12".
    if (h.size() < k_demand.size() || !h.ends_with(k_demand)) continue;
    DemandColumn c{std::string(text::trim_white_space(std::string_view(h).substr(0, h.size() - k_demand.size()))), i,
                   0};
    bool paired = false;
    for (std::size_t j = 0; j < header.size() && !paired; ++j)
      if (header[j].starts_with(c.label) && header[j].find("(delivery)") != std::string::npos) {
        c.delivery_index = j;
        paired = true;
      }
    // A demand without a delivery column is left out, since there would be nothing to compare it
    // with.
    if (paired) columns.push_back(std::move(c));
  }
  if (columns.empty()) return std::nullopt;
  std::vector<std::vector<double>> rows;
  rows.reserve(lines.size());
  // Starts at 1 to skip the header.
  for (std::size_t l = 1; l < lines.size(); ++l) {
    std::vector<double> row;
    for (auto cell : text::split_at(lines[l], ',')) row.push_back(cell_number(cell));
    rows.push_back(std::move(row));
  }
  // Rows may be shorter than the header, so the caller says what an absent cell counts as. For a
  // single pair it is NaN, which skips the row; for the total it is 0, which keeps the other
  // columns.
  auto at = [](const std::vector<double>& row, std::size_t i, double missing) {
    return i < row.size() ? row[i] : missing;
  };
  Json demands = Json::array();
  for (auto& c : columns)
    demands.push_back(summarize_demand_supply(rows, c.label, [&](const std::vector<double>& row) {
      return std::pair{at(row, c.demand_index, std::nan("")), at(row, c.delivery_index, std::nan(""))};
    }));
  Json out = Json::object();
  out["demands"] = std::move(demands);
  // Sums all pairs in a row before comparing, so a small gap can vanish in the total: 0.95 of 1 is
  // a shortfall by itself, but with 99 of 99 beside it the total is 99.95 of 100, above the 99.9
  // threshold.
  out["total"] = summarize_demand_supply(rows, "All withdrawals", [&](const std::vector<double>& row) {
    double d = 0, q = 0;
    for (auto& c : columns) {
      d += at(row, c.demand_index, 0.0);
      q += at(row, c.delivery_index, 0.0);
    }
    return std::pair{d, q};
  });
  return out;
}

}  // namespace

// Adds a note for each withdrawal at an ungauged subbasin, so that results which lack it are
// explained. Without notes the file's results are returned as they are, which may be nothing.
std::optional<Json> water_use_results(const fs::path& output_dir, const std::vector<SubbasinRow>& subbasins,
                                      const std::vector<std::string>& withdrawal_subbasins) {
  Json notes = Json::array();
  std::set<std::string> noted;
  // The insert comes last in the condition, so a subbasin with several withdrawals is noted once,
  // and only when it isn't gauged.
  for (auto& sb : withdrawal_subbasins)
    for (auto& row : subbasins)
      if (row.id == sb && !row.gauged && noted.insert(sb).second)
        notes.push_back("Subbasin " + sb +
                        " isn't gauged, and Raven reports demand only at gauged subbasins, so its withdrawal "
                        "has no results here.");
  auto results = demand_file_results(output_dir);
  if (notes.empty()) return results;
  // Notes need an object to sit in even when there was no demand file; an empty list and a null
  // total keep the keys that readers of normal results expect.
  if (!results) {
    results = Json::object();
    (*results)["demands"] = Json::array();
    (*results)["total"] = nullptr;
  }
  (*results)["notes"] = std::move(notes);
  return results;
}

}  // namespace qm::scenarios
