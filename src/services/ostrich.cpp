/*
 * Finds an Ostrich program, checks that it answers like one, writes the input files of a
 * calibration and carries the exchange of values and costs with the running search. Ostrich fills
 * params.txt and starts trial.sh, which creates trial.request and waits; the values are read back,
 * and the answer writes cost.txt before it removes the request. The functions share no state in
 * memory: they meet in the file names, the placeholders and the QuillmoorCost keyword of the work
 * folder, so a change to one of these must be made on both sides.
 */
#include "services/ostrich.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <vector>

#include "error.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "services/rvp_params.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace qm::ostrich {

namespace {

// Ostrich's way with exponents: no "+" and no leading zeros ("1.5e+00" is
// "1.5e0", "-2.5e-07" is "-2.5e-7"); text without an exponent (inf, nan)
// stays as it is.
std::string without_exponent_padding(std::string s) {
  const auto e = s.find('e');
  if (e == std::string::npos) return s;
  std::string_view exponent = std::string_view(s).substr(e + 1);
  bool negative = false;
  if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
    negative = exponent.front() == '-';
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  // The minus sign goes too when only zeros were left: "1e-00" becomes "1e0", not "1e-0".
  return s.substr(0, e) + "e" + (negative && exponent != "0" ? "-" : "") + std::string(exponent);
}

// A folder that is missing or can't be read gives an empty list, and an error midway ends the list
// early. Links to folders count as folders.
std::vector<fs::path> subfolders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_directory(e2)) out.push_back(it->path());
  }
  return out;
}

// The sort is stable, so folders with equal version keys keep the order in which they were listed.
std::vector<fs::path> newest_first(std::vector<fs::path> folders) {
  std::stable_sort(folders.begin(), folders.end(), newer_version_first);
  return folders;
}

bool names_regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // links followed
}

}  // namespace

// Turns a name into numbers that compare by value: "4.1.10" gives {4, 1, 10}, which ranks above
// {4, 1, 9}, where a comparison of text would put 9 first. A field that isn't wholly a number, or
// doesn't fit 32 bits, counts as 0, so "4.1.6-x" gives {4, 1, 0}.
std::vector<std::uint32_t> file_name_version_key(const fs::path& path) {
  std::vector<std::uint32_t> key;
  const std::string name = text::to_valid_utf8(path.filename().string());
  if (name.empty()) return key;
  for (std::string_view field : text::split_at(name, '.')) {
    // std::from_chars takes no leading "+", so it is removed here; a lone "+" leaves an empty
    // field, which counts as 0.
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
    const bool whole = !field.empty() && ec == std::errc() && end == field.data() + field.size();
    key.push_back(whole ? v : 0u);
  }
  return key;
}

// Vectors compare field by field, and a longer key wins over its own beginning: {4, 1, 0} is newer
// than {4, 1}. The comparison must stay strict, as the sort requires.
bool newer_version_first(const fs::path& a, const fs::path& b) {
  return file_name_version_key(a) > file_name_version_key(b);
}

std::optional<FoundOstrich> find_ostrich_executable(const std::optional<std::string>& raven_executable) {
  return find_ostrich_executable(raven_executable, {"/opt", "/usr/local"});
}

// The first match wins, in this order: Raven's folder, this program's own folder, "ostrich..."
// folders under the system roots, those under the home folder, and last the folders on PATH.
std::optional<FoundOstrich> find_ostrich_executable(const std::optional<std::string>& raven_executable,
                                                    const std::vector<fs::path>& system_roots) {
  std::vector<fs::path> bases;
  if (raven_executable) {
    fs::path r(*raven_executable);
    // A bare program name has no parent folder and adds no place to look.
    if (r.has_parent_path()) bases.push_back(r.parent_path());
  }
  if (auto exe = platform::current_exe(); exe && exe->has_parent_path()) bases.push_back(exe->parent_path());

  const auto home = platform::home_dir();
  std::vector<fs::path> roots = system_roots;
  if (home) {
    roots.push_back(*home);
    for (const char* sub : {"Downloads", "Desktop", "Documents", "bin", "opt"}) roots.push_back(*home / sub);
  }
  // Looks one level deep only: a folder counts when its own name begins with "ostrich" in any
  // letter case, directly below one of the roots.
  for (const auto& root : roots)
    for (const auto& entry : subfolders(root))
      if (text::lower_ascii(text::to_valid_utf8(entry.filename().string())).starts_with("ostrich"))
        bases.push_back(entry);

  const std::vector<std::string> names = platform::ostrich_executable_names();
  // The order of the names is the order of preference within one folder. Only a regular file is
  // asked for here, not the permission to run it.
  auto in_folder = [&](const fs::path& folder) -> std::optional<fs::path> {
    for (const auto& name : names)
      if (names_regular_file(folder / name)) return folder / name;
    return std::nullopt;
  };
  // A program inside the home folder is marked as needing a saved path unless it was reached
  // through PATH. Without a known home folder the mark stays off.
  auto found = [&](const fs::path& file, bool from_path) {
    FoundOstrich f;
    f.path = text::to_valid_utf8(file.string());
    f.needs_saved_path = !from_path && home && files::is_inside(*home, file);
    return f;
  };

  // Each base is searched to its end before the next, so version order matters only within one
  // openmpi folder: an older build in an earlier base wins over a newer one in a later base.
  for (const auto& b : bases) {
    std::vector<fs::path> folders{b, b / "bin"};
    for (auto& v : newest_first(subfolders(b / "Linux" / "openmpi"))) folders.push_back(std::move(v));
    for (auto& v : newest_first(subfolders(b / "Ostrich" / "Linux" / "openmpi"))) folders.push_back(std::move(v));
    for (const auto& folder : folders)
      if (auto file = in_folder(folder)) return found(*file, false);
  }
  for (const auto& folder : platform::path_folders())
    if (auto file = in_folder(folder)) return found(*file, true);
  return std::nullopt;
}

std::string unsaved_ostrich_message(const std::string& path) {
  return "Ostrich was found at " + path +
         ", inside your home folder. Quillmoor runs an Ostrich from there only after you save its path in "
         "Settings → Ostrich.";
}

platform::ChildSpec ostrich_command(const std::string& executable) {
  platform::ChildSpec spec;
  spec.program = executable;
  spec.env_changes = platform::child_env_overrides();
  return spec;
}

// Starts the program without arguments in a new, empty folder. With no input file there, Ostrich
// complains about "|ostIn.txt|", and that text is the sign looked for in its output and its error
// file.
OstrichCheck test_ostrich_executable(const std::string& path) {
  auto answer = [&](bool ok, std::string message) { return OstrichCheck{ok, std::move(message), path}; };
  if (text::trim_white_space(path).empty()) return OstrichCheck{false, "No Ostrich path provided", std::nullopt};
  if (auto problem = platform::check_executable_file(path, "Ostrich")) return answer(false, *problem);

  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  // The random id gives each check a folder of its own, so checks running at once don't read each
  // other's OstErrors0.txt.
  folder /= "quillmoor-ostrich-check-" + new_uuid_v4();
  fs::create_directories(folder, ec);
  if (ec) return answer(false, "Could not create a folder to test Ostrich in: " + ec.message());

  const platform::ChildSpec command = ostrich_command(path);
  platform::CaptureOptions opts;
  opts.cwd = folder;
  opts.timeout = std::chrono::seconds(10);
  opts.max_output_bytes = 1u << 20;
  opts.env = command.env_changes;
  auto run = platform::run_capture(command.program, {}, opts);
  // Has to be read before the folder is removed on the next line. The removal comes ahead of the
  // tests below, so that their early returns leave no folder behind.
  std::string errors = files::try_read_file(folder / "OstErrors0.txt").value_or("");
  files::remove_tree(folder);

  if (!run.started()) return answer(false, "Could not start " + path + ": " + run.start_error.message());
  if (run.timed_out) return answer(false, path + " didn't finish within 10 seconds, so it doesn't look like Ostrich.");
  // The line breaks between the parts keep the searched text from arising across the end of one
  // and the start of the next.
  std::string joined = text::to_valid_utf8(run.out) + "\n" + text::to_valid_utf8(run.err) + "\n" + errors;
  if (joined.find("|ostIn.txt|") != std::string::npos) return answer(true, "Ostrich is ready for calibration");
  // MPI builds of Ostrich answer the same way and run serially here; IsoFit
  // (built from the same sources) does not.
  return answer(false, path +
                           " ran but didn't answer like Ostrich. Choose the Ostrich program (Ostrich.exe on "
                           "Windows), not IsoFit.");
}

// ---------------------------------------------------------------------------
// The searches and their settings

std::optional<OstrichAlgorithm> parse_ostrich_algorithm(std::string_view name) {
  // Case and outer blanks don't matter: " ostrich-sce-ua " becomes "OSTRICH-SCE-UA", loses its
  // 8-character prefix and matches "SCE-UA".
  std::string n = text::upper_ascii(text::trim_white_space(name));
  if (n.starts_with("OSTRICH-")) n.erase(0, 8);
  if (n == "DDS") return OstrichAlgorithm::dds;
  if (n == "SCE" || n == "SCE-UA" || n == "SCEUA") return OstrichAlgorithm::sce;
  if (n == "PSO") return OstrichAlgorithm::pso;
  return std::nullopt;
}

OstrichSettings ostrich_settings_from_json(const Json& settings) {
  OstrichSettings s;
  // Settings that aren't an object, and entries of the wrong type, leave the defaults in place
  // instead of raising an error.
  if (!settings.is_object()) return s;
  auto count = [&](const char* key) -> std::optional<std::uint32_t> {
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    // Written as a negation so that NaN is refused too. The range has to be checked before the
    // cast, which is undefined for a double that doesn't fit; a fraction is cut off, 4.7 giving 4.
    if (!(v >= 0) || v > 4294967295.0) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  };
  if (auto it = settings.find("r"); it != settings.end() && it->is_number()) s.r = it->get<double>();
  s.complexes = count("complexes");
  s.swarm_size = count("swarm_size");
  return s;
}

// Splits the budget into the first swarm and the generations after it. A budget of 50 gives 10
// particles and (50 - 10) / 10 = 4 generations; 500 is held to 20 particles and gives 24. The
// lower limits win over a tiny budget: 3 still gives 4 particles and 1 generation.
SwarmShape swarm_shape(const std::optional<std::uint32_t>& swarm_size, std::uint64_t budget) {
  SwarmShape shape;
  shape.size = swarm_size ? *swarm_size : std::clamp<std::uint64_t>(budget / 5, 4, 20);
  // The numbers are unsigned, so a swarm larger than the budget would wrap around to a huge rest
  // without this test.
  const std::uint64_t rest = budget > shape.size ? budget - shape.size : 0;
  // The inner maximum prevents a division by zero when the settings ask for a swarm of 0.
  shape.generations = std::max<std::uint64_t>(1, rest / std::max<std::uint64_t>(shape.size, 1));
  return shape;
}

Json ostrich_algorithm_settings(OstrichAlgorithm algorithm, const OstrichSettings& settings,
                                std::uint64_t max_iterations) {
  Json out = Json::object();
  switch (algorithm) {
    case OstrichAlgorithm::dds:
      out["r"] = settings.r;
      break;
    case OstrichAlgorithm::sce:
      // Null stands for a count that wasn't set; ostrich_input_text then writes no NumComplexes
      // line.
      out["complexes"] = settings.complexes ? Json(*settings.complexes) : Json(nullptr);
      break;
    case OstrichAlgorithm::pso: {
      // Uses the same function as ostrich_input_text, so for the same budget the numbers given
      // here are those in ostIn.txt.
      const SwarmShape shape = swarm_shape(settings.swarm_size, max_iterations);
      out["swarm_size"] = shape.size;
      out["generations"] = shape.generations;
      break;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The input files

WatchedProcess WatchedProcess::current() {
  WatchedProcess w;
  w.pid = platform::current_process_id();
  w.command_name = platform::process_command_name(w.pid).value_or("");
  return w;
}

// The system folders come before PATH, and relative PATH entries are skipped, because the script
// must name its programs by full path. A program found nowhere raises an error here, before a
// search starts.
ScriptPrograms ScriptPrograms::find() {
  auto locate = [](const std::string& name) {
    std::vector<fs::path> folders{"/usr/bin", "/bin"};
    for (auto& f : platform::path_folders())
      if (f.is_absolute()) folders.push_back(std::move(f));
    if (auto found = platform::first_existing_executable(folders, {name})) return found->string();
    throw ApiError::internal("The Ostrich trial script needs the system program " + name +
                             ", which was found neither in /usr/bin nor in /bin nor on PATH.");
  };
  ScriptPrograms p;
  p.rm = locate("rm");
  p.sleep = locate("sleep");
  return p;
}

std::string ostrich_exponent_text(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "nan";
  return without_exponent_padding(std::string(buf, end));  // "1.5e+00", "5e-01", "-2.5e+10"
}

namespace {

std::string plain_decimal(double value) {
  // Fixed notation needs over 300 characters for the largest and the smallest doubles, which 400
  // hold.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return ostrich_exponent_text(value);
  return std::string(buf, end);
}

// Aligns the values in column 22. A keyword of 21 or more characters would get no blank before its
// value; those used here are shorter.
std::string padded(std::string_view keyword) {
  std::string s(keyword);
  if (s.size() < 21) s.append(21 - s.size(), ' ');
  return s;
}

// A text as one single-quoted shell word.
std::string shell_quoted(std::string_view s) {
  // Nothing but the quote itself is special between single quotes, so each one closes the text,
  // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'";
  return out;
}

// A logarithm needs positive values, so a dimension whose lower bound is 0 or less is searched
// untransformed even if it asks for "log". Both "log" and "log10" give log10.
std::string ostrich_transform(const calibration::Dimension& d) {
  if (!d.transform) return "none";
  const std::string t = text::lower_ascii(*d.transform);
  return (t == "log" || t == "log10") && d.lower > 0 ? "log10" : "none";
}

}  // namespace

// Counted from 1: "qmp001", "qmp002". The fixed width keeps one name from being the beginning of
// another up to 999; "qmp1" would also match inside "qmp10".
std::string ostrich_placeholder(std::size_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "qmp%03zu", i);
  return buf;
}

// One placeholder a line, in the order of the dimensions. read_ostrich_parameters relies on that
// order, since params.txt carries no names.
std::string ostrich_template_text(std::size_t dimensions) {
  std::string out;
  for (std::size_t i = 1; i <= dimensions; ++i) out += ostrich_placeholder(i) + "\n";
  return out;
}

// The file names written here are relative, so Ostrich has to run with the work folder as its
// current folder.
std::string ostrich_input_text(const OstrichInputs& in) {
  const char* program = in.algorithm == OstrichAlgorithm::dds   ? "DDS"
                        : in.algorithm == OstrichAlgorithm::sce ? "ShuffledComplexEvolution"
                                                                : "ParticleSwarm";
  std::string t;
  auto line = [&t](std::string_view s) {
    t += s;
    t += '\n';
  };
  line("# Written by Quillmoor for one calibration. Ostrich chooses each parameter set;");
  line("# Quillmoor runs Raven on it and writes the cost (smaller is better) to cost.txt.");
  line(padded("ProgramType") + program);
  line(padded("ObjectiveFunction") + "GCOP");
  // Relative: Ostrich copies the command into a 320-byte buffer, and a long
  // absolute path overflows it.
  line(padded("ModelExecutable") + "./trial.sh");
  line("NumDigitsOfPrecision 12");
  line(padded("RandomSeed") + std::to_string(in.seed));
  line("");
  line("BeginFilePairs");
  // Ostrich replaces the placeholders in params.tpl with its values and writes the result to
  // params.txt before each trial.
  line("params.tpl ; params.txt");
  line("EndFilePairs");
  line("");
  line("BeginParams");
  line("# name  initial  lower  upper  txIn  txOst  txOut  format");
  // The shorter list sets the number of rows, which keeps the indexing in range. Callers need
  // lists of equal length all the same, because params.tpl gets a placeholder for every dimension.
  const std::size_t n = std::min(in.dimensions.size(), in.starting_point.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& d = in.dimensions[i];
    line(ostrich_placeholder(i + 1) + "  " + ostrich_exponent_text(in.starting_point[i]) + "  " +
         ostrich_exponent_text(d.lower) + "  " + ostrich_exponent_text(d.upper) + "  none  " + ostrich_transform(d) +
         "  none  free");
  }
  line("EndParams");
  line("");
  line("BeginResponseVars");
  // Ostrich finds the keyword QuillmoorCost in cost.txt and takes the second word of that line,
  // with a blank as divider. ostrich_cost_line must keep to this form.
  line("Cost  cost.txt ; QuillmoorCost  0  2  ' '");
  line("EndResponseVars");
  line("");
  // No constraints are written, and read_ostrich_errors leaves out the message Ostrich gives about
  // that.
  line("BeginGCOP");
  line("CostFunction Cost");
  line("PenaltyFunction APM");
  line("EndGCOP");
  line("");
  const std::string budget = std::to_string(in.max_iterations);
  switch (in.algorithm) {
    case OstrichAlgorithm::dds:
      line("BeginDDSAlg");
      line("PerturbationValue " + plain_decimal(in.settings.r));
      line("MaxIterations " + budget);
      line("UseInitialParamValues");
      line("EndDDSAlg");
      break;
    case OstrichAlgorithm::sce:
      line("BeginSCEUA");
      line("Budget " + budget);
      if (in.settings.complexes) line("NumComplexes " + std::to_string(*in.settings.complexes));
      line("UseInitialPoint yes");
      line("EndSCEUA");
      break;
    case OstrichAlgorithm::pso: {
      const SwarmShape shape = swarm_shape(in.settings.swarm_size, in.max_iterations);
      line("BeginParticleSwarm");
      line("SwarmSize " + std::to_string(shape.size));
      line("NumGenerations " + std::to_string(shape.generations));
      line("EndParticleSwarm");
      line("");
      // The swarm gets its starting point as a row of its own here, while the other two searches
      // are told to use the initial values from BeginParams.
      line("BeginInitParams");
      std::string values;
      for (double v : in.starting_point) {
        if (!values.empty()) values += "  ";
        values += ostrich_exponent_text(v);
      }
      line(values);
      line("EndInitParams");
      break;
    }
  }
  return t;
}

// Builds the script that stands in for the model. It succeeds once trial.request is gone and fails
// when the watched process has ended; the process check reads /proc and so needs Linux.
std::string trial_script_text(const WatchedProcess& watched, const ScriptPrograms& programs) {
  const std::string pid = std::to_string(watched.pid);
  const std::string proc = "/proc/" + pid;
  std::string t;
  auto line = [&t](std::string_view s) {
    t += s;
    t += '\n';
  };
  line("#!/bin/sh");
  line("# Written by Quillmoor: asks Quillmoor to run Raven on params.txt, then waits for its answer.");
  line("# Only shell built-ins and programs named by their full path: nothing is looked up on PATH.");
  // Moves to the script's own folder, where the relative names below belong: "./trial.sh" gives
  // ".". A name without a slash stays where it is.
  line("case $0 in */*) cd \"${0%/*}\" || exit 1 ;; esac");
  line("# Quillmoor still runs when process " + pid + " lives and has its command name (ids are reused).");
  line("quillmoor_alive() {");
  line("  IFS= read -r name < " + proc + "/comm || return 1");
  line("  [ \"$name\" = " + shell_quoted(watched.command_name) + " ] || return 1");
  line("  IFS= read -r stat < " + proc + "/stat || return 1");
  // The command name in stat stands in parentheses and may itself hold blanks or ")". Cutting up
  // to the last ") " leaves the state first: "12 (a) b) S 1" becomes "S 1". State Z is a process
  // that has ended but still has its entry.
  line("  stat=${stat##*) }");
  line("  [ \"${stat%% *}\" != Z ]");
  line("}");
  // The wait starts no program while Quillmoor is quick to answer: the
  // signal ends it. The timed sleep is only the fallback and the pace of the
  // check that Quillmoor still runs.
  line("# Quillmoor answers by writing cost.txt and removing trial.request, which holds this script's");
  line("# process id, and wakes the script with SIGUSR1. Without the signal the script looks every 0.1 s;");
  line("# it checks the process once a second and, when Quillmoor is gone, leaves no cost for Ostrich.");
  // Must come before trial.request is written, since that file gives out the process id: without a
  // trap, SIGUSR1 would end the script.
  line("trap : USR1");
  line("echo $$ > trial.request");
  // Starting at 0 makes the first pass check the process at once; after that n runs from 10 down,
  // one check for ten sleeps of 0.1 s.
  line("n=0");
  line("while [ -f trial.request ]; do");
  line("  if [ \"$n\" -le 0 ]; then");
  // Removing cost.txt keeps Ostrich from taking the cost of an earlier trial for this one.
  line("    quillmoor_alive 2>/dev/null || { " + shell_quoted(programs.rm) + " -f cost.txt; exit 1; }");
  line("    n=10");
  line("  fi");
  line("  n=$((n - 1))");
  // A shell runs a trap only after its foreground command ends, but a wait is broken off by the
  // signal, so the sleep goes to the background. A signal that comes just before the wait costs at
  // most one sleep.
  line("  " + shell_quoted(programs.sleep) + " 0.1 &");
  line("  wait $!");
  // Ends the sleep left over when the signal came first; otherwise it has already finished and the
  // message is dropped.
  line("  kill $! 2>/dev/null");
  line("done");
  line("exit 0");
  return t;
}

void write_ostrich_inputs(const fs::path& work, const OstrichInputs& inputs, const WatchedProcess& watched) {
  // Looked up first, so that a missing program raises its error before the old work folder is
  // removed.
  const ScriptPrograms programs = ScriptPrograms::find();
  std::error_code ec;
  // Everything in the folder goes, including a cost.txt or trial.request of an earlier search.
  // symlink_status doesn't follow links, so a link that leads nowhere is noticed as well.
  if (fs::exists(fs::symlink_status(work, ec)) && !files::remove_tree(work))
    throw ApiError::io("Could not remove the old Ostrich work folder " + work.string());
  fs::create_directories(work, ec);
  if (ec) throw ApiError::io(ec);
  try {
    // The execute permission is needed because ostIn.txt names ./trial.sh itself as the command.
    files::write_file_atomically(work / "trial.sh", trial_script_text(watched, programs),
                                 fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    files::write_file_atomically(work / "params.tpl", ostrich_template_text(inputs.dimensions.size()));
    files::write_file_atomically(work / "ostIn.txt", ostrich_input_text(inputs));
  } catch (const fs::filesystem_error& e) {
    throw ApiError::io(e.code());
  }
}

// ---------------------------------------------------------------------------
// The handshake and Ostrich's own output files

std::vector<double> read_ostrich_parameters(const fs::path& params_txt,
                                            const std::vector<calibration::Dimension>& dimensions) {
  std::string content;
  try {
    content = files::read_file(params_txt);
  } catch (const fs::filesystem_error& e) {
    throw ApiError::internal("Could not read the values Ostrich wrote (" + params_txt.string() +
                             "): " + e.code().message());
  }
  std::vector<double> values;
  for (std::string_view word : text::split_words(content, text::Separators::white_space)) {
    auto v = rvp_params::parse_rvp_number(word);
    if (!v)
      throw ApiError::internal("Ostrich wrote values that aren't numbers: " +
                               text::to_valid_utf8(text::trim_white_space(content)));
    values.push_back(*v);
  }
  // Values belong to dimensions by position alone, so a different count would assign them wrongly.
  if (values.size() != dimensions.size())
    throw ApiError::internal("Ostrich wrote " + std::to_string(values.size()) + " values for " +
                             std::to_string(dimensions.size()) + " parameters.");
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Twelve digits can round a value past its bound: a lower bound of 0.3333333333333333 may come
    // back as 0.333333333333, which is slightly less and is set to the bound.
    if (values[i] < dimensions[i].lower) values[i] = dimensions[i].lower;
    if (values[i] > dimensions[i].upper) values[i] = dimensions[i].upper;
  }
  return values;
}

std::string ostrich_cost_line(double cost) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.12e", cost);  // "-7.500000000000e-01"
  return "QuillmoorCost " + without_exponent_padding(buf) + "\n";
}

void write_ostrich_cost(const fs::path& work, double cost) {
  // A scratch file of the running search, read within milliseconds and
  // rewritten for every trial: a rename gives the script the whole line or
  // nothing; flushing it to disk would only add to every trial's wait.
  const fs::path tmp = work / "cost.tmp";
  const std::string line = ostrich_cost_line(cost);
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) throw ApiError::io(std::error_code(errno, std::system_category()));
  const bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  // Saved at once, because fclose may change errno before the error is reported.
  const int write_errno = errno;
  // fclose stands first so that the file is closed after a failed write too. It also writes out
  // what is still buffered, so a full disk may show only here.
  if (std::fclose(f) != 0 || !written)
    throw ApiError::io(std::error_code(written ? errno : write_errno, std::system_category()));
  std::error_code ec;
  fs::rename(tmp, work / "cost.txt", ec);
  if (ec) throw ApiError::io(ec);
}

// The cost has to be in place before the request goes: the script ends as soon as it sees the
// request gone, and Ostrich then reads cost.txt.
void answer_ostrich_trial(const fs::path& work, double cost, int ostrich_group) {
  write_ostrich_cost(work, cost);
  const fs::path request = work / "trial.request";
  // The script wrote its id before it began to wait; a text that is not an
  // id only costs the wake-up.
  int script = 0;
  if (auto text = files::try_read_file(request)) {
    std::string_view id = text::trim_white_space(*text);
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), script);
    // The whole text must be a number that fits an int; "12x" or an empty file leaves 0, and no
    // signal is sent.
    if (ec != std::errc() || end != id.data() + id.size()) script = 0;
  }
  std::error_code ec;
  // A request that is already gone is no error for fs::remove.
  fs::remove(request, ec);
  if (ec) throw ApiError::io(ec);
  // Sent only after the removal: a script woken earlier would still see the request and sleep
  // again. Without a signal it notices within about 0.1 s.
  if (script > 0 && ostrich_group > 0) platform::wake_group_member(script, ostrich_group);
}

// Gives at most the first three messages, joined by "; ", or nothing when no line qualifies. A
// line needs a colon and the word "error" in any letter case; the text after its first colon is
// kept, so "File Error : not found" gives "not found".
std::optional<std::string> read_ostrich_errors(const fs::path& work) {
  auto content = files::try_read_file(work / "OstErrors0.txt");
  if (!content) return std::nullopt;
  std::vector<std::string> messages;
  for (std::string_view raw : text::split_at(*content, '\n')) {
    if (messages.size() == 3) break;
    std::string_view line = text::trim_white_space(raw);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (text::upper_ascii(line).find("ERROR") == std::string::npos) continue;
    if (line.find("No constraints specified") != std::string_view::npos ||
        line.find("Defaulting to") != std::string_view::npos)
      continue;
    std::string_view message = text::trim_white_space(line.substr(colon + 1));
    if (message.empty()) continue;
    messages.push_back(text::to_valid_utf8(message));
  }
  if (messages.empty()) return std::nullopt;
  std::string joined;
  for (const auto& m : messages) {
    if (!joined.empty()) joined += "; ";
    joined += m;
  }
  return joined;
}

// Returns the word after "OSTRICH version" on the first line that begins so and has one; a missing
// file or no such line gives nothing.
std::optional<std::string> read_ostrich_output(const fs::path& work) {
  auto content = files::try_read_file(work / "OstOutput0.txt");
  if (!content) return std::nullopt;
  constexpr std::string_view k_prefix = "OSTRICH version";
  for (std::string_view raw : text::split_at(*content, '\n')) {
    std::string_view line = text::trim_white_space(raw);
    if (!line.starts_with(k_prefix)) continue;
    std::string_view word = text::first_word(line.substr(k_prefix.size()), text::Separators::white_space);
    if (!word.empty()) return text::to_valid_utf8(word);
  }
  return std::nullopt;
}

}  // namespace qm::ostrich
