// Reading Raven's CSV time-series output (Hydrographs.csv, WatershedStorage.csv,
// the user's observed-flow CSV) into series. The readers of a run's
// hydrograph file and of the observed CSV keep what they read of a file
// while it is unchanged (files::StampedCache); the others read it again.
//
// A series keeps its values as doubles with NaN standing for a missing cell
// (null in JSON). All series read from one file share one timestamp list.
#pragma once

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"
#include "util/text.hpp"

namespace qm::results {

namespace fs = std::filesystem;

using Timestamps = std::vector<std::string>;

struct HydrographSeries {
  std::string variable;  // the trimmed column header
  std::string unit;
  std::string role;                 // "observed", "forcing" or "simulated"
  std::string source;               // file name, or "project_input"
  std::optional<std::string> file;  // observed series from the model folder only
  std::shared_ptr<const Timestamps> timestamps;
  std::vector<double> values;  // NaN = missing

  const Timestamps& times() const;
  std::size_t size() const { return values.size(); }
  bool is(std::string_view r) const { return role == r; }
};

using SeriesList = std::vector<HydrographSeries>;

inline bool is_missing(double v) { return std::isnan(v); }

// Reads and parses a file; the source label is the file's name. A file that
// cannot be read fails with ApiError::Io. Text that is not UTF-8 is taken
// as Latin-1 (subbasin names written by older tools).
SeriesList read_hydrograph_csv(const fs::path& path);
// The series of read_hydrograph_csv(path), kept while the file is unchanged.
std::shared_ptr<const SeriesList> kept_hydrograph_csv(const fs::path& path);
// Parses CSV text (ApiError::Internal on a reader fault, e.g. an unclosed quote).
SeriesList parse_hydrograph_csv(std::string_view text, const std::string& source);

// A cell read as a number: NaN when blank, missing ("---") or no number.
double parse_number_cell(std::string_view cell);

// Raven writes one "<name> (observed) [m3/s]" column for each flow
// observation of a subbasin, so a subbasin observed twice gives two columns
// of one name. The second and later of a name are told apart in the order
// Raven writes them (its order of reading the observations):
// "<name> (observed #2) [m3/s]". Pairing and gauge names read them as the
// first (unrepeated_observed_column).
void name_repeated_observed_columns(std::vector<std::string>& headers);

// What name_repeated_observed_columns did undone: for "<name> (observed #2)
// [m3/s]", the header as Raven wrote it, "<name> (observed) [m3/s]", and the
// repeat's number "2"; any other header as it is, with no number.
struct UnrepeatedObservedColumn {
  std::string header;
  std::string repeat;  // the digits after '#'; empty for a first column
};
UnrepeatedObservedColumn unrepeated_observed_column(std::string_view header);

// "observed", "forcing" or "simulated" for a column header. A header whose
// unit is a flow ([m3/s], [cms]) is never forcing.
std::string series_role(std::string_view header);
// The unit inside [...] of a header, normalised (m3/s -> m³/s, mm/day -> mm/d).
std::optional<std::string> header_unit(std::string_view header);

// The user's observed-flow CSV in a folder (obs*.csv / *observed*.csv) and
// the chosen series with the file's name.
std::optional<std::pair<HydrographSeries, std::string>> read_observed_csv(const fs::path& folder);
HydrographSeries observed_series_object(const HydrographSeries& series, const std::string& file_name,
                                        std::shared_ptr<const Timestamps> timestamps, std::vector<double> values);
// The observed series on its own time base; nothing when it holds no number.
std::optional<HydrographSeries> observed_input_series(const fs::path& folder);
// The observed series placed on `target` timestamps (Raven rows: the date of a
// row is the end of the step it averages, so a row takes the observation
// dated at its step's start, the previous row's time). Dates are compared as
// dates when both sides can be read as dates, else as texts. Nothing when no
// target step finds a value.
std::optional<HydrographSeries> observed_flow_series(const fs::path& folder, std::shared_ptr<const Timestamps> target);

// Text elements of a JSON array; anything else gives an empty list.
std::vector<std::string> json_str_array(const Json* value);

// Positions where both series have a value, matched by index. Timestamps
// come from the second series.
struct AlignedSeries {
  std::vector<std::size_t> rows;  // row index in the series
  std::vector<double> first;
  std::vector<double> second;
  std::shared_ptr<const Timestamps> timestamps;  // of the second series
  // Raven's observation weights of the pairs, one a pair; empty when every
  // pair weighs 1.
  std::vector<double> weights;
  std::size_t size() const { return rows.size(); }
  const std::string& timestamp(std::size_t i) const { return (*timestamps)[rows[i]]; }
};
AlignedSeries align_series_pair(const HydrographSeries& first, const HydrographSeries& second);

// The JSON text of the series (the text json::dump(series_list_to_json(list))
// of services/results/encoding.hpp gives), written directly: long series as
// JSON values take dozens of times their text.
std::string series_list_json_text(const SeriesList& list);

// UTF-8 validity, and Latin-1 to UTF-8.
using qm::text::is_valid_utf8;
using qm::text::latin1_to_utf8;
// The file's text, read as Latin-1 when it is not UTF-8 (a file-system
// failure is an io error).
std::string read_csv_text(const std::filesystem::path& path);

}  // namespace qm::results
