// A stand-in for the serial Ostrich program, used by the tests of the
// Ostrich engine. It behaves as the real Ostrich does towards the files it
// shares with the application:
//
// - Started without ostIn.txt it prints "couldn't open |ostIn.txt|" (also
//   into OstErrors0.txt) and exits 0; with an ostIn.txt that lacks one of
//   BeginFilePairs, EndFilePairs or ModelExecutable it reports "Missing
//   token <token> in file ostIn.txt" (no "|ostIn.txt|" anywhere).
// - It reads the parameters (searching log10 ones on that scale), the file
//   pair, the cost's keyword and the search block of DDS, SCE-UA or PSO.
// - For every trial it writes params.txt from the template, each value with
//   13 significant digits, and runs ModelExecutable plus
//   " > OstExeOut.txt 2>&1" through "sh -c" from a 320-byte buffer (a longer
//   command crashes it with SIGSEGV at its start, before any output, as it
//   crashes the real one); then it reads the cost from cost.txt, and ends
//   when that file is missing.
// - DDS asks first for the starting values exactly, SCE-UA for values near
//   them (their search-scale values kept to 7 significant digits; a Budget
//   below 100 becomes 100), PSO for S + S*G sets starting from the initial
//   values; each search, ending by itself, asks once more for its best set.
// - OstOutput0.txt is written at the start (line 2: " OSTRICH version ...");
//   OstErrors0.txt only at its own end, always with "No constraints
//   specified."; the exit code is 0.
//
// Environment:
//   OSTRICH_STANDIN_MODE    early_exit: after AFTER trials, log ERROR and end
//                           stop:       after AFTER trials, end as converged
//                           bad_params: trial AFTER+1 gets PARAMS as params.txt
//                           hang:       after AFTER trials, wait until killed
//   OSTRICH_STANDIN_AFTER   the trial count of the modes (default 0)
//   OSTRICH_STANDIN_ERROR   the message of early_exit
//   OSTRICH_STANDIN_PARAMS  the params.txt text of bad_params ("1.5 abc 2")
//   OSTRICH_STANDIN_LOG     file that gets one JSON line per event, with the
//                           time in milliseconds since the epoch ("ms"):
//                           {"event":"start","pid","algorithm","command"},
//                           {"event":"request","trial","values"},
//                           {"event":"answer","trial","cost","exit"},
//                           {"event":"hang"}, {"event":"end","reason"}
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr std::size_t kCommandBuffer = 320;  // the real program's DEF_STR_SZ
const char* const kErrorFile = "OstErrors0.txt";
const char* const kOutputFile = "OstOutput0.txt";

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string env_text(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return (v && *v) ? v : fallback;
}

void log_event(nlohmann::json record) {
  const std::string path = env_text("OSTRICH_STANDIN_LOG");
  if (path.empty()) return;
  record["ms"] = now_ms();
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << record.dump() << "\n";
}

// ---------------------------------------------------------------- errors

std::vector<std::string> g_errors;

void log_error(const std::string& message) { g_errors.push_back(message); }

// Writes the error report (stdout and OstErrors0.txt) and exits 0, as the
// real program's ExitProgram does.
[[noreturn]] void exit_program(const std::string& reason) {
  std::string report = "Ostrich Error Report for Processor 0 \n";
  report += "A total of " + std::to_string(g_errors.size()) + " errors and/or warnings were reported\n";
  for (const auto& e : g_errors) {
    char head[64];
    std::snprintf(head, sizeof head, "%-26s : ", "FILE I/O ERROR");
    report += head + e + " \n";
  }
  std::fputs(report.c_str(), stdout);
  std::FILE* f = std::fopen(kErrorFile, "w");
  if (f) {
    std::fputs(report.c_str(), f);
    std::fclose(f);
  }
  std::fflush(stdout);
  log_event({{"event", "end"}, {"reason", reason}});
  std::exit(0);
}

// ---------------------------------------------------------------- input

std::string trim(const std::string& s) {
  auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  auto b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

struct Param {
  std::string name;
  double initial = 0, lower = 0, upper = 0;
  bool log10 = false;
  double to_search(double x) const { return log10 ? std::log10(x) : x; }
  double from_search(double s) const { return log10 ? std::pow(10.0, s) : s; }
  double search_lower() const { return to_search(lower); }
  double search_upper() const { return to_search(upper); }
};

struct Setup {
  std::string program;
  std::string executable;
  unsigned long seed = 0;
  std::string template_file, parameter_file;
  std::string cost_file, cost_keyword;
  std::vector<Param> params;
  // DDS
  double r = 0.2;
  long max_iterations = 50;
  bool use_initial = false;
  // SCE-UA
  long budget = 10000;
  // PSO
  long swarm_size = 20, generations = 50;
  std::vector<double> init_values;
};

std::vector<std::string> g_lines;  // ostIn.txt without comments, trimmed

bool has_token(const std::string& token) {
  for (const auto& l : g_lines)
    if (l.rfind(token, 0) == 0) return true;
  return false;
}

std::optional<std::string> value_of(const std::string& token) {
  for (const auto& l : g_lines)
    if (l.rfind(token, 0) == 0) return trim(l.substr(token.size()));
  return std::nullopt;
}

// The lines between `begin` and `end`.
std::vector<std::string> block(const std::string& begin, const std::string& end) {
  std::vector<std::string> out;
  bool inside = false;
  for (const auto& l : g_lines) {
    if (l.rfind(begin, 0) == 0) {
      inside = true;
      continue;
    }
    if (inside && l.rfind(end, 0) == 0) break;
    if (inside) out.push_back(l);
  }
  return out;
}

Setup read_setup() {
  std::ifstream in("ostIn.txt", std::ios::binary);
  if (!in) {
    std::printf("InitDataLine() : Couldn't open file |ostIn.txt|\n");
    log_error("GetInFileName()(): couldn't open |ostIn.txt|\n");
    exit_program("no ostIn.txt");
  }
  std::string line;
  while (std::getline(in, line)) {
    auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = trim(line);
    if (!line.empty()) g_lines.push_back(line);
  }
  for (const char* token : {"BeginFilePairs", "EndFilePairs", "ModelExecutable"}) {
    if (has_token(token)) continue;
    log_error(std::string("Missing token ") + token + " in file ostIn.txt");
    exit_program("missing token");
  }
  Setup s;
  s.program = value_of("ProgramType").value_or("Levenberg-Marquardt");
  s.executable = value_of("ModelExecutable").value_or("");
  // The real program builds the command in fixed 320-byte buffers while it
  // reads its input, and a longer one crashes it before it prints anything.
  if (s.executable.size() + std::strlen(" > OstExeOut.txt 2>&1") + 1 > kCommandBuffer) {
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
  }
  s.seed = std::strtoul(value_of("RandomSeed").value_or("0").c_str(), nullptr, 10);
  for (const auto& pair : block("BeginFilePairs", "EndFilePairs")) {
    auto semi = pair.find(';');
    if (semi == std::string::npos) continue;
    s.template_file = trim(pair.substr(0, semi));
    s.parameter_file = trim(pair.substr(semi + 1));
  }
  for (const auto& p : block("BeginParams", "EndParams")) {
    auto w = words(p);
    if (w.size() < 8) continue;
    Param param;
    param.name = w[0];
    param.initial = std::strtod(w[1].c_str(), nullptr);
    param.lower = std::strtod(w[2].c_str(), nullptr);
    param.upper = std::strtod(w[3].c_str(), nullptr);
    param.log10 = w[5] == "log10";
    s.params.push_back(param);
  }
  for (const auto& r : block("BeginResponseVars", "EndResponseVars")) {
    auto semi = r.find(';');
    if (semi == std::string::npos) continue;
    auto left = words(r.substr(0, semi));
    auto right = words(r.substr(semi + 1));
    if (left.size() >= 2) s.cost_file = left[1];
    if (!right.empty()) s.cost_keyword = right[0];
  }
  log_error("No constraints specified.");
  for (const auto& l : block("BeginDDSAlg", "EndDDSAlg")) {
    auto w = words(l);
    if (w.empty()) continue;
    if (w[0] == "PerturbationValue" && w.size() > 1) s.r = std::strtod(w[1].c_str(), nullptr);
    if (w[0] == "MaxIterations" && w.size() > 1) s.max_iterations = std::atol(w[1].c_str());
    if (w[0] == "UseInitialParamValues") s.use_initial = true;
  }
  for (const auto& l : block("BeginSCEUA", "EndSCEUA")) {
    auto w = words(l);
    if (w.empty()) continue;
    if (w[0] == "Budget" && w.size() > 1) {
      s.budget = std::atol(w[1].c_str());
      if (s.budget < 100) {
        log_error("Invalid SCEUA budget. Defaulting to 100.");
        s.budget = 100;
      }
    }
    if (w[0] == "UseInitialPoint" && w.size() > 1 && w[1] == "yes") s.use_initial = true;
  }
  for (const auto& l : block("BeginParticleSwarm", "EndParticleSwarm")) {
    auto w = words(l);
    if (w.empty()) continue;
    if (w[0] == "SwarmSize" && w.size() > 1) s.swarm_size = std::atol(w[1].c_str());
    if (w[0] == "NumGenerations" && w.size() > 1) s.generations = std::atol(w[1].c_str());
  }
  for (const auto& l : block("BeginInitParams", "EndInitParams"))
    for (const auto& w : words(l)) s.init_values.push_back(std::strtod(w.c_str(), nullptr));
  return s;
}

// ---------------------------------------------------------------- trials

struct Modes {
  std::string mode = env_text("OSTRICH_STANDIN_MODE");
  long after = std::atol(env_text("OSTRICH_STANDIN_AFTER", "0").c_str());
  std::string error = env_text("OSTRICH_STANDIN_ERROR", "The stand-in was told to stop early");
  std::string bad_params = env_text("OSTRICH_STANDIN_PARAMS", "1.5 abc 2");
};

class Trials {
 public:
  Trials(const Setup& s, const Modes& m) : setup_(s), modes_(m) {
    std::ifstream in(s.template_file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    template_ = ss.str();
    command_ = s.executable + " > OstExeOut.txt 2>&1";
  }

  const std::string& command() const { return command_; }
  long count() const { return count_; }
  double best_cost() const { return best_cost_; }
  const std::vector<double>& best() const { return best_; }

  // Whether the search must end now (a mode's count of trials reached).
  bool stop_requested() const { return modes_.mode == "stop" && count_ >= modes_.after; }

  // One trial of a point in model units; its cost.
  double run(const std::vector<double>& values) {
    if (count_ == modes_.after) {
      if (modes_.mode == "early_exit") {
        log_error(modes_.error);
        exit_program("early_exit");
      }
      if (modes_.mode == "hang") {
        log_event({{"event", "hang"}});
        for (;;) ::pause();
      }
    }
    ++count_;
    std::string text = template_;
    for (std::size_t i = 0; i < setup_.params.size(); ++i) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.12E", values[i]);
      const std::string& name = setup_.params[i].name;
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + std::strlen(buf)))
        text.replace(at, name.size(), buf);
    }
    if (modes_.mode == "bad_params" && count_ == modes_.after + 1) text = modes_.bad_params + "\n";
    {
      std::ofstream out(setup_.parameter_file, std::ios::binary | std::ios::trunc);
      out << text;
    }
    log_event({{"event", "request"}, {"trial", count_}, {"values", values}});

    char buffer[kCommandBuffer];
    std::snprintf(buffer, sizeof buffer, "%s", command_.c_str());
    const int exit_code = run_shell(buffer);

    std::ifstream in(setup_.cost_file, std::ios::binary);
    if (!in) {
      log_event({{"event", "answer"}, {"trial", count_}, {"cost", nullptr}, {"exit", exit_code}});
      log_error("ValueExtractor::CTOR(): couldn't open |" + setup_.cost_file + "|\n");
      exit_program("no cost");
    }
    double cost = std::numeric_limits<double>::quiet_NaN();
    std::string word;
    while (in >> word)
      if (word == setup_.cost_keyword && (in >> word)) {
        cost = std::strtod(word.c_str(), nullptr);
        break;
      }
    log_event({{"event", "answer"}, {"trial", count_}, {"cost", cost}, {"exit", exit_code}});
    std::printf("%-5ld %E\n", count_, cost);
    std::fflush(stdout);
    if (std::isfinite(cost) && cost < best_cost_) {
      best_cost_ = cost;
      best_ = values;
    }
    return std::isfinite(cost) ? cost : std::numeric_limits<double>::max();
  }

 private:
  static int run_shell(const char* command) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const Setup& setup_;
  const Modes& modes_;
  std::string template_;
  std::string command_;
  long count_ = 0;
  double best_cost_ = std::numeric_limits<double>::max();
  std::vector<double> best_;
};

// ---------------------------------------------------------------- searches

struct Space {
  const std::vector<Param>& params;
  std::mt19937_64& rng;

  std::vector<double> to_model(const std::vector<double>& s) const {
    std::vector<double> out(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = params[i].from_search(s[i]);
    return out;
  }
  std::vector<double> to_search(const std::vector<double>& x) const {
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = params[i].to_search(x[i]);
    return out;
  }
  double clamp(std::size_t i, double v) const {
    return std::clamp(v, params[i].search_lower(), params[i].search_upper());
  }
  double uniform(std::size_t i) {
    std::uniform_real_distribution<double> u(params[i].search_lower(), params[i].search_upper());
    return u(rng);
  }
  std::vector<double> random_point() {
    std::vector<double> s(params.size());
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = uniform(i);
    return s;
  }
};

void dds(const Setup& setup, Trials& trials, Space& space) {
  std::vector<double> best_s = setup.use_initial ? space.to_search([&] {
    std::vector<double> x;
    for (const auto& p : setup.params) x.push_back(p.initial);
    return x;
  }())
                                                 : space.random_point();
  // The starting values exactly as given, not through the search scale.
  std::vector<double> first;
  for (std::size_t i = 0; i < setup.params.size(); ++i)
    first.push_back(setup.use_initial ? setup.params[i].initial : setup.params[i].from_search(best_s[i]));
  double best = trials.run(first);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (long i = 2; i <= setup.max_iterations && !trials.stop_requested(); ++i) {
    const double p = 1.0 - std::log(static_cast<double>(i - 1)) / std::log(static_cast<double>(setup.max_iterations));
    std::vector<double> s = best_s;
    bool moved = false;
    for (std::size_t d = 0; d < s.size(); ++d) {
      if (unit(space.rng) >= p) continue;
      moved = true;
      const double range = setup.params[d].search_upper() - setup.params[d].search_lower();
      s[d] = space.clamp(d, s[d] + setup.r * range * normal(space.rng));
    }
    if (!moved && !s.empty()) {
      std::uniform_int_distribution<std::size_t> pick(0, s.size() - 1);
      const std::size_t d = pick(space.rng);
      const double range = setup.params[d].search_upper() - setup.params[d].search_lower();
      s[d] = space.clamp(d, s[d] + setup.r * range * normal(space.rng));
    }
    const double cost = trials.run(space.to_model(s));
    if (cost <= best) {
      best = cost;
      best_s = s;
    }
  }
}

void sce(const Setup& setup, Trials& trials, Space& space) {
  std::vector<double> best_s;
  if (setup.use_initial) {
    // The initial point reaches the first trial through the search scale,
    // kept to 7 significant digits: near the starting values, not equal.
    for (const auto& p : setup.params) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.6E", p.to_search(p.initial));
      best_s.push_back(std::strtod(buf, nullptr));
    }
  } else {
    best_s = space.random_point();
  }
  double best = trials.run(space.to_model(best_s));
  std::normal_distribution<double> normal(0.0, 1.0);
  for (long i = 2; i <= setup.budget && !trials.stop_requested(); ++i) {
    const double spread = 0.3 * (1.0 - static_cast<double>(i) / static_cast<double>(setup.budget)) + 0.01;
    std::vector<double> s = best_s;
    for (std::size_t d = 0; d < s.size(); ++d) {
      const double range = setup.params[d].search_upper() - setup.params[d].search_lower();
      s[d] = space.clamp(d, s[d] + spread * range * normal(space.rng));
    }
    const double cost = trials.run(space.to_model(s));
    if (cost <= best) {
      best = cost;
      best_s = s;
    }
  }
}

void pso(const Setup& setup, Trials& trials, Space& space) {
  const std::size_t n = setup.params.size();
  const long size = std::max<long>(setup.swarm_size, 1);
  std::vector<std::vector<double>> x(size), v(size, std::vector<double>(n, 0.0)), pbest(size);
  std::vector<double> pcost(size, std::numeric_limits<double>::max());
  std::vector<double> gbest;
  double gcost = std::numeric_limits<double>::max();
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (long k = 0; k < size && !trials.stop_requested(); ++k) {
    std::vector<double> model;
    if (k == 0 && setup.init_values.size() == n) {
      model = setup.init_values;  // the initial values exactly
      x[k] = space.to_search(model);
    } else {
      x[k] = space.random_point();
      model = space.to_model(x[k]);
    }
    pcost[k] = trials.run(model);
    pbest[k] = x[k];
    if (pcost[k] < gcost) {
      gcost = pcost[k];
      gbest = x[k];
    }
  }
  for (long g = 0; g < setup.generations && !trials.stop_requested(); ++g) {
    for (long k = 0; k < size && !trials.stop_requested(); ++k) {
      for (std::size_t d = 0; d < n; ++d) {
        v[k][d] = 0.7 * v[k][d] + 1.5 * unit(space.rng) * (pbest[k][d] - x[k][d]) +
                  1.5 * unit(space.rng) * (gbest[d] - x[k][d]);
        x[k][d] = space.clamp(d, x[k][d] + v[k][d]);
      }
      const double cost = trials.run(space.to_model(x[k]));
      if (cost < pcost[k]) {
        pcost[k] = cost;
        pbest[k] = x[k];
      }
      if (cost < gcost) {
        gcost = cost;
        gbest = x[k];
      }
    }
  }
}

const char* algorithm_name(const std::string& program) {
  if (program == "DDS") return "Dynamically Dimensioned Search Algorithm (DDS)";
  if (program == "ShuffledComplexEvolution") return "Shuffled Complex Evolution (SCE)";
  if (program == "ParticleSwarm") return "Particle Swarm Optimization (PSO)";
  return program.c_str();
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Setup setup = read_setup();
  const Modes modes;
  Trials trials(setup, modes);
  log_event({{"event", "start"},
             {"pid", static_cast<long>(::getpid())},
             {"algorithm", setup.program},
             {"command", trials.command()}});

  const std::string dashes(74, '-');
  std::string banner = dashes + "\n OSTRICH version 26.12.16 (Built stand-in)\n\n";
  banner += " A stand-in for the model-independent calibration program, for tests.\n" + dashes + "\n\n";
  banner += "Ostrich Setup\n";
  banner += "Model                  : " + trials.command() + "\n";
  banner += std::string("Algorithm              : ") + algorithm_name(setup.program) + "\n";
  banner += "Objective Function     : GCOP\n";
  banner += "Number of Parameters   : " + std::to_string(setup.params.size()) + "\n";
  banner += "Seed for Random Nums.  : " + std::to_string(setup.seed) + "\n\n";
  banner += "Ostrich Run Record\n";
  std::fputs(banner.c_str(), stdout);
  if (std::FILE* f = std::fopen(kOutputFile, "w")) {
    std::fputs(banner.c_str(), f);
    std::fclose(f);
  }

  std::mt19937_64 rng(setup.seed);
  Space space{setup.params, rng};
  if (setup.program == "DDS")
    dds(setup, trials, space);
  else if (setup.program == "ShuffledComplexEvolution")
    sce(setup, trials, space);
  else if (setup.program == "ParticleSwarm")
    pso(setup, trials, space);
  else {
    log_error("Unknown algorithm: " + setup.program);
    exit_program("unknown algorithm");
  }
  // Every search ends by evaluating its best set once more.
  if (!trials.best().empty()) trials.run(trials.best());

  if (std::FILE* f = std::fopen(kOutputFile, "a")) {
    std::fprintf(f, "\nOptimal Parameter Set\nObjective Function : %E\n", trials.best_cost());
    std::fclose(f);
  }
  exit_program("finished");
}
