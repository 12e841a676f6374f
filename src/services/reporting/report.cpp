// The section catalogue and the report kinds, and the one road from a
// request to a report: build, preview, generate.
#include <algorithm>
#include <system_error>

#include "services/data_pipeline.hpp"
#include "services/reporting/internal.hpp"
#include "services/results.hpp"
#include "services/sensitivity.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace qm::reporting {

namespace fs = std::filesystem;

namespace {

// Carries a request through to a finished report. build_report loads the project, has make_context
// gather the inputs that the sections share, builds the sections in catalogue order and puts the
// chosen ones into the document. preview_report returns that result as it is, while
// generate_report also names a file in the project's reports folder and writes the document there
// in the requested format. The section identifiers tie the catalogue, the report kinds and
// build_section together, so they have to match in all three.
struct CatalogueRow {
  std::string_view id;
  std::string_view label;
  std::string_view description;
};

// The order of these rows is the order of the sections in the report; a request's own list selects
// sections but does not rearrange them.
constexpr CatalogueRow k_sections[] = {
    {"overview", "Project and model", "Simulation period, time step, processes, subbasins and HRUs"},
    {"data", "Data", "Forcing and observed-flow coverage"},
    {"performance", "Performance", "Scores by subbasin and period, with hydrograph and flow-duration charts"},
    {"water_balance", "Water balance", "Inputs, outputs, storage change and closure error"},
    {"calibration", "Calibration", "Algorithm, best parameters and convergence"},
    {"sensitivity", "Sensitivity", "Which parameters move the fit most"},
    {"scenarios", "Scenarios", "Scenario list and the latest batch"},
    {"warnings", "Model warnings", "Errors and warnings Raven reported"},
};

// An identifier here that is missing from k_sections has no effect, since build_report goes
// through the catalogue. The first row is also what kind_row falls back to for a kind that has no
// row.
const std::vector<ReportTemplate>& kinds() {
  static const std::vector<ReportTemplate> rows = {
      {ReportKind::Technical,
       "Technical report",
       {"overview", "data", "performance", "water_balance", "calibration", "sensitivity", "scenarios", "warnings"}},
      {ReportKind::Calibration,
       "Calibration report",
       {"overview", "performance", "calibration", "sensitivity", "warnings"}},
      {ReportKind::Executive, "Executive summary", {"overview", "performance", "water_balance"}},
  };
  return rows;
}

const ReportTemplate& kind_row(ReportKind kind) {
  for (const auto& row : kinds())
    if (row.kind == kind) return row;
  return kinds().front();
}

// A model that cannot be located, unreadable hydrographs and a failed period check do not stop the
// report: their exceptions are kept in the context for the sections to answer with. The context
// holds a pointer to `sources`, which must therefore outlive it.
ReportContext make_context(const ReportSources& sources, const ReportRequest& request, project_store::Project project) {
  ReportContext context;
  context.sources = &sources;
  context.project_id = request.project_id;
  try {
    context.model = locate_model(project);
  } catch (...) {
    context.model_error = std::current_exception();
  }
  // The project is moved only now because locate_model above still had to read it.
  context.project = std::move(project);
  context.overrides = results::load_pair_overrides_or_none(sources.projects, request.project_id);
  if (context.model) {
    // The hydrograph file is read once: the whole-run fit and every later
    // score of the request work on these series.
    try {
      context.hydrographs = results::project_hydrographs(*context.model);
    } catch (...) {
      context.hydrographs.clear();
      context.hydrographs_error = std::current_exception();
    }
    try {
      // Without readable hydrographs there is nothing to score, so the fit stays empty. A failure
      // of the scoring itself also just leaves it empty, and its error is not kept.
      if (!context.hydrographs_error)
        context.performance =
            results::performance_report(context.hydrographs, *context.model, context.overrides, std::nullopt);
    } catch (...) {
      context.performance.reset();
    }
  }
  // The request's own analysis, else the project's stored latest one.
  if (request.sensitivity.is_object()) {
    context.sensitivity = request.sensitivity;
  } else {
    try {
      Json stored = sensitivity::load_latest_sensitivity(sources.projects, request.project_id);
      if (stored.is_object()) context.sensitivity = std::move(stored);
    } catch (...) {
      // No readable stored analysis: the report goes without a sensitivity section.
    }
  }
  // This check works from the store and the project id, so it is made even when the model could
  // not be located.
  try {
    context.period_alignment = data_pipeline::period_alignment(sources.projects, request.project_id);
  } catch (...) {
    context.period_alignment_error = std::current_exception();
  }
  context.include_charts = request.options.include_charts;
  context.include_tables = request.options.include_tables;
  return context;
}

// Texts that do not parse as a colour are dropped. If none is left the charts keep the colours
// they have, which also keeps an empty palette away from assign_series_colors.
void apply_chart_colors(ReportDocument& document, const std::optional<std::vector<std::string>>& chart_colors) {
  if (!chart_colors) return;
  std::vector<Rgb> palette;
  for (const auto& text : *chart_colors)
    if (auto color = parse_hex_color(text)) palette.push_back(*color);
  if (palette.empty()) return;
  for (auto& section : document.sections)
    for (auto& block : section.blocks)
      if (auto* chart = std::get_if<ChartBlock>(&block))
        chart->chart.colors = assign_series_colors(chart->chart.series, palette);
}

std::string report_title(const ReportRequest& request) {
  if (request.title) {
    std::string_view trimmed = qm::text::trim_white_space(*request.title);
    // A title of blanks alone counts as none, and the name of the report kind is used.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kind_row(request.kind).name);
}

}  // namespace

std::string capped_name_part(std::string_view part) {
  if (part.size() <= k_name_part_max_bytes) return std::string(part);
  // Cut before a whole character, then at the last word boundary within the
  // cap when there is one, so that no word is left half-way.
  std::size_t end = 0;
  for (std::size_t i = 0; i < part.size();) {
    // The lower bound of 1 makes `i` advance even for a length of 0, so the loop ends. A two-byte
    // character starting at byte 99 would reach 101, past the cap of 100, so the cut stays at 99.
    std::size_t len = std::max<std::size_t>(text::utf8_sequence_length(part, i), 1);
    if (i + len > k_name_part_max_bytes) break;
    i += len;
    end = i;
  }
  std::string_view cut = part.substr(0, end);
  // The part is longer than the cap, so `end` lies inside it and may be read. Two 60-byte words
  // joined by a hyphen are first cut at 100, inside the second word, and then back to the hyphen,
  // leaving 60 bytes. A single 120-byte word has no hyphen to go back to and keeps its first 100.
  if (part[end] != '-')
    if (auto hyphen = cut.rfind('-'); hyphen != std::string_view::npos && hyphen > 0) cut = cut.substr(0, hyphen);
  while (!cut.empty() && cut.back() == '-') cut.remove_suffix(1);
  return std::string(cut);
}

BuiltReport build_report(const ReportSources& sources, const ReportRequest& request) {
  project_store::Project project = project_store::load_project(sources.projects, request.project_id);
  // Copied for the subtitle before the project is moved into the context.
  const std::string name = project.name;
  const ReportContext context = make_context(sources, request, std::move(project));
  const std::string model_type = model_kind(context);

  auto chosen = [&](std::string_view id) {
    // A list in the request replaces the kind's defaults altogether, so an empty list chooses
    // nothing.
    if (request.sections)
      return std::find(request.sections->begin(), request.sections->end(), id) != request.sections->end();
    const auto& defaults = kind_row(request.kind).sections;
    return std::find(defaults.begin(), defaults.end(), id) != defaults.end();
  };

  // The sections of a run's results say why they are empty (a project
  // never run has no scores and no warnings yet) rather than vanish; the
  // others go without a word when there is nothing to say.
  auto tells_its_absence = [](std::string_view id) {
    return id == "performance" || id == "water_balance" || id == "warnings";
  };
  BuiltReport built;
  for (const auto& row : k_sections) {
    // Each section is built whether chosen or not, because the catalogue has to say for each one
    // if it is available.
    SectionContent content = build_section(context, row.id);
    built.catalog.push_back({row.id, row.label, row.description, content.reason});
    if (!chosen(row.id)) continue;
    if (!content.reason)
      built.document.sections.push_back({row.id, std::string(row.label), std::move(content.blocks)});
    else if (tells_its_absence(row.id))
      built.document.sections.push_back(
          {row.id, std::string(row.label), {NoteBlock{"No results: " + *content.reason}}});
  }
  // Colours are replaced once all sections are in, as this goes through the charts of the finished
  // document.
  apply_chart_colors(built.document, request.options.chart_colors);
  built.document.one_page = request.kind == ReportKind::Executive;
  built.document.title = report_title(request);
  // The day is taken in UTC, so around midnight it can differ from the local date.
  built.document.subtitle = name + " \u00B7 " + model_type + " \u00B7 generated " + format_utc(now(), "%Y-%m-%d");
  return built;
}

const std::vector<ReportTemplate>& report_templates() { return kinds(); }

BuiltReport preview_report(const ReportSources& sources, const ReportRequest& request) {
  return build_report(sources, request);
}

GeneratedReport generate_report(const ReportSources& sources, const ReportRequest& request) {
  const project_store::ProjectStore& store = sources.projects;
  const project_store::Project project = project_store::load_project(store, request.project_id);
  const ReportFormat format = request.format.value_or(ReportFormat::Pdf);
  BuiltReport built = build_report(sources, request);
  const ReportDocument& document = built.document;
  // Checked before the folder is made, so a refused request leaves nothing on disk.
  if (document.sections.empty()) throw ApiError::bad_request("Choose at least one section that has content.");

  const fs::path folder = project_store::project_data_dir(store, project) / "reports";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw ApiError::io(ec);

  const std::string uuid = new_uuid_v4();
  std::string title_part = capped_name_part(project_store::project_slug(document.title));
  // A title that leaves nothing usable in its slug is replaced by the key of the report kind.
  if (title_part.empty()) title_part = std::string(kind_key(request.kind));
  // Eight characters of the UUID keep reports with the same project and title apart. With both
  // parts at their cap the name has 100 + 1 + 100 + 1 + 8 + 1 = 211 bytes before the extension.
  const std::string filename = capped_name_part(project_store::project_slug(project.name)) + "-" + title_part + "-" +
                               uuid.substr(0, 8) + "." + std::string(extension_of(format));
  const fs::path path = folder / filename;

  switch (format) {
    case ReportFormat::Pdf:
      files::write_file_atomically(path, write_pdf_document(document));
      break;
    case ReportFormat::Docx:
      files::write_file_atomically(path, write_docx_document(document));
      break;
    case ReportFormat::Markdown:
      files::write_file_atomically(path, render_markdown(document));
      break;
    case ReportFormat::Pptx: {
      // This writer takes a path and writes the file itself, so it gets a temporary name in the
      // same folder. The rename then stays within one directory, and the final name appears only
      // once the file is complete.
      const fs::path staging = folder / files::temporary_name_for(filename);
      try {
        write_pptx_document(document, staging);
        fs::rename(staging, path);
      } catch (...) {
        // The clean-up has its own error code so that a failed removal does not hide the exception
        // passed on below.
        std::error_code ignored;
        fs::remove(staging, ignored);
        throw;
      }
      break;
    }
  }

  const auto size = fs::file_size(path, ec);
  if (ec) throw ApiError::io(ec);
  return {filename, size, format};
}

}  // namespace qm::reporting
