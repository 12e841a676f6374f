// The document's JSON form (the preview) and its Markdown form.
#include <cmath>

#include "services/reporting.hpp"

namespace qm::reports {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

Json chart_json(const ReportChart& chart) {
  Json out = Json::object();
  out["title"] = chart.title;
  out["x_label"] = chart.x_label;
  out["y_label"] = chart.y_label;
  out["x"] = chart.x;
  Json series = Json::array();
  for (const auto& s : chart.series) {
    Json values = Json::array();
    for (const auto& v : s.values) values.push_back(v && std::isfinite(*v) ? Json(*v) : Json(nullptr));
    series.push_back(Json{{"label", s.label}, {"values", std::move(values)}});
  }
  out["series"] = std::move(series);
  return out;
}

Json block_json(const ReportBlock& block) {
  return std::visit(
      Overloaded{
          [](const TextBlock& b) { return Json{{"type", "text"}, {"text", b.text}}; },
          [](const NoteBlock& b) { return Json{{"type", "note"}, {"text", b.text}}; },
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
          [](const ChartBlock& b) { return Json{{"type", "chart"}, {"chart", chart_json(b.chart)}}; },
      },
      block);
}

std::string escape_cell(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

void append_table_line(std::string& out, const std::vector<std::string>& cells) {
  out += "| ";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out += " | ";
    out += escape_cell(cells[i]);
  }
  out += " |\n";
}

}  // namespace

Json document_to_json(const ReportDocument& document) {
  Json sections = Json::array();
  for (const auto& section : document.sections) {
    Json blocks = Json::array();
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

std::string render_markdown(const ReportDocument& document) {
  std::string out = "# " + document.title + "\n\n";
  if (!document.subtitle.empty()) out += "_" + document.subtitle + "_\n\n";
  for (const auto& section : document.sections) {
    out += "## " + section.heading + "\n\n";
    for (const auto& block : section.blocks) {
      std::visit(Overloaded{
                     [&](const TextBlock& b) { out += b.text + "\n\n"; },
                     [&](const NoteBlock& b) { out += "> " + b.text + "\n\n"; },
                     [&](const FactsBlock& b) {
                       for (const auto& f : b.items) out += "- **" + f.label + ":** " + f.value + "\n";
                       out += "\n";
                     },
                     [&](const TableBlock& b) {
                       append_table_line(out, b.columns);
                       out += "|";
                       for (std::size_t i = 0; i < b.columns.size(); ++i) out += " --- |";
                       out += "\n";
                       for (const auto& row : b.rows) append_table_line(out, row);
                       out += "\n";
                     },
                     [&](const ChartBlock& b) {
                       std::string labels;
                       for (std::size_t i = 0; i < b.chart.series.size(); ++i) {
                         if (i) labels += ", ";
                         labels += b.chart.series[i].label;
                       }
                       out += "_Chart: " + b.chart.title + " (" + b.chart.y_label + " vs " + b.chart.x_label + "; " +
                              labels + "). Charts are drawn in the PDF, Word and PowerPoint versions._\n\n";
                     },
                 },
                 block);
    }
  }
  return out;
}

}  // namespace qm::reports
