// The row builders of the report tables and the two orderings that go with
// them. Inputs are the typed values of other services, or documents stored
// or sent as JSON; in those a missing or mistyped field gives an empty text,
// a fixed word or an em dash, never an error.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "services/reporting/internal.hpp"
#include "services/results.hpp"
#include "services/tabular.hpp"
#include "util/text.hpp"

namespace qm::reporting {

namespace {
constexpr const char* k_dash = "\u2014";
}

// Rethrows the exception being handled so that its type can be matched again. It therefore has to
// be called from inside a catch block: with no exception in flight, a bare throw ends the program
// through std::terminate.
std::string current_error_text() {
  try {
    throw;
  } catch (const ApiError& e) {
    return e.text();
  } catch (...) {
    return to_api_error(std::current_exception()).text();
  }
}

// The pointer leads into `value`, so it holds only while that document is alive and unchanged. A
// key holding JSON null gives a non-null pointer; nullptr means the key is absent or `value` is
// not an object.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> text_at(const Json& value, std::string_view key) {
  const Json* v = member(value, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Integers are widened to double; a number written as a string, such as "0.8", counts as no
// number.
std::optional<double> number_at(const Json& value, std::string_view key) {
  const Json* v = member(value, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// Pairs with member(): an absent key and an explicit JSON null both read "null".
std::string json_text(const Json* value) { return value ? json::dump(*value) : "null"; }

std::string date_part(std::string_view text) {
  // Byte 10 is where the cut falls. If it is a UTF-8 continuation byte (10xxxxxx), cutting there
  // would split a character, so the text is kept whole. "2001-10-01 00:00:00" gives "2001-10-01";
  // a text of ten bytes or fewer is returned as it is.
  if (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) != 0x80) return std::string(text.substr(0, 10));
  return std::string(text);
}

namespace {

// Brings spellings of one metric to a common form before names are compared: "Log-NSE" and "log
// nse" both become "LOG_NSE", and "R²" becomes "R2".
std::string normalised_metric_name(std::string_view name) {
  std::string upper = qm::text::upper_ascii(name);
  std::string out;
  out.reserve(upper.size());
  for (std::size_t i = 0; i < upper.size(); ++i) {
    // The superscript two takes two bytes in UTF-8, so two are compared and the extra ++i steps
    // over the second. At the last byte compare() sees just one and cannot match.
    if (upper.compare(i, 2, "\u00B2") == 0) {
      out += '2';
      ++i;
    } else if (upper[i] == ' ' || upper[i] == '-') {
      out += '_';
    } else {
      out += upper[i];
    }
  }
  return out;
}

// The value text of the first metric of `metrics` named `wanted`, as
// metric_value_text reads it: name_of(metric) gives its name (nothing
// without one) and value_of(metric) its number (nothing when not a number).
template <class Metrics, class NameOf, class ValueOf>
std::string first_metric_value_text(const Metrics& metrics, std::string_view wanted, NameOf name_of, ValueOf value_of) {
  // An exact name first: LOG_NSE also contains NSE.
  for (bool exact : {true, false}) {
    for (const auto& metric : metrics) {
      std::optional<std::string> name = name_of(metric);
      if (!name) continue;
      const std::string normalised = normalised_metric_name(*name);
      // `wanted` is compared as given, so callers pass it already normalised, as in "NSE" or "R2".
      // With LOG_NSE listed before NSE, the exact pass still picks NSE; the substring pass counts
      // only when the exact one gave no value.
      const bool matches = exact ? normalised == wanted : normalised.find(wanted) != std::string::npos;
      if (!matches) continue;
      // A matching metric without a number does not end the search: a later match, or the
      // substring pass, can still supply the value.
      if (std::optional<double> value = value_of(metric)) return format_number(*value);
    }
  }
  return k_dash;
}

}  // namespace

std::string metric_value_text(const std::vector<results::FitMetric>& metrics, std::string_view wanted) {
  return first_metric_value_text(
      metrics, wanted, [](const results::FitMetric& m) { return std::optional<std::string>(m.name); },
      [](const results::FitMetric& m) { return std::optional<double>(m.value); });
}

std::string metric_value_text(const Json& rows, std::string_view wanted) {
  // Elements that are not objects, or have no text under "name", are passed over by text_at, so a
  // malformed row costs only itself.
  if (!rows.is_array()) return k_dash;
  return first_metric_value_text(
      rows, wanted, [](const Json& row) { return text_at(row, "name"); },
      [](const Json& row) { return number_at(row, "value"); });
}

std::vector<Row> pair_metric_rows(const std::vector<results::PairPerformance>& pairs) {
  std::vector<Row> rows;
  for (const auto& pair : pairs)
    rows.push_back({pair.subbasin_id, pair.observed_label, metric_value_text(pair.metrics, "NSE"),
                    metric_value_text(pair.metrics, "KGE"), metric_value_text(pair.metrics, "PBIAS"),
                    metric_value_text(pair.metrics, "R2"), std::to_string(pair.aligned_count)});
  return rows;
}

std::optional<Row> period_score_row(const ReportContext& context, const results::EvaluationPeriod& period) {
  results::PerformanceReport report;
  try {
    // A failure kept from reading the hydrographs is thrown again here so that it takes the same
    // way out as a missing model or failed scoring: this period gives no row, and the exception
    // goes no further.
    if (context.hydrographs_error) std::rethrow_exception(context.hydrographs_error);
    const ModelLocation& model = context.require_model();
    report = results::performance_report(context.hydrographs, model, context.overrides, period.name);
  } catch (...) {
    return std::nullopt;
  }
  // The scores of the default pair, else those of Raven's Diagnostics.csv.
  const results::PairPerformance* pair = report.default_pair();
  // When Raven's diagnostics are present they alone are asked: a metric they lack shows a dash and
  // is not looked up in the pair.
  auto score = [&](std::string_view wanted) -> std::string {
    if (report.raven_diagnostics) return metric_value_text(report.raven_diagnostics->metrics, wanted);
    return pair ? metric_value_text(pair->metrics, wanted) : std::string(k_dash);
  };
  return Row{period.name, tabular::format_date(period.start) + " to " + tabular::format_date(period.end), score("NSE"),
             score("KGE"), score("PBIAS")};
}

Row observation_pair_row(const calibration::ObservationPair& pair) {
  return {pair.observed_label, pair.subbasin_id, std::to_string(pair.observed_count),
          pair.simulated_label.value_or("not matched")};
}

namespace {

// Works on ASCII letters alone, so a text starting with a multi-byte character is left intact.
std::string capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// Raven's "WARNING : text" lines lose their level word; "Raven: text" keeps it.
std::string issue_message(std::string message) {
  const auto colon = message.find(':');
  if (colon != std::string::npos) {
    std::string_view head = qm::text::trim_white_space(std::string_view(message).substr(0, colon));
    // Any head made up only of capitals is dropped, and so is an empty one, since all_of is true
    // for no characters. "WARNING : low flow" becomes "low flow", while "HRU 12: dry" stays
    // because of its space and digits. `head` views `message`, so it must not be used after the
    // erase.
    if (std::all_of(head.begin(), head.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) message.erase(0, colon + 1);
  }
  return std::string(qm::text::trim_white_space(message));
}

// Advisories and unknown severities share the last rank, so they stay mixed in their incoming
// order.
int severity_rank(const results::RavenMessage& entry) {
  if (entry.severity == "error") return 0;
  if (entry.severity == "warning") return 1;
  return 2;
}

}  // namespace

std::vector<Row> issue_rows(const std::vector<const results::RavenMessage*>& entries) {
  std::vector<Row> rows;
  rows.reserve(entries.size());
  for (const results::RavenMessage* entry : entries) {
    // Only the first character is raised, whatever it is followed by.
    rows.push_back({capitalised(entry->severity), issue_message(entry->message)});
  }
  return rows;
}

// Only the pointers move. The stable sort keeps messages of equal severity in the order they came.
void order_issues_by_severity(std::vector<const results::RavenMessage*>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const results::RavenMessage* a, const results::RavenMessage* b) {
    return severity_rank(*a) < severity_rank(*b);
  });
}

// Anything that is not an integer fitting long long, including 2.0 or "2", gets the largest value,
// which puts it last in order_by_rank.
long long ranking_rank(const Json& value) {
  // The unsigned test comes first because is_number_integer is true for unsigned values too.
  // Without it, a value above the signed maximum could turn negative and sort to the front.
  if (value.is_number_unsigned()) {
    if (value.get<unsigned long long>() <= static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
      return static_cast<long long>(value.get<unsigned long long>());
  } else if (value.is_number_integer()) {
    return value.get<long long>();
  }
  return std::numeric_limits<long long>::max();
}

// Entries of equal rank, including those without a usable rank, keep their incoming order.
void order_by_rank(std::vector<RankedEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const RankedEntry& a, const RankedEntry& b) { return a.rank < b.rank; });
}

// `names` gives the position of each parameter in the index list: with names K, X the entry X
// reads element 1. The rows follow the order of `ranked`, not that of `names`.
std::vector<Row> sensitivity_rows(const std::vector<RankedEntry>& ranked, const std::vector<std::string>& names,
                                  const Json& results, std::string_view index_key) {
  std::vector<Row> rows;
  const Json* indices = member(results, "indices");
  const Json* list = indices ? member(*indices, index_key) : nullptr;
  for (const auto& entry : ranked) {
    std::string cell = k_dash;
    auto at = std::find(names.begin(), names.end(), entry.name);
    if (at != names.end() && list && list->is_array()) {
      const auto i = static_cast<std::size_t>(at - names.begin());
      // A list shorter than `names`, or an element that is not a number, leaves the dash in place.
      if (i < list->size() && (*list)[i].is_number()) cell = format_number((*list)[i].get<double>());
    }
    rows.push_back({std::to_string(entry.rank), entry.name, std::move(cell)});
  }
  return rows;
}

std::vector<Row> scenario_rows(const std::vector<scenarios::ScenarioView>& views) {
  std::vector<Row> rows;
  for (const auto& view : views) {
    const scenarios::Scenario& s = view.scenario;
    std::string type = s.scenario_type;
    std::replace(type.begin(), type.end(), '_', ' ');
    // The status of the last run, when there is one, takes precedence over the scenario's own
    // status.
    rows.push_back({s.name, std::move(type), s.last_run_status.value_or(s.status)});
  }
  return rows;
}

// Any status that is not active will do, not just a successful one, provided a finite best
// objective was recorded.
bool is_finished_calibration(const calibration::CalibrationSession& session) {
  if (!session.best_objective || !std::isfinite(*session.best_objective)) return false;
  return !calibration::is_active_calibration_status(session.status);
}

namespace {

// format_number's form of a finite value with `extra` more decimals.
std::string number_text_with(double value, int extra) {
  // With at most 17 extra decimals the longest text stays under 30 characters, so the conversions
  // cannot run out of room and `ec` is not checked.
  char buffer[64];
  const double magnitude = std::fabs(value);
  // Very large and very small values go to scientific form: 123456.7 with one extra decimal is
  // written as "1.2346e+05" and then shortened to "1.2346e5".
  if (value != 0.0 && (magnitude >= 100000.0 || magnitude < 0.001)) {
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 3 + extra);
    std::string text(buffer, end);
    const auto e = text.find('e');
    std::string exponent = text.substr(e + 1);
    if (exponent.front() == '+') exponent.erase(0, 1);
    const bool negative = exponent.front() == '-';
    if (negative) exponent.erase(0, 1);
    // Drops the padding zeros, "05" to "5". The min keeps one digit should the exponent be all
    // zeros, where find_first_not_of gives npos.
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return text.substr(0, e) + "e" + (negative ? "-" : "") + exponent;
  }
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                 (magnitude >= 100.0 ? 1 : 3) + extra);
  return std::string(buffer, end);
}

}  // namespace

// The texts line up with `values` by index. 0.12341 and 0.12342 both read 0.123 at three decimals
// and still 0.1234 at four; at five they differ, and the next round finds no clash and stops.
std::vector<std::string> distinct_number_texts(const std::vector<std::optional<double>>& values) {
  std::vector<std::string> texts;
  for (const auto& v : values) texts.push_back(v ? format_number(*v) : k_dash);
  // Only the values that read like a different one get more decimals, one
  // at a time; 17 more tell any two doubles apart.
  for (int extra = 1; extra <= 17; ++extra) {
    // Clashes are worked out afresh each round, so a value that has become distinct keeps its
    // shorter text while others go on growing. Equal values may share a text, and absent or
    // non-finite ones are left out, so a marked value can be dereferenced below.
    std::vector<bool> clash(values.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < values.size(); ++i)
      for (std::size_t j = i + 1; j < values.size(); ++j)
        if (values[i] && values[j] && std::isfinite(*values[i]) && std::isfinite(*values[j]) &&
            *values[i] != *values[j] && texts[i] == texts[j])
          clash[i] = clash[j] = any = true;
    if (!any) break;
    for (std::size_t i = 0; i < values.size(); ++i)
      if (clash[i]) texts[i] = number_text_with(*values[i], extra);
  }
  return texts;
}

std::vector<Row> calibration_parameter_rows(const std::vector<calibration::CalibParam>& parameters,
                                            const Json& best_parameters, const Json& start_values) {
  std::vector<Row> rows;
  for (const auto& p : parameters) {
    auto best = number_at(best_parameters, p.name);
    // The parameter's own initial value wins; the start values are consulted only when it has
    // none.
    const std::optional<double> initial = p.initial ? p.initial : number_at(start_values, p.name);
    // The four are compared together so that a best value near a bound does not read as the bound:
    // 0.99996 against an upper limit of 1 would be 1.000 twice, and becomes 0.99996 and 1.00000.
    // The order here fixes the order of the cells below.
    auto texts = distinct_number_texts({p.lower, p.upper, initial, best});
    rows.push_back({p.name, std::move(texts[0]), std::move(texts[1]), std::move(texts[2]), std::move(texts[3])});
  }
  return rows;
}

// Gives one label per timestamp, repeats included, so labels and series values keep the same index
// even with several steps in a day.
std::vector<std::string> date_labels(const results::Timestamps& timestamps) {
  std::vector<std::string> labels;
  labels.reserve(timestamps.size());
  for (const auto& t : timestamps) labels.push_back(date_part(t));
  return labels;
}

}  // namespace qm::reporting
