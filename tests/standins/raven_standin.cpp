// A stand-in for the Raven 4.12 executable, used by the tests of runs,
// calibrations and scenarios. It reads a Raven model folder the way Raven
// does (same files, same order, same messages for the faults Raven reports),
// simulates flow with a small reservoir model driven by the model's own
// forcing and parameters, and writes Raven's output files in Raven's layouts.
// Extra behaviours (hanging, dying, noisy output, an invocation log) are
// switched on through raven_standin/modes.hpp.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "raven_standin/modes.hpp"
#include "raven_standin/text.hpp"

namespace fs = std::filesystem;
using namespace standin;

namespace {

// main prints this with fputs instead of out(), before it tries the output folder. It therefore
// appears on runs that end early and on models that later turn silent mode on, while a version
// request ends before it.
const char* const kBanner =
    "============================================================\n"
    "                        RAVEN                               \n"
    " a robust semi-distributed hydrological modelling framework \n"
    "    Copyright 2008-2026, the Raven Development Team   \n"
    "    Version:   4.12 w/ netCDF\n"
    "    BuildDate: Dec 15 2026\n"
    "============================================================\n";
// Written to Raven_errors.txt and flushed as soon as the file opens, so the file has content even
// when the run then hangs or dies from a signal.
const char* const kErrorsHeader =
    " Raven v4.12 w/ netCDF Build date: Dec 15 2026\n"
    "----------------------------------------------------------\n";
const char* const kLine54 = "======================================================";
const char* const kLine60 = "============================================================";
// The mark for "no value". It is compared with ==, so it has to be passed on unchanged. Series::at
// returns it outside the series and short :MultiData rows are padded with it; forcing and demands
// read it as 0, while observations leave the row out.
const double kMissing = -1.2345;

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---------------------------------------------------------------- run state

struct Run {
  // The state of the one run in this process. The report functions and finish() read it from any
  // call depth, so a parser can end the run without handing errors back through its callers.
  Modes modes;
  std::vector<std::string> args;
  long long start_ms = 0;
  std::string cwd;
  // Goes into the invocation log. Whoever ends the run has to set it before finish(), because
  // finish() writes the log and exits.
  std::string outcome = "success";
  // 0 means no grandchild was started, and the log then leaves the key out.
  long grandchild_pid = 0;
  // Set by the first record that write_log makes, so one process adds at most one line to the log.
  bool logged = false;

  std::string outdir_text;            // as printed, ending in '/' (empty: current folder)
  // Null until main has opened the file and again after finish() or the hang mode has closed it.
  // The functions below that write to it test for null first.
  FILE* errors = nullptr;             // Raven_errors.txt
  std::vector<std::string> warnings;  // written at the end, as Raven does
  // Counted while the files are parsed. run_model turns any count above 0 into one fatal error
  // after parsing, so several input faults can be reported in a single run.
  int input_errors = 0;
  // Silences out() alone. Text that goes straight to printf, such as the warnings notice or the
  // speed line, still shows.
  bool silent = false;
};
Run g;

// Builds one JSON line and appends it with a single write to a descriptor opened with O_APPEND, so
// processes that share a log each add their line at its current end. Without a log path, or after
// an earlier record, it does nothing.
void write_log(const char* end_kind) {
  if (g.logged || g.modes.invocation_log.empty()) return;
  g.logged = true;
  nlohmann::json j;
  j["pid"] = static_cast<long>(getpid());
  j["ppid"] = static_cast<long>(getppid());
  j["cwd"] = g.cwd;
  j["args"] = g.args;
  j["start_ms"] = g.start_ms;
  // The hang mode logs while the process is still alive and will not get to finish(), so its end
  // time is null instead of the current time.
  if (std::string(end_kind) == "running")
    j["end_ms"] = nullptr;
  else
    j["end_ms"] = now_ms();
  j["outcome"] = g.outcome;
  std::vector<std::string> ms(g.modes.modes.begin(), g.modes.modes.end());
  j["modes"] = ms;
  if (g.grandchild_pid) j["grandchild_pid"] = g.grandchild_pid;
  std::string line = j.dump() + "\n";
  int fd = ::open(g.modes.invocation_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ssize_t w = ::write(fd, line.data(), line.size());
    (void)w;
    ::close(fd);
  }
}

// The common way out. The delay comes first, so the close of the errors file, the last flush and
// the log's end time all fall after it. Callers here leave the code at 0, so a failed run also
// exits 0 and has to be recognised by its text.
[[noreturn]] void finish(int code = 0) {
  if (g.modes.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g.modes.delay_ms));
  if (g.errors) {
    std::fclose(g.errors);
    g.errors = nullptr;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  write_log("end");
  std::exit(code);
}

// Silent mode is known only once :SilentMode has been read from the .rvi, so text printed before
// that line is not held back.
void out(const std::string& s) {
  if (!g.silent) std::fputs(s.c_str(), stdout);
}

// Written at once, while warnings wait in g.warnings. In the errors file an advisory therefore
// stands before the warnings of the same run, even if a warning was raised earlier.
void advisory(const std::string& msg) {
  if (g.errors) std::fprintf(g.errors, "ADVISORY : %s\n", msg.c_str());
}
// The prefix is added here, so the later comparison of neighbouring warnings in run_model works on
// the complete lines.
void warning(const std::string& msg) { g.warnings.push_back("WARNING  : " + msg); }
void error_line(const std::string& msg) {
  if (g.errors) std::fprintf(g.errors, "ERROR    : %s\n", msg.c_str());
  std::fprintf(stderr, "ERROR    : %s\n", msg.c_str());
}
// Reports the fault and lets the parser go on. The run ends later, when run_model finds the count
// above 0, or earlier if a fatal fault follows.
void input_error(const std::string& msg) {
  error_line(msg);
  ++g.input_errors;
}
// Called by fatal() and at the end of a finished simulation. early_exit() does not call it, so
// warnings queued before a bad date, for example, do not reach the errors file. Clearing the queue
// keeps a second call from writing the lines twice.
void flush_warnings() {
  if (!g.errors) return;
  for (auto& w : g.warnings) std::fprintf(g.errors, "%s\n", w.c_str());
  g.warnings.clear();
}

// An error that ends the run: the ERROR line, then the "Exiting Gracefully" block.
[[noreturn]] void fatal(const std::string& msg, const std::string& type = "Bad input data") {
  // Has to precede finish(), which logs the outcome. The ERROR line is then written before the
  // queued warnings, so it stands above them in the errors file.
  g.outcome = "error";
  error_line(msg);
  flush_warnings();
  // stdout is buffered and stderr is not. Flushing first keeps the block after the earlier output
  // when both go to the same pipe or file.
  std::fflush(stdout);
  std::fprintf(stderr,
               "\n\n============== Exiting Gracefully ==========================\n"
               "Exiting Gracefully: %s\nError Type: %s\n%s\n",
               msg.c_str(), type.c_str(), kLine60);
  finish();
}

// Only prints, so it can also report a fault that the run survives, as parse_rvi does for a stray
// word before :SoilModel. The code is shown in the text and does not become the exit status.
void early_block(const std::string& statement, int code) {
  std::fflush(stdout);
  std::fprintf(stderr,
               "============== Early Gracefully Exit ==============\n"
               "Error Statement: %s\nError Code: %d\n"
               "---------------------------------------------------\n",
               statement.c_str(), code);
}
// An error found before the model exists: only the "Early Gracefully Exit" block.
[[noreturn]] void early_exit(const std::string& statement, int code = 0) {
  // Unlike fatal(), this path writes nothing to Raven_errors.txt: the statement appears on stderr
  // alone.
  g.outcome = "early_exit";
  early_block(statement, code);
  finish();
}

// ---------------------------------------------------------------- reading files

struct Line {
  // Never empty, because read_lines drops lines without tokens. The parsers rely on that when they
  // look at tok[0] without a check.
  std::vector<std::string> tok;
  const std::string* src;  // the file the line came from, as named in the model
};

struct Reader {
  // Owns the names that Line::src points to. Each string sits in its own allocation, so its
  // address stays the same when the vector grows; strings held directly in the vector could move
  // and leave the lines with dangling pointers.
  std::vector<std::unique_ptr<std::string>> names;
};
Reader g_reader;
// The folder of the model's files: Raven resolves :RedirectToFile targets,
// nested ones too, against the folder of the model file (the .rvt's for the
// time series), not the current folder.
fs::path g_model_dir;

// Returns false and leaves `text` alone when the file cannot be read. The separate directory test
// is needed because on Linux a stream can open a directory for reading without failing.
bool read_text_file(const fs::path& p, std::string& text) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::error_code ec;
  if (fs::is_directory(p, ec)) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  text = ss.str();
  return true;
}

// Reads a model file into token lines, following :RedirectToFile (relative to
// the model folder) and stopping at :End. `kind` names the file type in messages.
void read_lines(const std::string& text, const std::string* src, const std::string& kind, std::vector<Line>& lines,
                int depth) {
  // Lines are appended in reading order, so the lines of a redirected file stand exactly where its
  // :RedirectToFile stood, and the parsers see one continuous list.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a newline ends at the end of the text. pos then becomes size + 1, which
    // also stops the loop.
    if (nl == std::string::npos) nl = text.size();
    std::string_view raw(text.data() + pos, nl - pos);
    pos = nl + 1;
    auto tok = tokenize(raw);
    if (tok.empty()) continue;
    // Ends this file only. When a redirected file stops here, the outer call continues with the
    // line after its :RedirectToFile.
    if (tok[0] == ":End") break;
    if (tok[0] == ":RedirectToFile" && tok.size() >= 2) {
      // The tokenizer has split a file name that contains spaces, so the pieces are joined again
      // with one space between them.
      std::string target = tok[1];
      for (size_t i = 2; i < tok.size(); ++i) target += " " + tok[i];
      std::string sub;
      fs::path resolved(target);
      if (resolved.is_relative()) resolved = g_model_dir / resolved;
      // The model file has depth 0 and each redirect adds 1, so a redirect found at depth 11 is
      // refused. A file that includes itself therefore ends with the "Cannot find file" message
      // instead of recursing without end.
      if (depth > 10 || !read_text_file(resolved, sub)) {
        fatal(":RedirectToFile (from ." + kind + "): Cannot find file " + target);
      }
      // Keeps the name as written in the model, not the resolved path. Observations carry it into
      // the filename column of Diagnostics.csv.
      g_reader.names.push_back(std::make_unique<std::string>(target));
      read_lines(sub, g_reader.names.back().get(), kind, lines, depth + 1);
      continue;
    }
    lines.push_back({std::move(tok), src});
  }
}

// Returns false instead of ending the run, because each parser prints its own message for a
// missing file. The path is opened as given, so a relative one counts from the current folder,
// unlike a redirect target.
bool load_file(const std::string& path, const std::string& kind, std::vector<Line>& lines) {
  std::string text;
  if (!read_text_file(fs::path(path), text)) return false;
  g_reader.names.push_back(std::make_unique<std::string>(path));
  read_lines(text, g_reader.names.back().get(), kind, lines, 0);
  return true;
}

// ---------------------------------------------------------------- dates

// Reads "YYYY-MM-DD" (and an optional time token) as days since 1970; a bad
// date ends the run the way Raven does.
double parse_date(const std::string& date, const std::string& time_tok) {
  // Parses the date in three checks, each of which ends the run when it fails, so a caller always
  // gets a valid date back.
  int y = 0, m = 0, d = 0;
  char s1 = 0, s2 = 0;
  // Both separators may be '-' or '/'. An empty string, as a missing token gives, makes sscanf
  // return EOF instead of 5 and takes the same exit. Text after the day number is not looked at.
  if (std::sscanf(date.c_str(), "%d%c%d%c%d", &y, &s1, &m, &s2, &d) != 5 || (s1 != '-' && s1 != '/') ||
      (s2 != '-' && s2 != '/')) {
    early_exit("DateStringToTimeStruct: Invalid time format used: " + date);
  }
  // The month is checked before the day because days_in_month is then asked only about months 1 to
  // 12.
  if (m > 12 || m < 1) early_exit("DateStringToTimeStruct: Invalid time format used (month>12): " + date);
  if (d < 1 || static_cast<unsigned>(d) > days_in_month(y, static_cast<unsigned>(m))) {
    early_exit("DateStringToTimeStruct: Invalid time format used (day>31): " + date);
  }
  double t = static_cast<double>(days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)));
  // A time token that cannot be read is ignored, and the date then stands for 00:00.
  if (!time_tok.empty()) {
    if (auto tod = parse_time_of_day(time_tok)) t += *tod;
  }
  return t;
}

// The colon must not come first, so a command such as ":Data" is not taken for a time. Callers use
// this to tell an optional time token from whatever follows the date.
bool looks_like_time(const std::string& s) { return s.find(':') != std::string::npos && !s.empty() && s[0] != ':'; }

// ---------------------------------------------------------------- the model

struct Process {
  // The command keeps its leading colon, as in process_names(). The algorithm is the token after
  // it and is empty when the line has none.
  std::string cmd, alg;
  // The tokens after the algorithm. run_model looks for CANOPY and CANOPY_SNOW here, and
  // state_variables picks the store names out of them.
  std::vector<std::string> rest;
};

// An :EvaluationPeriod. `compare` is '>' (IS_GREATER_THAN, also Raven's
// default), '<' (IS_LESS_THAN) or '=' (IS_BETWEEN, which keeps every step);
// `threshold` is a fraction of the period's sorted observations.
struct Period {
  // A period of the diagnostics. Its rows are the steps that end after `start` and no later than
  // `end`, which run_model works out from the two dates.
  std::string name;
  double start, end;  // days since 1970, 00:00 of the dates
  char compare = '>';
  // The default is clamped to 0 when it is used. With the default '>' the limit is then the
  // smallest observation, so no row is dropped.
  double threshold = -1e300;
};

// What the .rvi says, with the defaults that hold when a command is absent. The other parsers take
// their file names and the routing method from here, so it has to be complete before they run.
struct Rvi {
  std::string run_name;
  std::string calendar;                        // as written; empty: Raven's default, proleptic Gregorian
  std::map<std::string, std::string> aliases;  // :Alias name -> state variable
  double start = 0;
  std::string start_text;
  double duration = 365;
  // An explicit :Duration wins over :EndDate. The two flags tell parse_rvi which of them were
  // really given.
  bool has_duration = false;
  double end = 0;
  bool has_end = false;
  double dt = 1;
  std::string soil_model = "SOIL_ONE_LAYER";
  // Follows from the soil model and sizes the soil store of each HRU, so it has to stay at 1 or
  // more: simulate_hru uses layer 0 without a check.
  int n_soil = 1;
  std::string routing = "ROUTE_NONE";
  bool routing_bad = false;
  std::string evaporation;
  std::string potmelt;
  std::string rainsnow;
  std::vector<Process> procs;
  bool suppress = false, ensim = false, endpause = false, write_forcing = false;
  bool benchmarking = false;  // :BenchmarkingMode: the speed line at the end
  bool write_demand = false;  // :WriteDemandFile
  // Names as written. They are checked only when Diagnostics.csv is built, where unknown ones are
  // dropped with a warning.
  std::vector<std::string> metrics;
  std::vector<Period> periods;
  std::string rvp, rvh, rvt, rvc;
};

struct SoilProfile {
  std::vector<std::string> classes;
  // Index by index with `classes`. The unit is metres: simulate_hru multiplies by 1000 to get mm.
  std::vector<double> thickness;
};

struct Rvp {
  std::vector<std::string> soil_classes, veg_classes, lu_classes;
  std::map<std::string, SoilProfile> profiles;
  // table -> class -> parameter -> value ("[DEFAULT]" rows apply to every class)
  std::map<std::string, std::map<std::string, double>> soil, veg, lu;
  std::map<std::string, double> global;
  bool channel_profiles = false;
};

// A node of the river network. The links run downstream through `downstream`, and run_model
// follows them to add up flow and to pass withdrawals on.
struct SubBasin {
  long id = 0;
  std::string name;
  // -1 marks the outlet. An id that no subbasin has also ends the walk downstream.
  long downstream = -1;
  std::string profile;
  // True without a GAUGED column, so such a subbasin gets its column in the output files.
  bool gauged = true;
};
struct Hru {
  long id = 0;
  // In km2. It turns mm into m3/s and also weights the HRU in the watershed means.
  double area = 0;
  long basin = 0;
  std::string lu, veg, soil_profile;
};
struct Rvh {
  std::vector<SubBasin> basins;
  std::vector<Hru> hrus;
};

// Equally spaced values, with start and interval in days. Each value holds from its own time until
// the next one begins.
struct Series {
  double start = 0, interval = 1;
  std::vector<double> values;
  // With start 10 and interval 0.5, t = 11.2 gives k = 2.4 and so value 2. Times before the start
  // or after the last interval give kMissing; nothing is interpolated.
  double at(double t) const {
    if (values.empty()) return kMissing;
    double k = (t - start) / interval;
    // The small addition keeps a time that rounding has put just below a step, such as k =
    // 2.9999999, from falling back to the value before.
    long i = static_cast<long>(std::floor(k + 1e-6));
    if (i < 0 || i >= static_cast<long>(values.size())) return kMissing;
    return values[static_cast<size_t>(i)];
  }
};
// One observed series. `file` is the file its command stood in, which may be a redirected one, and
// the weights stay empty until match_weights finds a fitting series.
struct Observation {
  std::string type;
  long basin = 0;
  std::string file;
  Series s;
  Series weights;
  bool has_weights = false;
};
// Held apart from the observations while the file is read, because a weights block may come before
// the observations it belongs to.
struct WeightSeries {
  std::string type;
  long basin = 0;
  Series s;
};
// A water demand (:IrrigationDemand) or minimum flow (:EnvironmentalMinFlow)
// of a subbasin.
struct DemandSeries {
  long basin = 0;
  std::string name;  // Raven's: "D<subbasin><a, b, ...>" unless named
  Series s;
};
struct Rvt {
  std::vector<DemandSeries> demands, min_flows;
  std::vector<WeightSeries> weights;  // matched with the observations once the file is read
  // Counts every :Gauge, though forcing is kept only from the first one and from data outside a
  // gauge before it.
  int gauges = 0;
  std::string gauge_name;
  std::map<std::string, Series> forcing;   // first gauge's forcing (or top-level data)
  // The map above sorts by name and loses the file order. check_forcing_covers stops at the first
  // series that falls short, so the order decides which one is reported.
  std::vector<std::string> forcing_order;  // names in the order of the files
  std::vector<Observation> obs;
};

struct State {
  std::vector<double> soil;
  double snow = 0;
  std::vector<double> uh1, uh2;  // GR4J unit-hydrograph contents
  std::vector<double> ord1, ord2;
  double gw = 0;  // cumulative groundwater exchange
};

// ------------------------------------------------------------ .rvi

const std::set<std::string>& known_rvi_commands() {
  // Used only to decide whether an unhandled command gets a warning. A command that is listed here
  // but has no branch in parse_rvi is accepted and has no effect.
  static const std::set<std::string> k = {":FileType",
                                          ":WrittenBy",
                                          ":CreationDate",
                                          ":Application",
                                          ":Version",
                                          ":Calendar",
                                          ":RunName",
                                          ":StartDate",
                                          ":EndDate",
                                          ":Duration",
                                          ":TimeStep",
                                          ":Method",
                                          ":SoilModel",
                                          ":Routing",
                                          ":CatchmentRoute",
                                          ":Evaporation",
                                          ":OW_Evaporation",
                                          ":RainSnowFraction",
                                          ":PotentialMeltMethod",
                                          ":OroTempCorrect",
                                          ":OroPrecipCorrect",
                                          ":OroPETCorrect",
                                          ":Alias",
                                          ":HydrologicProcesses",
                                          ":EndHydrologicProcesses",
                                          ":BenchmarkingMode",
                                          ":SilentMode",
                                          ":NoisyMode",
                                          ":SuppressOutput",
                                          ":SuppressOutputICs",
                                          ":SuppressWarnings",
                                          ":EvaluationMetrics",
                                          ":EvaluationMetric",
                                          ":EvaluationPeriod",
                                          ":EndPause",
                                          ":CustomOutput",
                                          ":DebugMode",
                                          ":OutputInterval",
                                          ":OutputDirectory",
                                          ":OutputDump",
                                          ":rvh_Filename",
                                          ":rvp_Filename",
                                          ":rvt_Filename",
                                          ":rvc_Filename",
                                          ":rve_Filename",
                                          ":rvl_Filename",
                                          ":Interpolation",
                                          ":CloudCoverMethod",
                                          ":LWRadiationMethod",
                                          ":SWRadiationMethod",
                                          ":SWCanopyCorrect",
                                          ":SWCloudCorrect",
                                          ":RelativeHumidityMethod",
                                          ":AirPressureMethod",
                                          ":PrecipIceptFract",
                                          ":MonthlyInterpolationMethod",
                                          ":WindspeedMethod",
                                          ":DirectEvaporation",
                                          ":LakeStorage",
                                          ":SnapshotHydrograph",
                                          ":AssimilateStreamflow",
                                          ":AssimilationStartTime",
                                          ":DefineHRUGroup",
                                          ":DefineHRUGroups",
                                          ":DisableHRUGroup",
                                          ":EnsembleMode",
                                          ":ReadLiveFile",
                                          ":SubdailyMethod",
                                          ":TimeZone",
                                          ":DeltaresFEWSMode",
                                          ":DontWriteWatershedStorage",
                                          ":PeriodEndingFormat",
                                          ":UseStopFile",
                                          ":ModelType",
                                          ":SnowCoverMethod",
                                          ":RechargeMethod",
                                          ":MultilayerSnow",
                                          ":EnergyProfileMethod",
                                          ":SnowAlbedoMethod",
                                          ":CreateRVPTemplate",
                                          ":AggregatedVariable",
                                          ":FluxStoreCorrection",
                                          ":ReservoirDemandAllocation",
                                          ":TransientIntegration",
                                          ":MaxIterations",
                                          ":ManagementOptimization",
                                          ":LandAlbedoMethod",
                                          ":SoilColumnAlbedo",
                                          ":WindVelocityMethod",
                                          ":PETBlendWeights",
                                          ":PotentialMeltBlendWeights",
                                          ":PrecipBlendWeights",
                                          ":WaterYearStartMonth",
                                          ":ChunkSize",
                                          ":AssimilateReservoirStage",
                                          ":AssimilateLakeLevel",
                                          ":Transport",
                                          ":FixedConstituent",
                                          ":StateVariableOverrides",
                                          ":NetCDFAttribute",
                                          ":ForecastRVTFilename",
                                          ":ReservoirStageDischarge",
                                          ":MultiGaugeLapse",
                                          ":TemperatureCorrection",
                                          ":WindSpeedCorrection",
                                          ":LeapYearStartsFirst",
                                          ":MonthlyInterpStartOnFirst",
                                          ":IgnoreAPP",
                                          ":AllowSoilOverfill",
                                          ":CheckForMissingValues"};
  return k;
}

bool known_rvi(const std::string& c) {
  // Apart from the listed commands, any name that starts with :Write, :Output or :Reservoir passes
  // without a warning.
  if (known_rvi_commands().count(c)) return true;
  return c.rfind(":Write", 0) == 0 || c.rfind(":Output", 0) == 0 || c.rfind(":Reservoir", 0) == 0;
}

bool in_list(const std::string& v, std::initializer_list<const char*> list) {
  for (auto* x : list)
    if (v == x) return true;
  return false;
}

// Checks the algorithm of three commands; the others pass with any. A missing algorithm is an
// empty string and fails for these three. The process is kept either way, since the input error
// ends the run after parsing.
void check_process(const Process& p) {
  if (p.cmd == ":Infiltration" &&
      !in_list(p.alg,
               {"INF_RATIONAL", "INF_SCS", "INF_SCS_NOABSTRACTION", "INF_ALL_INFILTRATES", "INF_GR4J", "INF_GREEN_AMPT",
                "INF_GA_SIMPLE", "INF_UPSCALED_GREEN_AMPT", "INF_HBV", "INF_UBC", "INF_VIC", "INF_VIC_ARNO", "INF_PRMS",
                "INF_HMETS", "INF_XINANJIANG", "INF_PDM", "INF_AWBM", "INF_PHILIP_1957", "RAVEN_DEFAULT"})) {
    input_error("ParseMainInputFile: Unrecognized infiltration process representation");
  } else if (p.cmd == ":Baseflow" &&
             !in_list(p.alg, {"BASE_CONSTANT", "BASE_LINEAR", "BASE_LINEAR_CONSTRAIN", "BASE_LINEAR_ANALYTIC",
                              "BASE_POWER_LAW", "BASE_VIC", "BASE_THRESH_POWER", "BASE_THRESH_STOR", "BASE_GR4J",
                              "BASE_TOPMODEL", "BASE_SACRAMENTO", "RAVEN_DEFAULT"})) {
    input_error("ParseMainInputFile: Unrecognized baseflow process representation");
  } else if (p.cmd == ":Percolation" &&
             !in_list(p.alg, {"PERC_CONSTANT", "PERC_GAWSER", "PERC_GAWSER_CONSTRAIN", "PERC_LINEAR",
                              "PERC_LINEAR_ANALYTIC", "PERC_POWER_LAW", "PERC_PRMS", "PERC_SACRAMENTO", "PERC_GR4J",
                              "PERC_GR4JEXCH", "PERC_GR4JEXCH2", "PERC_ASPEN", "PERC_HMETS", "RAVEN_DEFAULT"})) {
    input_error("ParseMainInputFile: Unrecognized percolation process representation");
  }
}

// The process commands and Raven's display names of their processes.
const std::map<std::string, std::string>& process_names() {
  // The keys also decide what counts as a process: inside the :HydrologicProcesses block parse_rvi
  // turns only these commands into processes, and others are read as ordinary commands. The names
  // on the right are printed in the model summary.
  static const std::map<std::string, std::string> names = {
      {":Precipitation", "Precipitation"},
      {":SnowTempEvolve", "Snow Temp. Evolution"},
      {":SnowBalance", "Snow Balance"},
      {":SnowRefreeze", "Snow Refreeze"},
      {":Sublimation", "Sublimation"},
      {":OpenWaterEvaporation", "Open Water Evaporation"},
      {":LakeEvaporation", "Lake Evaporation"},
      {":CanopyEvaporation", "Canopy Evaporation"},
      {":CanopySnowEvaporation", "Canopy Snow Sublimation"},
      {":CanopyDrip", "Canopy Drip"},
      {":Infiltration", "Infiltration"},
      {":SoilEvaporation", "Soil Evaporation"},
      {":Percolation", "Percolation"},
      {":CapillaryRise", "Capillary Rise"},
      {":SoilBalance", "Soil Balance"},
      {":Interflow", "Interflow"},
      {":Baseflow", "Baseflow"},
      {":Flush", "Flush"},
      {":Split", "Split"},
      {":Overflow", "Overflow"},
      {":Convolve", "Convolution"},
      {":Abstraction", "Abstraction"},
      {":DepressionOverflow", "Depression Overflow"},
      {":Seepage", "Seepage from Depression"},
      {":Recharge", "Recharge"},
      {":GlacierMelt", "Glacier Melt"},
      {":GlacierRelease", "Glacier Release"},
  };
  return names;
}
std::string process_name(const std::string& cmd) {
  auto it = process_names().find(cmd);
  return it != process_names().end() ? it->second : cmd.substr(1);
}

// Reads the main file from top to bottom into one Rvi. Most commands overwrite an earlier value,
// so the last one wins; metrics, periods and processes add up.
Rvi parse_rvi(const std::string& stem) {
  Rvi r;
  // Has to be set before the first load_file, because redirects are resolved against it. For the
  // stem "dir/model" it is "dir"; for a bare "model" it is empty and redirects stay relative to
  // the current folder.
  g_model_dir = fs::path(stem).parent_path();
  // The companion files take the stem's name unless a :rvp_Filename or similar command replaces it
  // further down.
  r.rvp = stem + ".rvp";
  r.rvh = stem + ".rvh";
  r.rvt = stem + ".rvt";
  r.rvc = stem + ".rvc";
  std::vector<Line> lines;
  if (!load_file(stem + ".rvi", "rvi", lines)) {
    out("Cannot find file " + stem + ".rvi\n");
    // "nomodel" is the stem main fills in when the command line names none, so this case gets a
    // message about the missing argument.
    if (stem == "nomodel")
      early_exit("A model input file name must be supplied as an argument to the Raven executable.");
    early_exit("Cannot find or read .rvi file");
  }
  bool in_procs = false;
  bool have_model = false;  // Raven makes its model at :SoilModel
  for (auto& ln : lines) {
    auto& t = ln.tok;
    const std::string& c = t[0];
    // A missing token reads as an empty string, so a command without its value does not index past
    // the end of the line.
    auto arg = [&](size_t i) { return i < t.size() ? t[i] : std::string(); };
    // Falls through on purpose: a line in the block that is not a listed process goes on to the
    // ordinary command handling below.
    if (in_procs) {
      if (c == ":EndHydrologicProcesses") {
        in_procs = false;
        continue;
      }
      // Other commands inside the block are read as anywhere else.
      if (process_names().count(c)) {
        Process p{c, arg(1), {}};
        for (size_t i = 2; i < t.size(); ++i) p.rest.push_back(t[i]);
        check_process(p);
        r.procs.push_back(std::move(p));
        continue;
      }
    }
    if (c[0] != ':') {
      // Raven reports a stray word in the .rvi and carries on: before
      // :SoilModel (no model yet) on stderr alone, after it as an input error.
      if (have_model)
        input_error("Unrecognized command in .rvi file:\n   " + c);
      else
        early_block("Unrecognized command in .rvi file:\n   " + c, 1);
      continue;
    }
    if (c == ":RunName")
      r.run_name = arg(1);
    else if (c == ":Alias" && t.size() >= 3)
      r.aliases[t[1]] = t[2];
    else if (c == ":Calendar")
      r.calendar = arg(1);
    else if (c == ":StartDate") {
      r.start_text = arg(1);
      // The third token counts as the time only when it looks like one. Otherwise the date stands
      // for 00:00.
      r.start = parse_date(arg(1), looks_like_time(arg(2)) ? arg(2) : "");
    } else if (c == ":EndDate") {
      r.end = parse_date(arg(1), looks_like_time(arg(2)) ? arg(2) : "");
      r.has_end = true;
    } else if (c == ":Duration") {
      r.duration = atof_like(arg(1));
      r.has_duration = true;
    } else if (c == ":TimeStep") {
      r.dt = parse_interval(arg(1));
    } else if (c == ":SoilModel") {
      // From here on a stray word counts as an input error and will end the run; before this line
      // it is only printed.
      have_model = true;
      r.soil_model = arg(1);
      // An unknown soil model leaves the layer count as it was, 1 by default. For SOIL_MULTILAYER
      // the count is the next token, and a missing or zero count becomes 1.
      if (r.soil_model == "SOIL_ONE_LAYER")
        r.n_soil = 1;
      else if (r.soil_model == "SOIL_TWO_LAYER")
        r.n_soil = 2;
      else if (r.soil_model == "SOIL_THREE_LAYER")
        r.n_soil = 3;
      else if (r.soil_model == "SOIL_MULTILAYER")
        r.n_soil = std::max(1, std::atoi(arg(2).c_str()));
    } else if (c == ":Routing") {
      r.routing = arg(1);
      // The fault is counted and parsing goes on, so faults further down and in the other files
      // are still reported in the same run.
      if (!in_list(r.routing, {"ROUTE_NONE", "ROUTE_DIFFUSIVE_WAVE", "ROUTE_HYDROLOGIC", "ROUTE_STORAGE_COEFF",
                               "ROUTE_PLUG_FLOW", "ROUTE_MUSKINGUM", "ROUTE_MUSKINGUM_CUNGE", "ROUTE_DIFFUSIVE_VARY",
                               "ROUTE_TVD", "ROUTE_EXTERNAL"})) {
        input_error("ParseMainInputFile: Unrecognized routing method");
        r.routing_bad = true;
      }
    } else if (c == ":Evaporation") {
      r.evaporation = arg(1);
      if (r.evaporation == "PET_DATA") {
        advisory(
            "PET_DATA was chosen, but no infilling method was specified. Blank PET data will be infilled using "
            "PET_HARGREAVES_1985");
      }
    } else if (c == ":PotentialMeltMethod")
      r.potmelt = arg(1);
    else if (c == ":RainSnowFraction")
      r.rainsnow = arg(1);
    else if (c == ":HydrologicProcesses")
      in_procs = true;
    else if (c == ":SilentMode")
      g.silent = true;
    else if (c == ":BenchmarkingMode")
      r.benchmarking = true;
    else if (c == ":NoisyMode")
      g.silent = false;
    else if (c == ":SuppressOutput")
      r.suppress = true;
    else if (c == ":WriteEnsimFormat")
      r.ensim = t.size() < 2 || arg(1) != "no";
    else if (c == ":EndPause")
      r.endpause = true;
    else if (c == ":WriteForcingFunctions")
      r.write_forcing = true;
    else if (c == ":WriteDemandFile")
      r.write_demand = true;
    else if (c == ":EvaluationMetrics" || c == ":EvaluationMetric") {
      // Several metrics may stand on one line, and repeated commands add to the list. Their order
      // here is the column order of Diagnostics.csv.
      for (size_t i = 1; i < t.size(); ++i) r.metrics.push_back(t[i]);
    } else if (c == ":EvaluationPeriod") {
      // A period needs a name and two dates; a shorter line is passed over. The condition counts
      // only when both its comparison word and its threshold are there.
      if (t.size() >= 4) {
        Period p{t[1], parse_date(t[2], ""), parse_date(t[3], "")};
        if (t.size() >= 6) {
          // An unknown comparison word gives a warning and keeps '>', but the threshold after it
          // still applies.
          if (t[4] == "IS_BETWEEN")
            p.compare = '=';
          else if (t[4] == "IS_LESS_THAN")
            p.compare = '<';
          else if (t[4] != "IS_GREATER_THAN")
            warning("unrecognized comparison string in :Condition command");
          p.threshold = atof_like(t[5]);
        }
        // The period is kept after the warning. Its row range comes out empty, so each metric
        // shows the "not calculated" value.
        if (p.end <= p.start) {
          warning("CDiagPeriod: :EvaluationPeriod " + p.name + ": startdate after enddate. (" +
                  std::to_string(p.start - r.start) + ">=" + std::to_string(p.end - r.start));
        }
        // Uses what has been read so far, so :StartDate and :Duration or :EndDate have to stand
        // above the period for the comparison to use the real run.
        const double duration = r.has_duration ? r.duration : r.has_end ? r.end - r.start : r.duration;
        // The end date itself has to lie before the end of the run. With start day 100 and
        // duration 10, a period up to day 109 passes and one up to day 110 gives the advisory.
        if (p.start < r.start || p.end >= r.start + duration) {
          advisory("CDiagPeriod: :EvaluationPeriod " + p.name +
                   ": the evaluation period is only partially covered by the simulation period. Diagnostics will "
                   "not indicate performance over entire evaluation period specified.");
        }
        r.periods.push_back(p);
      }
    } else if (c == ":rvp_Filename")
      r.rvp = arg(1);
    else if (c == ":rvh_Filename")
      r.rvh = arg(1);
    else if (c == ":rvt_Filename")
      r.rvt = arg(1);
    else if (c == ":rvc_Filename")
      r.rvc = arg(1);
    else if (!known_rvi(c)) {
      warning("IGNORING unrecognized command: " + c + " in .rvi file");
    }
  }
  // Worked out after the loop, since :StartDate may come after :EndDate. With neither command the
  // default of 365 days stays.
  if (r.has_end && !r.has_duration) r.duration = r.end - r.start;
  return r;
}

// ------------------------------------------------------------ .rvp

const std::set<std::string>& known_landuse_params() {
  // Serves the reports only. read_param_table stores a parameter whether or not its name is in
  // this list.
  static const std::set<std::string> k = {"FOREST_COVERAGE",
                                          "IMPERMEABLE_FRAC",
                                          "FOREST_SPARSENESS",
                                          "ROUGHNESS",
                                          "DEP_MAX",
                                          "ABST_PERCENT",
                                          "DD_MELT_TEMP",
                                          "DD_AGGRADATION",
                                          "MELT_FACTOR",
                                          "MIN_MELT_FACTOR",
                                          "MAX_MELT_FACTOR",
                                          "DD_REFREEZE_TEMP",
                                          "REFREEZE_FACTOR",
                                          "REFREEZE_EXP",
                                          "HBV_MELT_FOR_CORR",
                                          "HBV_MELT_ASP_CORR",
                                          "HBV_MELT_GLACIER_CORR",
                                          "HBV_GLACIER_KMIN",
                                          "GLAC_STORAGE_COEFF",
                                          "HBV_GLACIER_AG",
                                          "CC_DECAY_COEFF",
                                          "SCS_CN",
                                          "SCS_IA_FRACTION",
                                          "PARTITION_COEFF",
                                          "MAX_SAT_AREA_FRAC",
                                          "B_EXP",
                                          "DEP_MAX_FLOW",
                                          "PDMROF_B",
                                          "PONDED_EXP",
                                          "OW_PET_CORR",
                                          "LAKE_PET_CORR",
                                          "FOREST_PET_CORR",
                                          "GAMMA_SHAPE",
                                          "GAMMA_SCALE",
                                          "GAMMA_SHAPE2",
                                          "GAMMA_SCALE2",
                                          "HMETS_RUNOFF_COEFF",
                                          "AET_COEFF",
                                          "GR4J_X4",
                                          "UBC_ICEPT_FACTOR",
                                          "STREAM_FRACTION",
                                          "SNOW_PATCH_LIMIT",
                                          "MAX_DEP_AREA_FRAC",
                                          "PONDED_THRESHOLD",
                                          "CONV_MELT_MULT",
                                          "COND_MELT_MULT",
                                          "RAIN_MELT_MULT",
                                          "DEP_THRESHOLD",
                                          "DEP_N",
                                          "DEP_K",
                                          "DEP_SEEP_K",
                                          "DEP_CRESTRATIO",
                                          "LAMBDA_SNOW",
                                          "BF_LOSS_FRACTION",
                                          "PET_CORRECTION",
                                          "FOREST_COV",
                                          "IMPERM",
                                          "SNOW_BALANCE_COEFF",
                                          "MAX_ABST_RATE",
                                          "UBC_GLACIER_SHADE",
                                          "RIPARIAN_FRAC",
                                          "SNOWMELT_RATE",
                                          "WETLAND_FRAC",
                                          "HBV_MELT_REFREEZE",
                                          "AQ_PET_CORR",
                                          "MIN_SNOW_COV"};
  return k;
}

// Reads a parameter table (:SoilParameterList and alike) starting at lines[i].
size_t read_param_table(const std::vector<Line>& lines, size_t i, const std::string& end,
                        std::map<std::string, std::map<std::string, double>>& into,
                        std::vector<std::string>* names_out) {
  // Returns the index of the end line, so the caller's own ++i goes on behind the table. Without
  // an end line it returns the size of the list, which also ends the caller's loop.
  std::vector<std::string> names;
  ++i;
  for (; i < lines.size(); ++i) {
    auto& t = lines[i].tok;
    if (t[0] == end) break;
    if (t[0] == ":Parameters") {
      // The column names apply to the rows that follow. Rows before the first :Parameters line
      // have no names to go with and set nothing.
      names.assign(t.begin() + 1, t.end());
      if (names_out) *names_out = names;
      continue;
    }
    if (t[0] == ":Units" || t[0][0] == ':') continue;
    // "[DEFAULT]" is stored as if it were a class name. A second row for the same class adds to
    // the first one and overwrites the values they share.
    auto& row = into[t[0]];
    // Column k belongs to token k + 1, because token 0 is the class. A short row leaves its last
    // parameters unset.
    for (size_t k = 0; k < names.size() && k + 1 < t.size(); ++k) {
      const std::string& v = t[k + 1];
      // A placeholder leaves the parameter unset, so that param() can go on to the [DEFAULT] row.
      // Storing a number here would hide that default.
      if (v == "-" || v == "_DEFAULT" || v == "_AUTO" || v == "_NA") continue;
      row[names[k]] = atof_like(v);
    }
  }
  return i;
}

// Collects the first token of each row; the other columns are not kept. Like read_param_table it
// returns the index of the end line.
size_t read_class_list(const std::vector<Line>& lines, size_t i, const std::string& end,
                       std::vector<std::string>& into) {
  ++i;
  for (; i < lines.size(); ++i) {
    auto& t = lines[i].tok;
    if (t[0] == end) break;
    if (t[0][0] == ':') continue;
    into.push_back(t[0]);
  }
  return i;
}

// Reads the tables first and checks for absent parameters afterwards, because a parameter table
// may stand above or below the class list it belongs to.
Rvp parse_rvp(const Rvi& rvi) {
  Rvp p;
  std::vector<Line> lines;
  if (!load_file(rvi.rvp, "rvp", lines)) {
    out("ERROR opening file: " + rvi.rvp + "\n");
    fatal("Cannot find or read .rvp file");
  }
  // The block readers move i to their end line, and the ++i of this loop then steps over it.
  for (size_t i = 0; i < lines.size(); ++i) {
    auto& t = lines[i].tok;
    const std::string& c = t[0];
    if (c == ":SoilClasses")
      i = read_class_list(lines, i, ":EndSoilClasses", p.soil_classes);
    else if (c == ":VegetationClasses")
      i = read_class_list(lines, i, ":EndVegetationClasses", p.veg_classes);
    else if (c == ":LandUseClasses")
      i = read_class_list(lines, i, ":EndLandUseClasses", p.lu_classes);
    else if (c == ":SoilProfiles") {
      for (++i; i < lines.size() && lines[i].tok[0] != ":EndSoilProfiles"; ++i) {
        auto& r = lines[i].tok;
        if (r[0][0] == ':') continue;
        SoilProfile sp;
        // Token 1 is the number of layers and is skipped; pairs of class and thickness follow. The
        // row "P1 2 TOP 0.5 LOW 1.5" gives TOP with 0.5 and LOW with 1.5. A class without a
        // thickness at the end of the row is dropped.
        for (size_t k = 2; k + 1 < r.size(); k += 2) {
          sp.classes.push_back(r[k]);
          sp.thickness.push_back(atof_like(r[k + 1]));
        }
        p.profiles[r[0]] = sp;
      }
    } else if (c == ":SoilParameterList")
      i = read_param_table(lines, i, ":EndSoilParameterList", p.soil, nullptr);
    else if (c == ":VegetationParameterList")
      i = read_param_table(lines, i, ":EndVegetationParameterList", p.veg, nullptr);
    else if (c == ":LandUseParameterList") {
      std::vector<std::string> names;
      i = read_param_table(lines, i, ":EndLandUseParameterList", p.lu, &names);
      // An unknown name is reported twice, as an advisory at once and as a queued warning. Its
      // values are already in the table by then.
      for (auto& n : names) {
        if (!known_landuse_params().count(n)) {
          advisory("ParseClassPropertiesFile: Land Use parameter " + n +
                   " specified in .rvp file, but is not used within this model formulation.");
          warning("Trying to set value of unrecognized/invalid land use/land type parameter " + n);
        }
      }
    } else if (c == ":GlobalParameter" && t.size() >= 3)
      p.global[t[1]] = atof_like(t[2]);
    else if (c == ":ChannelProfile")
      p.channel_profiles = true;
  }
  // Parameters Raven fills in when the file leaves them out.
  auto has_param = [](const std::map<std::string, std::map<std::string, double>>& table, const std::string& cls,
                      const std::string& name) {
    // The null key stands for the [DEFAULT] row. Unlike param(), this does not accept the row of
    // another class, so a class can be reported here although param() later finds a value for it.
    for (auto* key : {&cls, static_cast<const std::string*>(nullptr)}) {
      auto it = table.find(key ? *key : std::string("[DEFAULT]"));
      if (it != table.end() && it->second.count(name)) return true;
    }
    return false;
  };
  // These advisories only report. Nothing is added to the table, and the simulation does not read
  // the two interception parameters.
  for (auto& v : p.veg_classes) {
    if (!has_param(p.veg, v, "RAIN_ICEPT_PCT"))
      advisory("The required parameter RAIN_ICEPT_PCT for vegetation class " + v +
               " was autogenerated with value 0.120000");
    if (!has_param(p.veg, v, "SNOW_ICEPT_PCT"))
      advisory("The required parameter SNOW_ICEPT_PCT for vegetation class " + v +
               " was autogenerated with value 0.100000");
  }
  // Only for the degree-day method. The table stays unchanged; simulate_hru has 5.04 as its own
  // fallback when no class gives a MELT_FACTOR.
  if (rvi.potmelt == "POTMELT_DEGREE_DAY") {
    for (auto& l : p.lu_classes) {
      if (!has_param(p.lu, l, "MELT_FACTOR"))
        advisory("The required parameter MELT_FACTOR for land use class " + l +
                 " was autogenerated with value 5.040000");
    }
  }
  // Decided after the whole file is read, since a :ChannelProfile may stand at its end.
  if ((rvi.routing != "ROUTE_NONE" && rvi.routing != "ROUTE_EXTERNAL") && !p.channel_profiles) {
    input_error("No channel profiles specified in .rvp file. Cannot proceed.");
  }
  return p;
}

// A parameter value: the class's own row, else the [DEFAULT] row, else any row.
double param(const std::map<std::string, std::map<std::string, double>>& table, const std::string& cls,
             const std::string& name, double fallback) {
  // Looks in the class's own row first and in [DEFAULT] second.
  for (const std::string& key : {cls, std::string("[DEFAULT]")}) {
    auto it = table.find(key);
    if (it != table.end()) {
      auto jt = it->second.find(name);
      if (jt != it->second.end()) return jt->second;
    }
  }
  // The last resort takes the first row, in key order, that has the name. If class A lacks it
  // while B has 3 and C has 4, A gets 3. `fallback` is used only when no row at all has the
  // parameter.
  for (auto& [k, row] : table) {
    auto jt = row.find(name);
    if (jt != row.end()) return jt->second;
  }
  return fallback;
}
// Lets the caller tell "given somewhere" from "given nowhere" before it picks between two ways to
// get a value, as for GR4J_X1 and the soil thickness.
bool has_any(const std::map<std::string, std::map<std::string, double>>& table, const std::string& name) {
  for (auto& [k, row] : table)
    if (row.count(name)) return true;
  return false;
}

// ------------------------------------------------------------ .rvh

Rvh parse_rvh(const Rvi& rvi, const Rvp& rvp) {
  // Needs the finished Rvp, because each HRU is checked against its profiles and classes. An HRU
  // with an unknown name or subbasin ends the run, so the simulation can look them up without
  // checks.
  Rvh h;
  std::vector<Line> lines;
  if (!load_file(rvi.rvh, "rvh", lines)) {
    out("ERROR opening file: " + rvi.rvh + "\n");
    fatal("Cannot find or read .rvh file");
  }
  // The same condition as in parse_rvp: with these two methods no channel is needed, so the
  // profile NONE is accepted.
  bool routed = rvi.routing != "ROUTE_NONE" && rvi.routing != "ROUTE_EXTERNAL";
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& c = lines[i].tok[0];
    if (c == ":SubBasins") {
      std::vector<std::string> attrs;
      // Columns are found by the names in :Attributes, so their order is free, but that line has
      // to stand above the rows.
      for (++i; i < lines.size() && lines[i].tok[0] != ":EndSubBasins"; ++i) {
        auto& t = lines[i].tok;
        if (t[0] == ":Attributes") {
          attrs.assign(t.begin() + 1, t.end());
          continue;
        }
        if (t[0][0] == ':') continue;
        SubBasin b;
        b.id = std::atol(t[0].c_str());
        // Used when there is no NAME column: subbasin 12 becomes "sub12".
        b.name = "sub" + t[0];
        for (size_t k = 0; k < attrs.size() && k + 1 < t.size(); ++k) {
          const std::string& v = t[k + 1];
          if (attrs[k] == "NAME")
            b.name = v;
          else if (attrs[k] == "DOWNSTREAM_ID")
            b.downstream = std::atol(v.c_str());
          else if (attrs[k] == "PROFILE")
            b.profile = v;
          else if (attrs[k] == "GAUGED")
            b.gauged = atof_like(v) != 0;
        }
        if (routed && b.profile == "NONE") {
          input_error(
              "Parse RVH File: NONE cannot be used as channel code if routing method is anything other than "
              "ROUTE_NONE or ROUTE_EXTERNAL");
        }
        h.basins.push_back(b);
      }
    } else if (c == ":HRUs") {
      std::vector<std::string> attrs;
      for (++i; i < lines.size() && lines[i].tok[0] != ":EndHRUs"; ++i) {
        auto& t = lines[i].tok;
        if (t[0] == ":Attributes") {
          attrs.assign(t.begin() + 1, t.end());
          continue;
        }
        if (t[0][0] == ':') continue;
        Hru u;
        u.id = std::atol(t[0].c_str());
        // An attribute without a branch below is ignored, and a short row leaves the remaining
        // fields at their defaults.
        for (size_t k = 0; k < attrs.size() && k + 1 < t.size(); ++k) {
          const std::string& v = t[k + 1];
          if (attrs[k] == "AREA")
            u.area = atof_like(v);
          else if (attrs[k] == "BASIN_ID")
            u.basin = std::atol(v.c_str());
          else if (attrs[k] == "LAND_USE_CLASS")
            u.lu = v;
          else if (attrs[k] == "VEG_CLASS")
            u.veg = v;
          else if (attrs[k] == "SOIL_PROFILE")
            u.soil_profile = v;
        }
        // Always checked, because simulate_hru fetches the profile with at(), which throws for an
        // unknown name. The land-use and vegetation checks that follow apply only when the .rvp
        // lists such classes.
        if (!rvp.profiles.count(u.soil_profile)) {
          fatal("Parse HRU File: Unrecognized Soil Profile Code/index: \"" + u.soil_profile + "\"");
        }
        if (!rvp.lu_classes.empty() &&
            std::find(rvp.lu_classes.begin(), rvp.lu_classes.end(), u.lu) == rvp.lu_classes.end()) {
          fatal("Parse HRU File: Unrecognized Land Use Code/index: \"" + u.lu + "\"");
        }
        if (!rvp.veg_classes.empty() &&
            std::find(rvp.veg_classes.begin(), rvp.veg_classes.end(), u.veg) == rvp.veg_classes.end()) {
          fatal("Parse HRU File: Unrecognized Vegetation Code/index: \"" + u.veg + "\"");
        }
        bool found = false;
        // Searches the subbasins read so far, so the :SubBasins block has to stand above :HRUs.
        for (auto& b : h.basins) found = found || b.id == u.basin;
        if (!found) {
          // Both messages are written: the first names the HRU, the second ends the run.
          input_error("CHydroUnit constructor:: HRU " + std::to_string(u.id) + " has a bad subbasin index specified");
          fatal("ParseHRUProps: Bad Sub-basin index in :HRUs command");
        }
        h.hrus.push_back(u);
      }
    }
  }
  return h;
}

// ------------------------------------------------------------ .rvt

// Reads the time header "date time interval count" of a data block.
void read_series_header(const std::vector<std::string>& t, Series& s, long& count) {
  // Goes through the tokens with k, so the optional time can be left out without shifting the
  // rest. A missing date ends the run in parse_date; a missing interval means one day.
  size_t k = 0;
  std::string date = k < t.size() ? t[k++] : "";
  std::string time;
  // Any token with a colon inside is taken as the time. A header that leaves the time out
  // therefore has to give its interval without colons.
  if (k < t.size() && looks_like_time(t[k])) time = t[k++];
  s.start = parse_date(date, time);
  s.interval = k < t.size() ? parse_interval(t[k++]) : 1.0;
  count = k < t.size() ? std::atol(t[k].c_str()) : 0;
}

Rvt parse_rvt(const Rvi& rvi) {
  Rvt r;
  std::vector<Line> lines;
  if (!load_file(rvi.rvt, "rvt", lines)) {
    out("ERROR opening *.rvt file: " + rvi.rvt + "\n");
    fatal("Cannot find or read .rvt file");
  }
  // True before any :Gauge, so data at the top level of the file counts as well. Each :Gauge then
  // sets it again, and only the first one sets it to true.
  bool take_forcing = true;  // forcing of the first gauge drives every HRU
  for (size_t i = 0; i < lines.size(); ++i) {
    auto& t = lines[i].tok;
    const std::string& c = t[0];
    if (c == ":Gauge") {
      ++r.gauges;
      take_forcing = r.gauges == 1;
      if (take_forcing && t.size() > 1) r.gauge_name = t[1];
    } else if (c == ":MultiData") {
      if (i + 1 >= lines.size()) break;
      Series base;
      long count = 0;
      // The header is the line right after the command. One header serves all columns of the
      // block.
      read_series_header(lines[++i].tok, base, count);
      std::vector<std::string> names;
      std::vector<std::vector<double>> cols;
      for (++i; i < lines.size() && lines[i].tok[0] != ":EndMultiData"; ++i) {
        auto& row = lines[i].tok;
        if (row[0] == ":Parameters") {
          // Sizes one column per name. The data rows fill columns by position, so this line has to
          // come before them.
          names.assign(row.begin() + 1, row.end());
          cols.assign(names.size(), {});
          continue;
        }
        if (row[0][0] == ':') continue;
        // A short row is padded with the blank mark so that the columns stay equally long. Without
        // it, later values would move to earlier times.
        for (size_t k = 0; k < names.size(); ++k) cols[k].push_back(k < row.size() ? atof_like(row[k]) : kMissing);
      }
      // The block of a later gauge is read through to its end as well and then dropped, so its
      // data rows are not mistaken for commands.
      if (take_forcing) {
        for (size_t k = 0; k < names.size(); ++k) {
          Series s = base;
          s.values = std::move(cols[k]);
          // A name that comes up again replaces the series but keeps its first place in the order.
          if (!r.forcing.count(names[k])) r.forcing_order.push_back(names[k]);
          r.forcing[names[k]] = std::move(s);
        }
      }
    } else if (c == ":Data") {
      std::string type = t.size() > 1 ? t[1] : "";
      if (i + 1 >= lines.size()) break;
      Series s;
      long count = 0;
      read_series_header(lines[++i].tok, s, count);
      // The values may be spread over the lines in any way. The number of values up to :EndData
      // sets the length of the series.
      for (++i; i < lines.size() && lines[i].tok[0] != ":EndData"; ++i) {
        for (auto& v : lines[i].tok) s.values.push_back(atof_like(v));
      }
      if (take_forcing) {
        if (!r.forcing.count(type)) r.forcing_order.push_back(type);
        r.forcing[type] = std::move(s);
      }
    } else if (c == ":IrrigationDemand" || c == ":WaterDemand" || c == ":EnvironmentalMinFlow") {
      const bool min_flow = c == ":EnvironmentalMinFlow";
      DemandSeries d;
      d.basin = t.size() > 1 ? std::atol(t[1].c_str()) : 0;
      if (!min_flow) {
        long before = 0;
        // Counts the demands this subbasin already has to choose the letter: the third unnamed
        // demand of subbasin 7 becomes "D7c". After 26 the letters start again at a.
        for (auto& x : r.demands) before += x.basin == d.basin;
        d.name = t.size() > 3 ? t[3] : "D" + std::to_string(d.basin) + "abcdefghijklmnopqrstuvwxyz"[before % 26];
      } else {
        d.name = "EnviroMinFlow_" + std::to_string(d.basin);
      }
      if (i + 1 >= lines.size()) break;
      long count = 0;
      read_series_header(lines[++i].tok, d.s, count);
      const std::string end = min_flow              ? ":EndEnvironmentalMinFlow"
                              : c == ":WaterDemand" ? ":EndWaterDemand"
                                                    : ":EndIrrigationDemand";
      for (++i; i < lines.size() && lines[i].tok[0] != end; ++i)
        for (auto& v : lines[i].tok) d.s.values.push_back(atof_like(v));
      (min_flow ? r.min_flows : r.demands).push_back(std::move(d));
    } else if (c == ":ObservationData" || c == ":ObservationWeights") {
      bool weights = c == ":ObservationWeights";
      std::string type = t.size() > 1 ? t[1] : "";
      long basin = t.size() > 2 ? std::atol(t[2].c_str()) : 0;
      // Taken before i moves on to the header line, so it names the file in which the command
      // itself stands.
      const std::string* src = lines[i].src;
      if (i + 1 >= lines.size()) break;
      Series s;
      long count = 0;
      read_series_header(lines[++i].tok, s, count);
      const std::string end = weights ? ":EndObservationWeights" : ":EndObservationData";
      for (++i; i < lines.size() && lines[i].tok[0] != end; ++i) {
        // Another command may follow without an end line. Stepping back one line lets the ++i of
        // the outer loop read it as a command instead of skipping it.
        if (lines[i].tok[0][0] == ':') {
          --i;
          break;
        }
        for (auto& v : lines[i].tok) s.values.push_back(atof_like(v));
      }
      if (weights) {
        r.weights.push_back({type, basin, std::move(s)});
      } else {
        Observation o;
        o.type = type;
        o.basin = basin;
        o.file = *src;
        o.s = std::move(s);
        r.obs.push_back(std::move(o));
      }
    }
  }
  // Only a warning: both series stay. build_forcing adds rain and snow together and simulate_hru
  // splits the sum again by temperature.
  if (r.forcing.count("RAINFALL") && r.forcing.count("SNOWFALL") && rvi.rainsnow != "RAINSNOW_DATA") {
    warning(
        "Gauge:Initialize: both snowfall and rainfall data are provided at a gauge, but :RainSnowFraction method "
        "is something other than RAINSNOW_DATA. Snow fraction will be recalculated.");
  }
  return r;
}

// Raven pairs each observation with the weights of the same type, subbasin
// and value count (the last such weights win) and drops the weights left over.
void match_weights(Rvt& r) {
  std::vector<bool> used(r.weights.size(), false);
  for (auto& o : r.obs) {
    for (size_t k = 0; k < r.weights.size(); ++k) {
      const auto& w = r.weights[k];
      // The loop does not stop at a match. An observation that fits weight series 0 and 2 takes
      // both and ends with the values of series 2; a second, equal observation then finds neither
      // free.
      if (used[k] || o.type != w.type || o.basin != w.basin || o.s.values.size() != w.s.values.size()) continue;
      o.weights = w.s;
      o.has_weights = true;
      used[k] = true;
    }
  }
  for (size_t k = 0; k < r.weights.size(); ++k) {
    if (!used[k]) {
      warning("Observation Weight " + r.weights[k].type + " " + std::to_string(r.weights[k].basin) +
              " not matched to observation time series. Please supply corresponding observation series.");
    }
  }
}

// ------------------------------------------------------------ .rvc

std::map<long, std::map<std::string, double>> parse_rvc(const Rvi& rvi, const Rvh& rvh) {
  // Maps HRU id to state name to value. It needs the parsed HRUs, because a uniform condition is
  // written out for each of them.
  std::map<long, std::map<std::string, double>> ic;
  std::vector<Line> lines;
  if (!load_file(rvi.rvc, "rvc", lines)) {
    out("ERROR opening initial conditions file: " + rvi.rvc + "\n");
    fatal("Cannot find or read .rvc file");
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    auto& t = lines[i].tok;
    if (t[0] == ":UniformInitialConditions" && t.size() >= 3) {
      // Later lines overwrite earlier ones, so a uniform condition below a table replaces the
      // table's values for that state.
      for (auto& u : rvh.hrus) ic[u.id][t[1]] = atof_like(t[2]);
    } else if (t[0] == ":HRUStateVariableTable") {
      std::vector<std::string> attrs;
      for (++i; i < lines.size() && lines[i].tok[0] != ":EndHRUStateVariableTable"; ++i) {
        auto& r = lines[i].tok;
        if (r[0] == ":Attributes") {
          attrs.assign(r.begin() + 1, r.end());
          continue;
        }
        if (r[0][0] == ':') continue;
        long id = std::atol(r[0].c_str());
        // Names are kept as written. simulate_hru looks up the SOIL[k] layers and SNOW, and other
        // states have no effect on the run.
        for (size_t k = 0; k < attrs.size() && k + 1 < r.size(); ++k) ic[id][attrs[k]] = atof_like(r[k + 1]);
      }
    }
  }
  return ic;
}

// ------------------------------------------------------------ simulation

struct Forcing {
  // One entry per time step, with blanks already replaced and precipitation and PET at 0 or above,
  // so simulate_hru uses the values without checks.
  std::vector<double> precip, temp, pet;  // per step: mm/d, C, mm/d
  std::vector<double> tmin, tmax;
};

// The order of the names is the order of preference. The pointer leads into rvt.forcing and is
// null when none of the names is there.
const Series* find_series(const Rvt& rvt, std::initializer_list<const char*> names) {
  for (auto* n : names) {
    auto it = rvt.forcing.find(n);
    if (it != rvt.forcing.end()) return &it->second;
  }
  return nullptr;
}

void check_forcing_covers(const Rvi& rvi, const Rvt& rvt) {
  // A model without any series is not checked. It runs with 0 for the missing precipitation and
  // temperature.
  if (rvt.forcing.empty() && rvt.demands.empty() && rvt.min_flows.empty()) return;
  const double end = rvi.start + rvi.duration;
  // Raven checks the temperature series first.
  std::vector<std::string> order;
  for (auto& name : rvt.forcing_order)
    if (name.rfind("TEMP", 0) == 0) order.push_back(name);
  for (auto& name : rvt.forcing_order)
    if (name.rfind("TEMP", 0) != 0) order.push_back(name);
  std::vector<const Series*> series;
  for (auto& name : order) series.push_back(&rvt.forcing.at(name));
  // Demands and minimum flows are checked after the forcing and have to cover the run in the same
  // way.
  for (auto* list : {&rvt.demands, &rvt.min_flows})
    for (auto& d : *list) {
      order.push_back(d.name);
      series.push_back(&d.s);
    }
  for (size_t k = 0; k < order.size(); ++k) {
    const std::string& name = order[k];
    const Series& s = *series[k];
    // The end of the last value's interval: start 100 with 365 daily values reaches day 465. An
    // empty series ends where it starts and therefore fails the check.
    const double s_end = s.start + s.interval * static_cast<double>(s.values.size());
    bool late_start = s.start > rvi.start + 1e-6;
    // The tolerance keeps rounding in fractions of a day from rejecting a series that just fits.
    // When a series is short at both ends, the late start is the one reported.
    if (late_start || s_end + 1e-6 < end) {
      Civil sc = civil_of(s.start), mc = civil_of(rvi.start);
      // The day within the year, counted from 0 for the first of January.
      double s_jd = std::floor(s.start) - static_cast<double>(days_from_civil(sc.y, 1, 1));
      double m_jd = std::floor(rvi.start) - static_cast<double>(days_from_civil(mc.y, 1, 1));
      char buf[400];
      std::snprintf(buf, sizeof buf,
                    " ERROR Details:  Time series %s\n  time series start day, year, duration :%g,%ld %g\n"
                    "  model start day, year, duration :%g,%ld %g\n",
                    name.c_str(), s_jd, sc.y, s.interval * static_cast<double>(s.values.size()), m_jd, mc.y,
                    rvi.duration);
      out(buf);
      fatal(late_start ? "CTimeSeries::Initialize: time series forcing data not available at beginning of model "
                         "simulation"
                       : "CTimeSeries::Initialize: time series forcing data not available at end of model simulation");
    }
  }
}

// Takes the value at the start of each step. A series finer than the time step is thus sampled,
// not averaged, and a coarser one repeats its value.
Forcing build_forcing(const Rvi& rvi, const Rvt& rvt, long nsteps) {
  Forcing f;
  const Series* precip = find_series(rvt, {"PRECIP"});
  const Series* rain = find_series(rvt, {"RAINFALL"});
  const Series* snow = find_series(rvt, {"SNOWFALL"});
  const Series* tave = find_series(rvt, {"TEMP_AVE", "TEMP_DAILY_AVE"});
  const Series* tmin = find_series(rvt, {"TEMP_DAILY_MIN", "TEMP_MIN"});
  const Series* tmax = find_series(rvt, {"TEMP_DAILY_MAX", "TEMP_MAX"});
  const Series* pet = find_series(rvt, {"PET"});
  f.precip.resize(static_cast<size_t>(nsteps));
  f.temp.resize(static_cast<size_t>(nsteps));
  f.pet.resize(static_cast<size_t>(nsteps));
  f.tmin.resize(static_cast<size_t>(nsteps));
  f.tmax.resize(static_cast<size_t>(nsteps));
  // An absent series and a blank value both read as 0.
  auto val = [](const Series* s, double t) {
    if (!s) return 0.0;
    double v = s->at(t);
    return v == kMissing ? 0.0 : v;
  };
  for (long i = 0; i < nsteps; ++i) {
    double t = rvi.start + static_cast<double>(i) * rvi.dt;
    // Reported for each step where it happens, with the date, and the values are used as they are.
    // These warnings come after the notice in run_model has been decided, so they do not influence
    // it.
    if (tmin && tmax && val(tmax, t) < val(tmin, t)) {
      warning("UpdateHRUForcingFunctions: max_temp<min_temp at gauge: " + rvt.gauge_name + " on " + date_text(t));
    }
    // PRECIP wins when it is there; otherwise rain and snow are added.
    double p = precip ? val(precip, t) : val(rain, t) + val(snow, t);
    // The average is used when given. Otherwise it is the mean of the extremes, so 2 and 8 give 5.
    // With only one of them that one is taken, as the absent series reads as 0.
    double temp =
        tave ? val(tave, t) : (tmin && tmax ? 0.5 * (val(tmin, t) + val(tmax, t)) : val(tmin, t) + val(tmax, t));
    double e;
    // Tested against the blank mark before val() is used, because val() would turn a blank into 0
    // and the estimate below would not run.
    if (pet && pet->at(t) != kMissing) {
      e = val(pet, t);
    } else {
      // Oudin's form with a seasonal extraterrestrial radiation.
      Civil c = civil_of(t);
      double doy = std::floor(t) - static_cast<double>(days_from_civil(c.y, 1, 1));
      // A yearly sine between 10 and 40 that peaks about day 171, which places the summer in the
      // middle of the calendar year.
      double re = 25.0 + 15.0 * std::sin(2.0 * M_PI * (doy - 80.0) / 365.0);
      // At 10 C and re = 40 this gives 40 / 2.45 * 15 / 100, about 2.45 mm/d. At -5 C and below it
      // is 0.
      e = temp + 5.0 > 0 ? re / 2.45 * (temp + 5.0) / 100.0 : 0.0;
    }
    f.precip[static_cast<size_t>(i)] = std::max(0.0, p);
    f.temp[static_cast<size_t>(i)] = temp;
    f.pet[static_cast<size_t>(i)] = std::max(0.0, e);
    // Without a series of its own, the daily minimum or maximum equals the temperature of the
    // step.
    f.tmin[static_cast<size_t>(i)] = tmin ? val(tmin, t) : temp;
    f.tmax[static_cast<size_t>(i)] = tmax ? val(tmax, t) : temp;
  }
  return f;
}

struct StepOut {
  double rain, snowfall, q;  // mm per day, q in mm over the step
  double surface, loss, ponded;
};

// Two ways of counting meet here: q has one entry per step, while the other vectors have one more,
// with row 0 for the initial state. Step i of q therefore belongs to row i + 1.
struct HruResult {
  std::vector<double> q;  // mm over each step
  // storage columns per step (rows 0..n): soil layers, snow, convolution stores
  std::vector<std::vector<double>> soil;
  // `rain` and `snowfall` are rates in mm/d with 0 in row 0, `cum_loss` keeps growing over the
  // run, and `surface` repeats the step's outflow.
  std::vector<double> snow, conv0, conv1, cum_loss, surface, rain, snowfall;
};

// The model: snow (degree-day), then GR4J when the model uses GR4J processes,
// otherwise an HBV-like soil bucket over a linear groundwater reservoir.
HruResult simulate_hru(const Rvi& rvi, const Rvp& rvp, const Hru& hru, const Forcing& f, long nsteps,
                       const std::map<std::string, double>& ic) {
  // Carries the stores of one HRU through the run: precipitation is split and the snow melted
  // first, then the water passes through one of the two soil models, and each step is recorded.
  // HRUs do not influence each other.
  HruResult r;
  const int ns = rvi.n_soil;
  bool gr4j = false;
  // One process with GR4J in its algorithm name is enough to choose GR4J for the whole HRU.
  for (auto& p : rvi.procs) gr4j = gr4j || p.alg.find("GR4J") != std::string::npos;
  const SoilProfile& prof = rvp.profiles.at(hru.soil_profile);
  const std::string c0 = prof.classes.empty() ? "" : prof.classes[0];
  // A profile with a single layer uses its class for the lower store too.
  const std::string c1 = prof.classes.size() > 1 ? prof.classes[1] : c0;
  const double th0 = prof.thickness.empty() ? 0.5 : prof.thickness[0];

  const double melt_factor = param(rvp.lu, hru.lu, "MELT_FACTOR", 5.04);
  const double rs_temp = rvp.global.count("RAINSNOW_TEMP") ? rvp.global.at("RAINSNOW_TEMP") : 0.0;
  const double rs_delta = rvp.global.count("RAINSNOW_DELTA") ? rvp.global.at("RAINSNOW_DELTA") : 2.0;
  const double dt = rvi.dt;

  std::vector<double> soil(static_cast<size_t>(ns), 0.0);
  auto ic_of = [&](const std::string& name, double fallback) {
    auto it = ic.find(name);
    return it == ic.end() ? fallback : it->second;
  };
  // Layers without an initial condition start empty.
  for (int k = 0; k < ns; ++k) soil[static_cast<size_t>(k)] = ic_of("SOIL[" + std::to_string(k) + "]", 0.0);
  double snow = ic_of("SNOW", 0.0);

  // GR4J parameters
  const double x1 = std::max(1.0, has_any(rvp.soil, "GR4J_X1") ? param(rvp.soil, c0, "GR4J_X1", 350) : th0 * 1000.0);
  const double x2 = param(rvp.soil, c1, "GR4J_X2", 0.0);
  // The lower limits of x1, x3 and x4 keep the divisions below away from 0 when the file gives 0
  // or a negative value.
  const double x3 = std::max(1.0, param(rvp.soil, c1, "GR4J_X3", 70.0));
  const double x4 = std::max(0.5, param(rvp.lu, hru.lu, "GR4J_X4", 1.7));
  std::vector<double> ord1, ord2, uh1, uh2;
  if (gr4j) {
    // The share of the water that has arrived by time t. It rises from 0 to 1 over x4 for the
    // first curve and over twice x4 for the second.
    auto sh1 = [&](double t) { return t <= 0 ? 0.0 : t < x4 ? std::pow(t / x4, 2.5) : 1.0; };
    auto sh2 = [&](double t) {
      return t <= 0       ? 0.0
             : t < x4     ? 0.5 * std::pow(t / x4, 2.5)
             : t < 2 * x4 ? 1 - 0.5 * std::pow(2 - t / x4, 2.5)
                          : 1.0;
    };
    // Counted in time steps, not in days. With x4 = 1.7 the curves take 2 and 4 steps.
    size_t n1 = static_cast<size_t>(std::ceil(x4)), n2 = static_cast<size_t>(std::ceil(2 * x4));
    // Each ordinate is the rise of the curve over one step: for x4 = 1.7 about 0.27 and 0.73. They
    // add up to 1 because the curve has reached 1 at the last step, so routing neither adds nor
    // loses water.
    for (size_t k = 1; k <= n1; ++k) ord1.push_back(sh1(static_cast<double>(k)) - sh1(static_cast<double>(k - 1)));
    for (size_t k = 1; k <= n2; ++k) ord2.push_back(sh2(static_cast<double>(k)) - sh2(static_cast<double>(k - 1)));
    uh1.assign(n1, 0.0);
    uh2.assign(n2, 0.0);
  }
  // Bucket parameters
  const double porosity = param(rvp.soil, c0, "POROSITY", 0.4);
  // In mm: a thickness of 0.5 m and a porosity of 0.4 hold 200 mm, and the default field capacity
  // of 0.7 of the porosity then gives 140 mm.
  const double cap = std::max(1.0, th0 * 1000.0 * porosity);
  const double fc = std::max(0.5, th0 * 1000.0 * param(rvp.soil, c0, "FIELD_CAPACITY", porosity * 0.7));
  const double beta = std::max(0.01, param(rvp.soil, c0, "HBV_BETA", 1.0));
  const double perc_k = std::max(0.0, param(rvp.soil, c0, "PERC_COEFF", 0.05));
  // The default is so large that it sets no limit.
  const double max_perc = param(rvp.soil, c0, "MAX_PERC_RATE", 1e9);
  const double base_k = std::max(0.0, param(rvp.soil, c1, "BASEFLOW_COEFF", 0.05));
  const double runoff_c = std::clamp(param(rvp.lu, hru.lu, "HMETS_RUNOFF_COEFF", 0.0), 0.0, 1.0);

  // One row more than there are steps, for the state before the first step.
  const size_t rows = static_cast<size_t>(nsteps) + 1;
  r.q.assign(static_cast<size_t>(nsteps), 0.0);
  r.soil.assign(static_cast<size_t>(ns), std::vector<double>(rows, 0.0));
  r.snow.assign(rows, 0.0);
  r.conv0.assign(rows, 0.0);
  r.conv1.assign(rows, 0.0);
  r.cum_loss.assign(rows, 0.0);
  r.surface.assign(rows, 0.0);
  r.rain.assign(rows, 0.0);
  r.snowfall.assign(rows, 0.0);
  double gw = ns > 3 ? soil[3] : 0.0;
  double cum_loss = 0;
  // Copies the current stores into one row through references, so it has to be called after the
  // step has changed them.
  auto record = [&](size_t row, double surface) {
    for (int k = 0; k < ns; ++k) r.soil[static_cast<size_t>(k)][row] = soil[static_cast<size_t>(k)];
    // GR4J keeps its exchange in `gw` and leaves soil[3] as it was at the start, so the value has
    // to be put over the copied one.
    if (gr4j && ns > 3) r.soil[3][row] = gw;
    r.snow[row] = snow;
    // The water that the two unit hydrographs still hold for later steps.
    double a = 0, b = 0;
    for (double v : uh1) a += v;
    for (double v : uh2) b += v;
    r.conv0[row] = a;
    r.conv1[row] = b;
    r.cum_loss[row] = cum_loss;
    r.surface[row] = surface;
  };
  record(0, 0);

  for (long i = 0; i < nsteps; ++i) {
    const size_t si = static_cast<size_t>(i);
    // Turns the daily rates into mm for the step. The stores below are all in mm.
    const double p = f.precip[si] * dt, temp = f.temp[si], pet = f.pet[si] * dt;
    // All snow at or below rs_temp - rs_delta / 2, all rain at or above rs_temp + rs_delta / 2,
    // and a straight line between. With 0 and 2, a temperature of 0.5 gives (1 - 0.5) / 2 = 0.25.
    // A width of 0 never gets to the division.
    double snow_frac = temp <= rs_temp - rs_delta / 2   ? 1.0
                       : temp >= rs_temp + rs_delta / 2 ? 0.0
                                                        : (rs_temp + rs_delta / 2 - temp) / std::max(1e-9, rs_delta);
    double sf = p * snow_frac, rain = p - sf;
    snow += sf;
    // Limited by the snow there is, including what fell in this step. With a factor of 5.04, 2 C
    // and a daily step up to 10.08 mm melt; below 0 C nothing does.
    double melt = std::min(snow, std::max(0.0, melt_factor * temp * dt));
    snow -= melt;
    double w = rain + melt;
    double q = 0;
    double loss = 0;
    if (gr4j) {
      // References into the soil stores, so changes to `s` and `rr` are the new state at once.
      double& s = soil[0];
      double& rr = ns > 1 ? soil[1] : gw;
      // Rain and melt cover the evaporation demand first. At most one of the two remainders is
      // above 0: with w = 5 and pet = 3, pn is 2 and en is 0, and 3 mm are lost.
      double pn = std::max(0.0, w - pet), en = std::max(0.0, pet - w);
      loss += std::min(w, pet);
      double ps = 0, es = 0;
      if (pn > 0) {
        double tw = std::tanh(pn / x1);
        // What the production store takes in. The fuller the store, the less it takes, and a full
        // store takes nothing.
        ps = x1 * (1 - (s / x1) * (s / x1)) * tw / (1 + s / x1 * tw);
      }
      if (en > 0) {
        double tw = std::tanh(en / x1);
        // What the store gives to evaporation when the rain did not cover it. An empty store gives
        // nothing.
        es = s * (2 - s / x1) * tw / (1 + (1 - s / x1) * tw);
      }
      s = std::clamp(s + ps - es, 0.0, x1);
      loss += es;
      // The water that seeps out of the production store: a small share while the store is low,
      // growing with the filling.
      double perc = s * (1 - std::pow(1 + std::pow(4.0 / 9.0 * s / x1, 4), -0.25));
      s -= perc;
      // Seepage plus the net rain that the store did not take. This is the water to be routed.
      double pr = perc + pn - ps;
      // unit hydrographs
      for (size_t k = 0; k < uh1.size(); ++k) uh1[k] += 0.9 * pr * ord1[k];
      for (size_t k = 0; k < uh2.size(); ++k) uh2[k] += 0.1 * pr * ord2[k];
      // The front entry is what arrives in this step. It has to be read after the new water was
      // added and before the queues move on.
      double q9 = uh1.empty() ? 0.9 * pr : uh1.front();
      double q1 = uh2.empty() ? 0.1 * pr : uh2.front();
      if (!uh1.empty()) {
        // Moves the queue one step ahead. The 0 at the back keeps its length equal to the
        // ordinates, which the additions above index together with it.
        uh1.erase(uh1.begin());
        uh1.push_back(0.0);
      }
      if (!uh2.empty()) {
        uh2.erase(uh2.begin());
        uh2.push_back(0.0);
      }
      // Positive x2 brings water in and negative x2 takes it out, more strongly the fuller the
      // routing store is.
      double exch = x2 * std::pow(std::max(0.0, rr) / x3, 3.5);
      rr = std::max(0.0, rr + q9 + exch);
      double qr = rr * (1 - std::pow(1 + std::pow(rr / x3, 4), -0.25));
      rr -= qr;
      double qd = std::max(0.0, q1 + exch);
      // The exchange acts on the routing store and on the direct flow, so the groundwater term
      // gives up twice the amount.
      gw -= 2 * exch;
      q = qr + qd;
    } else {
      double& s1 = soil[0];
      // This share skips the soil and becomes runoff at once.
      double direct = w * runoff_c;
      double win = w - direct;
      // The share that infiltrates falls as the soil fills. With cap 200, 100 mm in store and beta
      // 1, half gets in; a full soil takes nothing and all becomes runoff.
      double infil = win * (1 - std::pow(std::clamp(s1 / cap, 0.0, 1.0), beta));
      double runoff = win - infil + direct;
      s1 += infil;
      // Full demand at or above field capacity, proportionally less below it, and never more than
      // the store holds.
      double et = std::min(s1, pet * std::min(1.0, s1 / fc));
      s1 -= et;
      loss += et;
      // The smallest of the store, the linear outflow and the maximum rate, so the store cannot go
      // below 0 even when perc_k times dt exceeds 1.
      double perc = std::min({s1, perc_k * s1 * dt, max_perc * dt});
      s1 -= perc;
      double base;
      // With a second layer the percolation fills it and leaves as a linear outflow. With a single
      // layer there is no such store, and the percolation joins the flow in the same step.
      if (ns > 1) {
        soil[1] += perc;
        base = std::min(soil[1], base_k * soil[1] * dt);
        soil[1] -= base;
      } else {
        base = perc;
      }
      // Water above the capacity leaves at once, for example when the initial condition was larger
      // than the store.
      double over = std::max(0.0, s1 - cap);
      s1 -= over;
      q = runoff + base + over;
    }
    cum_loss += loss;
    r.q[si] = q;
    // Back to mm/d for the output, while q stays in mm over the step.
    r.rain[si + 1] = rain / dt;
    r.snowfall[si + 1] = sf / dt;
    record(si + 1, q);
  }
  return r;
}

// ------------------------------------------------------------ metrics

struct Pair {
  // Observed value, simulated value and weight of one row, in the order in which run_model fills
  // them.
  double o, s, w;
};

// Returns false when there is nothing to calculate: no pairs, no positive sum of weights, or an
// unknown name. The caller then writes a fixed text and must not use `out`.
bool metric_value(const std::string& name, const std::vector<Pair>& v, double& out) {
  if (v.empty()) return false;
  double sw = 0, so = 0, ss = 0;
  for (auto& p : v) {
    sw += p.w;
    so += p.w * p.o;
    ss += p.w * p.s;
  }
  if (sw <= 0) return false;
  const double mo = so / sw, ms = ss / sw;
  double sse = 0, sst = 0, sab = 0, mab = 0, cov = 0, vs = 0;
  double maxo = -1e300, maxs = -1e300;
  // A second pass, because the deviations need the weighted means from the first.
  for (auto& p : v) {
    sse += p.w * (p.s - p.o) * (p.s - p.o);
    sst += p.w * (p.o - mo) * (p.o - mo);
    sab += p.w * std::fabs(p.s - p.o);
    mab = std::max(mab, std::fabs(p.s - p.o));
    cov += p.w * (p.o - mo) * (p.s - ms);
    vs += p.w * (p.s - ms) * (p.s - ms);
    maxo = std::max(maxo, p.o);
    maxs = std::max(maxs, p.s);
  }
  // 0 when one of the series is constant, where the correlation would be 0 / 0.
  const double r = (sst > 0 && vs > 0) ? cov / std::sqrt(sst * vs) : 0.0;
  // For observations 1 and 3 and simulated 2 and 3 with equal weights, sse is 1 and sst is 2,
  // which gives 0.5. Constant observations have no variance and give -1e300.
  if (name == "NASH_SUTCLIFFE")
    out = sst > 0 ? 1 - sse / sst : -1e300;
  else if (name == "RMSE")
    out = std::sqrt(sse / sw);
  else if (name == "PCT_BIAS")
    out = so != 0 ? 100.0 * (ss - so) / so : 0.0;
  else if (name == "ABSERR")
    out = sab / sw;
  else if (name == "ABSMAX")
    out = mab;
  else if (name == "PDIFF")
    out = maxs - maxo;
  else if (name == "PCT_PDIFF")
    out = 100.0 * (maxs - maxo) / maxo;
  else if (name == "TMVOL")
    out = (ss - so) / sw;
  else if (name == "RCOEFF" || name == "R2" || name == "RSQUARED")
    out = name == "RCOEFF" ? r : r * r;
  else if (name == "NSC") {
    // Counts how often the error changes sign from row to row. An error of 0 counts as not
    // positive: +1, -1, 0, +2 has two changes.
    long changes = 0;
    for (size_t k = 1; k < v.size(); ++k) {
      double a = v[k].s - v[k].o, b = v[k - 1].s - v[k - 1].o;
      if ((a > 0) != (b > 0)) ++changes;
    }
    out = static_cast<double>(changes);
  } else if (name == "LOG_NASH") {
    double lso = 0, n = 0;
    for (auto& p : v) {
      // Logarithms need positive values, so a pair with a 0 is left out. Both passes have to use
      // the same filter, or the mean would belong to other pairs.
      if (p.o > 0 && p.s > 0) {
        lso += p.w * std::log(p.o);
        n += p.w;
      }
    }
    if (n <= 0) return false;
    double lmo = lso / n, a = 0, b = 0;
    for (auto& p : v) {
      if (p.o > 0 && p.s > 0) {
        a += p.w * std::pow(std::log(p.s) - std::log(p.o), 2);
        b += p.w * std::pow(std::log(p.o) - lmo, 2);
      }
    }
    out = b > 0 ? 1 - a / b : -1e300;
  } else if (name == "KLING_GUPTA" || name == "KLING_GUPTA_PRIME") {
    double so_ = std::sqrt(sst / sw), ss_ = std::sqrt(vs / sw);
    // `beta` compares the means and `alpha` the spreads. With both at 1 and a correlation of 1 the
    // result is 1. The PRIME form divides alpha by beta, which compares the spreads relative to
    // the means.
    double beta = mo != 0 ? ms / mo : 0;
    double alpha = so_ > 0 ? ss_ / so_ : 0;
    if (name == "KLING_GUPTA_PRIME" && beta != 0) alpha = alpha / beta;
    out = 1 - std::sqrt((r - 1) * (r - 1) + (alpha - 1) * (alpha - 1) + (beta - 1) * (beta - 1));
  } else if (name == "CUMUL_FLOW")
    out = ss * 86400.0;
  else
    return false;
  return true;
}

// ------------------------------------------------------------ output

void write_file(const std::string& path, const std::string& text) {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o << text;
}

struct StateVariable {
  std::string code, long_name, unit;
};

// A state variable by its code: Raven's long name and unit.
StateVariable state_variable(const std::string& code) {
  // Returns the text between the brackets when the code is `base` with an index, so "SOIL[2]"
  // yields "2" and becomes "Soil Water[2]".
  auto layer = [&](const char* base) -> std::optional<std::string> {
    const std::string b = std::string(base) + "[";
    if (code.rfind(b, 0) != 0 || code.back() != ']') return std::nullopt;
    return code.substr(b.size(), code.size() - b.size() - 1);
  };
  if (auto k = layer("SOIL")) return {code, "Soil Water[" + *k + "]", "mm"};
  if (auto k = layer("CONVOLUTION")) return {code, "Convolution Storage[" + *k + "]", "mm"};
  if (auto k = layer("CONV_STOR")) return {code, "Convolution Substorage[" + *k + "]", "mm"};
  static const std::map<std::string, std::pair<std::string, std::string>> named = {
      {"SURFACE_WATER", {"Surface Water", "mm"}},
      {"ATMOSPHERE", {"Cum. Losses to Atmosphere", "mm"}},
      {"ATMOS_PRECIP", {"Cum. Precipitation", "mm"}},
      {"PONDED_WATER", {"Ponded Water", "mm"}},
      {"RUNOFF", {"Runoff", "mm"}},
      {"SNOW", {"Snow", "mm"}},
      {"SNOW_LIQ", {"Snow Melt (Liquid)", "mm"}},
      {"SNOW_TEMP", {"Temperature of snow", "C"}},
      {"SNOW_COVER", {"Fractional Snow Cover", "0-1"}},
      {"CUM_SNOWMELT", {"Cumulative Snowmelt", "mm"}},
      {"AET", {"Actual Evapotranspiration", "mm"}},
      {"TOTAL_SWE", {"Total SWE", "mm"}},
  };
  auto it = named.find(code);
  if (it != named.end()) return {code, it->second.first, it->second.second};
  // An unknown code serves as its own name, with mm as the unit, so a model can name a store that
  // has no entry above.
  return {code, code, "mm"};
}

// The state variables in Raven's order: the five Raven always has and the
// soil layers, then, process by process, the stores each one uses (for the
// processes of the shared models and the starter templates as Raven lists
// them; the stores named in the command otherwise), and TOTAL_SWE with snow.
std::vector<StateVariable> state_variables(const Rvi& rvi) {
  // This order is the column order in the storage and solution files. run_model also relies on
  // SURFACE_WATER and ATMOSPHERE being the first two.
  std::vector<std::string> codes = {"SURFACE_WATER", "ATMOSPHERE", "ATMOS_PRECIP", "PONDED_WATER", "RUNOFF"};
  for (int k = 0; k < rvi.n_soil; ++k) codes.push_back("SOIL[" + std::to_string(k) + "]");
  // Adds a code only once, so a store used by several processes keeps the place of its first use.
  auto add = [&](const std::string& code) {
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  };
  auto resolve = [&](const std::string& name) {
    auto it = rvi.aliases.find(name);
    return it == rvi.aliases.end() ? name : it->second;
  };
  // Tells store names from the other tokens of a process line: capital letters, digits,
  // underscores and brackets, starting with a letter. A number such as 0.5 fails, and MULTIPLE is
  // excluded by name.
  auto is_store = [](const std::string& c) {
    return !c.empty() && c != "MULTIPLE" && std::isupper(static_cast<unsigned char>(c[0])) &&
           std::all_of(c.begin(), c.end(), [](char ch) {
             return std::isupper(static_cast<unsigned char>(ch)) || std::isdigit(static_cast<unsigned char>(ch)) ||
                    ch == '_' || ch == '[' || ch == ']';
           });
  };
  int convolutions = 0;
  for (auto& p : rvi.procs) {
    if (p.cmd == ":SnowTempEvolve")
      add("SNOW_TEMP");
    else if (p.cmd == ":SnowBalance") {
      add("SNOW");
      if (p.alg == "SNOBAL_CEMA_NIEGE" || p.alg == "SNOBAL_CEMA_NEIGE") {
        add("PONDED_WATER");
        add("SNOW_COVER");
      } else if (p.alg == "SNOBAL_HMETS") {
        add("SNOW_LIQ");
        add("PONDED_WATER");
        add("CUM_SNOWMELT");
      }
    } else if (p.cmd == ":OpenWaterEvaporation") {
      add("PONDED_WATER");
      add("AET");
    } else if (p.cmd == ":Infiltration" && p.alg == "INF_HMETS") {
      add("CONVOLUTION[0]");
      add("CONVOLUTION[1]");
    } else if (p.cmd == ":Convolve") {
      // Each convolution has 50 sub-stores of its own. The second one gets CONV_STOR[50] to
      // CONV_STOR[99] and CONVOLUTION[1].
      for (int i = 0; i < 50; ++i) add("CONV_STOR[" + std::to_string(convolutions * 50 + i) + "]");
      add("CONVOLUTION[" + std::to_string(convolutions) + "]");
      ++convolutions;
    }
    for (auto& x : p.rest) {
      const std::string c = resolve(x);
      if (is_store(c)) add(c);
    }
  }
  // Comes last, after the processes have had the chance to add SNOW.
  if (std::find(codes.begin(), codes.end(), "SNOW") != codes.end()) add("TOTAL_SWE");
  std::vector<StateVariable> out;
  for (auto& c : codes) out.push_back(state_variable(c));
  return out;
}

[[noreturn]] void run_model(const std::string& stem, const std::string& run_name_arg) {
  // The parse order follows the needs: the .rvi names the other files and the routing, and the
  // .rvh is checked against the .rvp. The initial conditions follow further down, since they need
  // the HRUs.
  Rvi rvi = parse_rvi(stem);
  out("Generating Master Parameter List...\n");
  Rvp rvp = parse_rvp(rvi);
  out("Autocalculating Model Parameters...\n...done Autocalculating.\nChecking for Required Model Parameters...\n"
      "...Done Checking\n");
  Rvh rvh = parse_rvh(rvi, rvp);
  Rvt rvt = parse_rvt(rvi);

  // Land-use parameters required by the chosen processes.
  for (auto& p : rvi.procs) {
    // Stricter than param(): only the class's own row or [DEFAULT] counts, so a value in another
    // class does not satisfy the check.
    if (p.alg == "CONVOL_GR4J_1" || p.alg == "CONVOL_GR4J_2") {
      for (auto& l : rvp.lu_classes) {
        bool present = false;
        for (const std::string& key : {l, std::string("[DEFAULT]")}) {
          auto it = rvp.lu.find(key);
          present = present || (it != rvp.lu.end() && it->second.count("GR4J_X4"));
        }
        if (!present)
          input_error(
              "ParsePropertyFile: required land use/land type property GR4J_X4 not included in .rvp file for "
              "land use class " +
              l);
      }
    }
  }
  out("...model input successfully parsed\n\n");
  // The input errors collected so far end the run here. Nothing has been simulated and no result
  // file written yet.
  if (g.input_errors > 0) fatal("Errors found in input data. See Raven_errors.txt for details");

  out(std::string(kLine54) + "\nInitializing Model...\n");
  // Has to come before the step count, which divides by dt. Writing the test as !(duration > 0)
  // also catches a duration that is not a number.
  if (rvi.dt <= 0 || !(rvi.duration > 0))
    fatal("CTimeSeriesABC::InitializeResample: bad # of samples", "Runtime Error");
  check_forcing_covers(rvi, rvt);
  // Done before the warnings are counted for the notice, so weights left over can contribute to
  // it.
  match_weights(rvt);
  if (!rvi.calendar.empty() && upper_ascii(rvi.calendar) != "PROLEPTIC_GREGORIAN") {
    if (!rvt.obs.empty())
      warning(
          "CModelInitialize: if a non-standard calendar is used, all observation data must be converted into the "
          "same calendar format");
    warning(
        "CModelInitialize: if a non-standard calendar is used, care must be taken with forcing data. All gauge "
        "forcing data must use the same calendar convention. Mixed calendars are only supported for NetCDF "
        "forcing inputs.");
  }
  out("  Generating Gauge Interpolation Weights...\n  Calculating basin & watershed areas...\n"
      "  Calculating routing network topology...\n"
      "  Initializing Basins, calculating watershed area, setting initial flow conditions...\n");
  bool canopy = false, canopy_snow = false;
  for (auto& p : rvi.procs) {
    for (auto& x : p.rest) {
      canopy = canopy || x == "CANOPY";
      canopy_snow = canopy_snow || x == "CANOPY_SNOW";
    }
  }
  bool precip_proc = false;
  for (auto& p : rvi.procs) precip_proc = precip_proc || p.cmd == ":Precipitation";
  if (precip_proc && !canopy_snow)
    advisory(
        "Because no processes with CANOPY_SNOW variable have been specified, all snow interception will be "
        "directly moved to the atmosphere as if it had sublimated.");
  if (precip_proc && !canopy)
    advisory(
        "Because no processes with CANOPY variable have been specified, all rain interception will be directly "
        "moved to the atmosphere as if it had evaporated.");
  // Read only after the other checks, so a fault in the time series is reported before a missing
  // .rvc.
  auto ic = parse_rvc(rvi, rvh);
  out("  Calculating initial system water storage...\n");

  // The name given with -r wins over :RunName.
  const std::string run_name = run_name_arg.empty() ? rvi.run_name : run_name_arg;
  // Rounded to whole steps, at least one. The end of the run follows from the steps, so it can
  // differ from start plus duration: 1.25 days at a step of 0.5 become 3 steps and 1.5 days.
  const long nsteps = std::max(1L, std::lround(rvi.duration / rvi.dt));
  const double model_end = rvi.start + static_cast<double>(nsteps) * rvi.dt;
  double total_area = 0;
  for (auto& u : rvh.hrus) total_area += u.area;
  {
    // snprintf cuts the text off at the size of the buffer, so a very long run name shortens the
    // summary instead of writing past the end.
    char buf[2048];
    std::snprintf(buf, sizeof buf,
                  "==MODEL SUMMARY=======================================\n"
                  "       Model Run: %s\n      Start time: %s\n        End time: %s (duration=%g days)\n"
                  "    rvi filename: %s.rvi\nOutput Directory: %s\n     # SubBasins: %zu (0 reservoirs) (0 disabled)\n"
                  "          # HRUs: %zu (0 disabled)\n        # Gauges: %d\n",
                  run_name.c_str(), date_text(rvi.start).c_str(), date_text(model_end).c_str(), rvi.duration,
                  stem.c_str(), g.outdir_text.empty() ? "./" : g.outdir_text.c_str(), rvh.basins.size(),
                  rvh.hrus.size(), rvt.gauges);
    out(buf);
    // The state variables (the stand-in's own short list, not Raven's full
    // one) and the processes by Raven's names.
    const auto states = state_variables(rvi);
    out("#State Variables: " + std::to_string(states.size()) + "\n");
    for (auto& sv : states) out("                - " + sv.long_name + " (" + sv.code + ")\n");
    out("     # Processes: " + std::to_string(rvi.procs.size()) + "\n");
    for (auto& p : rvi.procs) out("                - " + process_name(p.cmd) + "\n");
    out("    #Connections: " + std::to_string(rvi.procs.size()) + "\n#Lat.Connections: 0\n");
    std::snprintf(buf, sizeof buf,
                  "        Duration: %g d\n       Time step: %g d (%g min)\n"
                  "  Watershed Area: %g km2 (simulated) of %g km2\n%s\n\n",
                  rvi.duration, rvi.dt, rvi.dt * 1440, total_area, total_area, kLine54);
    out(buf);
  }
  // Raven holds back each warning until a different one comes, then checks
  // its errors file for warnings before the simulation: the notice shows
  // (even in silent mode) once two different warnings were given.
  {
    size_t changes = 0;
    // The first warning counts as one change. A, A gives 1 and no notice; A, B gives 2 and shows
    // it.
    for (size_t i = 0; i < g.warnings.size(); ++i) changes += i == 0 || g.warnings[i] != g.warnings[i - 1];
    if (changes >= 2) {
      std::fflush(stdout);
      std::printf(
          "*******************************************************\n\n"
          "WARNING: Warnings have been issued while parsing data. \n"
          "         See Raven_errors.txt for details              \n\n"
          "*******************************************************\n\n");
    }
  }
  out(std::string("\n") + kLine54 + "\nSimulation Start...\n");

  // A steady clock, so a change of the system time during the run cannot distort the elapsed
  // seconds.
  auto t0 = std::chrono::steady_clock::now();
  Forcing f = build_forcing(rvi, rvt, nsteps);
  std::vector<HruResult> results;
  results.reserve(rvh.hrus.size());
  for (auto& u : rvh.hrus) {
    auto it = ic.find(u.id);
    // An HRU without initial conditions gets this empty map and starts with all stores at 0.
    static const std::map<std::string, double> none;
    results.push_back(simulate_hru(rvi, rvp, u, f, nsteps, it == ic.end() ? none : it->second));
  }
  if (!g.silent) {
    for (long i = 0; i <= nsteps; ++i) {
      double t = rvi.start + static_cast<double>(i) * rvi.dt;
      // One progress line for each first of a month that falls on midnight.
      if (day_of_month(t) == 1 && hour_text(t) == "00:00:00.00") out(date_text(t) + "\n");
    }
  }

  // Flow per subbasin: own HRUs plus everything upstream.
  std::map<long, std::vector<double>> local;
  // Gives every subbasin a full row of zeros, so one without HRUs can still pass on the water from
  // upstream.
  for (auto& b : rvh.basins) local[b.id].assign(static_cast<size_t>(nsteps), 0.0);
  for (size_t h = 0; h < rvh.hrus.size(); ++h) {
    auto& v = local[rvh.hrus[h].basin];
    // From mm over the step to m3/s: 1 mm on 1 km2 is 1000 m3, and a day has 86400 s. With 86.4
    // km2 and a daily step, 2 mm give 2 m3/s.
    const double k = rvh.hrus[h].area / (86.4 * rvi.dt);
    for (long i = 0; i < nsteps; ++i) v[static_cast<size_t>(i)] += results[h].q[static_cast<size_t>(i)] * k;
  }
  std::map<long, std::vector<double>> flow;
  // For each subbasin, adds the local flow of every subbasin whose way down passes through it,
  // itself included. The water arrives in the same step; no travel time is modelled.
  for (auto& b : rvh.basins) {
    std::vector<double> total(static_cast<size_t>(nsteps), 0.0);
    for (auto& up : rvh.basins) {
      // is `b` on the way down from `up`?
      long cur = up.id;
      bool reaches = false;
      // The step limit ends the walk when the downstream ids form a loop.
      for (int guard = 0; guard < 10000 && cur != -1; ++guard) {
        if (cur == b.id) {
          reaches = true;
          break;
        }
        long next = -1;
        // An id that no subbasin has leaves `next` at -1, so the walk ends there as at an outlet.
        for (auto& x : rvh.basins)
          if (x.id == cur) next = x.downstream;
        cur = next;
      }
      if (!reaches) continue;
      auto& lv = local[up.id];
      for (size_t i = 0; i < total.size(); ++i) total[i] += lv[i];
    }
    flow[b.id] = std::move(total);
  }

  // Water demands: at each step a subbasin delivers its demands, in order,
  // from the flow above its minimum flow; what is delivered leaves the river
  // there and further down. Subbasins farther from the outlet go first.
  struct Delivery {
    // Points into rvt.demands, so that vector must not change while the deliveries are in use.
    const DemandSeries* d;
    std::vector<double> demand, delivered;
  };
  // Holds only subbasins that have a demand. Demands.csv chooses its columns by that.
  std::map<long, std::vector<Delivery>> deliveries;
  std::map<long, std::vector<double>> min_flow_at;
  {
    auto series_at = [&](const Series& s, long i) {
      double v = s.at(rvi.start + static_cast<double>(i) * rvi.dt);
      return v == kMissing ? 0.0 : v;
    };
    auto downstream_of = [&](long id) {
      for (auto& x : rvh.basins)
        if (x.id == id) return x.downstream;
      return -1L;
    };
    // The number of subbasins down to the outlet, which itself has depth 1.
    auto depth_of = [&](long id) {
      int d = 0;
      for (long cur = id; cur != -1 && d < 10000; cur = downstream_of(cur)) ++d;
      return d;
    };
    std::vector<long> basins;
    for (auto& d : rvt.demands) {
      // The demand is skipped with a warning. The check also keeps flow[b] further down from
      // adding an empty entry for an unknown subbasin.
      if (!flow.count(d.basin)) {
        warning(":IrrigationDemand: Subbasin " + std::to_string(d.basin) +
                " not in model, cannot set irrigation/water demand time series");
        continue;
      }
      if (std::find(basins.begin(), basins.end(), d.basin) == basins.end()) basins.push_back(d.basin);
    }
    // Upstream first, because a withdrawal there lowers the flow that a subbasin further down can
    // use. The stable sort keeps the file order between subbasins of equal depth.
    std::stable_sort(basins.begin(), basins.end(), [&](long a, long b) { return depth_of(a) > depth_of(b); });
    const size_t n = static_cast<size_t>(nsteps);
    for (long b : basins) {
      std::vector<Delivery> list;
      for (auto& d : rvt.demands)
        if (d.basin == b) list.push_back({&d, std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)});
      // Stays 0 without a minimum flow. When a subbasin has several, the last one read applies.
      std::vector<double> minimum(n, 0.0);
      for (auto& m : rvt.min_flows)
        if (m.basin == b)
          for (long i = 0; i < nsteps; ++i) minimum[static_cast<size_t>(i)] = series_at(m.s, i);
      std::vector<double> taken(n, 0.0);
      auto& q = flow[b];
      for (size_t i = 0; i < n; ++i) {
        // With a flow of 10, a minimum of 4 and demands of 5 and 3, 6 are available: the first
        // demand gets 5 and the second gets 1. The order in the file is the priority.
        double available = std::max(0.0, q[i] - minimum[i]);
        for (auto& dl : list) {
          const double want = std::max(0.0, series_at(dl.d->s, static_cast<long>(i)));
          const double got = std::min(want, available);
          available -= got;
          dl.demand[i] = want;
          dl.delivered[i] = got;
          taken[i] += got;
        }
      }
      int guard = 0;
      // Starts with the subbasin itself, so its own flow is reduced too. The same step is reduced
      // everywhere, which fits the flow having no travel time.
      for (long cur = b; cur != -1 && guard < 10000; cur = downstream_of(cur), ++guard) {
        auto it = flow.find(cur);
        if (it == flow.end()) break;
        for (size_t i = 0; i < n; ++i) it->second[i] = std::max(0.0, it->second[i] - taken[i]);
      }
      deliveries[b] = std::move(list);
      min_flow_at[b] = std::move(minimum);
    }
  }

  // With the folder "out/" and the run "base" the files are named "out/base_...". Raven_errors.txt
  // does not carry the run name, because it is opened before the .rvi is read.
  const std::string prefix = g.outdir_text + (run_name.empty() ? "" : run_name + "_");
  // Demands.csv: as Raven writes it, columns only for the gauged subbasins
  // that have a demand.
  if (rvi.write_demand && !rvi.suppress) {
    std::vector<const SubBasin*> cols;
    for (auto& b : rvh.basins)
      if (b.gauged && deliveries.count(b.id)) cols.push_back(&b);
    std::string d = "time,date,hour";
    for (auto* b : cols) {
      const std::string name = b->name.empty() ? "ID=" + std::to_string(b->id) : b->name;
      d += "," + name + " [m3/s]," + name + " (min.) [m3/s]," + name + " (total dem.) [m3/s]," + name +
           " (total del.) [m3/s]," + name + " (total ret.) [m3/s]";
      for (auto& dl : deliveries[b->id])
        d += "," + dl.d->name + " (demand) [m3/s]," + dl.d->name + " (delivery) [m3/s]";
    }
    d += "\n";
    for (long i = 0; i <= nsteps; ++i) {
      const double t = rvi.start + static_cast<double>(i) * rvi.dt;
      append_g(d, static_cast<double>(i) * rvi.dt);
      d += "," + date_text(t) + "," + hour_text(t);
      // Row i shows step i - 1. For the first row the index is held at 0 and its values are
      // replaced by 0 below.
      const size_t row = static_cast<size_t>(i == 0 ? 0 : i - 1);
      for (auto* b : cols) {
        auto& list = deliveries[b->id];
        double dem = 0, del = 0;
        for (auto& dl : list) {
          dem += i == 0 ? 0.0 : dl.demand[row];
          del += i == 0 ? 0.0 : dl.delivered[row];
        }
        // The order has to match the five columns of the header: flow, minimum, total demand,
        // total delivery and returned water, which is always 0 here.
        for (double v : {i == 0 ? 0.0 : flow[b->id][row], i == 0 ? 0.0 : min_flow_at[b->id][row], dem, del, 0.0}) {
          d += ",";
          append_g(d, v);
        }
        for (auto& dl : list)
          for (double v : {i == 0 ? 0.0 : dl.demand[row], i == 0 ? 0.0 : dl.delivered[row]}) {
            d += ",";
            append_g(d, v);
          }
      }
      d += "\n";
    }
    write_file(prefix + "Demands.csv", d);
  }
  std::vector<const SubBasin*> gauged;
  for (auto& b : rvh.basins)
    if (b.gauged) gauged.push_back(&b);
  // The first hydrograph observation of the subbasin counts for the output. Diagnostics goes
  // through all of them.
  auto obs_for = [&](long basin) -> const Observation* {
    for (auto& o : rvt.obs)
      if (o.type == "HYDROGRAPH" && o.basin == basin) return &o;
    return nullptr;
  };
  // An observation that starts with the model appears in row 1, at the end of the interval it
  // describes. Row 0 has no observation, and a blank or NaN gives false.
  auto obs_at = [&](const Observation* o, long row, double& v) {
    if (!o || row < 1) return false;
    double t = rvi.start + static_cast<double>(row - 1) * rvi.dt;
    v = o->s.at(t);
    if (v == kMissing || std::isnan(v)) return false;
    return true;
  };

  if (!rvi.suppress) {
    if (!rvi.ensim) {
      std::string h;
      h.reserve(static_cast<size_t>(nsteps) * 64 + 256);
      h += "time,date,hour,precip [mm/day]";
      for (auto* b : gauged) {
        h += "," + b->name + " [m3/s]";
        // The header and the rows both ask obs_for(), so the number of columns agrees.
        if (obs_for(b->id)) h += "," + b->name + " (observed) [m3/s]";
      }
      h += "\n";
      for (long i = 0; i <= nsteps; ++i) {
        double t = rvi.start + static_cast<double>(i) * rvi.dt;
        append_g(h, static_cast<double>(i) * rvi.dt);
        h += "," + date_text(t) + "," + hour_text(t) + ",";
        if (i == 0)
          h += "---";
        else
          append_g(h, f.precip[static_cast<size_t>(i - 1)]);
        for (auto* b : gauged) {
          h += ",";
          // This is the flow after the water demands were taken out.
          append_g(h, i == 0 ? 0.0 : flow[b->id][static_cast<size_t>(i - 1)]);
          if (auto* o = obs_for(b->id)) {
            h += ",";
            double v;
            // The comma is already written, so a missing observation leaves an empty field and the
            // columns stay in place.
            if (obs_at(o, i, v)) append_g(h, v);
          }
        }
        h += "\n";
      }
      write_file(prefix + "Hydrographs.csv", h);
    } else {
      // As Raven 4.12 writes it: every subbasin named in the header while
      // the rows hold the gauged ones, no observed columns, and a first row
      // for the model's start (" 0.0" for the precipitation).
      std::string h =
          "#########################################################################\n"
          ":FileType tb0 ASCII EnSim 1.0\n#\n:Application   Raven\n:Version       4.12\n#\n"
          "#------------------------------------------------------------------------\n#\n";
      h += ":RunName       " + run_name + "\n#\n:Format         PeriodEnding\n:StartTime " + date_text(rvi.start) +
           " " + hour_text(rvi.start) + "\n:DeltaT " +
           (rvi.dt == 1.0 ? std::string("24:00:00.00") : hour_text(rvi.dt)) +
           "\n#\n:ColumnMetaData\n  :ColumnName precip";
      std::string units = "  :ColumnUnits mm/d", types = "  :ColumnType float", formats = "  :ColumnFormat 1";
      for (auto& b : rvh.basins) {
        h += " Q_" + std::to_string(b.id);
        units += " m3/s";
        types += " float";
        formats += " 1";
      }
      h += "\n" + units + "\n" + types + "\n" + formats + "\n:EndColumnMetaData\n:EndHeader\n";
      for (long i = 0; i <= nsteps; ++i) {
        if (i == 0) {
          h += " 0.0";
        } else {
          h += " ";
          append_g(h, f.precip[static_cast<size_t>(i - 1)]);
        }
        for (auto* b : gauged) {
          h += " ";
          append_g(h, i == 0 ? 0.0 : flow[b->id][static_cast<size_t>(i - 1)]);
        }
        h += "\n";
      }
      write_file(prefix + "Hydrographs.tb0", h);
    }

    // Watershed storage: area-weighted means over the HRUs, one column per
    // water store among the state variables (as Raven: not the cumulative
    // precipitation, runoff, temperatures, covers, convolution sub-stores or
    // totals).
    std::vector<std::string> codes, cols;
    // `codes` and `cols` grow together: entry k of one describes entry k of the other, and `vals`
    // below uses the same index.
    for (auto& sv : state_variables(rvi)) {
      const std::string& c = sv.code;
      if (c == "ATMOS_PRECIP" || c == "RUNOFF" || c == "SNOW_TEMP" || c == "SNOW_COVER" || c == "AET" ||
          c == "TOTAL_SWE" || c == "CUM_SNOWMELT" || c.rfind("CONV_STOR[", 0) == 0)
        continue;
      codes.push_back(c);
      cols.push_back(sv.long_name + " [mm]");
    }
    auto stored = [&](const HruResult& r, const std::string& code, size_t row) {
      if (code == "SURFACE_WATER") return r.surface[row];
      if (code == "ATMOSPHERE") return r.cum_loss[row];
      if (code == "SNOW") return r.snow[row];
      if (code == "CONVOLUTION[0]") return r.conv0[row];
      if (code == "CONVOLUTION[1]") return r.conv1[row];
      for (int k = 0; k < rvi.n_soil; ++k)
        if (code == "SOIL[" + std::to_string(k) + "]") return r.soil[static_cast<size_t>(k)][row];
      // A store that is listed but not simulated, such as PONDED_WATER, shows 0.
      return 0.0;
    };
    std::string w;
    w.reserve(static_cast<size_t>(nsteps) * 160 + 512);
    if (!rvi.ensim) {
      w += "time [d],date,hour,rainfall [mm/day],snowfall [mm/d SWE],Channel Storage [mm],Reservoir Storage [mm],"
           "Rivulet Storage [mm]";
      for (auto& c : cols) w += "," + c;
      w += ", Total [mm], Cum. Inputs [mm], Cum. Outflow [mm], MB Error [mm]\n";
    } else {
      w += "#########################################################################\n"
           ":FileType tb0 ASCII EnSim 1.0\n#\n:Application   Raven\n:Version       4.12\n#\n:RunName       " +
           run_name + "\n:StartTime     " + date_text(rvi.start) + " " + hour_text(rvi.start) +
           "\n#\n:ColumnMetaData\n  :ColumnName rainfall snowfall";
      for (size_t k = 0; k < cols.size(); ++k) w += " S" + std::to_string(k);
      w += " Total CumInputs CumOutflow MBError\n:EndColumnMetaData\n#\n:EndHeader\n";
    }
    const char sep = rvi.ensim ? ' ' : ',';
    std::vector<double> vals(cols.size());
    double init_total = 0, cum_in = 0, cum_out = 0;
    for (long i = 0; i <= nsteps; ++i) {
      const size_t row = static_cast<size_t>(i);
      std::fill(vals.begin(), vals.end(), 0.0);
      double rain = 0, sfall = 0, qsum = 0;
      for (size_t h = 0; h < results.size(); ++h) {
        // The HRU's share of the whole area. With no area at all the shares are 0, which avoids a
        // division by 0.
        const double a = total_area > 0 ? rvh.hrus[h].area / total_area : 0;
        auto& r = results[h];
        for (size_t c = 0; c < codes.size(); ++c) vals[c] += a * stored(r, codes[c], row);
        rain += a * r.rain[row];
        sfall += a * r.snowfall[row];
        // q counts steps and the other vectors count rows, hence row - 1, and nothing for the
        // initial row.
        if (i > 0) qsum += a * r.q[row - 1];
      }
      double total = 0;
      // Starts at 1 to leave out SURFACE_WATER, whose column holds the step's flow and not a
      // stored amount. ATMOSPHERE is included, so evaporated water stays in the balance.
      for (size_t k = 1; k < vals.size(); ++k) total += vals[k];
      if (i == 0)
        init_total = total;
      else {
        // Rain and snow are daily rates and need the step length; qsum is already in mm over the
        // step.
        cum_in += (rain + sfall) * rvi.dt;
        cum_out += qsum;
      }
      if (!rvi.ensim) {
        append_g(w, static_cast<double>(i) * rvi.dt);
        double t = rvi.start + static_cast<double>(i) * rvi.dt;
        w += "," + date_text(t) + "," + hour_text(t) + ",";
        if (i == 0)
          w += "---,---";
        else {
          append_g(w, rain);
          w += ",";
          append_g(w, sfall);
        }
        w += ",0,0,0";
      } else {
        // The tb0 form has no row for the initial state. The skip comes after init_total was set,
        // because the balance of all later rows needs it.
        if (i == 0) continue;
        append_g(w, rain);
        w += " ";
        append_g(w, sfall);
      }
      for (double v : vals) {
        w += sep;
        append_g(w, v);
      }
      // The two vals[1] terms cancel out, which leaves the total minus initial storage plus inputs
      // minus outflow. Differences below 1e-9 come from rounding and are printed as 0.
      const double mb = total - (init_total + cum_in - cum_out - vals[1]) - vals[1];
      for (double v : {total, cum_in, cum_out, std::fabs(mb) < 1e-9 ? 0.0 : mb}) {
        w += sep;
        append_g(w, v);
      }
      w += "\n";
    }
    write_file(prefix + (rvi.ensim ? "WatershedStorage.tb0" : "WatershedStorage.csv"), w);

    // Final state, for a warm start, in Raven's layout: tables of at most 80
    // state variables (a comma after every column but the very last), then
    // the subbasins' routing state.
    std::string s = ":StartTime " + date_text(rvi.start) + " " + hour_text(rvi.start) + "\n:TimeStamp " +
                    date_text(model_end) + " " + hour_text(model_end) + "\n:TimeStep " + fmt_g(rvi.dt) + "\n";
    {
      const auto states = state_variables(rvi);
      auto fixed5 = [](double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.5f", v);
        return std::string(buf);
      };
      // The state after the last step. Stores the model does not simulate are written as 0.00000.
      auto value = [&](size_t h, const std::string& code) {
        const auto& r = results[h];
        for (int k = 0; k < rvi.n_soil; ++k)
          if (code == "SOIL[" + std::to_string(k) + "]") return r.soil[static_cast<size_t>(k)].back();
        if (code == "SNOW" || code == "TOTAL_SWE") return r.snow.back();
        if (code == "ATMOSPHERE") return r.cum_loss.back();
        if (code == "CONVOLUTION[0]") return r.conv0.back();
        if (code == "CONVOLUTION[1]") return r.conv1.back();
        return 0.0;
      };
      const size_t n = states.size(), per_table = 80;
      // Models with two convolutions have 100 sub-stores alone and therefore need more than one
      // table. Each table repeats the header lines and all HRUs.
      for (size_t lo = 0; lo < n; lo += per_table) {
        const size_t hi = std::min(n, lo + per_table);
        auto sep = [&](size_t i) { return i + 1 != n ? "," : ""; };
        s += ":HRUStateVariableTable\n  :Attributes,";
        for (size_t i = lo; i < hi; ++i) s += states[i].code + sep(i);
        s += "\n  :Units,";
        for (size_t i = lo; i < hi; ++i) s += states[i].unit + sep(i);
        s += "\n";
        for (size_t h = 0; h < results.size(); ++h) {
          s += "  " + std::to_string(rvh.hrus[h].id) + ",";
          for (size_t i = lo; i < hi; ++i) s += fixed5(value(h, states[i].code)) + sep(i);
          s += "\n";
        }
        s += ":EndHRUStateVariableTable\n";
      }
      s += ":BasinStateVariables\n";
      for (auto& b : rvh.basins) {
        const auto& q = flow[b.id];
        // The flow of the last two steps. A run of a single step repeats its only value.
        const double last = q.empty() ? 0.0 : q.back(), before = q.size() > 1 ? q[q.size() - 2] : last;
        s += "  :BasinIndex " + std::to_string(b.id) + "," + b.name + "\n    :ChannelStorage, " + fixed5(0) +
             "\n    :RivuletStorage, " + fixed5(0) + "\n    :Qout,1," + fixed5(last) + "," + fixed5(before) +
             "\n    :Qlat,3," + fixed5(last) + "," + fixed5(before) + "," + fixed5(before) + "," + fixed5(last) +
             "\n    :Qin ,20";
        // The number of zeros has to agree with the 20 written after :Qin.
        for (int k = 0; k < 20; ++k) s += "," + fixed5(0);
        s += "\n";
      }
      s += ":EndBasinStateVariables\n";
    }
    write_file(prefix + "solution.rvc", s);

    if (rvi.write_forcing) {
      // The forcing the model saw; quantities the stand-in does not model are constants.
      std::string ff =
          "time [d], date, hour, day_angle, rain [mm/d], snow [mm/d], temp [C], temp_daily_min [C], temp_daily_max "
          "[C],temp_daily_ave [C],temp_monthly_min [C],temp_monthly_max [C], air_density [kg/m3], air_pressure [KPa], "
          "rel_humidity [-], cloud_cover [-], ET_radiation [MJ/m2/d], SW_radiation [MJ/m2/d], net_SW_radiation "
          "[MJ/m2/d], LW_incoming [MJ/m2/d], net_LW_radiation [MJ/m2/d], wind_speed [m/s], PET [mm/d], OW_PET [mm/d], "
          "daily_correction [-], potential_melt [mm/d]\n";
      // One melt factor for the whole file, taken from the land use of the first HRU.
      const double mf = param(rvp.lu, rvh.hrus.empty() ? "" : rvh.hrus[0].lu, "MELT_FACTOR", 5.04);
      // There is no row for the initial state here: the first row is the end of the first step.
      for (long i = 1; i <= nsteps; ++i) {
        const size_t k = static_cast<size_t>(i - 1);
        // The day angle uses the start of the step, while the date columns show its end.
        const double t0s = rvi.start + static_cast<double>(i - 1) * rvi.dt;
        const double t = rvi.start + static_cast<double>(i) * rvi.dt;
        const Civil c = civil_of(t0s);
        const double doy = std::floor(t0s) - static_cast<double>(days_from_civil(c.y, 1, 1));
        double rain = 0, snowf = 0;
        for (size_t h = 0; h < results.size(); ++h) {
          const double a = total_area > 0 ? rvh.hrus[h].area / total_area : 0;
          rain += a * results[h].rain[k + 1];
          snowf += a * results[h].snowfall[k + 1];
        }
        append_g(ff, static_cast<double>(i) * rvi.dt);
        ff += "," + date_text(t) + "," + hour_text(t);
        // The values match the header column by column after the hour, so a change to one list
        // needs the same change in the other.
        for (double v : {2.0 * M_PI * doy / 365.0,
                         rain,
                         snowf,
                         f.temp[k],
                         f.tmin[k],
                         f.tmax[k],
                         f.temp[k],
                         -33333.3,
                         -33333.3,
                         1.2,
                         90.6,
                         0.5,
                         0.0,
                         0.0,
                         0.0,
                         0.0,
                         0.0,
                         0.0,
                         2.0,
                         f.pet[k],
                         0.0,
                         1.0,
                         mf * f.temp[k]}) {
          ff += ",";
          append_g(ff, v);
        }
        ff += "\n";
      }
      write_file(prefix + "ForcingFunctions.csv", ff);
    }
  }

  // Raven writes Diagnostics.csv only when there is something to compare with.
  if (!rvi.metrics.empty() && !rvt.obs.empty()) {
    std::vector<std::string> metrics;
    for (auto& m : rvi.metrics) {
      // Two perfect pairs with positive values and weight 1, for which each known metric can be
      // calculated. A false result can then only mean an unknown name.
      std::vector<Pair> probe = {{1, 1, 1}, {2, 2, 1}};
      double dummy;
      if (metric_value(m, probe, dummy))
        metrics.push_back(m);
      else
        warning("ParseMainInputFile: Unrecognized diagnostic type: " + m);
    }
    std::string d = "observed_data_series,filename,";
    for (auto& m : metrics) d += "DIAG_" + m + ",";
    d += "\n";
    // Raven adds its whole-run period ALL after the model's own periods.
    std::vector<Period> periods = rvi.periods;
    // The very wide limits are clamped to the run below, so ALL covers every step.
    periods.push_back({"ALL", -1e300, 1e300});
    // The weight Raven gives the row at time t: weights are read as dated
    // (not moved to period ending like hydrograph observations); the row
    // just after the last value keeps it; elsewhere Raven's blank value.
    auto weight_at = [](const Series& w, double t) {
      if (w.values.empty() || w.interval <= 0) return kMissing;
      const double k = (t - w.start) / w.interval;
      const double n = static_cast<double>(w.values.size());
      // The position in the series counted in intervals. Before the first value there is no
      // weight.
      if (k < -1e-6) return kMissing;
      const double j = std::floor(k + 1e-6);
      if (j < n) return w.values[static_cast<size_t>(j)];
      // With three daily weights, the row exactly three days after their start still gets the
      // third one; later rows get the blank value.
      if (k <= n + 1e-6) return w.values.back();
      return kMissing;
    };
    for (auto& per : periods) {
      // Rows (step ends) after the period's start and up to its end, within the run.
      const double ts = std::clamp(per.start - rvi.start, 0.0, rvi.duration);
      const double te = std::clamp(per.end - rvi.start, 0.0, rvi.duration);
      // For a run from day 100 with daily steps, a period from day 110 to 120 gives rows 11 to 20.
      // Row 10 ends at the period's start and is not part of it.
      const long first = static_cast<long>(std::floor(ts / rvi.dt + 1e-6)) + 1;
      const long last = std::min(static_cast<long>(std::floor(te / rvi.dt + 1e-6)), nsteps);
      for (auto& o : rvt.obs) {
        // Each hydrograph series gets its own line per period. Series of other types or for
        // unknown subbasins are passed over.
        if (o.type != "HYDROGRAPH" || !flow.count(o.basin)) continue;
        // The condition's flow: the sorted observation at floor(threshold * n).
        double cut = 0;
        if (per.compare != '=') {
          std::vector<double> all;
          double v;
          // Only observations inside the period are sorted, so the limit differs from period to
          // period. With fewer than two of them it stays 0.
          for (long i = first; i <= last; ++i)
            if (obs_at(&o, i, v)) all.push_back(v);
          if (all.size() > 1) {
            std::sort(all.begin(), all.end());
            // With 10 observations and a threshold of 0.3 the place is 3. '>' keeps the values
            // from the fourth smallest upwards, which are 7; '<' goes one place back and keeps the
            // 3 smallest, if no values are equal.
            double place = std::floor(std::clamp(per.threshold, 0.0, 1.0) * static_cast<double>(all.size()));
            if (per.compare == '<') place -= 1;
            cut = all[static_cast<size_t>(std::clamp(place, 0.0, static_cast<double>(all.size() - 1)))];
          }
        }
        std::vector<Pair> pairs;
        for (long i = first; i <= last; ++i) {
          double v;
          if (!obs_at(&o, i, v)) continue;
          // A value equal to the limit stays in for both comparisons.
          if ((per.compare == '>' && v < cut) || (per.compare == '<' && v > cut)) continue;
          const double wgt = o.has_weights ? weight_at(o.weights, rvi.start + static_cast<double>(i) * rvi.dt) : 1.0;
          // Only a weight of exactly 0 removes the row. A blank weight goes into the sums with its
          // own value, -1.2345.
          if (wgt == 0) continue;
          pairs.push_back({v, flow[o.basin][static_cast<size_t>(i - 1)], wgt});
        }
        d += o.type + "_" + per.name + "[" + std::to_string(o.basin) + "]," + o.file + ",";
        for (auto& m : metrics) {
          double v;
          if (metric_value(m, pairs, v))
            append_g(d, v);
          else
            d += m == "PCT_BIAS" ? "1e+99" : "-1e+99";  // Raven's "not calculated"
          d += ",";
        }
        d += "\n";
      }
    }
    write_file(prefix + "Diagnostics.csv", d);
  }

  auto t1 = std::chrono::steady_clock::now();
  double secs = std::chrono::duration<double>(t1 - t0).count();
  {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "%s\n...Raven Simulation Complete: %s\n    Parsing & initialization: 0.001 seconds elapsed . \n"
                  "                  Simulation: %g seconds elapsed . \n  Output written to %s\n%s\n",
                  kLine54, run_name.c_str(), secs, g.outdir_text.empty() ? "./" : g.outdir_text.c_str(), kLine54);
    out(buf);
  }
  // Printed directly, so a silent model still shows the speed. The lower limit on the time avoids
  // a division by 0 on a very short run.
  if (rvi.benchmarking) {
    std::printf("                              %g HRU-time steps/second\n",
                static_cast<double>(rvh.hrus.size()) * static_cast<double>(nsteps) / std::max(secs, 1e-6));
  }
  // The queued warnings have to be written before the completion line, which is the last line of
  // the errors file.
  flush_warnings();
  if (g.errors) std::fprintf(g.errors, "SIMULATION COMPLETE :)\n");
  std::fflush(stdout);
  std::fprintf(stderr,
               "\n\n============== Exiting Gracefully ==========================\n"
               "Exiting Gracefully: Successful Simulation\n%s\n%s\n",
               kLine60, kLine60);
  // The prompt is flushed before waiting, since it would otherwise stay in the buffer of a piped
  // stdout. Until a line or the end of input arrives, finish() has not run, so there is no log
  // record yet.
  if (rvi.endpause) {
    std::printf("Press the ENTER key to continue\n");
    std::fflush(stdout);
    char buf[256];
    if (std::fgets(buf, sizeof buf, stdin) == nullptr) {
      // standard input closed or at end: carry on
    }
  }
  finish();
}

// ------------------------------------------------------------ extra behaviours

void print_lines(long count, long delay_ms, const char* what) {
  for (long i = 1; i <= count; ++i) {
    std::printf("stand-in %s line %ld of %ld\n", what, i, count);
    // With a delay each line is flushed, so a reader sees it when it is written. Without one the
    // lines go out in large blocks, as fast as possible.
    if (delay_ms > 0) {
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    }
  }
  std::fflush(stdout);
}

// Holds the process id. The stream is closed on return, so the content is in the file before the
// run goes on.
void touch_ready_file() {
  if (g.modes.ready_file.empty()) return;
  std::ofstream o(g.modes.ready_file, std::ios::binary | std::ios::trunc);
  o << getpid() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  g.start_ms = now_ms();
  for (int i = 1; i < argc; ++i) g.args.emplace_back(argv[i]);
  {
    // With the error code a current folder that no longer exists gives an empty text instead of an
    // exception.
    std::error_code ec;
    g.cwd = fs::current_path(ec).string();
  }
  // Read before the arguments, because -v already needs the version text and finish() needs the
  // log path and the delay.
  g.modes = read_modes();

  std::string stem, outdir, run_name;
  bool have_outdir = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Ends the run at once, before the banner and before any file is opened. Arguments after it
    // are not looked at.
    if (a == "-v" || a == "--version") {
      std::printf("%s\n", g.modes.version_output.c_str());
      g.outcome = "version";
      finish();
    }
    // An option that takes a value but stands last on the command line has none; it falls through
    // to the branch for other switches and is ignored.
    if (a == "-o" && i + 1 < argc) {
      outdir = argv[++i];
      have_outdir = true;
    } else if (a == "-r" && i + 1 < argc) {
      run_name = argv[++i];
    } else if ((a == "-p" || a == "-h" || a == "-t" || a == "-c" || a == "-e" || a == "-l") && i + 1 < argc) {
      ++i;  // Raven's other file options take a value; the stand-in ignores them
    } else if (!a.empty() && a[0] == '-') {
      // other switches (-s, -n, ...) are accepted and ignored
    } else if (stem.empty()) {
      // The first plain word is the model. Further plain words are ignored.
      stem = a;
    }
  }
  if (stem.empty()) stem = "nomodel";

  std::fputs(kBanner, stdout);
  std::fflush(stdout);

  if (have_outdir && !outdir.empty()) {
    // Creates one level only, so the parent folder has to exist. A plain file of that name also
    // gives EEXIST and gets past this check, but opening the errors file inside it then fails with
    // the same message.
    if (::mkdir(outdir.c_str(), 0777) != 0 && errno != EEXIST) {
      g.outcome = "early_exit";
      early_block("Main::Unable to open Raven_errors.txt. Bad output directory specified?", 4);
      finish();
    }
    g.outdir_text = outdir;
    // The later code puts file names directly behind this text, so it has to end with a slash.
    if (g.outdir_text.back() != '/') g.outdir_text += '/';
  }
  g.errors = std::fopen((g.outdir_text + "Raven_errors.txt").c_str(), "wb");
  if (!g.errors) {
    g.outcome = "early_exit";
    early_block("Main::Unable to open Raven_errors.txt. Bad output directory specified?", 4);
    finish();
  }
  std::fputs(kErrorsHeader, g.errors);
  std::fflush(g.errors);
  // Comes after the errors file exists and its header is flushed, so whoever waits for the ready
  // file can count on both.
  touch_ready_file();

  const Modes& m = g.modes;
  // The modes are tested in a fixed order. The first four end or stop the process here, and the
  // ones after them only add behaviour before the normal run.
  if (m.has("hang")) {
    g.outcome = "hang";
    std::fclose(g.errors);
    g.errors = nullptr;
    // Logged now, because the process waits until it is killed and does not get to finish().
    write_log("running");
    std::printf("Generating Master Parameter List...\n");
    std::fflush(stdout);
    for (;;) pause();
  }
  if (m.has("signal")) {
    g.outcome = "signal";
    // A process killed by a signal does not write out its buffers, so the errors file, stdout and
    // the log all have to be done before the signal is raised.
    std::fflush(g.errors);
    std::printf("Generating Master Parameter List...\n");
    std::fflush(stdout);
    write_log("end");
    struct rlimit no_core {
      0, 0
    };
    // Prevents a core file in the working folder when the chosen signal would produce one.
    setrlimit(RLIMIT_CORE, &no_core);
    ::signal(m.signal_number, SIG_DFL);
    ::raise(m.signal_number);
    ::kill(getpid(), SIGKILL);  // a signal that does not end the process by default
  }
  if (m.has("early_exit")) {
    early_exit(m.error_message.empty() ? "Cannot find or read .rvi file" : m.error_message);
  }
  if (m.has("model_error")) {
    fatal(m.error_message.empty()
              ? "CTimeSeries::Initialize: time series forcing data not available at end of model simulation"
              : m.error_message);
  }
  if (m.has("grandchild")) {
    // Both stdout and the errors file were flushed before this, so the child does not inherit
    // unwritten text.
    pid_t pid = fork();
    if (pid == 0) {
      // Keeps the inherited stdout/stderr open after the parent has gone.
      std::this_thread::sleep_for(std::chrono::seconds(std::max(0L, m.hold_seconds)));
      // _exit skips the exit handlers and the buffers copied from the parent, so the child cannot
      // write anything a second time. It also leaves no record of its own in the log.
      _exit(0);
    }
    // If fork fails the id stays 0, and the run goes on without a grandchild.
    if (pid > 0) g.grandchild_pid = pid;
  }
  if (m.has("non_utf8")) {
    std::fputs("stand-in bytes: \xff\xfe caf\xe9 \xc3\x28 end\n", stdout);
    std::fputs("stand-in bytes on stderr: \xff\xfe caf\xe9\n", stderr);
    std::fflush(stdout);
    // Puts the same kind of bytes into Raven_errors.txt too, once the warnings are written at the
    // end of the run.
    warning("stand-in bytes \xff\xfe caf\xe9");
  }
  // A negative number of lines means "not set" and selects the default, while 0 is accepted and
  // prints nothing. The slow mode below differs in its smaller default and a pause of 200 ms.
  if (m.has("many_lines"))
    print_lines(m.lines >= 0 ? m.lines : 5000, m.line_delay_ms > 0 ? m.line_delay_ms : 0, "output");
  if (m.has("slow_lines"))
    print_lines(m.lines >= 0 ? m.lines : 10, m.line_delay_ms >= 0 ? m.line_delay_ms : 200, "slow");
  if (m.has("long_lines")) {
    // A console flood of very long lines (256 KB each).
    const std::string body(256 * 1024, 'x');
    // Four lines of 256 KB by default, which makes about 1 MB and is more than a pipe usually
    // holds, so the process blocks if nobody reads.
    const long count = m.lines >= 0 ? m.lines : 4;
    for (long i = 1; i <= count; ++i) std::printf("stand-in long line %ld %s\n", i, body.c_str());
    std::fflush(stdout);
  }

  // Does not return: each way through run_model ends in finish(), which is why main has no return
  // statement.
  run_model(stem, run_name);
}
