// The output's integrity (did Raven finish, is every file whole) and the
// health check of a project's last run.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>

#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/results/answer_buffers.hpp"
#include "services/results/diagnostics_csv.hpp"
#include "services/results/encoding.hpp"
#include "services/results/internal.hpp"
#include "services/results/parallel.hpp"
#include "services/results/water_balance.hpp"
#include "services/statistics.hpp"
#include "services/tabular.hpp"
#include "util/downsample.hpp"
#include "util/files.hpp"
#include "util/stamped_cache.hpp"
#include "util/time.hpp"

namespace qm::results {

using namespace detail;

namespace {

constexpr const char* k_stopped_warning = "Raven stopped before the end of the simulation.";
// health_check recognises this state by finding this very text among the report's warnings, so
// both places have to use the constant.
constexpr const char* k_unconfirmed_warning =
    "The output has no Raven_errors.txt, so nothing shows that Raven finished the simulation.";

}  // namespace

OutputIntegrity output_integrity(const ModelLocation& model) {
  const auto series = project_series(model);
  return output_integrity(model, *series);
}

// Judges the output folder in two stages: first the file names are gathered and the hydrographs
// and error files picked from them, then the error file's text decides completeness and messages.
// The series list adds to the verdict only by its size, as a sign that there is output.
OutputIntegrity output_integrity(const ModelLocation& model, const SeriesList& list) {
  fs::path dir = served_output_dir(model);
  std::error_code ec;
  bool exists = fs::is_directory(dir, ec);
  std::vector<std::string> names;
  if (exists) {
    fs::directory_iterator it(dir, ec);
    if (ec) throw ApiError::io(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // Unlike list_output_files, a listing that fails part-way is not an error here; the names
      // read so far are used.
      if (ec) break;
      if (is_served_output_entry(dir, *it)) names.push_back(name_text(it->path()));
    }
    // Sorting comes before the picks below, which take the first match, so the choice doesn't
    // depend on directory order.
    std::sort(names.begin(), names.end());
  }
  OutputIntegrity out;
  for (const auto& n : names) {
    std::string l = lower_ascii(n);
    // Matching ignores case and allows prefixes, as in "run1_Hydrographs.csv". The diagnostics
    // file is excluded because its name can contain "hydrograph" too.
    if (!out.hydrographs_file && l.find("hydrograph") != std::string::npos && l.ends_with(".csv") &&
        !l.ends_with("diagnostics.csv"))
      out.hydrographs_file = n;
    if (!out.raven_errors_file && l.find("error") != std::string::npos && l.ends_with(".txt"))
      out.raven_errors_file = n;
  }
  if (out.raven_errors_file) {
    // An error file that can't be read is judged like an empty one.
    std::string text = try_read_utf8_file(dir / *out.raven_errors_file).value_or("");
    out.simulation_complete = raven_errors_complete(text);
    if ((out.raven_errors = parse_raven_errors(text, *out.raven_errors_file)))
      out.warnings.push_back(out.raven_errors->message);
    if (out.simulation_complete == false) out.warnings.push_back(k_stopped_warning);
  }
  auto diag = find_diagnostics_file(dir);
  const bool has_output = !list.empty() || diag.has_value();
  // Raven writes its error file at the start and ends it with
  // "SIMULATION COMPLETE :)": output without that line is not a finished run.
  if (!out.raven_errors_file && has_output) out.warnings.push_back(k_unconfirmed_warning);
  // Warnings and advisories don't stand in the way of ready; a summary of severity "error" does.
  bool no_error = !(out.raven_errors && out.raven_errors->severity == "error");
  out.project_id = model.project_id;
  out.output_dir_exists = exists;
  out.output_dir = text::to_valid_utf8(dir.string());
  out.hydrograph_series_count = list.size();
  if (diag) out.diagnostics_file = name_text(*diag);
  out.output_files = std::move(names);
  out.ready = exists && no_error && out.simulation_complete == true && has_output;
  // After a run that did not succeed, Raven's messages are that run's: the
  // output folder holds the run before it again and output/.previous its own.
  const fs::path unsuccessful = dir / ".previous";
  // This replacement comes last on purpose: ready, warnings and simulation_complete are settled by
  // now and go on describing the files in the output folder, while raven_errors alone switches to
  // the unsuccessful run.
  if (fs::exists(unsuccessful / k_unsuccessful_run_marker, ec))
    if (auto text = try_read_utf8_file(unsuccessful / "Raven_errors.txt"))
      out.raven_errors = parse_raven_errors(*text, "Raven_errors.txt");
  return out;
}

// Condenses the integrity report into a status, counts and a short list of issues. The counts come
// from raven_errors and so can belong to an unsuccessful run whose output was not kept in the
// folder.
HealthCheck health_check(const ModelLocation& model) {
  OutputIntegrity report = output_integrity(model);
  std::uint64_t errors = 0, warns = 0, advisories = 0;
  std::vector<std::string> main;
  // Adds a message once. The order of the calls is the order of importance, since the list is cut
  // at its end.
  auto offer = [&](const std::string& s) {
    if (std::find(main.begin(), main.end(), s) == main.end()) main.push_back(s);
  };
  const auto& summary = report.raven_errors;
  if (summary) {
    errors = summary->errors;
    warns = summary->warnings;
    advisories = summary->advisories;
  }
  const bool stopped = report.simulation_complete == false;
  const bool unconfirmed =
      std::find(report.warnings.begin(), report.warnings.end(), k_unconfirmed_warning) != report.warnings.end();
  if (stopped) offer(k_stopped_warning);
  if (unconfirmed) offer(k_unconfirmed_warning);
  // Advisories alone are not a main issue.
  if (summary && summary->errors + summary->warnings != 0) {
    offer(summary->message);
    // Two passes put the error entries ahead of the warnings, whatever their order in the file, so
    // the cut to eight drops warnings first.
    for (const char* sev : {"error", "warning"})
      for (const auto& entry : summary->entries)
        if (entry.severity == sev) offer(entry.message);
  }
  if (main.size() > 8) main.resize(8);
  HealthCheck out;
  // Warnings alone don't lower the status: a finished run with 0 errors and 3 warnings is "ok". A
  // project with no output and no messages is neither stopped nor unconfirmed nor ready, which
  // gives "unknown".
  out.status = (errors != 0 || stopped || unconfirmed) ? "warning" : report.ready ? "ok" : "unknown";
  out.errors = errors;
  out.warnings = warns;
  out.advisories = advisories;
  out.main_issues = std::move(main);
  out.raven_errors_file = report.raven_errors_file;
  return out;
}

}  // namespace qm::results
