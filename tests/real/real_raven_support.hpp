// What the tests of the real Raven share: one API harness with the real
// Raven set in Settings (through the API, as a user sets it), writable copies
// of the shared models, and one call that runs a project to its final record.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "services/execution.hpp"
#include "services/scenarios.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace qm::test::real {

namespace fs = std::filesystem;

inline ApiHarness*& harness_slot() {
  static ApiHarness* harness = nullptr;
  return harness;
}

// The harness of this test program. Build it only after
// QM_NEEDS_REAL_RAVEN(): Settings → Raven is set to the real program here.
inline ApiHarness& api() {
  ApiHarness*& h = harness_slot();
  if (!h) {
    h = new ApiHarness();
    h->state().executions->linger = std::chrono::milliseconds(300);
    auto r = h->put_json("/api/settings/raven", Json{{"executable_path", real_raven().string()}});
    if (r.status != 200) throw std::runtime_error("Settings refused the real Raven: " + r.body);
  }
  return *h;
}

// A writable copy of a shared model (the fixtures are read-only) under the
// harness's data folder.
inline fs::path copy_model(const std::string& model, const std::string& name) {
  fs::path dir = api().data_dir() / "models" / name;
  copy_fixture("raven/models/" + model, dir);
  for (const auto& e : fs::recursive_directory_iterator(dir))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  return dir;
}

// Replaces the first `from` of a model file by `to`; the file must hold it.
inline void edit_file(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = read_text(file);
  auto at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error(file.filename().string() + " has no \"" + from + "\"");
  text.replace(at, from.size(), to);
  write_text(file, text);
}

// POST /api/projects/open-folder; the new project's id.
inline std::string open_folder(const fs::path& dir) {
  auto r = api().post_json("/api/projects/open-folder", Json{{"path", dir.string()}});
  if (r.status != 201) throw std::runtime_error("open-folder " + dir.string() + ": " + r.body);
  return r.json()["id"];
}

inline bool is_final(const Json& view) {
  std::string s = view.value("status", "");
  return s == "completed" || s == "failed" || s == "cancelled";
}

inline HttpResponse start_run(const std::string& project_id, bool force = false) {
  Json body = {{"project_id", project_id}};
  if (force) body["force"] = true;
  return api().post_json("/api/execution", body);
}

// Polls the run until its final record (or a generous bound).
inline Json wait_for_end(const std::string& execution_id) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  Json view;
  while (std::chrono::steady_clock::now() < deadline) {
    view = api().get("/api/execution/" + execution_id).json();
    if (is_final(view)) return view;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ADD_FAILURE() << "run " << execution_id << " did not end: " << view.dump();
  return view;
}

// Starts a run of the project and waits for its final record; an empty
// object (and a test failure) when the start is refused.
inline Json run_to_end(const std::string& project_id, bool force = false) {
  auto r = start_run(project_id, force);
  if (r.status != 200) {
    ADD_FAILURE() << "run refused: " << r.status << " " << r.body;
    return Json::object();
  }
  return wait_for_end(r.json()["execution_id"]);
}

// The project's output folder, as the results report it.
inline fs::path output_dir(const std::string& project_id) {
  return fs::path(api().get("/api/results/" + project_id + "/integrity").json()["output_dir"].get<std::string>());
}

// A finished scenario of the project whose output is a copy of the project's
// last run: the comparison then scores that very run. Answers its id.
inline std::string scenario_of_last_run(const std::string& project_id) {
  scenarios::ScenarioService& service = *api().state().scenarios;
  scenarios::Scenario sc;
  sc.id = new_uuid_v4();
  sc.name = "As it is";
  sc.scenario_type = "custom";
  sc.parameters = Json::object();
  sc.base_project_id = project_id;
  sc.created_at = sc.updated_at = now();
  sc.status = "complete";
  sc.last_run_status = "complete";
  service.save_scenario(sc);
  files::copy_tree(output_dir(project_id), service.scenario_output_dir(sc));
  return sc.id;
}

// A score of ours against Raven's: Raven scores its unrounded flows, we
// score the 6 digits of Hydrographs.csv.
inline void expect_raven_value(double ours, double raven, const std::string& what) {
  EXPECT_NEAR(ours, raven, std::max(std::fabs(raven), 1.0) * 2e-5) << what << ": ours " << ours << ", Raven " << raven;
}

// The one file of the folder whose name ends with `suffix` ("Diagnostics.csv"
// also finds "run1_Diagnostics.csv").
inline std::optional<fs::path> file_ending(const fs::path& dir, const std::string& suffix) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().ends_with(suffix)) return e.path();
  return std::nullopt;
}

// The fields of one CSV line, blanks around them trimmed.
inline std::vector<std::string> csv_fields(std::string_view line) {
  std::vector<std::string> out;
  for (std::size_t pos = 0;;) {
    std::size_t comma = line.find(',', pos);
    out.emplace_back(text::trim_white_space(line.substr(pos, comma == std::string_view::npos ? comma : comma - pos)));
    if (comma == std::string_view::npos) return out;
    pos = comma + 1;
  }
}

// The DIAG_ columns of the first data row of Raven's Diagnostics.csv.
inline std::map<std::string, double> raven_diagnostics(const fs::path& file) {
  const std::string content = read_text(file);
  auto lines = text::split_lines(content);
  std::map<std::string, double> out;
  if (lines.size() < 2) return out;
  auto header = csv_fields(lines[0]);
  auto row = csv_fields(lines[1]);
  for (std::size_t i = 0; i < header.size() && i < row.size(); ++i)
    if (header[i].starts_with("DIAG_")) out[header[i]] = std::stod(row[i]);
  return out;
}

inline  // The numbers of a data block's value lines (one number a line).
    std::vector<double>
    one_number_lines(const std::string& text) {
  std::vector<double> out;
  for (auto line : text::split_lines(text)) {
    const std::string l(text::trim_white_space(line));
    char* end = nullptr;
    const double v = std::strtod(l.c_str(), &end);
    if (!l.empty() && end == l.c_str() + l.size()) out.push_back(v);
  }
  return out;
}

// One row of Raven's Diagnostics.csv: the observed series ("HYDROGRAPH_ALL[1]"),
// its file, and its DIAG_ columns that hold a number.
struct DiagnosticsRow {
  std::string series, file;
  std::map<std::string, double> values;
};

// Every row of Raven's Diagnostics.csv, in the file's order.
inline std::vector<DiagnosticsRow> diagnostics_rows(const fs::path& file) {
  std::vector<DiagnosticsRow> out;
  const std::string content = read_text(file);
  const auto lines = text::split_lines(content);
  if (lines.empty()) return out;
  const auto header = csv_fields(lines[0]);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const auto row = csv_fields(lines[k]);
    if (row.size() < 2) continue;
    DiagnosticsRow r{row[0], row[1], {}};
    for (std::size_t i = 2; i < header.size() && i < row.size(); ++i)
      if (header[i].starts_with("DIAG_") && !row[i].empty()) r.values[header[i]] = std::stod(row[i]);
    out.push_back(std::move(r));
  }
  return out;
}

// Raven's DIAG_ columns by observed series: "HYDROGRAPH_ALL[2]" -> column ->
// value; a series with no number is not there.
inline std::map<std::string, std::map<std::string, double>> diagnostics_by_series(const fs::path& file) {
  std::map<std::string, std::map<std::string, double>> out;
  for (const DiagnosticsRow& r : diagnostics_rows(file))
    for (const auto& [column, value] : r.values) out[r.series][column] = value;
  return out;
}

// A number to 6 significant digits, as Raven writes its diagnostics.
inline std::string sig6(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// Lets every run job finish before the program's statics go away.
class DrainRuns : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!harness_slot()) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (api().state().executions->live_count() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};
inline const auto* const k_drain_runs = ::testing::AddGlobalTestEnvironment(new DrainRuns);

}  // namespace qm::test::real

namespace qm::test {

// Runs Raven on <model_dir>/<stem>.rvi with the output in `out_dir` (made
// here), standard input closed. True when Raven_errors.txt ends with
// "SIMULATION COMPLETE :)".
inline bool run_real_raven(const std::filesystem::path& model_dir, const std::string& stem,
                           const std::filesystem::path& out_dir) {
  std::filesystem::create_directories(out_dir);
  const std::string command = "cd '" + model_dir.string() + "' && '" + real_raven().string() + "' '" + stem + "' -o '" +
                              out_dir.string() + "/' </dev/null >'" + (out_dir / "stdout.txt").string() + "' 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  std::ifstream in(out_dir / "Raven_errors.txt", std::ios::binary);
  std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r' || errors.back() == ' ')) errors.pop_back();
  return errors.ends_with("SIMULATION COMPLETE :)");
}

}  // namespace qm::test
