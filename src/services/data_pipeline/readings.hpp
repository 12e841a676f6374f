// How the pipeline reads the value cells of an upload: the markers a file
// uses for a missing value, flags glued to a number, the units a header or
// the lines above it name, the column that holds the values, and the
// layouts of the agencies' files that are not plain tables.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/data_pipeline.hpp"

namespace qm::data_pipeline {

// The numbers and words that stand for a missing value: the common ones of
// the sources we read (-999, -9999, -99.99, NaN, NA) and the ones a file
// declares above its header ("missing values are indicated by -999.000").
struct MissingMarkers {
  std::vector<double> numbers;
  // The declared marker as the file writes it, for the user.
  std::optional<std::string> declared;
};
MissingMarkers missing_markers(std::string_view preamble);

// What the value cells of one column held besides numbers.
struct CellTally {
  std::size_t markers = 0;    // a missing-value marker
  std::size_t flag_only = 0;  // a flag or a word and no number ("M", "Ice")
  std::size_t flagged = 0;    // a number with a flag glued to it ("12.3E"), kept
  std::map<std::string, std::size_t> marker_texts;
};

// The number of a value cell: Raven's blank, a marker, a flag alone or a
// text that is no number give none; a number with a flag of one to three
// letters after it ("12.3E", "1.5 A", "655:e") gives the number.
std::optional<double> read_value_cell(std::string_view text, std::optional<tabular::DecimalMark> mark,
                                      const MissingMarkers& markers, CellTally& tally);
// The warnings that say what a column's cells held.
std::vector<std::string> tally_warnings(const std::string& column, const CellTally& tally,
                                        const MissingMarkers& markers);

// A unit named in a header ("PRCP (in)", "Tmax(C)", "Q_cfs") or in the
// lines above it ("Unit of measure: m³/s").
struct Unit {
  std::string kind;              // "flow", "depth", "temperature" or "other"
  std::string name;              // as the user knows it: "in", "°F", "l/s", "W/m^2"
  double scale = 1, offset = 0;  // Raven's = value * scale + offset
  bool raven = false;            // already Raven's (mm, °C, m³/s)
};
std::optional<Unit> unit_from_text(std::string_view text);
std::optional<Unit> header_unit(std::string_view header);
std::optional<Unit> preamble_unit(std::string_view preamble);
// The kind of unit a Raven variable takes; empty when none is checked.
std::string unit_kind_of(std::string_view variable);
// Converts the series to Raven's unit when its header (or, for a column
// named only "Value", the lines above) names another, with a warning and a
// provenance note; refuses a unit of another kind than the variable's.
void apply_units(DatasetSeries& series, const std::string& header, std::string_view preamble, NormalizedDataset& d);

// What a column's name says it holds.
enum class ColumnNature { value, date_part, day_length, flag, identifier };
ColumnNature column_nature(std::string_view header);
// The semantic type ("precipitation", "temperature", "flow", "water_level")
// a column's name or unit says, with "max"/"min" for a temperature; none
// when it says none.
std::optional<std::string> semantic_from_header(std::string_view header, std::string_view preamble,
                                                std::optional<std::string>* temperature_role = nullptr);
// The column a value is read from when the user names none: a column of
// numbers that is no date part, day length, flag or identifier, a column
// named as a variable first; none when there is none.
std::optional<std::size_t> default_value_column(const tabular::DataTable& table, std::optional<std::size_t> ts);

// The table of an upload: agencies' layouts that are no plain table
// (CAMELS forcing and streamflow text files, GHCN-Daily .dly) rewritten as
// one, a workbook's title rows passed over, else parse_table. `layout`
// names the layout read ("" for a plain table); `station` gets what the
// file says of its station.
struct UploadTable {
  tabular::ParsedTable table;
  std::string layout;
  std::string preamble;  // the text above the header, as text_head_of gives it
  std::optional<Station> station;
};
UploadTable read_upload_table(std::string_view bytes, std::string_view file_name, const tabular::ParseOptions& options);
// The same of bytes the caller gives away (a delimited text keeps them).
UploadTable read_upload_table(std::string&& bytes, std::string_view file_name, const tabular::ParseOptions& options);
// The station facts the lines above a header give ("Latitude: 45.1",
// "# Latitude (DD): 51.7", "Elevation: 95 meters"); none when none.
std::optional<Station> preamble_station(std::string_view preamble);

}  // namespace qm::data_pipeline
