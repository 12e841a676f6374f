// What a calibration trial costs on each road, as the user meets it: a
// calibration started through HTTP with Ostrich's DDS (the Ostrich road) or
// the built-in DDS, against Ostrich alone (Ostrich running the model itself
// from a template of its .rvp and reading Raven's Diagnostics.csv, as one
// sets it up by hand) and against the model run alone from a shell. Each road
// runs two budgets on its own copy of Salmon_GR4J; the time a trial takes is
// the difference of the two wall times over the difference of the budgets,
// so start-up, the baseline, the final save and clean-up drop out. The model
// is the Raven stand-in held 30 ms a run, then the real Raven when
// QM_REAL_RAVEN names it. Goal: the Ostrich road at most 1.05 times Ostrich
// alone. Prints each figure, the ratio to the goal and the machine's load.
//
//   eval "$(scripts/build-engines.sh --env)"; QM_SHARED_DIR="$PWD/../shared" build-rel/bench/ostrich_road_bench
//
// Figures (Release, shared 8-core machine, load 7.9 before and 9.2 after,
// 2026-12-17), ms a trial: the stand-in held 30 ms (326 ms a run on
// Salmon_GR4J's 57 years) Ostrich alone 502.6, Ostrich road 405.5, built-in
// 407.4, road/alone 0.81; the real Raven (912 ms a run alone) Ostrich alone
// 741.1, Ostrich road 774.4, built-in 807.6, road/alone 1.045. Goal met in
// both, the real one narrowly; the model-alone medians run slower than the
// trials at that load, so the overheads over the model read negative.
// With the whole session (start, baseline and save included), sanitized
// RelWithDebInfo build, load 4.8 before and 13.0 after, 2026-12-18: the
// stand-in held 30 ms, per trial alone 646.6, road 706.1, built-in 684.9
// (road/alone 1.092); whole session of 55 trials alone 36304 ms, road
// 38259 ms (1.054, not met); the real Raven per trial alone 678.0, road
// 689.0 (1.016), whole session of 25 trials alone 17630 ms, road 17437 ms
// (0.989, met). What bounds the road per trial: a /bin/sh start for the
// trial script, its request file and the wake-up of the server, the
// server's own scoring of Hydrographs.csv, the cost file and the signal
// back; with a 30 ms model these are a larger share of the trial.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "bench_inputs.hpp"
#include "bench_paths.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/json.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Steady = std::chrono::steady_clock;
using qm::Json;

// Budgets of the two runs of each road, and the runs of the model alone: a
// fast model affords more.
struct Budgets {
  int small, large, model_runs;
};
constexpr Budgets k_fast{15, 55, 15};
constexpr Budgets k_slow{5, 25, 7};
constexpr double k_goal = 1.05;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

std::string loadavg() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

fs::path beside_build(const char* relative) {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = 0;
  return fs::path(buf).parent_path().parent_path() / relative;
}

fs::path fixtures() {
  const char* shared = std::getenv("QM_SHARED_DIR");
  return shared && *shared ? fs::path(shared) / "fixtures" : fs::path(qm::bench_paths::fixtures_dir);
}

std::uint16_t port() { return qm::bench::bench_server_port("qm-bench-ostrich-road"); }

struct Reply {
  unsigned status = 0;
  std::string body;
  Json json() const { return qm::json::parse(body); }
};

Reply request(bhttp::verb verb, const std::string& target, const Json& body = nullptr) {
  auto r = qm::bench::http_request(port(), verb, target, body.is_null() ? std::string() : body.dump());
  return {r.status, std::move(r.body)};
}

Reply must(Reply r, const char* what) {
  if (r.status != 200 && r.status != 201) {
    std::fprintf(stderr, "%s: %u %s\n", what, r.status, r.body.c_str());
    std::exit(1);
  }
  return r;
}

const fs::path& root() {
  static const fs::path r = fs::temp_directory_path() / ("qm-ostrich-road-bench-" + qm::new_uuid_v4());
  return r;
}

constexpr const char* k_stem = "raven-gr4j-salmon";

fs::path copy_model(const std::string& name) {
  fs::path dir = root() / name;
  qm::files::copy_tree(fixtures() / "raven/models/Salmon_GR4J", dir);
  return dir;
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void replace_once(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) {
    std::fprintf(stderr, "the Salmon_GR4J .rvp no longer holds \"%s\"\n", from.c_str());
    std::exit(1);
  }
  text.replace(at, from.size(), to);
}

// One shell command, waited for; its wall time.
double timed_shell(const std::string& command) {
  const auto t0 = Steady::now();
  const int status = std::system(command.c_str());
  const auto t1 = Steady::now();
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return ms(t1 - t0);
}

double model_alone(const std::string& raven, int runs_wanted) {
  const fs::path dir = copy_model("alone");
  const std::string cmd =
      "cd " + quoted(dir.string()) + " && exec " + quoted(raven) + " " + k_stem + " -o out </dev/null >/dev/null 2>&1";
  timed_shell(cmd);
  std::vector<double> runs;
  for (int i = 0; i < runs_wanted; ++i) runs.push_back(timed_shell(cmd));
  return median(runs);
}

// Ostrich running the model by itself: GR4J_X3 and GR4J_X4 through a
// template of the .rvp, a script that runs Raven, and the cost read from
// Raven's Diagnostics.csv (NSE, negated).
double ostrich_alone(const std::string& ostrich, const std::string& raven, int budget) {
  const fs::path dir = copy_model("ostrich-alone-" + std::to_string(budget));
  std::string rvp = read(dir / (std::string(k_stem) + ".rvp"));
  replace_once(rvp, "   [DEFAULT],      1.0 ,   407.29,  -3.396", "   [DEFAULT],      1.0 ,   qmx3,  -3.396");
  replace_once(rvp, "   [DEFAULT],   1.072,        7.73", "   [DEFAULT],   qmx4,        7.73");
  write(dir / (std::string(k_stem) + ".rvp.tpl"), rvp);
  write(dir / "run.sh", "#!/bin/sh\nexec " + quoted(raven) + " " + k_stem + " -o out </dev/null >/dev/null 2>&1\n");
  fs::permissions(dir / "run.sh", fs::perms::owner_all);
  write(dir / "ostIn.txt",
        "ProgramType DDS\n"
        "ObjectiveFunction GCOP\n"
        "ModelExecutable ./run.sh\n"
        "NumDigitsOfPrecision 12\n"
        "RandomSeed 1234\n"
        "BeginFilePairs\n" +
            std::string(k_stem) + ".rvp.tpl ; " + k_stem +
            ".rvp\n"
            "EndFilePairs\n"
            "BeginParams\n"
            "qmx3  407.29  100  700  none  none  none  free\n"
            "qmx4  1.072  0.5  3  none  none  none  free\n"
            "EndParams\n"
            "BeginResponseVars\n"
            "NSE  out/Diagnostics.csv ; OST_NULL  1  3  ','\n"
            "EndResponseVars\n"
            "BeginTiedRespVars\n"
            "NegNSE 1 NSE wsum -1.00\n"
            "EndTiedRespVars\n"
            "BeginGCOP\n"
            "CostFunction NegNSE\n"
            "PenaltyFunction APM\n"
            "EndGCOP\n"
            "BeginDDSAlg\n"
            "PerturbationValue 0.2\n"
            "MaxIterations " +
            std::to_string(budget) +
            "\n"
            "UseInitialParamValues\n"
            "EndDDSAlg\n");
  return timed_shell("cd " + quoted(dir.string()) + " && exec " + quoted(ostrich) + " </dev/null >/dev/null 2>&1");
}

// A calibration through the API, from the start request to its final status.
double through_api(const std::string& algorithm, int budget) {
  const fs::path dir = copy_model(algorithm + "-" + std::to_string(budget));
  const std::string project =
      must(request(bhttp::verb::post, "/api/projects/open-folder", Json{{"path", dir.string()}}), "open folder")
          .json()["id"];
  Json body = {{"project_id", project},
               {"algorithm", algorithm},
               {"objective_function", "NSE"},
               {"max_iterations", budget},
               {"parameters", qm::json::parse(R"([{"name": "GR4J_X3", "min_value": 100, "max_value": 700},
                                                  {"name": "GR4J_X4", "min_value": 0.5, "max_value": 3}])")}};
  const auto t0 = Steady::now();
  const std::string id =
      must(request(bhttp::verb::post, "/api/calibration/start", body), "start").json()["calibration_id"];
  for (;;) {
    const Json view = must(request(bhttp::verb::get, "/api/calibration/" + id + "/status"), "status").json();
    const std::string status = view.value("status", "");
    if (status == "completed" || status == "failed" || status == "stopped" || status == "interrupted") {
      const auto t1 = Steady::now();
      if (status != "completed" || view.value("current_iteration", 0) != budget) {
        std::fprintf(stderr, "%s ended %s after %d evaluations: %s\n", algorithm.c_str(), status.c_str(),
                     view.value("current_iteration", 0), view.value("message", "").c_str());
        std::exit(1);
      }
      return ms(t1 - t0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The time a trial takes, and the wall time of the whole larger session
// (start, baseline, every trial, final save and clean-up).
struct Timing {
  double trial = 0, session = 0;
};
template <class F>
Timing per_trial(const Budgets& b, F run) {
  const double small = run(b.small);
  const double large = run(b.large);
  return {(large - small) / (b.large - b.small), large};
}

void road(const char* label, const std::string& raven, const std::string& ostrich, const Budgets& b) {
  must(request(bhttp::verb::put, "/api/settings/raven", Json{{"executable_path", raven}}), "Raven path");
  const double model = model_alone(raven, b.model_runs);
  const Timing alone_t = per_trial(b, [&](int n) { return ostrich_alone(ostrich, raven, n); });
  const Timing road_t = per_trial(b, [&](int n) { return through_api("OSTRICH-DDS", n); });
  const Timing builtin_t = per_trial(b, [&](int n) { return through_api("DDS", n); });
  const double alone = alone_t.trial, ostrich_road = road_t.trial, builtin = builtin_t.trial;
  const double ratio = ostrich_road / alone;
  const double session_ratio = road_t.session / alone_t.session;
  std::printf("%-22s %9.1f %9.1f %9.1f %9.1f   %+7.1f %+7.1f %+7.1f   %6.3f  %s (goal <= %.2f; budgets %d, %d)\n",
              label, model, alone, ostrich_road, builtin, alone - model, ostrich_road - model, builtin - model, ratio,
              ratio <= k_goal ? "met" : "NOT met", k_goal, b.small, b.large);
  std::printf(
      "%-22s whole session of %d trials, start included: Ostrich alone %.0f ms, Ostrich road %.0f ms, "
      "built-in %.0f ms; road/alone %.3f %s (goal <= %.2f); load %s\n",
      label, b.large, alone_t.session, road_t.session, builtin_t.session, session_ratio,
      session_ratio <= k_goal ? "met" : "NOT met", k_goal, loadavg().c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  const char* ostrich = std::getenv("QM_REAL_OSTRICH");
  if (!ostrich || !*ostrich || !fs::exists(ostrich)) {
    std::printf("skipped: Ostrich alone needs the real Ostrich (eval \"$(scripts/build-engines.sh --env)\")\n");
    return 0;
  }
  if (!fs::exists(fixtures() / "raven/models/Salmon_GR4J")) {
    std::printf("skipped: no Salmon_GR4J under %s (set QM_SHARED_DIR)\n", fixtures().c_str());
    return 0;
  }
  fs::create_directories(root());
  std::printf("load before: %s\n", loadavg().c_str());
  must(request(bhttp::verb::put, "/api/settings/ostrich", Json{{"executable_path", ostrich}}), "Ostrich path");
  std::printf("%-22s %9s %9s %9s %9s   %7s %7s %7s   %6s\n", "model", "model_ms", "ost_alone", "ost_road", "builtin",
              "+alone", "+road", "+builtin", "road/alone");
  // The stand-in (and every Raven the server starts) is held 30 ms a run.
  ::setenv("RAVEN_STANDIN_DELAY_MS", "30", 1);
  road("stand-in 30 ms", beside_build("tests/standins/raven_standin").string(), ostrich, k_fast);
  ::unsetenv("RAVEN_STANDIN_DELAY_MS");
  if (const char* raven = std::getenv("QM_REAL_RAVEN"); raven && *raven && fs::exists(raven))
    road("Raven 4.12", raven, ostrich, k_slow);
  std::printf(
      "ms a trial: the difference of the wall times of the two budgets over their difference; model_ms: the "
      "median of %d (%d) runs from sh\n",
      k_fast.model_runs, k_slow.model_runs);
  std::printf("load after: %s\n", loadavg().c_str());
  qm::files::remove_tree(root());
  return 0;
}
