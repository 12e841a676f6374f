// Output files, integrity, health check, post-run diagnosis, water balance
// and the scans of Raven's CSV output.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>

#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/results/diagnostics_csv.hpp"
#include "services/results/encoding.hpp"
#include "services/results/internal.hpp"
#include "services/results/water_balance.hpp"
#include "services/results_folder.hpp"
#include "services/statistics.hpp"
#include "services/tabular.hpp"
#include "util/downsample.hpp"
#include "util/files.hpp"
#include "util/stamped_cache.hpp"
#include "util/time.hpp"

namespace qm::results {

using namespace detail;

// Rounds to the given number of decimals, so fixed(2.34567, 3) gives "2.346"; the warnings below
// build their figures with it.
std::string fixed(double value, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, value);
  return buf;
}

namespace {

std::optional<std::string> modified_of(const fs::path& p) {
  std::error_code ec;
  auto ft = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  // The file clock may count from another epoch than the system clock, so the time is converted
  // before it is formatted as a date.
  auto sys = std::chrono::file_clock::to_sys(ft);
  return format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(sys), ZoneStyle::Offset);
}

// Reduces a requested name to its last part, with both kinds of slash as separators on every
// platform: "a/b.csv" gives "b.csv". A trailing slash, "." and ".." give an empty text, which
// output_file_path refuses.
std::string final_component(std::string_view requested) {
  std::string_view name = requested;
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
    // "a/" has no final component
    return {};
  }
  auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  return std::string(name);
}

// One CSV record split at commas, with double quotes.
std::vector<std::string> split_record(std::string_view line) {
  // A small state machine: the record a,"b,""c""",d yields the three fields a, then b,"c" and then
  // d, because commas inside quotes are text.
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"') {
        // Two quotes in a row inside a quoted field stand for one; the extra increment steps over
        // the second, which would otherwise end the field.
        if (i + 1 < line.size() && line[i + 1] == '"') {
          cur.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cur.push_back(c);
      }
    } else if (c == '"' && cur.empty()) {
      // A quote opens a quoted field only at the field's start; in the middle of an unquoted field
      // it is kept as an ordinary character.
      quoted = true;
    } else if (c == ',') {
      out.push_back(std::move(cur));
      // A moved-from string has an unspecified content, so it is cleared before the next field is
      // gathered.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // The last field has no comma after it and is added here; a line ending in a comma therefore
  // gives a final empty field, and later columns keep their positions.
  out.push_back(std::move(cur));
  return out;
}

// Calls f(fields) for the header and each data record (comments and blank lines skipped).
template <class F>
bool for_each_record(const fs::path& file, F&& f) {
  // Returns false both for a file that cannot be read and for one with only comments and blank
  // lines, so callers treat the two alike. The first call of f receives the header.
  auto text = files::try_read_file(file);
  if (!text) return false;
  bool any = false;
  for_each_line(*text, [&](std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    any = true;
    f(split_record(line));
  });
  return any;
}

std::optional<double> std_number(std::string_view t) {
  std::string s(t);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The whole text must be a number: "12abc" is refused. strtod also reads "inf" and "nan", so
  // callers that need an ordinary number check std::isfinite themselves.
  if (end != s.c_str() + s.size()) return std::nullopt;
  // strtod reads hex; the standard decimal syntax does not.
  if (s.find_first_of("xX") != std::string::npos) return std::nullopt;
  return v;
}

// Recognises the ways C libraries print values that are no ordinary number. Text that reads as a
// number is decided by its value, the rest by its spelling.
bool is_non_finite_cell(std::string cell) {
  cell = lower_ascii(text::trim_white_space(cell));
  // Covers overflow too: "1e999" reads as infinity and counts as non-finite.
  if (auto v = std_number(cell)) return !std::isfinite(*v);
  std::string s = cell;
  std::size_t i = 0;
  while (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  s = s.substr(i);
  // Cuts a bracketed suffix such as in "nan(ind)", leaving "nan"; without a bracket, find returns
  // npos and the whole text stays.
  s = s.substr(0, s.find('('));
  if (s == "infinity" || s == "nan" || s == "inf" || s == "ind") return true;
  // Older Windows spellings such as "1.#QNAN" do not read as a number in full, so the marker is
  // looked for anywhere in the lower-cased cell.
  for (const char* m : {"#inf", "#ind", "#qnan", "#snan"})
    if (cell.find(m) != std::string::npos) return true;
  return false;
}

// An entry of the output folder that the output routes show: a regular file
// (links followed) that lies inside the folder, so a link to a file elsewhere
// is never listed, previewed or downloaded.
bool is_served_output_entry(const fs::path& dir, const fs::directory_entry& entry) {
  std::error_code ec;
  if (!fs::is_regular_file(entry.path(), ec)) return false;
  // Our own markers of a run's state are no output.
  const auto name = entry.path().filename();
  if (name == k_run_in_progress_marker || name == k_unsuccessful_run_marker) return false;
  // An ordinary entry lies in the folder by construction. Only a link, or an entry whose kind
  // cannot be told, needs its resolved place compared with the folder.
  if (!entry.is_symlink(ec) && !ec) return true;
  return files::is_inside(dir, entry.path());
}

}  // namespace

// --- output files -----------------------------------------------------------------------

std::vector<OutputFile> list_output_files(const fs::path& dir) {
  std::vector<OutputFile> items;
  std::error_code ec;
  // A folder that does not exist yet gives an empty list, while a failure to read an existing one
  // is thrown as an error.
  if (!fs::is_directory(dir, ec)) return items;
  fs::directory_iterator it(dir, ec);
  if (ec) throw ApiError::io(ec);
  // After a failed increment the iterator equals the end, so the loop stops there; the check of ec
  // after the loop is what reports the failure.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw ApiError::io(ec);
    std::error_code e2;
    if (!is_served_output_entry(dir, *it)) continue;
    OutputFile item;
    item.filename = name_text(it->path());
    item.size = static_cast<std::uint64_t>(it->file_size(e2));
    item.modified = modified_of(it->path());
    item.path = text::to_valid_utf8(it->path().string());
    items.push_back(std::move(item));
  }
  if (ec) throw ApiError::io(ec);
  // A stable order: by name.
  std::sort(items.begin(), items.end(),
            [](const OutputFile& a, const OutputFile& b) { return a.filename < b.filename; });
  return items;
}

namespace {
// The output folder a client lists or reads from: links followed, it lies
// inside the workspace.
fs::path served_output_dir(const ModelLocation& model) {
  fs::path dir = run_output_dir(model);
  // Every route that goes through this function gets the same refusal, so listing for the
  // integrity report and opening a file agree on which folder may be read.
  if (!files::is_inside(model.workspace, dir))
    throw ApiError::bad_request("The project's output folder leads outside the project.");
  return dir;
}
}  // namespace

// Turns a client's file name into a path inside the output folder, or throws. The place is checked
// before existence, so a name that leads elsewhere gets the same answer whether or not its target
// exists.
fs::path output_file_path(const ModelLocation& model, const std::string& filename) {
  fs::path dir = served_output_dir(model);
  std::string name = final_component(filename);
  if (name.empty()) throw ApiError::bad_request("Invalid filename");
  fs::path p = dir / name;
  // The model files' rule: a name that resolves (through a link) outside the folder is refused.
  if (!files::is_inside(dir, p)) throw ApiError::bad_request("Invalid filename");
  std::error_code ec;
  // An error while looking is reported as not found as well.
  if (!fs::exists(p, ec) || ec) throw ApiError::not_found("File not found: " + text::to_valid_utf8(name));
  return p;
}

OutputFileContent read_output_file(const ModelLocation& model, const std::string& filename) {
  fs::path p = output_file_path(model, filename);
  std::error_code ec;
  bool regular = fs::is_regular_file(p, ec);
  // A folder's name can get this far; it is then given size 0 and empty content instead of being
  // read.
  std::uintmax_t size = regular ? fs::file_size(p, ec) : 0;
  if (ec) throw ApiError::io(ec);
  // The size is checked before reading, so an oversized file is never loaded. The message divides
  // whole numbers, so the size in MB is rounded down.
  if (regular && size > k_preview_limit)
    throw ApiError::bad_request("File is too large to preview (" + std::to_string(size / (1024 * 1024)) +
                                " MB; the limit is " + std::to_string(k_preview_limit / (1024 * 1024)) +
                                " MB). Download it instead.");
  std::string content;
  if (regular) {
    // When the text cannot be had, the content stays empty and the answer still carries the name,
    // size and time.
    if (auto t = try_read_utf8_file(p)) content = std::move(*t);
  }
  auto status = fs::status(p, ec);
  if (ec) throw ApiError::io(ec);
  (void)status;
  OutputFileContent out;
  out.filename = text::to_valid_utf8(p.filename().string());
  out.content = std::move(content);
  out.size = static_cast<std::uint64_t>(regular ? fs::file_size(p, ec) : 0);
  out.modified = modified_of(p);
  return out;
}

// Builds the header value with two names: a plain ASCII one and an encoded UTF-8 one. For é
// "a".csv the plain name is "__ a.csv" and the encoded one "%C3%A9%20%22a%22.csv".
std::string content_disposition(std::string_view filename) {
  std::string plain;
  for (unsigned char c : filename) {
    // Quotes and backslashes would need escaping inside the quoted name, and control characters
    // such as a line break would split the header, so they are dropped.
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') continue;
    // Works on bytes, so a two-byte character becomes two underscores.
    plain.push_back(c >= 0x80 ? '_' : static_cast<char>(c));
  }
  if (plain.empty()) plain = "download";
  std::string encoded;
  static const char* hex = "0123456789ABCDEF";
  // The encoded name declares itself as UTF-8, so invalid bytes have to be replaced before
  // encoding.
  std::string safe = text::to_valid_utf8(filename);
  for (unsigned char c : safe) {
    // Letters, digits and these four marks may stand unescaped in a percent-encoded text; other
    // bytes are written as a percent sign and two hex digits, so a space (0x20) becomes %20.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
        c == '_' || c == '~') {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(hex[c >> 4]);
      encoded.push_back(hex[c & 15]);
    }
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

// --- integrity and health -------------------------------------------------------------------

namespace {

// health_check looks for the unconfirmed warning by its text, so both functions must use these
// constants and not their own wording.
constexpr const char* k_stopped_warning = "Raven stopped before the end of the simulation.";
constexpr const char* k_unconfirmed_warning =
    "The output has no Raven_errors.txt, so nothing shows that Raven finished the simulation.";

}  // namespace

OutputIntegrity output_integrity(const ModelLocation& model) {
  // Holds the shared list in a local, which keeps it alive while the other overload reads it by
  // reference.
  const auto series = project_series(model);
  return output_integrity(model, *series);
}

OutputIntegrity output_integrity(const ModelLocation& model, const SeriesList& list) {
  fs::path dir = served_output_dir(model);
  std::error_code ec;
  bool exists = fs::is_directory(dir, ec);
  std::vector<std::string> names;
  if (exists) {
    fs::directory_iterator it(dir, ec);
    if (ec) throw ApiError::io(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (is_served_output_entry(dir, *it)) names.push_back(name_text(it->path()));
    }
    // The picks below take the first match, so sorting makes the chosen files independent of
    // directory order.
    std::sort(names.begin(), names.end());
  }
  OutputIntegrity out;
  for (const auto& n : names) {
    std::string l = lower_ascii(n);
    // Raven's diagnostics file may carry "hydrograph" in its name too; it holds scores and not
    // flows, so it is ruled out.
    if (!out.hydrographs_file && l.find("hydrograph") != std::string::npos && l.ends_with(".csv") &&
        !l.ends_with("diagnostics.csv"))
      out.hydrographs_file = n;
    if (!out.raven_errors_file && l.find("error") != std::string::npos && l.ends_with(".txt"))
      out.raven_errors_file = n;
  }
  if (out.raven_errors_file) {
    std::string text = try_read_utf8_file(dir / *out.raven_errors_file).value_or("");
    // Set only when there is an error file. The comparisons with true and false therefore tell
    // three cases apart: finished, stopped and not known.
    out.simulation_complete = raven_errors_complete(text);
    if ((out.raven_errors = parse_raven_errors(text, *out.raven_errors_file)))
      out.warnings.push_back(out.raven_errors->message);
    if (out.simulation_complete == false) out.warnings.push_back(k_stopped_warning);
  }
  auto diag = find_diagnostics_file(dir);
  // Either flow series or a diagnostics file counts as output, since a run may have its
  // hydrographs turned off.
  const bool has_output = !list.empty() || diag.has_value();
  // Raven writes its error file at the start and ends it with
  // "SIMULATION COMPLETE :)": output without that line is not a finished run.
  if (!out.raven_errors_file && has_output) out.warnings.push_back(k_unconfirmed_warning);
  bool no_error = !(out.raven_errors && out.raven_errors->severity == "error");
  out.project_id = model.project_id;
  out.output_dir_exists = exists;
  out.output_dir = text::to_valid_utf8(dir.string());
  out.hydrograph_series_count = list.size();
  if (diag) out.diagnostics_file = name_text(*diag);
  out.output_files = std::move(names);
  // All four conditions must hold: a folder, no error severity, a confirmed end and some output.
  // An unknown end is not enough.
  out.ready = exists && no_error && out.simulation_complete == true && has_output;
  // After a run that did not succeed, Raven's messages are that run's: the
  // output folder holds the run before it again and output/.previous its own.
  const fs::path unsuccessful = dir / ".previous";
  // This comes after the warnings and ready have been worked out, so those still describe the
  // files in the folder, while the counts health_check takes from raven_errors belong to the
  // unsuccessful run.
  if (fs::exists(unsuccessful / k_unsuccessful_run_marker, ec))
    if (auto text = try_read_utf8_file(unsuccessful / "Raven_errors.txt"))
      out.raven_errors = parse_raven_errors(*text, "Raven_errors.txt");
  return out;
}

HealthCheck health_check(const ModelLocation& model) {
  OutputIntegrity report = output_integrity(model);
  std::uint64_t errors = 0, warns = 0, advisories = 0;
  std::vector<std::string> main;
  // Keeps the first occurrence of each text, so a summary message that repeats an entry is listed
  // once and the order of offering is the order shown.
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
    // Errors are offered before warnings, so the cut to eight issues below drops warnings first.
    for (const char* sev : {"error", "warning"})
      for (const auto& entry : summary->entries)
        if (entry.severity == sev) offer(entry.message);
  }
  if (main.size() > 8) main.resize(8);
  HealthCheck out;
  // Checked in order: errors, an early stop or a missing error file give "warning"; otherwise a
  // ready report gives "ok", and the rest, such as a folder without output, "unknown". Raven
  // warnings alone leave the status unchanged.
  out.status = (errors != 0 || stopped || unconfirmed) ? "warning" : report.ready ? "ok" : "unknown";
  out.errors = errors;
  out.warnings = warns;
  out.advisories = advisories;
  out.main_issues = std::move(main);
  out.raven_errors_file = report.raven_errors_file;
  return out;
}

// --- scans -------------------------------------------------------------------------------------

std::optional<fs::path> find_watershed_storage_file(const fs::path& output_dir) {
  std::vector<fs::path> kept;
  std::error_code ec;
  fs::directory_iterator it(output_dir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // Matching the end of the name accepts a run-name prefix, as in "run1_WatershedStorage.csv".
    if (is_valid_utf8(name) && lower_ascii(name).ends_with("watershedstorage.csv")) kept.push_back(it->path());
  }
  if (kept.empty()) return std::nullopt;
  std::sort(kept.begin(), kept.end());
  return kept.front();
}

// Counts the non-finite cells of each column and returns one sentence per affected column, such as
// "WatershedStorage.csv: 3 infinite or not-a-number values in Snow [mm]".
std::vector<std::string> scan_non_finite_cells(const fs::path& file) {
  std::string label = file.filename().string();
  if (!is_valid_utf8(label)) label = "output";
  std::vector<std::string> headers;
  std::vector<std::size_t> counts;
  bool first = true;
  bool ok = for_each_record(file, [&](const std::vector<std::string>& f) {
    if (first) {
      for (const auto& h : f) headers.emplace_back(text::trim_white_space(h));
      counts.assign(headers.size(), 0);
      first = false;
      return;
    }
    // A row may be shorter or longer than the header; only cells with a header above them are
    // counted.
    for (std::size_t i = 0; i < std::min(f.size(), headers.size()); ++i)
      if (is_non_finite_cell(f[i])) ++counts[i];
  });
  std::vector<std::string> out;
  if (!ok) return out;
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (counts[i] > 0)
      out.push_back(label + ": " + std::to_string(counts[i]) + " infinite or not-a-number " +
                    (counts[i] == 1 ? "value" : "values") + " in " + headers[i]);
  return out;
}

// True only when the header names a store that should stay at or above zero and its minimum lies
// below zero. Both conditions are in the one answer, so false does not mean that the column is no
// store.
bool is_store_column(std::string_view header, double minimum) {
  std::string l = lower_ascii(header);
  if (!l.ends_with("[mm]") || l.starts_with("cum.") || l.find("mb error") != std::string::npos || l == "total [mm]")
    return false;
  // Stores Raven lets go below zero: the atmosphere columns, the GR4J
  // exchange store and glacier ice.
  if (l.starts_with("atmosphere") || l.starts_with("atmos") || l.find("gr4j") != std::string::npos ||
      l.find("exchange") != std::string::npos || l.starts_with("glacier_ice") || l.starts_with("glacier ice"))
    return false;
  // The tolerance lets rounding residue through: -1e-7 is accepted, -0.01 is not. A column without
  // numbers arrives with a minimum of infinity and gives false.
  return minimum < -1e-6;
}

// Finds the soil layers that receive GR4J exchange and returns them spelled like lower-cased
// storage headers. ":Alias EXCH SOIL[2]" with ":Percolation PERC_GR4JEXCH SOIL[0] EXCH" gives
// "soil water[2] [mm]".
std::vector<std::string> gr4j_exchange_stores(std::string_view rvi) {
  std::map<std::string, std::string> alias;
  std::vector<std::string> targets;
  for_each_line(rvi, [&](std::string_view raw) {
    // Cuts a trailing comment; without a '#', find returns npos and the whole line stays.
    std::string_view line = raw.substr(0, raw.find('#'));
    std::vector<std::string> tok;
    for (auto word : text::split_words(line)) tok.emplace_back(word);
    if (tok.size() >= 3 && lower_ascii(tok[0]) == ":alias") alias[tok[1]] = tok[2];
    if (tok.size() >= 4 && lower_ascii(tok[0]) == ":percolation" && upper_ascii(tok[1]).starts_with("PERC_GR4JEXCH"))
      targets.push_back(tok[3]);
  });
  std::vector<std::string> out;
  for (auto t : targets) {
    // Names are resolved after the whole text is read, so an alias may be defined below its use.
    // One step is followed; an alias of an alias is not.
    if (auto a = alias.find(t); a != alias.end()) t = a->second;
    std::string u = upper_ascii(t);
    // substr(4) keeps the bracketed layer number. The result must stay lower-case because
    // scan_watershed_storage compares it with lower-cased headers.
    if (u.starts_with("SOIL[")) out.push_back("soil water" + lower_ascii(t.substr(4)) + " [mm]");
  }
  return out;
}

// Reads the storage table once and gathers each column's minimum, the values of the total column
// and the largest mass-balance error, then turns them into warnings. may_go_negative holds
// lower-cased headers that are exempt from the negative check.
std::optional<StorageScan> scan_watershed_storage(const fs::path& file,
                                                  const std::vector<std::string>& may_go_negative) {
  std::vector<std::string> headers;
  std::vector<double> minimum;
  std::optional<std::size_t> total_col, mb_col;
  std::vector<double> totals;
  std::optional<double> balance;
  bool first = true;
  bool ok = for_each_record(file, [&](const std::vector<std::string>& f) {
    if (first) {
      for (const auto& h : f) headers.emplace_back(text::trim_white_space(h));
      // Infinity is the neutral start for a minimum: the first finite value replaces it, and a
      // column without one never looks negative.
      minimum.assign(headers.size(), std::numeric_limits<double>::infinity());
      for (std::size_t i = 0; i < headers.size(); ++i) {
        std::string l = lower_ascii(headers[i]);
        if (!total_col && l == "total [mm]") total_col = i;
        if (!mb_col && l.starts_with("mb error")) mb_col = i;
      }
      first = false;
      return;
    }
    for (std::size_t p = 0; p < f.size(); ++p) {
      auto v = std_number(text::trim_white_space(f[p]));
      // Text cells such as dates, and infinite or NaN cells, are passed over; one infinite cell
      // would otherwise spoil the minimum, the mean and the balance error.
      if (!v || !std::isfinite(*v)) continue;
      if (p < headers.size()) minimum[p] = std::min(minimum[p], *v);
      if (total_col && p == *total_col) totals.push_back(*v);
      // The size counts, not the sign: errors of -0.5 and 0.2 give 0.5. The value stays unset when
      // the column holds no finite number.
      if (mb_col && p == *mb_col) balance = std::max(balance.value_or(0.0), std::fabs(*v));
    }
  });
  if (!ok) return std::nullopt;
  StorageScan out;
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (is_store_column(headers[i], minimum[i]) &&
        std::find(may_go_negative.begin(), may_go_negative.end(), lower_ascii(headers[i])) == may_go_negative.end()) {
      out.warnings.push_back("Negative storage in " + headers[i] + " (minimum " + fixed(minimum[i], 3) + " mm)");
      out.has_negative_storage = true;
    }
  if (!totals.empty()) {
    double sum = 0;
    for (double t : totals) sum += t;
    // The order is minimum, maximum, mean; readers of the array depend on it.
    out.storage_summary = std::array<double, 3>{*std::min_element(totals.begin(), totals.end()),
                                                *std::max_element(totals.begin(), totals.end()),
                                                sum / static_cast<double>(totals.size())};
  }
  if (balance) {
    out.balance_error = balance;
    if (*balance > 1.0) out.warnings.push_back("Mass-balance error reaches " + fixed(*balance, 3) + " mm");
  }
  return out;
}

// --- diagnosis ---------------------------------------------------------------------------------

RunDiagnosis run_diagnosis(const ModelLocation& model, const PairOverrides& overrides) {
  // Gathers findings in steps: Raven's error file, the hydrographs, non-finite cells, storage and
  // finally the fit. A part that is missing is passed over, so the later steps still report what
  // they can.
  fs::path out_dir = run_output_dir(model);
  const fs::path& model_dir = model.model_dir;
  RunDiagnosis out;
  auto& errors = out.errors;
  auto& warnings = out.warnings;
  auto& info = out.info;
  auto diag = find_diagnostics_file(out_dir);

  if (auto text = try_read_utf8_file(out_dir / "Raven_errors.txt")) {
    if (auto s = parse_raven_errors(*text, "Raven_errors.txt")) {
      std::optional<std::string> first_error;
      for_each_line(*text, [&](std::string_view raw) {
        // The callback cannot stop the line loop, so later lines return at once when the first
        // error has been found.
        if (first_error) return;
        std::string_view line = text::trim_white_space(raw);
        if (upper_ascii(line.substr(0, 5)) == "ERROR") first_error = std::string(line);
      });
      if (first_error) errors.push_back("Raven: " + *first_error);
      // The general message is added only when no ERROR line gives the cause, so one failed run is
      // not reported twice.
      if (!raven_errors_complete(*text) && !first_error)
        errors.push_back("Raven stopped before the end of the simulation.");
      // The move comes last because first_error is still tested above.
      out.raven_log = RavenLogSummary{s->message, s->errors, s->warnings, s->advisories, std::move(first_error)};
    }
  }

  // These are references into out, so setting them below fills the result directly, even when a
  // later step of the hydrograph part throws.
  bool& neg = out.has_negative_flows;
  bool& nan_vals = out.has_nan_values;
  std::optional<double>& extreme = out.extreme_ratio;
  std::optional<std::uint64_t>& zero_days = out.zero_flow_days;
  std::uint64_t& constant = out.constant_flow_periods;
  auto hfile = find_hydrograph_file(out_dir);
  bool read_ok = false;
  if (hfile) {
    try {
      SeriesList list = read_hydrograph_file(*hfile);
      read_ok = true;
      for (const auto& s : list) {
        if (s.role == "forcing") continue;
        const std::string& label = s.variable;
        bool simulated = s.role == "simulated";
        std::size_t missing = 0;
        // Starts at the second row, because a missing value in the first row, the state before any
        // step, is not counted as an error.
        for (std::size_t i = 1; i < s.values.size(); ++i)
          if (std::isnan(s.values[i])) ++missing;
        std::vector<double> nums = numbers_of(s);
        if (simulated && missing > 0) {
          errors.push_back(label + ": " + std::to_string(missing) + " missing/NaN values after the first step");
          nan_vals = true;
        }
        const std::size_t n = nums.size();
        if (n == 0) continue;
        double mn = *std::min_element(nums.begin(), nums.end());
        // The small tolerance keeps rounding noise just below zero from being reported as negative
        // flow.
        if (simulated && mn < -1e-9) {
          errors.push_back(label + ": negative flow (minimum " + fixed(mn, 4) + ")");
          neg = true;
        }
        // Every step the file holds counts, the first one too, so that the
        // count and the "of n steps" are of the same steps.
        std::uint64_t zeros = static_cast<std::uint64_t>(std::count(nums.begin(), nums.end(), 0.0));
        if (simulated && zeros > 0) {
          // With several simulated series the largest count is kept, not the sum, so it never
          // exceeds the steps of one series.
          zero_days = std::max(zero_days.value_or(0), zeros);
          // More than a fifth of the steps must be zero: of 100 steps, 20 give no warning and 21
          // do. The count in zero_flow_days is kept either way.
          if (static_cast<double>(zeros) > 0.2 * static_cast<double>(n))
            warnings.push_back(label + ": zero flow on " + std::to_string(zeros) + " of " + std::to_string(n) +
                               " steps");
        }
        // One or two equal values say little about a whole run, so the constant-flow check needs
        // at least three.
        if (n >= 3) {
          double sum = 0;
          for (double v : nums) sum += v;
          double mean = sum / static_cast<double>(n);
          if (std::all_of(nums.begin(), nums.end(), [&](double v) { return std::fabs(v - mean) < 1e-12; })) {
            warnings.push_back(label + ": constant flow for the whole run");
            ++constant;
          }
        }
        std::vector<double> sorted = nums;
        std::sort(sorted.begin(), sorted.end());
        // For an even count this is the upper of the two middle values: of 1, 2, 3, 4 it is 3.
        double median = sorted[n / 2], peak = sorted.back();
        // A river that is dry for more than half of the steps has a median of 0, which cannot be
        // divided by; no ratio is given then.
        if (median > 0) {
          double ratio = peak / median;
          if (simulated && ratio > 1000)
            warnings.push_back(label + ": peak is " + fixed(ratio, 0) + "\u00D7 the median flow");
          // Observed series count towards the extreme ratio as well, although only a simulated one
          // causes the warning above.
          extreme = std::max(extreme.value_or(ratio), ratio);
        }
      }
    } catch (...) {
      read_ok = false;
    }
  }
  // Covers both a missing file and one that failed to read. With a Diagnostics.csv present it is
  // only a piece of information, since the scores can still come from there.
  if (!read_ok) {
    if (!diag)
      errors.push_back("No hydrograph output was found. Run the model first.");
    else
      info.push_back("No hydrographs: hydrograph output is turned off, so scores come from Raven's Diagnostics.csv.");
  }

  bool& non_finite = out.has_non_finite_values;
  auto storage_file = find_watershed_storage_file(out_dir);
  for (const auto& f : {hfile, storage_file}) {
    // Hydrographs may be stored in another format than CSV, and the cell scan reads only text
    // tables.
    if (!f || lower_ascii(f->extension().string()) != ".csv") continue;
    for (auto& e : scan_non_finite_cells(*f)) {
      errors.push_back(std::move(e));
      non_finite = true;
    }
  }

  if (storage_file) {
    std::vector<std::string> exchange;
    try {
      if (auto rvi = try_read_utf8_file(model_dir / (model.require_stem() + ".rvi")))
        exchange = gr4j_exchange_stores(*rvi);
    } catch (...) {
      // Without the .rvi no GR4J exchange store is told apart; the rest of the storage still reads.
    }
    // When the file has no readable records the storage fields stay unset, which differs from a
    // balance error of zero.
    if (auto scan = scan_watershed_storage(*storage_file, exchange)) {
      for (auto& w : scan->warnings) warnings.push_back(std::move(w));
      out.has_negative_storage = scan->has_negative_storage;
      out.balance_error = scan->balance_error;
      out.storage = scan->storage_summary;
    }
  }

  // Fit of the default pair, as the results views score it; else Raven's own scores.
  auto& perf_metrics = out.performance_metrics;
  // Sets a metric by name: a name met again keeps its place in the list and takes the new value.
  auto set_metric = [&](const std::string& name, double value) {
    auto same = std::find_if(perf_metrics.begin(), perf_metrics.end(), [&](const auto& e) { return e.first == name; });
    if (same != perf_metrics.end())
      same->second = value;
    else
      perf_metrics.emplace_back(name, value);
  };
  try {
    PerformanceReport perf = performance_report(model, overrides, std::nullopt);
    // A report that itself rests on Raven's diagnostics is left out here, so the block below reads
    // those scores from the file.
    if (const PairPerformance* def = perf.raven_diagnostics ? nullptr : perf.default_pair())
      for (const auto& m : def->metrics) set_metric(std::string(m.name), m.value);
  } catch (...) {
    // No fit to report: Raven's own diagnostics are used below when there are any.
  }
  if (perf_metrics.empty() && diag) {
    if (auto text = try_read_utf8_file(*diag)) {
      Json rows = parse_diagnostics_csv(*text);
      // The row is chosen in three tries: the whole period of a hydrograph, then the whole period
      // of anything, then simply the first row.
      const Json* row = nullptr;
      for (const auto& r : rows)
        if (!row && r["period"] == "ALL" && r["kind"] == "HYDROGRAPH") row = &r;
      for (const auto& r : rows)
        if (!row && r["period"] == "ALL") row = &r;
      if (!row && !rows.empty()) row = &rows[0];
      if (row && (*row)["metrics"].is_array())
        for (const auto& m : (*row)["metrics"])
          if (m["name"].is_string() && m.contains("value") && m["value"].is_number())
            set_metric(m["name"].get<std::string>(), m["value"].get<double>());
    }
  }

  return out;
}

// --- water balance -------------------------------------------------------------------------------

namespace {

std::optional<fs::path> water_balance_file(const ModelLocation& model) {
  fs::path dir = run_output_dir(model);
  // The exact name wins at once; only without it are prefixed names gathered and the first by path
  // taken.
  if (is_regular(dir / "WatershedStorage.csv")) return dir / "WatershedStorage.csv";
  std::vector<fs::path> kept;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!is_regular(it->path())) continue;
    if (lower_ascii(text::to_valid_utf8(it->path().filename().string())).ends_with("watershedstorage.csv"))
      kept.push_back(it->path());
  }
  std::sort(kept.begin(), kept.end());
  if (kept.empty()) return std::nullopt;
  return kept.front();
}

// The closure terms of a WatershedStorage.csv's series (`numbers[k]`: the
// values series k holds, missing cells left out); none when there is none.
std::optional<WaterBalanceClosure> water_balance_closure(const SeriesList& list,
                                                         const std::vector<std::vector<double>>& numbers) {
  // Sorts the columns by words in their lower-cased headers. The first matching test decides, so
  // the order matters: cumulative columns must be dealt with before the rest, because whatever is
  // left at the end is summed as a store.
  WaterBalanceClosure closure;
  // The pointer leads into closure.terms and is valid only until a term is added.
  auto find = [&](std::string_view key) -> double* {
    for (auto& [k, v] : closure.terms)
      if (k == key) return &v;
    return nullptr;
  };
  // A key set again keeps its place and takes the new value.
  auto put = [&](const char* key, double value) {
    if (double* v = find(key))
      *v = value;
    else
      closure.terms.emplace_back(key, value);
  };
  std::vector<double> stored;
  std::size_t effective = 0;
  bool have_store = false;
  for (std::size_t k = 0; k < list.size(); ++k) {
    const std::vector<double>& nums = numbers[k];
    // A column without numbers has no last value, and set calls back(), so it is skipped.
    if (nums.empty()) continue;
    std::string l = lower_ascii(list[k].variable);
    auto set = [&](const char* key) { put(key, nums.back()); };
    bool cum = l.starts_with("cum");
    auto has = [&](const char* t) { return l.find(t) != std::string::npos; };
    if (has("mb error"))
      set("mb_error_final");
    else if (cum && has("input"))
      set("cum_inputs_final");
    else if (cum && has("outflow"))
      set("cum_outflow_final");
    else if (cum && (has("loss") || has("atmosphere")))
      set("cum_losses_final");
    else if (cum)
      ;
    else if (l.starts_with("total"))
      set("raven_total_final");
    else if (has("/d") || l.starts_with("rainfall") || l.starts_with("snowfall") ||
             (l.starts_with("atmos") && has("precip")))
      ;
    else if (l.starts_with("atmosphere"))
      set("cum_atmosphere_final");
    else if (!have_store) {
      // The first store column starts the running sum; the next ones are added to it step by step.
      stored = nums;
      effective = nums.size();
      have_store = true;
    } else {
      // Missing cells are already left out, so columns can differ in length and the sum holds only
      // up to the shortest. Stores {10, 12, 11} and {5, 6} give 15 and 18 over two steps, hence a
      // change of 3.
      effective = std::min(effective, nums.size());
      for (std::size_t i = 0; i < effective; ++i) stored[i] += nums[i];
    }
  }
  if (have_store && effective >= 1) {
    put("storage_initial", stored[0]);
    put("storage_final", stored[effective - 1]);
    put("storage_delta", stored[effective - 1] - stored[0]);
  }
  // Without a column of cumulative losses, the atmosphere column supplies that term. The value is
  // passed by copy, so adding the term cannot invalidate what the pointer referred to.
  if (!find("cum_losses_final"))
    if (const double* atmosphere = find("cum_atmosphere_final")) put("cum_losses_final", *atmosphere);
  if (closure.terms.empty()) return std::nullopt;
  return closure;
}

std::vector<std::vector<double>> numbers_of_each(const SeriesList& list) {
  std::vector<std::vector<double>> out;
  out.reserve(list.size());
  for (const auto& s : list) out.push_back(numbers_of(s));
  return out;
}

// The rows kept when the chart is `width` pixels wide: in every stretch of
// rows one pixel wide, its first row and the rows of the lowest and highest
// mass-balance error (the series the view draws; every series when the file
// has none).
std::vector<std::size_t> water_balance_rows(const SeriesList& list, std::size_t n, std::optional<std::size_t> width) {
  std::vector<std::size_t> rows;
  if (!width) {
    rows.resize(n);
    for (std::size_t i = 0; i < n; ++i) rows[i] = i;
    return rows;
  }
  std::vector<std::vector<std::optional<double>>> drawn;
  auto keep = [&](const HydrographSeries& s) {
    auto& v = drawn.emplace_back(s.values.size());
    for (std::size_t i = 0; i < s.values.size(); ++i)
      if (!std::isnan(s.values[i])) v[i] = s.values[i];
  };
  for (const auto& s : list)
    if (lower_ascii(s.variable).find("mb error") != std::string::npos) keep(s);
  if (drawn.empty())
    for (const auto& s : list) keep(s);
  std::vector<const std::vector<std::optional<double>>*> series;
  // The addresses are taken only when drawn is complete; adding to it later could move its
  // elements and leave these pointers dangling.
  for (const auto& v : drawn) series.push_back(&v);
  // Each pixel may keep its first row and a low and a high row for each series: one series at 800
  // pixels allows 3 * 800 = 2400 rows.
  return downsample_minmax_indices(n, series, (2 * series.size() + 1) * *width);
}

// A WatershedStorage.csv as the water balance reads it: its series, each
// series' numbers and the closure.
struct StorageRead {
  SeriesList list;
  std::vector<std::vector<double>> numbers;
  std::optional<WaterBalanceClosure> closure;
};

// Estimates the memory a kept file takes, by capacity and not by size. A timestamp text adds heap
// space only beyond 15 characters, the length assumed to fit inside the string object itself, plus
// one byte for its end mark.
std::size_t storage_read_bytes(const StorageRead& r) {
  std::size_t bytes = sizeof r;
  for (const auto& s : r.list) bytes += s.values.capacity() * sizeof(double) + s.variable.capacity();
  for (const auto& n : r.numbers) bytes += n.capacity() * sizeof(double);
  if (!r.list.empty() && r.list[0].timestamps)
    for (const auto& t : *r.list[0].timestamps) bytes += sizeof t + (t.capacity() > 15 ? t.capacity() + 1 : 0);
  return bytes;
}

// Every view of the water balance (the whole series, the chart's thinning,
// the report's closure) reads the same file: what it reads is kept while the
// file is unchanged, and so are the answers' texts.
files::StampedCache<StorageRead>& storage_reads() {
  // A function-local static is built on first use and shared by all callers afterwards. 256 << 20
  // is 256 MiB, the same unit in which storage_read_bytes counts.
  static files::StampedCache<StorageRead> cache(4, std::size_t{256} << 20, &storage_read_bytes);
  return cache;
}

files::StampedCache<std::string>& storage_answers() {
  static files::StampedCache<std::string> cache(8, std::size_t{128} << 20,
                                                [](const std::string& text) { return text.capacity(); });
  return cache;
}

std::shared_ptr<const StorageRead> read_storage(const fs::path& file) {
  return storage_reads().get(file, "water-balance", [](const fs::path& path) {
    auto r = std::make_shared<StorageRead>();
    r->list = read_hydrograph_csv(path);
    // The order matters: the numbers come from the list, and the closure needs both, matched by
    // index.
    r->numbers = numbers_of_each(r->list);
    r->closure = water_balance_closure(r->list, r->numbers);
    return std::shared_ptr<const StorageRead>(std::move(r));
  });
}

// Declared ahead because water_balance_answer calls it before its definition further down.
std::string water_balance_text(const StorageRead& read, std::optional<std::size_t> width);

}  // namespace

std::shared_ptr<const std::string> water_balance_answer(const ModelLocation& model, std::optional<std::size_t> width) {
  std::optional<fs::path> file = water_balance_file(model);
  if (!file) return std::make_shared<const std::string>(json::dump(to_json(WaterBalanceSummary{})));
  // The label tells the answers for one file apart: a width of 800 gives "chart:800", no width
  // gives "whole". Without the width in it, a chart could receive rows thinned for another size.
  const std::string label = width ? "chart:" + std::to_string(*width) : std::string("whole");
  return storage_answers().get(*file, label, [&](const fs::path& path) {
    // Two layers work together: when the text is not kept, read_storage may still have the parsed
    // file, so another width need not parse it again.
    return std::make_shared<const std::string>(water_balance_text(*read_storage(path), width));
  });
}

std::string water_balance_json_text(const ModelLocation& model, std::optional<std::size_t> width) {
  return *water_balance_answer(model, width);
}

namespace {

// Writes the JSON text directly, with commas and braces placed by hand, so a new part must bring
// its own separator. The timestamps and each component's values use the same list of rows.
std::string water_balance_text(const StorageRead& read, std::optional<std::size_t> width) {
  const SeriesList& list = read.list;
  const std::vector<std::vector<double>>& numbers = read.numbers;
  const Json closure = to_json(read.closure);
  // An empty list that outlives the call, so the reference below has something to refer to when
  // the file holds no series.
  static const Timestamps k_none;
  const Timestamps& times = list.empty() ? k_none : list[0].times();
  const std::vector<std::size_t> rows = water_balance_rows(list, times.size(), width);
  // A component per column name, where the name first comes, with the
  // values of its last column.
  std::vector<std::pair<std::string_view, std::size_t>> named;
  // JSON keys should not repeat: for columns A, B, A the result lists A and then B, with A's
  // values taken from the third column.
  for (std::size_t k = 0; k < list.size(); ++k) {
    auto same = std::find_if(named.begin(), named.end(), [&](const auto& e) { return e.first == list[k].variable; });
    if (same == named.end())
      named.emplace_back(list[k].variable, k);
    else
      same->second = k;
  }

  std::string out;
  // Only an estimate of the final length that saves repeated growth; a wrong guess costs memory or
  // time but not correctness.
  out.reserve(256 + named.size() * (160 + rows.size() * 13) + rows.size() * 24);
  json::TextWriter w(out);
  w.raw("{").key("timestamps").raw("[");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) w.raw(",");
    w.string(times[rows[i]]);
  }
  w.raw("],").key("components").raw("{");
  std::vector<double> picked(rows.size());
  bool first = true;
  for (const auto& [name, k] : named) {
    const HydrographSeries& s = list[k];
    const std::vector<double>& nums = numbers[k];
    // Taken from all numbers of the column and not from the picked rows, so mean, min and max do
    // not change with the chart's width.
    const statistics::SummaryStats stats = statistics::summary_stats(nums);
    auto stat = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
    if (!first) w.raw(",");
    first = false;
    for (std::size_t i = 0; i < rows.size(); ++i)
      picked[i] = rows[i] < s.values.size() ? s.values[rows[i]] : std::numeric_limits<double>::quiet_NaN();
    // Without thinning a series ends where its column ends.
    const std::size_t count = width ? rows.size() : std::min(rows.size(), s.values.size());
    w.key(name).raw("{").key("values").numbers(std::span<const double>(picked.data(), count));
    w.raw(",").key("mean").value(stat(stats.mean));
    w.raw(",").key("min").value(stat(stats.min));
    w.raw(",").key("max").value(stat(stats.max));
    w.raw(",").key("final");
    if (nums.empty())
      w.raw("null");
    else
      w.number(nums.back());
    w.raw("}");
  }
  w.raw("},").key("closure").value(closure);
  w.raw("}");
  return out;
}

}  // namespace

std::optional<double> WaterBalanceClosure::term(std::string_view key) const {
  for (const auto& [k, v] : terms)
    if (k == key) return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  return std::nullopt;
}

WaterBalanceSummary water_balance_summary(const ModelLocation& model) {
  std::optional<fs::path> file = water_balance_file(model);
  if (!file) return {};
  // The flag says that a storage file exists; the closure can still be empty when no column
  // supplied a term. The read goes through the same cache as the chart's answers.
  return {true, read_storage(*file)->closure};
}

}  // namespace qm::results
