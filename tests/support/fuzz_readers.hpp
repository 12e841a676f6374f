// The readers of outside text, each fed one input the way the server feeds
// it: Raven's output (CSV, EnSim .tb0), the model files (.rvi, .rvp, .rvh,
// .rvt), JSON and multipart forms. The fuzz targets of bench/fuzz call them
// with generated inputs, and the regression test with the inputs saved under
// tests/data/fuzz/<reader>/.
//
// A reader may refuse an input with its own errors (ApiError, JsonError, the
// multipart parser's std::runtime_error); anything else that escapes, and
// every broken promise below (thrown as ReaderFault), is a fault.
#pragma once

#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.hpp"
#include "error.hpp"
#include "services/data_pipeline.hpp"
#include "services/data_pipeline/encoding.hpp"
#include "services/model_files.hpp"
#include "services/output_options.hpp"
#include "services/preflight.hpp"
#include "services/project_store.hpp"
#include "services/results.hpp"
#include "services/results/diagnostics_csv.hpp"
#include "services/results/encoding.hpp"
#include "services/results/evaluation_periods.hpp"
#include "services/results/fit_metrics.hpp"
#include "services/results/hydrographs.hpp"
#include "services/results/tb0.hpp"
#include "services/results/water_balance.hpp"
#include "services/rvp_params.hpp"
#include "services/rvp_params/encoding.hpp"
#include "services/scenarios/edits.hpp"
#include "services/tabular.hpp"
#include "services/text_files.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace qm::fuzz {

struct ReaderFault : std::logic_error {
  using std::logic_error::logic_error;
};

inline void expect(bool ok, const char* promise) {
  if (!ok) throw ReaderFault(promise);
}

// A model folder of this process for the readers that take files, removed
// when the process ends.
inline const std::filesystem::path& scratch_model_dir() {
  struct Scratch {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qm-fuzz-" + std::to_string(::getpid()));
    Scratch() { std::filesystem::create_directories(dir); }
    ~Scratch() { files::remove_tree(dir); }
  };
  static const Scratch scratch;
  return scratch.dir;
}

// A plain write: the readers only need the bytes there, and fsync would slow
// the fuzzing down a hundredfold.
inline void write_scratch(const std::string& name, std::string_view bytes) {
  std::ofstream out(scratch_model_dir() / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Model files keep every byte through the line model their editors use.
inline void expect_round_trip(std::string_view in) {
  rvp_params::RvpDocument doc = rvp_params::rvp_document_from_text({}, in);
  expect(rvp_params::render_rvp_document(doc) == in, "a model file renders back byte for byte");
}

inline void read_csv(std::string_view in) {
  try {
    results::SeriesList list = results::parse_hydrograph_csv(in, "Hydrographs.csv");
    for (const auto& s : list) expect(s.values.size() == s.times().size(), "one value a row");
    (void)json::dump(results::series_list_to_json(list));
  } catch (const ApiError&) {
  }
  (void)json::dump(results::parse_diagnostics_csv(in));
  (void)results::parse_raven_errors(in, "Raven_errors.txt");
  (void)results::raven_errors_complete(in);
}

inline void read_tb0(std::string_view in) {
  static const results::HydrographModel model = [] {
    results::HydrographModel m;
    m.subbasins = {{"1", "upper", true}, {"2", "lower", false}, {"3", "", true}};
    results::ObservedFlow f;
    f.start = *tabular::parse_cell_timestamp("2000-01-01");
    f.values = {1.5, std::nan(""), 2.5, 3.5};
    m.observations["1"] = f;
    f.interval_days = 0.25;
    m.observations["3"] = f;
    return m;
  }();
  for (const results::HydrographModel* with : {static_cast<const results::HydrographModel*>(nullptr), &model}) {
    results::SeriesList list = results::parse_tb0(in, "Hydrographs.tb0", with);
    for (const auto& s : list) expect(s.values.size() == s.times().size(), "one value a row");
    (void)json::dump(results::series_list_to_json(list));
  }
}

inline void read_rvi(std::string_view in) {
  expect_round_trip(in);
  std::set<std::string> all, standard;
  for (const auto& o : output_options::output_option_catalogue()) {
    all.insert(std::string(o.id));
    if (o.kind == "standard") standard.insert(std::string(o.id));
  }
  (void)output_options::enabled_output_option_ids(in);
  std::string on = output_options::rewrite_output_options(in, all);
  expect(output_options::enabled_output_option_ids(on) == all, "every output switched on is enabled");
  std::string off = output_options::rewrite_output_options(on, standard);
  (void)output_options::rewrite_output_options(in, standard);
  (void)preflight::validate_model_file_text("model.rvi", in);
  (void)results::gr4j_exchange_stores(in);
  text::for_each_line(
      in, [](std::string_view line) { (void)results::parse_evaluation_period(line); }, text::EmptyLastLine::dropped);
  write_scratch("model.rvi", in);
  (void)preflight::run_preflight(scratch_model_dir(), "model", scratch_model_dir());
}

inline void read_rvp(std::string_view in) {
  expect_round_trip(in);
  rvp_params::RvpDocument doc = rvp_params::rvp_document_from_text({}, in);
  std::vector<rvp_params::RvpParameter> params = rvp_params::parse_rvp_parameters(doc.lines);
  (void)json::dump(
      rvp_params::parameter_group_entries_json(rvp_params::build_parameter_group_entries(params, "model.rvp")));
  if (!params.empty()) {
    rvp_params::RvpEditor editor(doc);
    (void)editor.read_values(params.front().name);
    (void)editor.set(params.front().name, 0.125);
    (void)editor.scale(params.back().name, 2.0);
    rvp_params::RvpDocument again = rvp_params::rvp_document_from_text({}, rvp_params::render_rvp_document(doc));
    expect(rvp_params::parse_rvp_parameters(again.lines).size() == params.size(), "an edit keeps every parameter");
  }
  static const std::string k_template =
      ":SoilParameterList\n  :Parameters, POROSITY, GR4J_X1\n  :Units, none, mm\n  [DEFAULT], 0.4, 700\n"
      ":EndSoilParameterList\n";
  try {
    (void)rvp_params::repair_legacy_rvp_text(in, k_template, "model.rvp");
  } catch (const ApiError&) {
  }
}

inline void read_rvh(std::string_view in) {
  expect_round_trip(in);
  (void)results::parse_subbasins(in);
  write_scratch("model.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 2\n");
  write_scratch("model.rvh", in);
  (void)results::ScoringContext::read(scratch_model_dir(), "model");
  (void)preflight::run_preflight(scratch_model_dir(), "model", scratch_model_dir());
}

inline void read_rvt(std::string_view in) {
  expect_round_trip(in);
  (void)results::parse_flow_weights(in);
  for (const auto& [id, flow] : results::parse_flow_observations(in))
    for (double step : {1.0, 0.5, 2.0}) (void)flow.over(flow.start, step);
  write_scratch("model.rvi", ":StartDate 2000-01-01 00:00:00\n:Duration 2\n");
  write_scratch("model.rvt", in);
  (void)results::read_flow_observations(scratch_model_dir(), "model");
  (void)results::ScoringContext::read(scratch_model_dir(), "model");
  (void)preflight::run_preflight(scratch_model_dir(), "model", scratch_model_dir());
}

inline void read_json(std::string_view in) {
  Json value;
  try {
    value = json::parse_strict(in).value;
  } catch (const JsonError&) {
    return;
  }
  std::string compact = json::dump(value);
  expect(json::parse(compact) == value, "a written value reads back the same");
  (void)json::dump_pretty(value);
  try {
    (void)project_store::project_from_json(in);
  } catch (const JsonError&) {
  } catch (const ApiError&) {
  }
}

// The first line is the Content-Type, the rest the body.
inline void read_multipart(std::string_view in) {
  http::Request req;
  auto nl = in.find('\n');
  std::string_view type = in.substr(0, nl);
  req.headers.push_back({"content-type", std::string(type)});
  req.body = nl == std::string_view::npos ? std::string() : std::string(in.substr(nl + 1));
  try {
    for (const auto& part : http::parse_multipart(req))
      expect(part.data.size() <= req.body.size(), "a part lies inside the body");
  } catch (const std::runtime_error&) {
  }
}

struct Reader {
  const char* name;
  void (*read)(std::string_view);
};

// The table reader takes every upload: as delimited text and as each kind of
// workbook. Whatever it reads stays within its limits.
inline void read_table(std::string_view in) {
  for (const char* name : {"data.csv", "data.xlsx", "data.ods", "data.xls"}) {
    try {
      tabular::ParsedTable t = tabular::parse_table(in, name);
      expect(t.headers.size() <= tabular::k_max_table_columns, "no more columns than the limit");
      for (const auto& row : t.rows) {
        expect(row.size() <= tabular::k_max_table_columns, "no row wider than the limit");
        for (const auto& c : row) expect(text::is_valid_utf8(c), "every cell is valid UTF-8");
      }
      (void)tabular::first_numeric_column(t, tabular::find_timestamp_column(t.headers));
      (void)tabular::find_date_source(t);
      // Bytes given away are read in place (quoted cells rewritten over
      // themselves): the table is the same.
      tabular::ParsedTable owned = tabular::parse_table(std::string(in), name);
      expect(owned.headers == t.headers && owned.warnings == t.warnings && owned.rows.size() == t.rows.size(),
             "bytes given away read as the same table");
      for (std::size_t r = 0; r < t.rows.size(); ++r)
        expect(owned.rows[r].strings() == t.rows[r].strings(), "bytes given away read as the same cells");
    } catch (const ApiError&) {
    }
  }
}

// Every answer of the upload routes stays short, whatever the upload shows.
inline void expect_bounded(const Json& answer) {
  expect(json::dump(answer).size() <= 64u * 1024 * 1024, "an upload's answer stays within 64 MB");
}

// The readers of the upload routes that take a file, as detect-source and
// normalize-preview (and prepare-raven-input, import) call them: each name
// picks a reader (delimited text, a workbook, a Raven file).
inline void read_source(std::string_view in) {
  for (const char* name : {"data.csv", "data.xlsx", "data.ods", "data.rvt", "data.tb0"}) {
    try {
      expect_bounded(data_pipeline::detect_source_json("p", data_pipeline::detect_source(in, name, {})));
    } catch (const ApiError&) {
    }
  }
}

inline void read_normalize(std::string_view in) {
  for (const char* name : {"data.csv", "data.xlsx", "data.ods", "data.tb0"}) {
    data_pipeline::ColumnMapping mapping;
    mapping.timestamp_col = "date";
    mapping.value_col = "flow";
    try {
      auto n = data_pipeline::normalize_upload(in, name, mapping);
      expect_bounded(data_pipeline::normalize_preview_json("p", n, data_pipeline::continuity_report(n.dataset)));
    } catch (const ApiError&) {
    }
  }
}

// A scenario's replacement file, checked as the upload checks it against a
// forcing file of the model.
inline void read_replacement(std::string_view in) {
  write_scratch("model.rvt", ":Data RAINFALL mm/d\n:EndData\n");
  try {
    require_model_text("model.rvt", in);
  } catch (const ApiError&) {
    return;
  }
  const scenarios::SimulationWindow window{*tabular::parse_cell_timestamp("2000-01-01"), 365};
  (void)scenarios::check_replacement_file(scratch_model_dir() / "model.rvt", in, window, scratch_model_dir());
  (void)scenarios::check_replacement_file(scratch_model_dir() / "model.rvt", in, std::nullopt, scratch_model_dir());
}

inline const std::vector<Reader>& readers() {
  static const std::vector<Reader> all = {
      {"csv", read_csv},
      {"tb0", read_tb0},
      {"rvi", read_rvi},
      {"rvp", read_rvp},
      {"rvh", read_rvh},
      {"rvt", read_rvt},
      {"json", read_json},
      {"multipart", read_multipart},
      {"table", read_table},
      {"source", read_source},
      {"normalize", read_normalize},
      {"replacement", read_replacement},
  };
  return all;
}

}  // namespace qm::fuzz
