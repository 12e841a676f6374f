// Raven parameter files (.rvp): the document model, reading and rewriting
// values in place, the parameter catalogue with range suggestions, and the
// repair of legacy `:Parameters` blocks.
//
// A document keeps every byte of the file it was read from: each line keeps
// its own ending ("\r\n", "\n", or none for a last line without one), so
// rendering a document that was not changed gives back the file byte for
// byte, and changing one value replaces only the characters of that value.
//
// Typical use:
//   RvpDocument doc = load_rvp_document(path);
//   RvpEditor ed(doc);                    // parses once
//   ed.scale("MELT_FACTOR", 1.1);
//   ed.set("POROSITY::DEFAULT", 0.4);
//   save_rvp_document(doc);               // atomic write
//
// Parameter keys are "NAME" or "NAME::CLASS", matched without regard to
// ASCII letter case; a class restricts an operation to that class's rows.
//
// What counts as a parameter (as Raven reads the file):
//   - `:GlobalParameter NAME value` lines outside tables;
//   - Raven's single-value global commands outside tables:
//     `:RainSnowTransition a b` (RAINSNOW_TEMP, RAINSNOW_DELTA),
//     `:AdiabaticLapseRate` (ADIABATIC_LAPSE), `:PrecipitationLapseRate`
//     (PRECIP_LAPSE), `:IrreducibleSnowSaturation` (SNOW_SWI),
//     `:AirSnowCoeff` (AIRSNOW_COEFF), `:AvgAnnualSnow` (AVG_ANNUAL_SNOW),
//     `:AvgAnnualRunoff` (AVG_ANNUAL_RUNOFF); their table is "GlobalParameter";
//   - the cells of parameter tables: a line starting with ":" whose text
//     contains "PARAMETERLIST" opens a table, and the first line whose first
//     word begins with ":End" closes it (so `:SnowParameterList` ...
//     `:EndSnowParams` is one table and what follows is not read as cells).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace qm::project_store {

class ProjectStore;

}  // namespace qm::project_store

namespace qm::rvp_params {

// ---------------------------------------------------------------------------
// Document

struct RvpDocument {
  std::filesystem::path path;
  // The lines without their endings, in file order.
  std::vector<std::string> lines;
  // The ending of each line as read: "\r\n", "\n", or "" for a last line the
  // file did not end. A line without an entry here (added by a caller that
  // only pushed to `lines`) is ended with `line_ending`.
  std::vector<std::string> endings;
  // "\r\n" when the text contained "\r\n" anywhere, else "\n": the ending
  // given to lines this system inserts.
  std::string line_ending = "\n";
};

// Reads the file as strict UTF-8. Throws ApiError::Io ("stream did not
// contain valid UTF-8" for a file that is not UTF-8).
RvpDocument load_rvp_document(const std::filesystem::path& path);
// Builds a document from text by the rules of load_rvp_document.
RvpDocument rvp_document_from_text(std::filesystem::path path, std::string_view text);
// Every line followed by its own ending (see RvpDocument::endings).
std::string render_rvp_document(const RvpDocument& doc);
// Writes render_rvp_document to doc.path through a temporary file and a
// move. Throws ApiError::Io.
void save_rvp_document(const RvpDocument& doc);
// Inserts lines before index `at` (clamped to the end). New lines take the
// document's line_ending; when they go after a last line that had no ending,
// that line gets one and the last new line takes its place without one.
void insert_rvp_lines(RvpDocument& doc, std::size_t at, const std::vector<std::string>& new_lines);

// The model's .rvp: with a stem, the folder's "<stem>.rvp" when it is a
// regular file ("model" and "model.rvi" both give "model.rvp"); otherwise
// the byte-wise first entry of the folder whose extension is "rvp" in any
// letter case. None when there is none or the folder cannot be listed.
std::optional<std::filesystem::path> find_rvp_file(const std::filesystem::path& model_dir,
                                                   std::optional<std::string_view> stem = std::nullopt);

// ---------------------------------------------------------------------------
// Parsing

struct RvpCell {
  std::optional<double> value;            // absent for a text value ("_DEFAULT", "-")
  std::optional<std::string> class_name;  // upper case; absent for a global value
  std::size_t line = 0;                   // index into RvpDocument::lines
  std::size_t start = 0;                  // byte span of the value's text in that line
  std::size_t end = 0;
  bool numeric() const { return value.has_value(); }
};

struct RvpParameter {
  std::string name;            // upper case
  std::string table;           // "GlobalParameter" or the table name as written ("SoilParameterList")
  std::vector<RvpCell> cells;  // in file order
};

// Every parameter of the lines, in order of first appearance.
std::vector<RvpParameter> parse_rvp_parameters(const std::vector<std::string>& lines);

// Byte spans of the fields of a text: maximal runs that are neither Unicode
// white space nor ",".
std::vector<std::pair<std::size_t, std::size_t>> split_value_fields(std::string_view text);
// Byte index of the first "#", or the text's length.
std::size_t comment_start(std::string_view text);
// A whole field read as a decimal number (optional sign, digits with at most
// one ".", optional exponent; or inf/infinity/nan in any case). None for
// anything else ("_DEFAULT", "1.0d0", "1e").
std::optional<double> parse_rvp_number(std::string_view text);

struct ParameterKey {
  std::string name;                       // upper case, trimmed
  std::optional<std::string> class_name;  // upper case, trimmed; none when empty
};
ParameterKey parse_parameter_key(std::string_view key);

// The one number format for values written into model files: "0" for zero;
// fixed notation with nine decimals (trailing zeros and "." removed) for
// 0.0001 <= |x| < 1e7; otherwise the exponent form with ten significant
// digits at most (trailing zeros removed) such as "1e7", "9.99e-5". An
// editor writes the exponent as the file writes its own (with_exponent_style). NaN gives "NaN", the infinities "inf"
// and "-inf".
std::string format_parameter_value(double value);

// How a file writes the exponent of a number ("1.5E+03": letter E, a plus
// sign, two digits).
struct ExponentStyle {
  char letter = 'e';
  bool plus = false;
  std::size_t digits = 1;
};
// The style of a number written in exponent form; none for another text.
std::optional<ExponentStyle> exponent_style_of(std::string_view number);
// A text of format_parameter_value with its exponent (if any) in the style.
std::string with_exponent_style(std::string text, const ExponentStyle& style);

// Raven's blank marker in parameter tables; never a real value.
inline constexpr double k_rvp_blank_value = -1.2345;
bool is_rvp_blank_value(double value);

// ---------------------------------------------------------------------------
// Reading and writing values

struct RvpWriteCount {
  std::size_t matches = 0;  // cells selected by the key
  std::size_t changes = 0;  // cells whose text was replaced
  bool operator==(const RvpWriteCount&) const = default;
};

// Works on one document with one parse kept up to date across writes, so a
// run of writes costs one parse. While an editor is alive, change the
// document only through it.
class RvpEditor {
 public:
  explicit RvpEditor(RvpDocument& doc) : RvpEditor(doc, {}) {}
  // Only the named parameters (any letter case) are parsed, which is faster
  // on large files; parameters() then lists only those present.
  RvpEditor(RvpDocument& doc, const std::vector<std::string>& only_names);

  const std::vector<RvpParameter>& parameters() const { return params_; }
  const RvpParameter* find(std::string_view upper_name) const;

  // Every numeric (class, value) that matches the key, in file order.
  std::vector<std::pair<std::optional<std::string>, double>> read_values(std::string_view key) const;

  // Without a class: every numeric cell of the parameter; with a class: every
  // cell of that class, text cells included (set may overwrite them). A value
  // equal to the current one within max(|old|,1)*1e-12 is left as written.
  //
  // The one rule of every write (set, scale, shift): a cell holding Raven's
  // blank marker keeps it. The class has no value there, so there is nothing
  // to replace (the cell still counts as a match).
  RvpWriteCount set(std::string_view key, double value);
  RvpWriteCount scale(std::string_view key, double factor);
  RvpWriteCount shift(std::string_view key, double amount);

  // A JSON object of key -> number, in its own key order, written with
  // set; entries that are not numbers are skipped. Returns the
  // cells changed over all keys; throws ApiError::BadRequest "Parameter(s)
  // not found in <file>: k1, k2" naming the keys that selected nothing
  // (after writing every other key).
  std::size_t write_values(const Json& values);

 private:
  enum class Op { Set, Scale, Shift };
  RvpWriteCount apply(std::string_view key, Op op, double operand);
  void replace_cell(std::size_t param, std::size_t cell, const std::string& text, double read_back);
  std::string_view cell_text(const RvpCell& c) const;
  // The style of the file's first number in exponent form, read once.
  std::optional<ExponentStyle> file_exponent_style();

  RvpDocument& doc_;
  std::vector<RvpParameter> params_;
  // For each line, the (parameter, cell) pairs standing on it.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> by_line_;
  bool exponent_style_read_ = false;
  std::optional<ExponentStyle> file_exponent_style_;
};

// One-shot forms of the editor's operations (each parses the document).
std::vector<std::pair<std::optional<std::string>, double>> read_rvp_parameter_values(const RvpDocument& doc,
                                                                                     std::string_view key);
std::optional<double> read_rvp_parameter_value(const RvpDocument& doc, std::string_view key);
RvpWriteCount set_rvp_parameter(RvpDocument& doc, std::string_view key, double value);
RvpWriteCount scale_rvp_parameter(RvpDocument& doc, std::string_view key, double factor);
RvpWriteCount shift_rvp_parameter(RvpDocument& doc, std::string_view key, double amount);
std::size_t write_parameter_values(RvpDocument& doc, const Json& values);

// ---------------------------------------------------------------------------
// Parameter catalogue and range suggestions

// The built-in default range of a well-known parameter (name compared after
// ASCII upper-casing).
std::optional<std::pair<double, double>> default_parameter_range(std::string_view name);
// A search range around the given values: the catalogue range widened to
// hold them (or a margin of half the largest magnitude for names outside the
// catalogue), rounded outward to three significant digits. NaN values and
// Raven's blank marker are ignored.
std::pair<double, double> suggest_parameter_range(std::string_view name, const std::vector<double>& values);
// One class of a class-table parameter.
struct ParameterClassEntry {
  std::string class_name;
  double current_value = 0.0;
  double suggested_min = 0.0, suggested_max = 0.0;
};
// A parameter with numeric cells as a calibration can move it; values that
// are not finite stand for none.
struct ParameterGroupEntry {
  std::string name;
  std::string table;
  double current_value = 0.0;
  double suggested_min = 0.0, suggested_max = 0.0;
  std::optional<std::string> group_mode;  // "scale", "shift" or none
  std::string source;
  std::vector<ParameterClassEntry> classes;
};
// One entry per parameter with numeric cells that are not all Raven's blank
// marker. Blank-marker cells take no part in the range, the group mode or the
// current value, and their classes are not listed.
std::vector<ParameterGroupEntry> build_parameter_group_entries(const std::vector<RvpParameter>& params,
                                                               const std::string& source);

// ---------------------------------------------------------------------------
// Legacy parameter block repair

struct LegacyRepairResult {
  bool repaired = false;              // false: the file already uses tables
  std::size_t preserved_count = 0;    // distinct names of the legacy block
  std::vector<std::string> applied;   // names written into the template, byte order
  std::vector<std::string> unmapped;  // names appended as extra lines, byte order
  std::string content;                // the new text (when repaired)
};

// Converts the text of a legacy .rvp (one `:Parameters` ... `:EndParameters`
// block of NAME value lines) into the table layout of `template_text`.
// Throws ApiError::BadRequest for files it cannot convert safely.
LegacyRepairResult repair_legacy_rvp_text(std::string_view old_text, std::string_view template_text,
                                          const std::filesystem::path& rvp_path);

// Appends "# Additional parameters from restored parameters" and one
// ":NAME value" line per pair before the document's last ":End" line (or at
// the end, followed by ":End").
void append_unmapped_parameters(RvpDocument& doc, const std::vector<std::pair<std::string, double>>& pairs);

// What the repair did: nothing for a file already in the table layout (the
// conversion and the backup are left empty), else the conversion and where
// the old file was copied.
struct RvpVisualRepair {
  bool repaired = false;
  LegacyRepairResult conversion;
  std::string backup_path;
};
// The repair of a project's .rvp: finds the file, converts it, copies the old
// file to the project's backups folder as "<uuid>.rvp.bak" and writes the new
// text atomically. The caller holds the ModelFileLock. Throws ApiError.
RvpVisualRepair repair_rvp_visual_format(const project_store::ProjectStore& store, const std::string& project_id);

}  // namespace qm::rvp_params
