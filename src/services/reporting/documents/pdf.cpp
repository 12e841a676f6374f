// The PDF report: A4 portrait pages, one column 495 points wide, text in
// Liberation Sans (Helvetica's metrics), grey rules, tables with a repeated
// header row and charts as vector lines. Every line is laid out here, by
// character counts, and pango only draws it where it is told: it never
// wraps or shortens anything itself. cairo writes the file (fonts embedded
// as subsets, strings escaped, the title in the document information).
#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>

#include "error.hpp"
#include "services/reporting/documents/internal.hpp"
#include "util/text.hpp"

namespace qm::reporting {

// The helpers of this file, in a namespace of its own: a neighbour in the
// same batch has helpers of the same names.
namespace pdf {
namespace {

using detail::char_count;
using detail::fit_text;
using detail::wrap_text;

// Positions are PDF points with y growing upwards from the page's bottom
// edge, as the layout is reasoned about; cairo's y grows downwards.
constexpr float k_page_width = 595, k_page_height = 842;
constexpr float k_left = 50, k_right = 545, k_width = 495;
constexpr float k_bottom = 50;
constexpr float k_first_top = 782, k_page_top = 792;

// Chart plot box; a one-page summary draws its charts lower.
constexpr float k_plot_left = 84, k_plot_width = 461, k_plot_height = 210, k_summary_plot_height = 110;

constexpr float k_row_line = 12;  // one line of a table row

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct ObjectDeleter {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct FontDeleter {
  void operator()(PangoFontDescription* f) const { pango_font_description_free(f); }
};

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

[[noreturn]] void cairo_failed(cairo_status_t status) { throw ApiError::internal(cairo_status_to_string(status)); }

// Pages break where the next line or block would cross the bottom margin.
// A one-page canvas never breaks: it draws one long page onto the one A4
// page, scaled about the top centre by `scale` (text stays text, lines stay
// vectors); the writer learns the scale from a first drawing at 1.
class PdfCanvas {
 public:
  PdfCanvas(std::string* out, bool one_page, double scale = 1.0)
      : surface_(cairo_pdf_surface_create_for_stream(append_bytes, out, k_page_width, k_page_height)),
        one_page_(one_page) {
    if (auto s = cairo_surface_status(surface_.get()); s != CAIRO_STATUS_SUCCESS) cairo_failed(s);
    cr_.reset(cairo_create(surface_.get()));
    if (auto s = cairo_status(cr_.get()); s != CAIRO_STATUS_SUCCESS) cairo_failed(s);
    if (one_page_ && scale != 1.0) {
      cairo_translate(cr_.get(), (1.0 - scale) * k_page_width / 2.0, 0.0);
      cairo_scale(cr_.get(), scale, scale);
    }
    // A font map of the document's own, let go with it: Pango's default one
    // belongs to the thread that renders and keeps its fonts (and their
    // fontconfig patterns) for as long as that thread lives, past the end of
    // the program when a pool thread rendered.
    font_map_.reset(pango_cairo_font_map_new());
    context_.reset(pango_font_map_create_context(font_map_.get()));
    pango_cairo_update_context(cr_.get(), context_.get());
    layout_.reset(pango_layout_new(context_.get()));
    pango_layout_set_single_paragraph_mode(layout_.get(), TRUE);
    pango_layout_set_width(layout_.get(), -1);
    pango_layout_set_ellipsize(layout_.get(), PANGO_ELLIPSIZE_NONE);
    regular_.reset(pango_font_description_from_string("Liberation Sans"));
    bold_.reset(pango_font_description_copy(regular_.get()));
    pango_font_description_set_weight(bold_.get(), PANGO_WEIGHT_BOLD);
  }

  void set_title(const std::string& title) {
    cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_TITLE, drawable(title).c_str());
  }

  float y = k_first_top;

  // One line of text with its baseline at (x, baseline).
  void text_run(std::string_view text, float x, float baseline, float size, bool bold, float grey) {
    PangoFontDescription* font = bold ? bold_.get() : regular_.get();
    pango_font_description_set_absolute_size(font, static_cast<double>(size) * PANGO_SCALE);
    pango_layout_set_font_description(layout_.get(), font);
    const std::string shown = drawable(text);
    pango_layout_set_text(layout_.get(), shown.data(), static_cast<int>(shown.size()));
    const double ascent = static_cast<double>(pango_layout_get_baseline(layout_.get())) / PANGO_SCALE;
    cairo_set_source_rgb(cr_.get(), grey, grey, grey);
    cairo_move_to(cr_.get(), x, k_page_height - baseline - ascent);
    pango_cairo_show_layout(cr_.get(), layout_.get());
  }

  // Wrapped lines at x 50, moving down by 1.45 × size a line.
  void paragraph(std::string_view text, float size, bool bold, float grey) {
    const float leading = 1.45f * size;
    for (const auto& line : wrap_text(text, size, k_width)) {
      if (needs_page(leading)) new_page();
      y -= leading;
      text_run(line, k_left, y, size, bold, grey);
    }
  }

  void rule(float at, float grey) {
    cairo_set_source_rgb(cr_.get(), grey, grey, grey);
    cairo_set_line_width(cr_.get(), 0.5);
    cairo_move_to(cr_.get(), k_left, k_page_height - at);
    cairo_line_to(cr_.get(), k_right, k_page_height - at);
    cairo_stroke(cr_.get());
  }

  // Whether `room` more points down would cross the bottom margin; never
  // on a one-page canvas.
  bool needs_page(float room) const { return !one_page_ && y - room < k_bottom; }

  void new_page() {
    cairo_show_page(cr_.get());
    y = k_page_top;
  }

  float plot_height() const { return one_page_ ? k_summary_plot_height : k_plot_height; }

  // A vertical-down y for cairo.
  static double down(float up) { return static_cast<double>(k_page_height) - up; }
  cairo_t* cr() { return cr_.get(); }

  // The scale at which the long page drawn so far fits the A4 one: its
  // bottom margin meets the page's.
  double fitting_scale() const {
    const double used = static_cast<double>(k_page_height) - std::min(y, k_bottom) + k_bottom;
    return std::min(1.0, static_cast<double>(k_page_height) / used);
  }

  void finish() {
    cairo_surface_finish(surface_.get());
    if (auto s = cairo_status(cr_.get()); s != CAIRO_STATUS_SUCCESS) cairo_failed(s);
    if (auto s = cairo_surface_status(surface_.get()); s != CAIRO_STATUS_SUCCESS) cairo_failed(s);
  }

 private:
  // What pango is given to draw: well-formed UTF-8 without control
  // characters, which it would show as boxes of hex digits (a line feed in
  // a one-line text, a stray byte in a Raven message).
  static std::string drawable(std::string_view text) {
    const std::string checked = text::is_valid_utf8(text) ? std::string(text) : text::to_valid_utf8(text);
    std::string out;
    out.reserve(checked.size());
    for (std::size_t i = 0; i < checked.size(); ++i) {
      const auto b = static_cast<unsigned char>(checked[i]);
      if (b < 0x20 || b == 0x7F) continue;
      if (b == 0xC2 && i + 1 < checked.size() && static_cast<unsigned char>(checked[i + 1]) < 0xA0) {
        ++i;  // U+0080 to U+009F
        continue;
      }
      out += checked[i];
    }
    return out;
  }

  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface_;
  bool one_page_ = false;
  std::unique_ptr<cairo_t, ContextDeleter> cr_;
  std::unique_ptr<PangoFontMap, ObjectDeleter> font_map_;
  std::unique_ptr<PangoContext, ObjectDeleter> context_;
  std::unique_ptr<PangoLayout, ObjectDeleter> layout_;
  std::unique_ptr<PangoFontDescription, FontDeleter> regular_, bold_;
};

void draw_facts(PdfCanvas& pdf, const FactsBlock& facts) {
  for (const auto& fact : facts.items) {
    if (pdf.needs_page(15)) pdf.new_page();
    pdf.y -= 15;
    pdf.text_run(detail::shorten(fact.label, 40, 38), k_left, pdf.y, 9.5f, false, 0.4f);
    pdf.text_run(detail::shorten(fact.value, 63, 61), 248, pdf.y, 9.5f, false, 0.05f);
  }
  pdf.y -= 6;
}

// A column weighs its longest text (header or cell) in characters, 4 to 60.
std::vector<float> column_widths(const TableBlock& table, std::size_t n) {
  std::vector<std::size_t> weights(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (i < table.columns.size()) weights[i] = char_count(table.columns[i]);
  }
  for (const auto& row : table.rows) {
    for (std::size_t i = 0; i < n && i < row.size(); ++i) weights[i] = std::max(weights[i], char_count(row[i]));
  }
  float total = 0;
  for (auto& w : weights) {
    w = std::clamp<std::size_t>(w, 4, 60);
    total += static_cast<float>(w);
  }
  std::vector<float> widths(n);
  for (std::size_t i = 0; i < n; ++i) widths[i] = static_cast<float>(weights[i]) * k_width / total;
  return widths;
}

void draw_table(PdfCanvas& pdf, const TableBlock& table) {
  const std::size_t n = std::max<std::size_t>(table.columns.size(), 1);
  const std::vector<float> widths = column_widths(table, n);
  std::vector<float> lefts(n, k_left);
  for (std::size_t i = 1; i < n; ++i) lefts[i] = lefts[i - 1] + widths[i - 1];

  auto header = [&] {
    if (pdf.needs_page(3 * k_row_line)) pdf.new_page();
    pdf.y -= k_row_line + 2;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      pdf.text_run(fit_text(table.columns[i], widths[i] - 6), lefts[i], pdf.y, 8.5f, true, 0.35f);
    }
    pdf.rule(pdf.y - 4, 0.75f);
    pdf.y -= 4;
  };
  header();

  static const std::string empty;
  std::vector<std::vector<std::string>> cells(n);
  for (const auto& row : table.rows) {
    std::size_t most = 1;
    for (std::size_t i = 0; i < n; ++i) {
      cells[i] = wrap_text(i < row.size() ? row[i] : empty, 9, widths[i] - 6);
      if (cells[i].size() > 3) {
        cells[i].resize(3);
        cells[i][2] += "\u2026";
      }
      most = std::max(most, cells[i].size());
    }
    const float height = k_row_line * static_cast<float>(most) + 3;
    if (pdf.needs_page(height)) {
      pdf.new_page();
      header();
    }
    const float top = pdf.y;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < cells[i].size(); ++k) {
        pdf.text_run(cells[i][k], lefts[i], top - k_row_line * static_cast<float>(k + 1), 9, false, 0.1f);
      }
    }
    pdf.y = top - height;
    pdf.rule(pdf.y + 1, 0.9f);
  }
  pdf.y -= 8;
}

// The room a block needs on the page where it starts: what its own first
// check asks for (a chart whole, a table's header with its first rows, the
// first line of a text), so that a heading goes to the next page with it.
float start_room(PdfCanvas& pdf, const ReportBlock& block) {
  if (std::holds_alternative<ChartBlock>(block)) return pdf.plot_height() + 70;
  if (std::holds_alternative<TableBlock>(block)) return 3 * k_row_line + 6;
  if (std::holds_alternative<FactsBlock>(block)) return 2 * 15;
  return 2 * 14;
}

void draw_chart(PdfCanvas& pdf, const ReportChart& chart) {
  const float plot_height = pdf.plot_height();
  if (pdf.needs_page(plot_height + 70)) pdf.new_page();
  pdf.y -= 18;
  pdf.text_run(chart.title, k_left, pdf.y, 10.5f, true, 0.1f);
  pdf.y -= 14;
  pdf.text_run(fit_text(detail::chart_legend_line(chart), k_width), k_left, pdf.y, 8.5f, false, 0.35f);

  const float top = pdf.y - 8;
  const float bottom = top - plot_height;
  cairo_t* cr = pdf.cr();
  auto at_x = [](float u) { return static_cast<double>(k_plot_left + k_plot_width * u); };
  auto at_y = [&](float v) { return PdfCanvas::down(bottom + plot_height * v); };

  cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
  cairo_set_line_width(cr, 0.5);
  for (float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
    cairo_move_to(cr, k_plot_left, at_y(t));
    cairo_line_to(cr, k_right, at_y(t));
    cairo_stroke(cr);
  }

  const auto [lo, hi] = detail::chart_range(chart);
  pdf.text_run(format_number(hi), k_left, top - 3, 7.5f, false, 0.45f);
  pdf.text_run(format_number(lo), k_left, bottom - 3, 7.5f, false, 0.45f);

  const auto segments = detail::chart_segments(chart);
  for (std::size_t i = 0; i < chart.colors.size(); ++i) {
    const Rgb c = chart.colors[i];
    cairo_set_source_rgb(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0);
    cairo_set_line_width(cr, 1.2);
    bool any = false;
    for (const auto& seg : segments) {
      if (seg.series != i) continue;
      cairo_move_to(cr, at_x(seg.x1), at_y(seg.y1));
      cairo_line_to(cr, at_x(seg.x2), at_y(seg.y2));
      any = true;
    }
    if (any) cairo_stroke(cr);
  }

  const std::string first = chart.x.empty() ? std::string() : chart.x.front();
  const std::string last = chart.x.empty() ? std::string() : chart.x.back();
  pdf.text_run(first, k_plot_left, bottom - 11, 7.5f, false, 0.45f);
  pdf.text_run(last, k_right - 3.75f * static_cast<float>(char_count(last)), bottom - 11, 7.5f, false, 0.45f);
  pdf.y = bottom - 24;
}

}  // namespace

namespace {

void draw_document(PdfCanvas& pdf, const ReportDocument& document) {
  pdf.set_title(document.title);
  pdf.paragraph(document.title, 22, true, 0.05f);
  pdf.y -= 2;
  pdf.paragraph(document.subtitle, 10, false, 0.4f);
  pdf.y -= 8;
  pdf.rule(pdf.y, 0.8f);
  for (const auto& section : document.sections) {
    // The heading (about 40 points with its spacing) never ends a page
    // alone: it starts where its first block also has room to start.
    const float first = section.blocks.empty() ? 0 : start_room(pdf, section.blocks.front());
    if (pdf.needs_page(std::max(60.0f, 40 + first))) pdf.new_page();
    pdf.y -= 14;
    pdf.paragraph(section.heading, 14, true, 0.05f);
    pdf.y -= 4;
    for (const auto& block : section.blocks) {
      if (const auto* t = std::get_if<TextBlock>(&block)) {
        pdf.paragraph(t->text, 10, false, 0.15f);
        pdf.y -= 4;
      } else if (const auto* note = std::get_if<NoteBlock>(&block)) {
        pdf.paragraph(note->text, 8.5f, false, 0.45f);
        pdf.y -= 4;
      } else if (const auto* facts = std::get_if<FactsBlock>(&block)) {
        draw_facts(pdf, *facts);
      } else if (const auto* table = std::get_if<TableBlock>(&block)) {
        draw_table(pdf, *table);
      } else if (const auto* chart = std::get_if<ChartBlock>(&block)) {
        draw_chart(pdf, chart->chart);
      }
    }
  }
}

}  // namespace
}  // namespace pdf

std::string write_pdf_document(const ReportDocument& document) {
  // One page: drawn once to learn how long it runs, then again at the scale
  // that fits it. (Painting a recording of it instead loses about 2 KB of
  // the drawing library's memory per report.)
  double scale = 1.0;
  if (document.one_page) {
    std::string measured;
    pdf::PdfCanvas canvas(&measured, true);
    pdf::draw_document(canvas, document);
    scale = canvas.fitting_scale();
    canvas.finish();
  }
  std::string bytes;
  {
    pdf::PdfCanvas canvas(&bytes, document.one_page, scale);
    pdf::draw_document(canvas, document);
    canvas.finish();
  }
  return bytes;
}

}  // namespace qm::reporting
