// The JSON of the report answers: the document, the catalogue, the files
// and the quick summaries.
#include "services/reporting/encoding.hpp"

#include <cmath>

#include "util/overloaded.hpp"
#include "util/text.hpp"

namespace qm::reporting {

namespace {

// Builds the JSON answers from typed report values; each function fills a new object and returns
// it, and no state is shared between calls. A document is walked from the top down:
// document_to_json goes through the sections, block_json picks the shape for each block, and
// chart_json fills in a chart. The preview nests that same document object beside the section
// catalogue. The template, preview, generated, file list and deletion answers carry a "success"
// flag, while the bare document and the two quick summaries do not.
Json chart_json(const ReportChart& chart) {
  Json out = Json::object();
  out["title"] = chart.title;
  out["x_label"] = chart.x_label;
  out["y_label"] = chart.y_label;
  out["x"] = chart.x;
  Json series = Json::array();
  for (const auto& s : chart.series) {
    Json values = Json::array();
    // A missing value and a NaN or infinity all become null, since JSON has no number for them.
    // The slot is kept, so 1.5, none, NaN gives [1.5, null, null] and position i still belongs to
    // x[i].
    for (const auto& v : s.values) values.push_back(v && std::isfinite(*v) ? Json(*v) : Json(nullptr));
    series.push_back(Json{{"label", s.label}, {"values", std::move(values)}});
  }
  out["series"] = std::move(series);
  return out;
}

// The "type" text is what tells a client which other keys to expect; "text" and "note" blocks
// differ in nothing else. There is no catch-all lambda, so a new block type does not compile until
// it gets its own case here.
Json block_json(const ReportBlock& block) {
  return std::visit(Overloaded{
                        [](const TextBlock& b) {
                          return Json{{"type", "text"}, {"text", b.text}};
                        },
                        [](const NoteBlock& b) {
                          return Json{{"type", "note"}, {"text", b.text}};
                        },
                        [](const FactsBlock& b) {
                          Json items = Json::array();
                          for (const auto& f : b.items) items.push_back(Json{{"label", f.label}, {"value", f.value}});
                          return Json{{"type", "facts"}, {"items", std::move(items)}};
                        },
                        [](const TableBlock& b) {
                          Json rows = Json::array();
                          for (const auto& r : b.rows) rows.push_back(r);
                          return Json{{"type", "table"}, {"columns", b.columns}, {"rows", std::move(rows)}};
                        },
                        [](const ChartBlock& b) {
                          return Json{{"type", "chart"}, {"chart", chart_json(b.chart)}};
                        },
                    },
                    block);
}

}  // namespace

Json document_to_json(const ReportDocument& document) {
  Json sections = Json::array();
  for (const auto& section : document.sections) {
    Json blocks = Json::array();
    // Blocks and sections keep the document's order, and a section without blocks gives an empty
    // array rather than a missing key.
    for (const auto& block : section.blocks) blocks.push_back(block_json(block));
    Json s = Json::object();
    s["id"] = std::string(section.id);
    s["heading"] = section.heading;
    s["blocks"] = std::move(blocks);
    sections.push_back(std::move(s));
  }
  Json out = Json::object();
  out["title"] = document.title;
  out["subtitle"] = document.subtitle;
  out["sections"] = std::move(sections);
  return out;
}

Json report_templates_json(const std::vector<ReportTemplate>& templates) {
  Json by_kind = Json::object();
  for (const auto& row : templates) {
    Json sections = Json::array();
    for (auto id : row.sections) sections.push_back(std::string(id));
    // Rows are keyed by kind, so a second row of the same kind would replace the first.
    by_kind[std::string(kind_key(row.kind))] = Json{{"name", std::string(row.name)}, {"sections", std::move(sections)}};
  }
  Json out = Json::object();
  out["success"] = true;
  out["templates"] = std::move(by_kind);
  return out;
}

Json preview_report_json(const BuiltReport& report) {
  Json catalog = Json::array();
  for (const auto& entry : report.catalog) {
    Json e = Json::object();
    e["id"] = std::string(entry.id);
    e["label"] = std::string(entry.label);
    e["description"] = std::string(entry.description);
    // Availability follows from the reason alone: an entry with a reason is unavailable, one
    // without is available and carries a null reason, so the two fields cannot disagree.
    e["available"] = !entry.reason;
    e["reason"] = entry.reason ? Json(*entry.reason) : Json(nullptr);
    catalog.push_back(std::move(e));
  }
  Json out = Json::object();
  out["success"] = true;
  out["document"] = document_to_json(report.document);
  out["sections"] = std::move(catalog);
  return out;
}

Json generated_report_json(const GeneratedReport& report) {
  Json out = Json::object();
  out["success"] = true;
  out["filename"] = report.filename;
  out["size"] = report.size;
  // The extension goes out as extension_of gives it, whereas report_files_json puts it in ASCII
  // upper case; a client comparing the two has to allow for that.
  out["format"] = std::string(extension_of(report.format));
  return out;
}

Json report_files_json(const std::vector<ReportFileEntry>& files) {
  Json reports = Json::array();
  for (const auto& f : files) {
    Json e = Json::object();
    e["filename"] = f.filename;
    e["size"] = f.size;
    e["created"] = f.created;
    e["modified"] = f.modified;
    e["format"] = qm::text::upper_ascii(extension_of(f.format));
    reports.push_back(std::move(e));
  }
  Json out = Json::object();
  out["success"] = true;
  // The count must be taken before the next line moves the array away.
  out["count"] = reports.size();
  out["reports"] = std::move(reports);
  return out;
}

Json deleted_report_json(const std::string& filename) {
  Json out = Json::object();
  out["success"] = true;
  out["message"] = "Deleted " + filename + ".";
  return out;
}

Json text_report_json(const QuickSummary& summary) {
  Json out = Json::object();
  out["format"] = "text";
  out["path"] = summary.path;
  out["content"] = summary.content;
  // This list is written by hand and not derived from ReportFormat, so a format added there has to
  // be added here too.
  out["formats_available"] = Json::array({"text", "markdown", "pdf", "docx", "pptx"});
  return out;
}

Json markdown_report_json(const QuickSummary& summary) {
  Json out = Json::object();
  out["format"] = "markdown";
  out["path"] = summary.path;
  out["content"] = summary.content;
  return out;
}

}  // namespace qm::reporting
