// The agencies' files that are no plain table, read as one: Daymet
// single-pixel files, CAMELS forcing and streamflow text files and GHCN-Daily
// .dly files. Forcing layouts become a station table of the names the
// station reader knows ("Date", "Total Precip (mm)", "Max Temp (°C)",
// "Min Temp (°C)") with the station's facts as "key","value" lines above.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "error.hpp"
#include "services/data_pipeline/internal.hpp"
#include "services/data_pipeline/readings.hpp"
#include "util/text.hpp"

namespace qm::data_pipeline {

using namespace std::chrono;
using tabular::column_key;

namespace {

constexpr const char* k_precip = "Total Precip (mm)";
constexpr const char* k_tmax = "Max Temp (\u00B0C)";
constexpr const char* k_tmin = "Min Temp (\u00B0C)";
constexpr const char* k_tavg = "Mean Temp (\u00B0C)";

// An absent number becomes empty text, which station_lines then leaves out altogether, so a
// missing latitude never shows up as 0.
std::string number_text(std::optional<double> v) { return v ? plain_number(*v) : std::string(); }

// The "key","value" lines the station reader takes from above a header.
std::string station_lines(const Station& s) {
  std::string out;
  auto line = [&](const char* key, const std::string& value) {
    if (!value.empty()) out += std::string("\"") + key + "\",\"" + value + "\"\n";
  };
  line("Station Name", s.name);
  line("Latitude", number_text(s.latitude));
  line("Longitude", number_text(s.longitude));
  line("Elevation", number_text(s.elevation));
  if (s.station_id) line("Climate ID", *s.station_id);
  return out;
}

// A station table: one row per date, the columns given.
struct DayTable {
  // The rows are keyed by day, so they come out in date order whatever the order of the file, and
  // a day met twice shares one row in which the later cells win.
  std::vector<std::string> columns;
  std::map<sys_days, std::vector<std::string>> rows;
  std::vector<std::string>& row(sys_days d) {
    auto& r = rows[d];
    // A new row starts with no cells, so it is sized here to the columns known so far; callers can
    // then index it by column without a check.
    r.resize(columns.size());
    return r;
  }
};

tabular::ParsedTable table_of(const DayTable& t) {
  tabular::ParsedTable out;
  out.headers.push_back("Date");
  out.headers.insert(out.headers.end(), t.columns.begin(), t.columns.end());
  out.encoding = "utf-8";
  for (const auto& [day, cells] : t.rows) {
    // The date goes first to match the "Date" header put ahead of the table's own columns; each
    // row must hold exactly one cell more than t.columns.
    std::vector<std::string> row{tabular::format_date(year_month_day(day))};
    row.insert(row.end(), cells.begin(), cells.end());
    out.rows.push_back(row);
  }
  return out;
}

std::optional<sys_days> date_of(long long y, long long m, long long d) {
  // The ranges are tested before the casts, because a negative or very large number would not
  // survive the narrowing to month and day. ok() then refuses dates that pass the ranges but do
  // not exist, such as 30 February.
  if (y < 1678 || y > 2261 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  year_month_day ymd{year(static_cast<int>(y)), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return std::nullopt;
  return sys_days(ymd);
}

std::optional<long long> whole(std::string_view text) {
  auto v = tabular::parse_cell_number(text, tabular::DecimalMark::point);
  // NaN fails the comparison with its own floor and infinity fails the size limit, so the cast
  // below only sees whole numbers that fit. A cell read as 12 passes, one read as 12.5 gives
  // nothing.
  if (!v || *v != std::floor(*v) || std::fabs(*v) > 1e9) return std::nullopt;
  return static_cast<long long>(*v);
}

// Blank lines do not count towards the limit. The results are views into the given text, which
// must outlive them.
std::vector<std::string_view> lines_of(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> out;
  text::for_each_line(text, [&](std::string_view line) {
    if (!text::trim_white_space(line).empty()) out.push_back(line);
    return out.size() < limit;
  });
  return out;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// --- GHCN-Daily .dly: ID(11) YEAR(4) MONTH(2) ELEMENT(4), then 31 days of
// VALUE(5) MFLAG QFLAG SFLAG; -9999 is missing, a quality flag marks a value
// that failed a check; PRCP in tenths of mm, temperatures in tenths of °C.

bool is_dly_line(std::string_view line) {
  // The length is tested first because the substr and the iterators after it need 21 characters:
  // 11 of id, 4 of year, 2 of month and 4 of element.
  return line.size() >= 21 && all_digits(line.substr(11, 6)) &&
         std::all_of(line.begin() + 17, line.begin() + 21, [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::optional<UploadTable> read_dly(std::string_view text, std::string_view file_name) {
  auto head = lines_of(text, 3);
  // Up to three lines that are not blank decide the layout, and each must fit. Giving nothing here
  // lets the caller go on to the ordinary table reader, while the errors further down end the
  // import.
  if (head.empty() || !std::all_of(head.begin(), head.end(), is_dly_line)) return std::nullopt;
  const std::map<std::string_view, std::pair<const char*, double>> k_elements = {
      {"PRCP", {k_precip, 10.0}}, {"TMAX", {k_tmax, 10.0}}, {"TMIN", {k_tmin, 10.0}}, {"TAVG", {k_tavg, 10.0}}};
  DayTable t;
  std::set<std::string> stations;
  std::size_t failed = 0, bad_lines = 0;
  std::map<std::string_view, std::size_t> column;
  text::for_each_line(text, [&](std::string_view line) {
    if (text::trim_white_space(line).empty()) return true;
    // A stray line further down is counted and passed over instead of failing the file; the count
    // is reported as a warning.
    if (!is_dly_line(line)) return ++bad_lines, true;
    stations.insert(std::string(text::trim_white_space(line.substr(0, 11))));
    auto element = line.substr(17, 4);
    auto known = k_elements.find(element);
    if (known == k_elements.end()) return true;
    // Columns are made in the order their elements first appear. Rows already built from earlier
    // lines must grow at the same moment, or they would be shorter than the header. The map's keys
    // are views into text, which lives as long as this function runs.
    if (!column.count(element)) {
      column[element] = t.columns.size();
      t.columns.push_back(known->second.first);
      for (auto& [d, r] : t.rows) r.resize(t.columns.size());
    }
    // is_dly_line has already required digits in these six places, which is why both results are
    // used below without a test.
    auto y = whole(line.substr(11, 4)), m = whole(line.substr(15, 2));
    for (int d = 0; d < 31; ++d) {
      // Each day takes 8 characters after the first 21, so day 1 starts at 21, day 2 at 29 and day
      // 31 at 261.
      std::size_t at = 21 + static_cast<std::size_t>(d) * 8;
      // A line may end early, for instance with its trailing blanks cut off; the days it no longer
      // holds are simply absent.
      if (at + 5 > line.size()) break;
      auto day = date_of(*y, *m, d + 1);
      // Every line has room for 31 days, so in shorter months the surplus places, such as 31
      // April, name no date and are skipped.
      if (!day) continue;
      auto value = whole(text::trim_white_space(line.substr(at, 5)));
      if (!value || *value == -9999) continue;
      // The row is made before the quality flag is looked at: a flagged value leaves its day in
      // the table with an empty cell, while a day with nothing but -9999 gets no row from this
      // line.
      auto& cells = t.row(*day);
      // The flag after the value at offset 5 is MFLAG and is not looked at; offset 6 is QFLAG, and
      // anything but a blank there rejects the value.
      if (at + 6 < line.size() && line[at + 6] != ' ') {
        ++failed;
        continue;
      }
      // Dividing by the element's scale turns -56 into -5.6 and 123 into 12.3.
      cells[column[element]] = plain_number(static_cast<double>(*value) / known->second.second);
    }
    return true;
  });
  if (stations.size() > 1)
    throw ApiError::bad_request("The file holds " + std::to_string(stations.size()) +
                                " stations. Import one station per file.");
  // Past this point at least one known element was read, so stations holds exactly one id and its
  // begin() can be dereferenced.
  if (t.columns.empty()) throw ApiError::bad_request("The GHCN-Daily file holds no PRCP, TMAX, TMIN or TAVG lines.");
  UploadTable u;
  u.layout = "ghcn_daily";
  Station s;
  s.name = *stations.begin();
  s.station_id = *stations.begin();
  u.station = s;
  u.table = table_of(t);
  u.preamble = station_lines(s);
  u.table.warnings.push_back(
      "Read as a GHCN-Daily file: tenths of mm and of \u00B0C made mm and \u00B0C; -9999 is missing.");
  if (failed > 0)
    u.table.warnings.push_back(std::to_string(failed) +
                               " values carry a GHCN quality flag (they failed a check) and are read as missing.");
  if (bad_lines > 0)
    u.table.warnings.push_back("Left out " + std::to_string(bad_lines) + " lines that are not GHCN-Daily lines.");
  (void)file_name;
  return u;
}

// --- CAMELS text files ---------------------------------------------------------------------------

// Forcing: three lines (latitude, elevation, area), then a header
// "Year Mnth Day Hr Dayl(s) PRCP(mm/day) ... Tmax(C) Tmin(C) Vp(Pa)".
std::optional<UploadTable> read_camels_forcing(std::string_view text, std::string_view file_name) {
  // This reader is also run on only the head of a file to recognise the layout, so anything that
  // does not fit must give nothing rather than throw.
  auto head = lines_of(text, 4);
  if (head.size() < 4) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (text::split_words(head[i], text::Separators::white_space).size() != 1 ||
        !tabular::parse_cell_number(text::trim_white_space(head[i]), tabular::DecimalMark::point))
      return std::nullopt;
  auto header = text::split_words(head[3], text::Separators::white_space);
  if (header.size() < 4 || column_key(header[0]) != "year" || column_key(header[1]) != "mnth") return std::nullopt;
  std::optional<std::size_t> precip, tmax, tmin;
  for (std::size_t i = 0; i < header.size(); ++i) {
    std::string key = column_key(header[i]);
    // Only the start of the key is compared, so the unit written after the name in the header does
    // not matter.
    if (key.starts_with("prcp")) precip = i;
    if (key.starts_with("tmax")) tmax = i;
    if (key.starts_with("tmin")) tmin = i;
  }
  DayTable t;
  if (precip) t.columns.push_back(k_precip);
  if (tmax) t.columns.push_back(k_tmax);
  if (tmin) t.columns.push_back(k_tmin);
  std::size_t seen = 0;
  text::for_each_line(text, [&](std::string_view line) {
    // seen counts only lines that are not blank, as lines_of does, so the four lines passed over
    // are the same four that were checked in head.
    if (text::trim_white_space(line).empty() || seen++ < 4) return true;
    auto f = text::split_words(line, text::Separators::white_space);
    // A row shorter than the header is dropped, which keeps every index taken from the header
    // valid for f.
    if (f.size() < header.size()) return true;
    auto y = whole(f[0]), m = whole(f[1]), d = whole(f[2]);
    if (!y || !m || !d) return true;
    auto day = date_of(*y, *m, *d);
    if (!day) return true;
    auto& cells = t.row(*day);
    // c counts only the columns that are present, so this order must stay the same as the
    // push_back order above. With no tmax, the cell for tmin is number 1, not 2.
    std::size_t c = 0;
    for (auto i : {precip, tmax, tmin})
      if (i) cells[c++] = std::string(f[*i]);
    return true;
  });
  UploadTable u;
  u.layout = "camels_forcing";
  Station s;
  s.name = stem_of(file_name);
  s.latitude = tabular::parse_cell_number(text::trim_white_space(head[0]), tabular::DecimalMark::point);
  s.elevation = tabular::parse_cell_number(text::trim_white_space(head[1]), tabular::DecimalMark::point);
  u.station = s;
  u.table = table_of(t);
  u.preamble = station_lines(s);
  u.table.warnings.push_back(
      "Read as a CAMELS forcing file: the three lines above the header give the latitude, elevation and area; the "
      "hour column of these daily values is passed over.");
  return u;
}

// Streamflow: no header; gauge id, year, month, day, flow (cfs), flag.
std::optional<UploadTable> read_camels_streamflow(std::string_view text, std::string_view file_name) {
  auto head = lines_of(text, 5);
  if (head.empty()) return std::nullopt;
  for (auto line : head) {
    auto f = text::split_words(line, text::Separators::white_space);
    // With no header to go by, the shape of every sampled line has to match: five or six words, an
    // id of at least six digits, a four-digit year, month and day in digits, and a readable flow.
    // The strictness keeps ordinary number tables from being taken for this layout.
    if (f.size() < 5 || f.size() > 6 || !all_digits(f[0]) || f[0].size() < 6 || !all_digits(f[1]) || f[1].size() != 4 ||
        !all_digits(f[2]) || !all_digits(f[3]) || !tabular::parse_cell_number(f[4]))
      return std::nullopt;
  }
  tabular::ParsedTable table;
  table.headers = {"gauge_id", "Date", "Discharge (cfs)", "Flag"};
  table.encoding = "utf-8";
  std::set<std::string> gauges;
  text::for_each_line(text, [&](std::string_view line) {
    auto f = text::split_words(line, text::Separators::white_space);
    if (f.size() < 5) return true;
    auto y = whole(f[1]), m = whole(f[2]), d = whole(f[3]);
    auto day = y && m && d ? date_of(*y, *m, *d) : std::nullopt;
    if (!day) return true;
    gauges.insert(std::string(f[0]));
    // Rows stay in file order and a repeated date stays repeated, unlike in a DayTable. The flow
    // is copied as text, with no unit conversion here; the header carries the unit.
    table.rows.push_back({std::string(f[0]), tabular::format_date(year_month_day(*day)), std::string(f[4]),
                          f.size() > 5 ? std::string(f[5]) : std::string()});
    return true;
  });
  if (gauges.size() > 1)
    throw ApiError::bad_request("The file holds " + std::to_string(gauges.size()) +
                                " gauges. Import one gauge per file.");
  UploadTable u;
  u.layout = "camels_streamflow";
  u.table = std::move(table);
  u.table.warnings.push_back(
      "Read as a CAMELS streamflow file: gauge id, year, month, day, flow in cubic feet per second and flag; -999 is "
      "missing.");
  (void)file_name;
  return u;
}

// Daymet single-pixel: facts lines ("Latitude: 45.4  Longitude: -75.7",
// "Elevation: 95 meters"), then "year,yday,dayl (s),prcp (mm/day),...".
std::optional<UploadTable> read_daymet(const tabular::ParsedTable& plain, std::string_view preamble,
                                       std::string_view file_name) {
  // Works on the table the ordinary reader has already parsed, and recognises the layout by its
  // first two headers alone, so the file name plays no part in the choice.
  if (plain.headers.size() < 3 || column_key(plain.headers[0]) != "year" || column_key(plain.headers[1]) != "yday")
    return std::nullopt;
  std::optional<std::size_t> precip, tmax, tmin;
  for (std::size_t i = 0; i < plain.headers.size(); ++i) {
    std::string key = column_key(plain.headers[i]);
    if (key.starts_with("prcp")) precip = i;
    if (key.starts_with("tmax")) tmax = i;
    if (key.starts_with("tmin")) tmin = i;
  }
  if (!precip && !tmax && !tmin) return std::nullopt;
  DayTable t;
  if (precip) t.columns.push_back(k_precip);
  if (tmax) t.columns.push_back(k_tmax);
  if (tmin) t.columns.push_back(k_tmin);
  for (const auto& row : plain.rows) {
    // A row with too few cells yields empty text here instead of an access past its end.
    auto cellv = [&](std::size_t i) { return i < row.size() ? row[i] : std::string_view(); };
    auto y = whole(cellv(0)), d = whole(cellv(1));
    if (!y || !d || *d < 1 || *d > 366) continue;
    auto first = date_of(*y, 1, 1);
    if (!first) continue;
    // Day 1 is 1 January, hence the minus one: yday 60 is 29 February in 2020 but 1 March in 2021.
    sys_days day = *first + days(*d - 1);
    // yday 366 in a year of 365 days lands on 1 January of the next year; the row is dropped so
    // that it cannot overwrite that day.
    if (year_month_day(day).year() != year(static_cast<int>(*y))) continue;
    auto& cells = t.row(day);
    std::size_t c = 0;
    for (auto i : {precip, tmax, tmin})
      if (i) cells[c++] = std::string(cellv(*i));
  }
  UploadTable u;
  u.layout = "daymet";
  // The preamble may hold no station facts; an empty Station then stands in, and its absent
  // numbers are left out of the new preamble. The name is taken from the file name in either case.
  Station s = preamble_station(preamble).value_or(Station{});
  s.name = stem_of(file_name);
  u.station = s;
  u.table = table_of(t);
  u.preamble = station_lines(s);
  u.table.warnings = plain.warnings;
  u.table.warnings.push_back(
      "Read as a Daymet file: the date from year and yday. Daymet leaves out 31 December of leap years; fill that day "
      "in the gap step.");
  return u;
}

bool is_workbook_name(std::string_view name) {
  std::string lower = text::lower_ascii(name);
  return lower.ends_with(".xlsx") || lower.ends_with(".xlsm") || lower.ends_with(".xls") || lower.ends_with(".ods");
}

// Counts the headers that carry a real name, leaving out the "Unnamed: " ones; finish_upload uses
// it to tell a title row from a header row.
std::size_t named_headers(const std::vector<std::string>& headers) {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [](const std::string& h) { return !h.starts_with("Unnamed: "); }));
}

}  // namespace

namespace {

// A text layout that is no table, read from the whole text.
std::optional<UploadTable> read_text_layout(std::string_view bytes, const std::string& head, std::string_view file_name,
                                            const tabular::ParseOptions& options) {
  // Rows to skip or a delimiter set by the caller mean the file is to be read as a table, so no
  // layout is guessed then.
  if (is_workbook_name(file_name) || options.skiprows != 0 || options.delimiter) return std::nullopt;
  auto first = lines_of(head, 1);
  // The extension alone is enough to try this reader; if the lines do not fit, read_dly gives
  // nothing and the file is read as an ordinary table.
  bool dly = text::lower_ascii(file_name).ends_with(".dly") || (!first.empty() && is_dly_line(first[0]));
  // The head is cut back to its last line break, so a line broken off at its end is not judged.
  // With no line break at all rfind gives npos, the length becomes 0, and the layout is not
  // recognised.
  bool camels_forcing = !dly && read_camels_forcing(head.substr(0, head.rfind('\n') + 1), file_name).has_value();
  bool camels_flow = !dly && !camels_forcing && read_camels_streamflow(head, file_name).has_value();
  if (!dly && !camels_forcing && !camels_flow) return std::nullopt;
  // The trial reads above saw only the head; the chosen reader now runs again over the whole text.
  // Bytes that are not valid UTF-8 are decoded as windows-1252 first.
  std::string text = text::is_valid_utf8(bytes) ? std::string(bytes) : text::decode_to_utf8(bytes, "windows-1252");
  if (dly) return read_dly(text, file_name);
  if (camels_forcing) return read_camels_forcing(text, file_name);
  return read_camels_streamflow(text, file_name);
}

// Declared ahead because both overloads below call it before its definition.
UploadTable finish_upload(UploadTable u, std::string_view bytes, std::string_view file_name,
                          const tabular::ParseOptions& options);

}  // namespace

UploadTable read_upload_table(std::string&& bytes, std::string_view file_name, const tabular::ParseOptions& options) {
  // Workbooks go to the overload that keeps the bytes, because finish_upload may have to parse
  // them again to find the header below a title.
  if (is_workbook_name(file_name)) return read_upload_table(std::string_view(bytes), file_name, options);
  // The head must be taken, and the text layouts tried, before bytes is moved from below.
  std::string head = text_head_of(bytes, file_name);
  if (auto u = read_text_layout(bytes, head, file_name, options)) return std::move(*u);
  UploadTable u;
  u.preamble = std::move(head);
  u.table = tabular::parse_table(std::move(bytes), file_name, options);
  // Empty bytes are enough here: finish_upload reads them only for workbook names, and those have
  // already been sent to the other overload.
  return finish_upload(std::move(u), {}, file_name, options);
}

UploadTable read_upload_table(std::string_view bytes, std::string_view file_name,
                              const tabular::ParseOptions& options) {
  std::string head = text_head_of(bytes, file_name);
  if (auto u = read_text_layout(bytes, head, file_name, options)) return std::move(*u);
  UploadTable u;
  u.preamble = head;
  u.table = tabular::parse_table(bytes, file_name, options);
  return finish_upload(std::move(u), bytes, file_name, options);
}

namespace {

UploadTable finish_upload(UploadTable u, std::string_view bytes, std::string_view file_name,
                          const tabular::ParseOptions& options) {
  // Daymet is tried first, as it needs both the parsed headers and the preamble; when it fits, its
  // table replaces the plain one.
  if (auto daymet = read_daymet(u.table, u.preamble, file_name)) return std::move(*daymet);
  // A workbook whose first row is a title in one cell: the header is below.
  auto filled_cells = [](const tabular::TableRows::Row& row) {
    return static_cast<std::size_t>(
        std::count_if(row.begin(), row.end(), [](std::string_view c) { return !c.empty(); }));
  };
  // One named header over a first row with two or more filled cells is the sign of a title. A
  // sheet that really has a single column does not meet it, and rows to skip set by the caller are
  // respected.
  if (is_workbook_name(file_name) && options.skiprows == 0 && named_headers(u.table.headers) == 1 &&
      !u.table.rows.empty() && filled_cells(u.table.rows[0]) >= 2) {
    // Copied out now, because u.table is replaced once the real header is found.
    std::string title = u.table.headers.front();
    tabular::ParseOptions below = options;
    // Skips one more row on each try, up to ten, and takes the first that gives at least two named
    // headers. With skiprows at 2 the warning names row 3. If no try succeeds, the table as first
    // read is kept.
    for (below.skiprows = 1; below.skiprows <= 10; ++below.skiprows) {
      tabular::ParsedTable t = tabular::parse_table(bytes, file_name, below);
      if (t.headers.size() > 1 && named_headers(t.headers) >= 2) {
        t.warnings.push_back("The first row, " + title + ", is a title: the header is row " +
                             std::to_string(below.skiprows + 1) + ".");
        u.table = std::move(t);
        u.preamble = title;
        break;
      }
    }
  }
  return u;
}

}  // namespace

}  // namespace qm::data_pipeline
