// Raven's model text, read the way Raven 4.12 reads it: one tokenizer, the
// blocks of the model files, and the files a model reads (its five main files
// and their :RedirectToFile targets). Every reader of a model's text goes
// through here; this area uses no service above it.
//
// Raven's rules, in short:
// - A line ends at "\n" only. A "\r" is a separator like blank, tab and
//   comma, so CRLF files read as LF files, and a file with lone CR line ends
//   is one long line.
// - A line whose first word begins with "#" or "*" is a comment; after the
//   first word, a word that begins with "#" ends the line. A "#" inside a
//   word is part of it.
// - Quotes are ordinary characters: `:RedirectToFile "a b.rvt"` names the
//   file `"a b.rvt"`, quotes and all. The words after :RedirectToFile are
//   joined by one blank each (so "data obs/w.rvt" names a folder with a
//   space).
// - A redirect's name is taken relative to the folder of the model's main
//   file of that kind (the .rvt's for the .rvi, .rvh and .rvt; the .rvp's and
//   the .rvc's for theirs), unless the name already holds that folder's name
//   (letter case ignored) or is absolute; Raven runs in the model folder.
// - Redirects nest two levels in the .rvh and .rvt (a third stops Raven) and
//   one level in the .rvi, .rvp and .rvc.
// - :Attributes and :Units lines of :SubBasins and :HRUs are ignored; rows are
//   read by position (id, name, downstream id, profile, length, gauged; and
//   the 13 columns of an HRU).
// - A number is read as C's atof reads it: its leading number, 0 when there
//   is none ("abc" reads 0, "1.5e" reads 1.5).
//
// Files outside the project (`root`, links followed) are not read: the
// reference is kept with status `outside`, and every answer built from the
// model says which files it could not read (Model::unread).
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qm::model_text {

namespace fs = std::filesystem;

// ---- Tokens -----------------------------------------------------------------

// The words of one line as Raven splits it (blank, tab, comma, CR), cut at a
// word beginning with "#" after the first.
std::vector<std::string_view> words_of(std::string_view line);
void words_into(std::string_view line, std::vector<std::string_view>& out);

// Whether the words make a comment or blank line.
bool is_comment(const std::vector<std::string_view>& words);

// Calls f(line number from 1, line text) for every line as Raven's reader
// sees them (split at "\n" only; the last line without its "\n" included).
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t pos = 0, number = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!f(++number, line)) return;
    if (nl == std::string_view::npos) return;
    pos = nl + 1;
  }
}

// Whether a carriage return ends a line of the text on its own: a word
// follows it before the next LF (Raven then reads both as one line, and a
// file of CR line ends as one line).
bool has_lone_cr_line_ends(std::string_view text);

// Raven reads a line into a buffer of 10,000 characters: a longer line (up to
// its LF) fails the read, and Raven takes that for the end of the file,
// reading nothing of it from there on.
inline constexpr std::size_t k_raven_line_limit = 10000;

// How Raven reads the first line of a text whose carriage returns it does not
// take for line ends (has_lone_cr_line_ends): that line up to its LF, CRs
// and all, as one.
struct LoneCrLine {
  std::size_t line = 0;    // its number, 1-based (0: no such line)
  std::size_t length = 0;  // its bytes up to its LF
  // At least k_raven_line_limit bytes: Raven reads nothing of the text from
  // this line on.
  bool too_long = false;
  // Raven loses words that are no comment: those of the parts after its
  // CRs (taken as more words of the line's first command, or hidden in its
  // comment), and when the line is too long, those of it and of every line
  // after it. When false Raven loses only blanks and comments.
  bool loses_words = false;
  std::string first_word;  // the first word Raven reads on the line
};
LoneCrLine lone_cr_line(std::string_view text);

// The first line of a text that reaches k_raven_line_limit bytes (up to its
// LF), where Raven's reading of the file ends.
struct LongLine {
  std::size_t line = 0;  // its number, 1-based (0: none)
  std::size_t length = 0;
  // Raven loses words that are no comment: of that line or a later one.
  bool loses_words = false;
};
LongLine long_line(std::string_view text);

// A number as Raven reads it (C's atof): its value, and whether the word is
// that one number and nothing else.
struct NumberReading {
  double value = 0;
  bool whole = false;
};
NumberReading read_number(std::string_view word);

// Whether a word is two or more numbers glued together ("2.19E-012.19E-01"),
// a typing slip Raven reads as its first number.
bool is_glued_number(std::string_view word);

// Raven's reading of a flag word (s_to_b): true when the whole part of its
// leading number is not 0 ("1", "2.5"), false otherwise ("0", "0.5", "true").
bool read_flag(std::string_view word);

// A time of day "hh:mm:ss[.s]" (or "h:mm:ss") as Raven reads it, in days;
// nothing for a word of another form.
std::optional<double> read_time_of_day(std::string_view word);

// A time step word as Raven reads :TimeStep and a series' interval: a time
// of day when its second or third character is ":", else a number of days
// (C's atof). Nothing for a time of another form (Raven stops on it).
std::optional<double> read_time_step(std::string_view word);

// Raven's FixTimestep, applied to :TimeStep and to every series' interval:
// the step is taken as 1/n of a day, n the nearest whole number of steps a
// day; Raven stops when the step is more than a tenth away from it ("timesteps
// and time intervals must evenly divide into one day"). Nothing for a step
// that is not above zero (Raven cannot use it at all).
struct StepFix {
  long long per_day = 0;  // n
  bool refused = false;   // Raven stops
  bool rounded = false;   // Raven runs with 1/n of a day, a different step
};
std::optional<StepFix> fix_time_step(double days);
// A length of a day as hh:mm:ss.ss (Raven's way of writing a time of day).
std::string clock_text(double days);

// Whether a word is a date Raven takes: ten characters with "-" or "/" at
// the fifth and eighth (yyyy-mm-dd, yyyy/mm/dd).
bool is_date_word(std::string_view word);

// The header line of a time series, as Raven's readers of :Data, :MultiData,
// :ObservationData and :ObservationWeights take it: "<date> <time> <step>
// <count>", the step in days or as hh:mm:ss. Raven needs four words (it
// reads a line whose first word is no date as a Julian header, "<count>
// <day> <year> <step>"). Nothing for a line of fewer than four words.
struct SeriesHeader {
  std::string date, time;    // the first two words
  bool dated = false;        // the first word is a date (is_date_word)
  double step_days = 0;      // the third word
  bool step_read = false;    // the third word is a number or a time of day, whole
  long long count = 0;       // the fourth word as Raven reads it (its leading whole number)
  bool count_whole = false;  // the fourth word is a whole number and nothing else
};
std::optional<SeriesHeader> read_series_header(const std::vector<std::string_view>& words);

// ---- References ---------------------------------------------------------------

// The command that reads another file in place of its line, exactly as Raven
// spells it (Raven compares commands letter for letter).
inline constexpr std::string_view k_redirect_command = ":RedirectToFile";
bool is_redirect(std::string_view first_word);
// The file a redirect line names (its words after the command, joined by one
// blank each), or nothing for any other line.
std::optional<std::string> redirect_target(const std::vector<std::string_view>& words);
// Every redirect of a text: (line number, target as written).
std::vector<std::pair<std::size_t, std::string>> redirects_in(std::string_view text);
// The line that redirects to `name` (without a line end).
std::string redirect_line(std::string_view name);

enum class FileKind { rvi, rvh, rvp, rvt, rvc };
const char* kind_name(FileKind kind);

enum class RefStatus { ok, missing, outside, too_deep };
const char* status_name(RefStatus status);

// The lookup of a name from a folder, each component matched exactly or else
// ignoring letter case (the on-disk name of the last component that differed).
struct Lookup {
  enum class Kind { found, case_mismatch, not_found } kind = Kind::not_found;
  fs::path path;
  std::string on_disk_name;
};
Lookup lookup(const fs::path& base, std::string_view reference);

// Raven's CorrectForRelativePath: the name Raven opens for `name` given the
// main file `relative_to` (as the .rvi names it).
std::string raven_relative_path(std::string_view name, std::string_view relative_to);

// One file name the model's text gives: a main file named by the .rvi (or
// the stem's), or a :RedirectToFile target.
struct Reference {
  FileKind kind = FileKind::rvi;            // the kind of file it is read as
  std::string command;                      // ":RedirectToFile", ":rvh_Filename", or "" for the stem's file
  std::string from;                         // label of the file holding it ("" for the stem's files)
  std::size_t line = 0;                     // its line there (0 for the stem's files)
  std::string target;                       // as written (the words joined by one blank)
  std::string opened;                       // the name Raven opens, from the model folder
  fs::path resolved;                        // where it leads (empty when missing)
  std::string label;                        // the resolved file's label
  std::optional<std::string> on_disk_name;  // letter case differs on disk
  int depth = 0;                            // 0 main file, 1 redirected, 2 redirected twice, ...
  RefStatus status = RefStatus::ok;
};

// ---- Model facts ----------------------------------------------------------------

struct Place {
  std::string file;  // label
  std::size_t line = 0;
};

struct Subbasin {
  std::string id;
  std::string name;
  std::string downstream_id;
  std::string profile;
  bool gauged = false;
  Place at;
};

struct Hru {
  std::string id;
  double area = 0;
  double latitude = 0;
  double longitude = 0;
  std::string subbasin_id;
  std::string land_use, vegetation, soil_profile;
  Place at;
};

struct Reservoir {
  std::string name;
  std::string subbasin_id;
  Place at;
};

struct Gauge {  // a :Gauge block of the .rvt
  std::string name;
  std::optional<double> latitude, longitude;
  Place at;
};

struct HruGroup {
  std::string name;
  std::vector<std::string> hru_ids;
  Place at;
};

struct Process {  // one line of :HydrologicProcesses
  std::string process;
  std::string algorithm;
  std::vector<std::string> from, to;
  Place at;
};

// A row of the .rvp's :LandUseClasses table, read by position as Raven
// reads it (its :Attributes line ignored): name, impervious fraction, forest
// cover. Raven takes only rows of two or three values.
struct LandUseClass {
  std::string name;
  double imperm = 0;
  std::optional<double> forest_cover;
  Place at;
};

struct SoilProfile {
  std::string name;
  int horizons = 0;
  Place at;
};

// A data block of the .rvt: :ObservationData or :ObservationWeights.
struct DataBlock {
  std::string variable;  // e.g. HYDROGRAPH
  std::string subbasin_id;
  std::string start;  // date and time as written
  double interval_days = 1;
  std::size_t count = 0;  // as the header says (0 when not given)
  std::vector<double> values;
  Place at;
  // What the block's first line says after "#", trimmed: Raven reads no
  // comment, but real observation files name the station there.
  std::string station;
};

// A time series of the .rvt: a :Data or :MultiData block, or the EnSim table
// (.tb0) that an :EnsimTimeSeries line names (its :StartTime, :DeltaT and
// :ColumnName, and the records after :EndHeader counted).
struct Series {
  enum class Kind { data, multi_data, ensim } kind = Kind::data;
  std::vector<std::string> variables;  // :Data's type, :MultiData's :Parameters, the table's :ColumnName
  // None when the block has no header Raven can read (a line of fewer than
  // four words), or the table no :StartTime, :DeltaT or :EndHeader.
  std::optional<SeriesHeader> header;
  // The target, as written, of the main .rvt's redirect through which the
  // series was reached; empty for a series of the main .rvt itself.
  std::string via;
  // For a table: its name as written, the file it leads to and whether it was
  // read (a table outside the project is not read).
  std::string table;
  std::string table_label;
  RefStatus table_status = RefStatus::ok;
  // The number of references read before it: its place in reading order
  // among Model::references.
  std::size_t after_references = 0;
  Place at;  // the opening line
};

struct Issue {
  std::string message;
  Place at;
  std::string hint;  // what to do about it, when the message does not say
  // Raven stops on it (an error), or runs on, yet without part of the model
  // or with part of it misread.
  bool raven_stops = true;
};

struct Model {
  fs::path dir;   // the model folder
  fs::path root;  // the project folder: only files inside it are read
  std::string stem;

  std::vector<Reference> references;  // main files first (rvi, rvh, rvp, rvt, rvc), then redirects in reading order
  std::vector<std::string> read;      // labels of the files read, in reading order

  std::vector<Subbasin> subbasins;
  std::vector<Hru> hrus;
  std::vector<Reservoir> reservoirs;
  std::vector<Gauge> gauges;
  std::vector<HruGroup> hru_groups;
  std::vector<Process> processes;
  std::vector<std::string> land_use_classes, vegetation_classes, terrain_classes;
  std::vector<LandUseClass> land_use_table;  // the :LandUseClasses rows Raven takes
  std::vector<SoilProfile> soil_profiles;
  std::vector<DataBlock> observations;
  std::vector<DataBlock> observation_weights;
  std::set<std::string, std::less<>> rvi_commands;  // the commands the .rvi gives (first words, as written)
  std::vector<Series> series;                       // forcing series in reading order (observations not among them)
  std::vector<fs::path> tables;                     // the EnSim tables read, besides the references
  // The .rvt's :MonthlyAveTemperature, :MonthlyMinTemperature and
  // :MonthlyMaxTemperature lines Raven takes (the command and 12 values).
  std::vector<Place> temperature_normals;
  // The gauge weights file of ":Interpolation FROM_FILE <file>" (or
  // INTERP_FROM_FILE, either under ":InterpolationMethod"), when the method
  // Raven ends up with is from a file: the words after the method joined by
  // one blank, taken relative to the .rvi's folder (an empty target when no
  // line names one). Its status says whether it is there (it is not read
  // here); command and line are those of the last line that chose the method.
  std::optional<Reference> interpolation_file;

  // What Raven stops on while it reads (errors) and what it reads otherwise
  // than written (warnings), each with its file and line.
  std::vector<Issue> errors;
  std::vector<Issue> warnings;

  // The references that lead outside the project (not read), by kind.
  std::vector<const Reference*> unread(std::optional<FileKind> kind = std::nullopt) const;
  // Whether every file of the kind was read (none outside, none missing).
  bool read_whole(FileKind kind) const;
  // Names of gauged subbasins, as Raven reads the GAUGED column.
  std::vector<std::string> gauged_names() const;
};

// Reads the model `stem` of `dir` (its .rvi and every file it leads to).
// Files that lead outside `root` are not opened. Files are read whole once per
// call; unchanged files are taken from a cache of their text, and a model
// whose files are unchanged (and settled) from a cache of reads.
std::shared_ptr<const Model> read_model(const fs::path& dir, std::string_view stem, const fs::path& root);

// One read of a model for one request: while a scope is open on a thread,
// every read_model call of that thread for the same model (folder, stem and
// project folder) answers with the scope's first read, files just changed
// included (the cache of reads keeps only settled files). Scopes nest; the
// outermost one holds the reads.
class ScopeReads;
class OneReadScope {
 public:
  OneReadScope();
  // A scope that starts with the reads another one carried (see carry), for
  // work that goes on on another thread: a run's scoring reads the model its
  // pre-run checks read. Each read is still checked against its files'
  // stamps. A null `carried`, or a scope already open on this thread, is as
  // the plain constructor.
  explicit OneReadScope(const std::shared_ptr<const ScopeReads>& carried);
  // The reads of this thread's open scope so far, for a scope elsewhere;
  // null when no scope is open.
  static std::shared_ptr<const ScopeReads> carry();
  ~OneReadScope();
  OneReadScope(const OneReadScope&) = delete;
  OneReadScope& operator=(const OneReadScope&) = delete;

 private:
  bool outermost_;
};
// How many models were read from their files (not taken from a cache or a
// scope) on this thread so far; for tests and benchmarks.
std::size_t reads_on_this_thread();

// One .rvt text read as the model's .rvt named `rvt_name` (a name from
// `dir`) is read: its blocks, its series, and the files its redirects and
// tables lead to, those inside `root` only. For a text that is not the
// model's file on disk, such as a file about to replace it. Not cached.
std::shared_ptr<const Model> read_rvt_text(std::string_view rvt_text, const fs::path& dir, std::string_view rvt_name,
                                           const fs::path& root);

// The .rvi alone (with its redirects), for readers of its commands: a
// model with only rvi_commands, hru_groups and processes filled.
std::shared_ptr<const Model> read_rvi(const fs::path& dir, std::string_view stem, const fs::path& root);

// The name, from the model folder, of the model's main file of a kind: the
// .rvi's ":rvX_Filename" (the last one), else the stem's.
std::string main_file_name(const fs::path& dir, std::string_view stem, FileKind kind);

// A :RedirectToFile target (or a table name) of a file of `kind`, resolved as
// Raven resolves it: taken relative to `main_name`'s folder (the .rvt's for
// the .rvi, .rvh and .rvt), looked up from `dir`, and read only inside
// `root`. The result's status is ok, missing or outside.
Reference resolve_redirect(const fs::path& dir, const fs::path& root, FileKind kind, std::string_view main_name,
                           std::string_view target);

// The facts of one .rvh text alone (its :SubBasins, :HRUs, :Reservoir and
// :HRUGroup blocks), for readers of a single file.
std::vector<Subbasin> read_subbasins(std::string_view rvh_text, const std::string& label = {});
// The :ObservationData / :ObservationWeights blocks of one .rvt text.
std::vector<DataBlock> read_data_blocks(std::string_view rvt_text, std::string_view open_command,
                                        const std::string& label = {});

}  // namespace qm::model_text
