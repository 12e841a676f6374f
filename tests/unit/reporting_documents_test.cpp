// The report writers: text fitting, chart geometry and captions, the chart
// image, and the PDF, Word and PowerPoint files read back with the tools a
// reader would use (poppler's pdftotext and pdfinfo, cairo, libzip and
// pugixml).
#include <cairo.h>
#include <gtest/gtest.h>
#include <zip.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "error.hpp"
#include "platform/process.hpp"
#include "services/reporting/documents.hpp"
#include "services/reporting/documents/internal.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm::reporting;
using qm::reporting::detail::chart_legend_line;
using qm::reporting::detail::chart_range;
using qm::reporting::detail::chart_range_line;
using qm::reporting::detail::chart_segments;
using qm::reporting::detail::colour_name;
using qm::reporting::detail::fit_text;
using qm::reporting::detail::wrap_text;
using qm::test::TempDir;
using Lines = std::vector<std::string>;

// The name that every writer must carry through: XML's and PDF's special
// characters, a backslash, characters beyond Latin-1.
const std::string k_odd_name = "Rivi\u00E8re (Nord) & <Sud> \"x\" \\ \u2014 \u03BC \u2026 \u20AC";
// A Raven message with a control character (XML 1.0 forbids U+0001).
const std::string k_raven_message = "WARNING\x01 check the \u00E9vaporation";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// ---- Text fitting --------------------------------------------------------

TEST(ReportTextFit, WrapText) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::string long_word = repeat("x", 20);
  struct Case {
    const char* name;
    std::string text;
    float size, width;
    Lines lines;
  };
  // width 9 at size 2 gives a limit of 9 characters; width 8 a limit of 8.
  const std::vector<Case> cases = {
      {"empty text", "", 10, 495, {""}},
      {"blanks only", "   ", 10, 495, {""}},
      {"one line feed", "\n", 10, 495, {"", ""}},
      {"final line feed keeps an empty line", "a\n", 10, 495, {"a", ""}},
      {"two line feeds", "a\n\nb", 10, 495, {"a", "", "b"}},
      {"4 + 1 + 4 fits 9", "abcd efgh", 2, 9, {"abcd efgh"}},
      {"4 + 1 + 5 does not", "abcd efghi", 2, 9, {"abcd", "efghi"}},
      {"long word is cut at the limit", "ab " + long_word, 2, 8, {"ab", "xxxxxxxx", "xxxxxxxx", "xxxx"}},
      {"later words join a cut word's rest", "xxxxxxxxxxx yy", 2, 8, {"xxxxxxxx", "xxx yy"}},
      {"runs of white space are one blank", "one  two\tthree", 10, 495, {"one two three"}},
      {"carriage return is white space", "one\r\ntwo", 10, 495, {"one", "two"}},
      {"no-break space separates words", "a\u00A0b", 10, 495, {"a b"}},
      {"limit counts characters, not bytes",
       "\u00E9\u00E9\u00E9\u00E9 \u00E9\u00E9\u00E9\u00E9",
       2,
       9,
       {"\u00E9\u00E9\u00E9\u00E9 \u00E9\u00E9\u00E9\u00E9"}},
      {"tiny width still allows 8", "abcdefgh ij", 10, 1, {"abcdefgh", "ij"}},
      {"negative width allows 8", "abcdefghij", 10, -5, {"abcdefgh", "ij"}},
      {"size 0 never breaks", repeat("word ", 300) + "\nend", 0, 495, {repeat("word ", 299) + "word", "end"}},
      {"infinite width never breaks", repeat("w ", 100), 10, inf, {repeat("w ", 99) + "w"}},
      {"45 characters at 22 pt on 495", repeat("a", 45) + " b", 22, 495, {repeat("a", 45), "b"}},
      {"99 characters at 10 pt on 495", repeat("a", 97) + " b c", 10, 495, {repeat("a", 97) + " b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_text(c.text, c.size, c.width), c.lines) << c.name;
}

TEST(ReportTextFit, FitText) {
  struct Case {
    const char* name;
    std::string text;
    float width;
    std::string fitted;
  };
  const std::vector<Case> cases = {
      {"limit 3 keeps 3 letters", "abc", 10, "abc"},
      {"limit 3 cuts 4 letters", "abcd", 10, "ab\u2026"},
      {"width 0 still allows 3", "abcd", 0, "ab\u2026"},
      {"116 characters fit 495", repeat("a", 116), 495, repeat("a", 116)},
      {"117 characters are cut to 116", repeat("a", 117), 495, repeat("a", 115) + "\u2026"},
      {"counts characters, not bytes", repeat("\u20AC", 4), 10, "\u20AC\u20AC\u2026"},
      {"empty stays empty", "", 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_text(c.text, c.width), c.fitted) << c.name;
}

// ---- Charts --------------------------------------------------------------

ReportChart chart_of(std::vector<std::vector<std::optional<double>>> values, std::vector<std::string> x = {}) {
  ReportChart chart;
  chart.title = "Flows";
  chart.x_label = "Date";
  chart.y_label = "Flow (m\u00B3/s)";
  std::size_t n = 0;
  for (const auto& v : values) n = std::max(n, v.size());
  if (x.empty()) {
    for (std::size_t i = 0; i < n; ++i) x.push_back("d" + std::to_string(i));
  }
  chart.x = std::move(x);
  const std::vector<Rgb> palette = {{42, 120, 214}, {63, 70, 80}, {235, 104, 52}};
  for (std::size_t s = 0; s < values.size(); ++s) {
    chart.series.push_back({s == 0 ? "Simulated" : "Observed", std::move(values[s])});
    chart.colors.push_back(palette[s % palette.size()]);
  }
  return chart;
}

TEST(ReportCharts, RangeSegmentsAndCaptions) {
  const std::optional<double> none;
  const double nan = std::nan("");

  const auto empty = chart_of({});
  EXPECT_EQ(chart_range(empty).lo, -1.0);
  EXPECT_EQ(chart_range(empty).hi, 1.0);
  EXPECT_TRUE(chart_segments(empty).empty());
  EXPECT_EQ(chart_legend_line(empty), "");
  EXPECT_TRUE(chart_range_line(empty).ends_with("from -1.000 to 1.000")) << chart_range_line(empty);

  const auto flat = chart_of({{5.0, 5.0, 5.0}});
  EXPECT_EQ(chart_range(flat).lo, 4.0);
  EXPECT_EQ(chart_range(flat).hi, 6.0);
  for (const auto& seg : chart_segments(flat)) {
    EXPECT_FLOAT_EQ(seg.y1, 0.5f);
    EXPECT_FLOAT_EQ(seg.y2, 0.5f);
  }

  // A gap breaks the line: 1, gap, 3, 4 gives the segment from point 2 to 3 only.
  const auto gapped = chart_of({{1.0, none, 3.0, 4.0}});
  const auto segments = chart_segments(gapped);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_FLOAT_EQ(segments[0].x1, 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(segments[0].y1, 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(segments[0].x2, 1.0f);
  EXPECT_FLOAT_EQ(segments[0].y2, 1.0f);

  // A NaN never sets the range, and its segments are left out.
  const auto with_nan = chart_of({{nan, 2.0, 4.0}});
  EXPECT_EQ(chart_range(with_nan).lo, 2.0);
  EXPECT_EQ(chart_range(with_nan).hi, 4.0);
  EXPECT_EQ(chart_segments(with_nan).size(), 1u);

  // With one label or none the step count is still 1.
  const auto one_label = chart_of({{1.0, 2.0}}, {"only"});
  ASSERT_EQ(chart_segments(one_label).size(), 1u);
  EXPECT_FLOAT_EQ(chart_segments(one_label)[0].x2, 1.0f);

  const auto two = chart_of({{0.12, 148.2}, {1.0, 2.0}}, {"2001-01-01", "2001-12-31"});
  EXPECT_EQ(chart_legend_line(two), "Blue: Simulated   Gray: Observed");
  EXPECT_EQ(chart_range_line(two), "Date from 2001-01-01 to 2001-12-31 \u00B7 Flow (m\u00B3/s) from 0.120 to 148.2");
}

TEST(ReportCharts, ColourNames) {
  struct Case {
    Rgb colour;
    const char* name;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0}, "Black"},       {{128, 128, 128}, "Gray"},  {{63, 70, 80}, "Gray"},   {{42, 120, 214}, "Blue"},
      {{235, 104, 52}, "Orange"}, {{27, 175, 122}, "Green"},  {{237, 161, 0}, "Amber"}, {{232, 123, 164}, "Pink"},
      {{255, 0, 0}, "Red"},       {{255, 0, 40}, "Red"},      {{255, 255, 0}, "Amber"}, {{200, 220, 0}, "Yellow"},
      {{0, 200, 200}, "Teal"},    {{140, 40, 220}, "Purple"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colour_name(c.colour), c.name)
        << int(c.colour.red) << "," << int(c.colour.green) << "," << int(c.colour.blue);
  }
}

// ---- The chart image -----------------------------------------------------

struct Pixel {
  int r, g, b, a;
  bool operator==(const Pixel&) const = default;
};

class Png {
 public:
  explicit Png(const std::string& bytes) : bytes_(bytes) {
    surface_ = cairo_image_surface_create_from_png_stream(&Png::read, this);
  }
  ~Png() { cairo_surface_destroy(surface_); }
  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  Pixel at(int x, int y) const {
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    std::uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    return {int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF), int(v >> 24)};
  }

 private:
  static cairo_status_t read(void* closure, unsigned char* data, unsigned int length) {
    auto* self = static_cast<Png*>(closure);
    if (self->pos_ + length > self->bytes_.size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, self->bytes_.data() + self->pos_, length);
    self->pos_ += length;
    return CAIRO_STATUS_SUCCESS;
  }
  const std::string& bytes_;
  std::size_t pos_ = 0;
  cairo_surface_t* surface_ = nullptr;
};

TEST(ReportChartImage, GridAndLines) {
  const std::string bytes = render_chart_png(chart_of({{5.0, 5.0, 5.0}}));
  // An 8-bit RGBA PNG: bit depth 8 and colour type 6 in the header.
  ASSERT_GT(bytes.size(), 26u);
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  EXPECT_EQ(static_cast<int>(bytes[24]), 8);
  EXPECT_EQ(static_cast<int>(bytes[25]), 6);

  Png png(bytes);
  ASSERT_TRUE(png.ok());
  EXPECT_EQ(png.width(), 960);
  EXPECT_EQ(png.height(), 440);
  const Pixel white{255, 255, 255, 255};
  for (auto [x, y] : {std::pair{0, 0}, {959, 0}, {0, 439}, {959, 439}}) EXPECT_EQ(png.at(x, y), white) << x << "," << y;
  // The grid's bottom line at y 416 and the next at 318: light blue-grey,
  // opaque, from x 24 to 936 only.
  for (int y : {416, 318}) {
    const Pixel grid = png.at(700, y);
    EXPECT_NE(grid, white) << y;
    EXPECT_EQ(grid.a, 255);
    EXPECT_GT(grid.b, grid.r);
    EXPECT_GE(grid.r, 225);
  }
  EXPECT_EQ(png.at(10, 416), white);
  EXPECT_EQ(png.at(950, 416), white);
  EXPECT_EQ(png.at(700, 400), white);
  // A flat series lies at mid height (y 220), in its colour over the grid.
  const Pixel mid = png.at(700, 220);
  EXPECT_LT(mid.r, 120);
  EXPECT_GT(mid.b, 180);
}

TEST(ReportChartImage, LinesStopAtGaps) {
  // 1 to 3 over the left half, then a gap: the right half stays empty.
  Png png(render_chart_png(chart_of({{1.0, 3.0, std::nullopt}})));
  ASSERT_TRUE(png.ok());
  const Pixel halfway = png.at(24 + 912 / 4, 220);
  EXPECT_LT(halfway.r, 120);
  EXPECT_GT(halfway.b, 180);
  for (int y : {30, 60, 100, 160, 200, 260, 300, 370, 410}) EXPECT_EQ(png.at(700, y), (Pixel{255, 255, 255, 255})) << y;
}

// ---- Documents -----------------------------------------------------------

ReportDocument sample_document(const std::string& name, int table_rows) {
  ReportDocument doc;
  doc.title = name + " technical report";
  doc.subtitle = "Generated 2026-12-16";
  ReportSection overview{"overview", "Model overview of " + name, {}};
  overview.blocks.push_back(TextBlock{"The model " + name + " was run for 57 years."});
  overview.blocks.push_back(FactsBlock{{{"Model", "GR4J"}, {"Project", name}, {"Days", "20819"}}});
  overview.blocks.push_back(NoteBlock{k_raven_message});
  ReportSection performance{"performance", "Performance", {}};
  TableBlock table{{"Metric", "Value"}, {}};
  table.rows.push_back({"NSE", "0.511"});
  for (int i = 1; i < table_rows; ++i) table.rows.push_back({"Row " + std::to_string(i), std::to_string(i)});
  table.rows.push_back({name, "last"});
  performance.blocks.push_back(std::move(table));
  ReportSection charts{"hydrograph", "Hydrograph", {}};
  auto chart = chart_of({{1.0, 4.0, 2.0, 8.0}, {2.0, 3.0, 5.0, 6.0}}, {"2001-01-01", "b", "c", "2001-01-04"});
  chart.title = "Flows at " + name;
  charts.blocks.push_back(ChartBlock{chart});
  charts.blocks.push_back(ChartBlock{chart_of({{1.0, 2.0}})});
  doc.sections = {std::move(overview), std::move(performance), std::move(charts)};
  return doc;
}

std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::string field(const std::string& pdfinfo, const std::string& name) {
  const auto at = pdfinfo.find(name + ":");
  if (at == std::string::npos) return "";
  auto start = pdfinfo.find_first_not_of(' ', at + name.size() + 1);
  return pdfinfo.substr(start, pdfinfo.find('\n', start) - start);
}

TEST(ReportPdf, PagesTitleTextAndTables) {
  TempDir dir;
  const fs::path pdf = dir / "report.pdf";
  qm::test::write_text(pdf, write_pdf_document(sample_document(k_odd_name, 40)));

  const std::string info = run_command("pdfinfo -enc UTF-8 '" + pdf.string() + "' 2>&1");
  EXPECT_EQ(field(info, "Title"), k_odd_name + " technical report") << info;
  EXPECT_EQ(field(info, "Page size"), "595 x 842 pts (A4)") << info;
  // 40 table rows do not fit under the overview, and each chart needs 280
  // points of room.
  EXPECT_EQ(field(info, "Pages"), "3") << info;
  const std::string fonts = run_command("pdffonts '" + pdf.string() + "' 2>&1");
  EXPECT_NE(fonts.find("LiberationSans"), std::string::npos) << fonts;
  EXPECT_EQ(fonts.find(" no  "), std::string::npos) << "every font is embedded:\n" << fonts;

  const std::string text = run_command("pdftotext -enc UTF-8 -layout '" + pdf.string() + "' - 2>&1");
  for (const std::string& expected :
       {k_odd_name, std::string("technical report"), std::string("Generated 2026-12-16"),
        "Model overview of " + k_odd_name, std::string("GR4J"), std::string("NSE"), std::string("0.511"),
        std::string("Row 39"), std::string("WARNING check the \u00E9vaporation"), "Flows at " + k_odd_name,
        std::string("Blue: Simulated"), std::string("8.000"), std::string("1.000"), std::string("2001-01-04")}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // The table's header row repeats on the page the table continues on.
  const auto page_two = text.find('\f');
  ASSERT_NE(page_two, std::string::npos);
  EXPECT_NE(text.find("Metric", page_two), std::string::npos);
}

// The words of a PDF with their page and box, as pdftotext -bbox gives them
// (y from the top of the page).
struct PdfWord {
  int page;
  std::string text;
  double x, top;
};

std::vector<PdfWord> pdf_words(const fs::path& pdf) {
  const std::string html = run_command("pdftotext -bbox '" + pdf.string() + "' - 2>/dev/null");
  std::vector<PdfWord> words;
  int page = 0;
  for (std::size_t at = 0; (at = html.find('<', at)) != std::string::npos; ++at) {
    if (html.compare(at, 5, "<page") == 0) ++page;
    if (html.compare(at, 5, "<word") != 0) continue;
    PdfWord w{page, "", 0, 0};
    std::sscanf(html.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\"", &w.x, &w.top);
    const auto start = html.find('>', at) + 1;
    w.text = html.substr(start, html.find('<', start) - start);
    words.push_back(w);
  }
  return words;
}

TEST(ReportPdf, LinesSitOnTheirBaselines) {
  TempDir dir;
  ReportDocument doc{"Title", "Sub", {}};
  ReportSection s{"performance", "Heading", {}};
  TableBlock table{{"Metric", "Value"}, {}};
  for (int i = 0; i < 60; ++i) table.rows.push_back({"r" + std::to_string(i), "v"});
  s.blocks.push_back(std::move(table));
  doc.sections.push_back(std::move(s));
  qm::test::write_text(dir / "a.pdf", write_pdf_document(doc));
  const auto words = pdf_words(dir / "a.pdf");

  // Liberation Sans rises 0.905 of its size above the baseline; baselines
  // are in PDF points from the page's bottom edge (842 high).
  auto baseline = [](const PdfWord& w, double size) { return 842 - (w.top + 0.905 * size); };
  auto find = [&](const std::string& text, int page) {
    for (const auto& w : words) {
      if (w.text == text && w.page == page) return w;
    }
    ADD_FAILURE() << text << " not on page " << page;
    return PdfWord{};
  };
  struct Case {
    std::string word;
    int page;
    double size, x, baseline;
  };
  const std::vector<Case> cases = {
      {"Title", 1, 22, 50, 750.1},
      {"Sub", 1, 10, 50, 733.6},
      {"Heading", 1, 14, 50, 691.3},
      {"Metric", 1, 8.5, 50, 673.3},
      {"r0", 1, 9, 50, 657.3},
      // The table goes on at the top of page 2 under its header again.
      {"Metric", 2, 8.5, 50, 778},
      {"r40", 1, 9, 50, 57.3},
      {"r41", 2, 9, 50, 762},
  };
  for (const auto& c : cases) {
    const PdfWord w = find(c.word, c.page);
    EXPECT_NEAR(w.x, c.x, 0.5) << c.word;
    EXPECT_NEAR(baseline(w, c.size), c.baseline, 0.1) << c.word << " on page " << c.page;
  }
}

TEST(ReportPdf, ShortDocumentIsOnePage) {
  TempDir dir;
  ReportDocument doc{"Empty", "", {}};
  qm::test::write_text(dir / "a.pdf", write_pdf_document(doc));
  const std::string info = run_command("pdfinfo '" + (dir / "a.pdf").string() + "' 2>&1");
  EXPECT_EQ(field(info, "Pages"), "1") << info;
}

// A one-page summary never breaks a page. The sample that takes three pages
// as a technical report is drawn on one, scaled to fit: every text still
// reads back, and the last row lies inside the page. A summary that fits is
// drawn where a normal page would have it (baselines of LinesSitOnTheirBaselines).
TEST(ReportPdf, OnePageSummaryFitsOnOnePage) {
  TempDir dir;
  struct Case {
    const char* name;
    int rows;
  };
  for (const Case c : {Case{"long", 40}, Case{"longer than two pages", 120}}) {
    ReportDocument doc = sample_document(k_odd_name, c.rows);
    doc.one_page = true;
    const fs::path pdf = dir / (std::string(c.name) + ".pdf");
    qm::test::write_text(pdf, write_pdf_document(doc));
    const std::string info = run_command("pdfinfo -enc UTF-8 '" + pdf.string() + "' 2>&1");
    EXPECT_EQ(field(info, "Pages"), "1") << c.name << "\n" << info;
    EXPECT_EQ(field(info, "Page size"), "595 x 842 pts (A4)") << info;
    const std::string text = run_command("pdftotext -enc UTF-8 -layout '" + pdf.string() + "' - 2>&1");
    for (const std::string& expected :
         {k_odd_name, std::string("Row " + std::to_string(c.rows - 1)), std::string("Blue: Simulated"),
          "Flows at " + k_odd_name, std::string("2001-01-04")})
      EXPECT_NE(text.find(expected), std::string::npos) << c.name << ": " << expected << "\n" << text;
    // Inside the page, the bottom margin shrunk with the rest; the table's
    // header once, as nothing continues on another page.
    const auto words = pdf_words(pdf);
    EXPECT_EQ(std::count_if(words.begin(), words.end(), [](const PdfWord& w) { return w.text == "Metric"; }), 1)
        << c.name;
    for (const auto& w : words) {
      ASSERT_EQ(w.page, 1) << w.text;
      ASSERT_GT(w.top, 0) << c.name << ": " << w.text;
      ASSERT_LT(w.top, 842 - 10) << c.name << ": " << w.text;
    }
  }

  ReportDocument short_doc{"Title", "Sub", {}};
  short_doc.sections.push_back({"performance", "Heading", {TableBlock{{"Metric", "Value"}, {{"r0", "v"}}}}});
  short_doc.one_page = true;
  qm::test::write_text(dir / "short.pdf", write_pdf_document(short_doc));
  int found = 0;
  for (const auto& w : pdf_words(dir / "short.pdf")) {
    if (w.text == "Title") {
      EXPECT_NEAR(842 - (w.top + 0.905 * 22), 750.1, 0.1);
      ++found;
    }
    if (w.text == "r0") {
      EXPECT_NEAR(842 - (w.top + 0.905 * 9), 657.3, 0.1);
      ++found;
    }
  }
  EXPECT_EQ(found, 2);
}

// ---- Word and PowerPoint -------------------------------------------------

std::map<std::string, std::string> unzip(zip_t* archive) {
  std::map<std::string, std::string> parts;
  if (!archive) return parts;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, bytes.data(), bytes.size());
    zip_fclose(f);
    parts[st.name] = std::move(bytes);
  }
  zip_close(archive);
  return parts;
}

std::map<std::string, std::string> unzip_bytes(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(src, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  return unzip(archive);
}

std::map<std::string, std::string> unzip_file(const fs::path& path) {
  int code = 0;
  return unzip(zip_open(path.c_str(), ZIP_RDONLY, &code));
}

// Parses a part; a part that is not well-formed XML fails the test.
pugi::xml_document parse(const std::map<std::string, std::string>& parts, const std::string& name) {
  pugi::xml_document doc;
  auto it = parts.find(name);
  EXPECT_NE(it, parts.end()) << name;
  if (it == parts.end()) return doc;
  const auto result = doc.load_buffer(it->second.data(), it->second.size());
  EXPECT_TRUE(result) << name << ": " << result.description() << " at " << result.offset;
  return doc;
}

std::string run_size(pugi::xml_node run) { return run.child("w:rPr").child("w:sz").attribute("w:val").value(); }

TEST(ReportDocx, BodyRunsTablesAndPictures) {
  const auto parts = unzip_bytes(write_docx_document(sample_document(k_odd_name, 3)));
  for (const char* name : {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels"}) parse(parts, name);
  EXPECT_EQ(parts.count("word/media/chart1.png"), 1u);
  EXPECT_EQ(parts.count("word/media/chart2.png"), 1u);
  const auto doc = parse(parts, "word/document.xml");
  const pugi::xml_node body = doc.child("w:document").child("w:body");

  // The shape of the body: P paragraph with text, E empty paragraph,
  // T table, G picture paragraph.
  std::string shape;
  std::vector<pugi::xml_node> paragraphs;
  for (pugi::xml_node n : body.children()) {
    if (std::string(n.name()) == "w:tbl") {
      shape += 'T';
    } else if (!n.child("w:r")) {
      shape += 'E';
    } else if (n.child("w:r").child("w:drawing")) {
      shape += 'G';
    } else {
      shape += 'P';
      paragraphs.push_back(n);
    }
  }
  // title, subtitle; heading, text, facts, note; heading, table; heading,
  // two charts of caption, picture, legend, range.
  EXPECT_EQ(shape,
            "PP"
            "PPETEPE"
            "PTE"
            "PPGPPEPGPPE");

  std::vector<std::string> sizes;
  for (auto p : paragraphs) sizes.push_back(run_size(p.child("w:r")));
  const Lines expected_sizes = {"40", "18", "28", "", "18", "28", "28", "22", "18", "18", "22", "18", "18"};
  EXPECT_EQ(sizes, expected_sizes);
  EXPECT_TRUE(paragraphs[0].child("w:r").child("w:rPr").child("w:b"));
  EXPECT_STREQ(paragraphs[1].child("w:r").child("w:rPr").child("w:color").attribute("w:val").value(), "666666");

  // Texts arrive escaped and whole; the control character is gone.
  EXPECT_EQ(std::string(paragraphs[0].child("w:r").child("w:t").text().get()), k_odd_name + " technical report");
  EXPECT_EQ(std::string(paragraphs[4].child("w:r").child("w:t").text().get()), "WARNING check the \u00E9vaporation");

  // Every table has a grid; the facts table has three rows of two plain
  // cells; the table's header cells are bold.
  std::vector<pugi::xml_node> tables;
  for (pugi::xml_node t : body.children("w:tbl")) tables.push_back(t);
  ASSERT_EQ(tables.size(), 2u);
  for (auto t : tables)
    EXPECT_EQ(std::distance(t.child("w:tblGrid").children("w:gridCol").begin(),
                            t.child("w:tblGrid").children("w:gridCol").end()),
              2);
  EXPECT_EQ(std::distance(tables[0].children("w:tr").begin(), tables[0].children("w:tr").end()), 3);
  const auto fact_run = tables[0].child("w:tr").child("w:tc").child("w:p").child("w:r");
  EXPECT_EQ(run_size(fact_run), "18");
  EXPECT_FALSE(fact_run.child("w:rPr").child("w:b"));
  const auto header_run = tables[1].child("w:tr").child("w:tc").child("w:p").child("w:r");
  EXPECT_TRUE(header_run.child("w:rPr").child("w:b"));
  EXPECT_EQ(std::distance(tables[1].children("w:tr").begin(), tables[1].children("w:tr").end()), 1 + 4);

  const auto extent = body.find_node([](pugi::xml_node n) { return std::string(n.name()) == "wp:extent"; });
  EXPECT_STREQ(extent.attribute("cx").value(), "5486400");
  EXPECT_STREQ(extent.attribute("cy").value(), "2514600");
  const auto blip = body.find_node([](pugi::xml_node n) { return std::string(n.name()) == "a:blip"; });
  const auto rels = parse(parts, "word/_rels/document.xml.rels");
  const auto rel = rels.child("Relationships").find_child_by_attribute("Id", blip.attribute("r:embed").value());
  EXPECT_STREQ(rel.attribute("Target").value(), "media/chart1.png");
}

TEST(ReportDocx, LineFeedsJoinAndEmptyRowsStayOpenable) {
  ReportDocument doc{"T", "", {}};
  ReportSection s{"x", "H", {}};
  s.blocks.push_back(NoteBlock{"first\nsecond"});
  s.blocks.push_back(TableBlock{{}, {}});
  doc.sections.push_back(std::move(s));
  const auto parts = unzip_bytes(write_docx_document(doc));
  const auto xml = parse(parts, "word/document.xml");
  const auto body = xml.child("w:document").child("w:body");
  const auto note = body.child("w:p").next_sibling().next_sibling().next_sibling();
  EXPECT_STREQ(note.child("w:r").child("w:t").text().get(), "firstsecond");
  // A table without columns still has a grid column and a cell in its row.
  const auto table = body.child("w:tbl");
  EXPECT_TRUE(table.child("w:tblGrid").child("w:gridCol"));
  EXPECT_TRUE(table.child("w:tr").child("w:tc").child("w:p"));
}

// The texts of a slide's shapes in their order, one entry per shape,
// paragraphs joined by line feeds (a table's rows too, its cells joined by
// " · "), the pictures' extents, and the tables' header rows in bold.
struct SlideContent {
  Lines texts;
  std::vector<std::pair<std::string, std::string>> pictures;
  std::size_t tables = 0;
  Lines bold_rows;
};

std::string paragraphs_text(pugi::xml_node tx_body) {
  std::string text;
  bool first = true;
  for (auto p : tx_body.children("a:p")) {
    if (!first) text += '\n';
    first = false;
    for (auto r : p.children("a:r")) text += r.child("a:t").text().get();
  }
  return text;
}

SlideContent slide_content(const pugi::xml_document& slide) {
  SlideContent out;
  const auto tree = slide.child("p:sld").child("p:cSld").child("p:spTree");
  for (auto shape : tree.children()) {
    if (std::string_view(shape.name()) == "p:sp") out.texts.push_back(paragraphs_text(shape.child("p:txBody")));
    if (std::string_view(shape.name()) != "p:graphicFrame") continue;
    ++out.tables;
    std::string text;
    for (auto tr : shape.child("a:graphic").child("a:graphicData").child("a:tbl").children("a:tr")) {
      std::string row;
      bool bold = true;
      for (auto tc : tr.children("a:tc")) {
        if (tc.previous_sibling("a:tc")) row += "  \u00B7  ";
        row += paragraphs_text(tc.child("a:txBody"));
        for (auto r : tc.child("a:txBody").child("a:p").children("a:r"))
          bold = bold && r.child("a:rPr").attribute("b").as_int() == 1;
      }
      if (bold) out.bold_rows.push_back(row);
      text += (text.empty() ? "" : "\n") + row;
    }
    out.texts.push_back(text);
  }
  for (auto pic : tree.children("p:pic")) {
    auto ext = pic.child("p:spPr").child("a:xfrm").child("a:ext");
    out.pictures.emplace_back(ext.attribute("cx").value(), ext.attribute("cy").value());
  }
  return out;
}

// The slides in the presentation's order.
std::vector<SlideContent> deck(const std::map<std::string, std::string>& parts) {
  std::vector<SlideContent> slides;
  const auto presentation = parse(parts, "ppt/presentation.xml");
  const auto rels = parse(parts, "ppt/_rels/presentation.xml.rels");
  for (auto id : presentation.child("p:presentation").child("p:sldIdLst").children("p:sldId")) {
    const auto rel = rels.child("Relationships").find_child_by_attribute("Id", id.attribute("r:id").value());
    slides.push_back(slide_content(parse(parts, "ppt/" + std::string(rel.attribute("Target").value()))));
  }
  return slides;
}

TEST(ReportPptx, SlideOrderTableSplitAndStagedCharts) {
  TempDir dir;
  const fs::path out = dir / "report.pptx";
  auto doc = sample_document(k_odd_name, 19);  // 20 data rows
  doc.sections.push_back({"blank", "Blank", {TextBlock{" \n\t"}}});
  write_pptx_document(doc, out);

  // Only the deck is left: the staged chart images are gone.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, Lines{"report.pptx"});

  const auto parts = unzip_file(out);
  for (const auto& [name, bytes] : parts) {
    if (name.ends_with(".xml") || name.ends_with(".rels")) parse(parts, name);
  }
  const auto slides = deck(parts);
  ASSERT_EQ(slides.size(), 6u);  // title, overview, performance over two slides, two charts
  EXPECT_EQ(slides[0].texts, (Lines{k_odd_name + " technical report", "Generated 2026-12-16"}));
  EXPECT_EQ(slides[1].texts, (Lines{"Model overview of " + k_odd_name,
                                    "The model " + k_odd_name + " was run for 57 years.\nModel: GR4J\nProject: " +
                                        k_odd_name + "\nDays: 20819\nWARNING check the \u00E9vaporation"}));
  ASSERT_EQ(slides[2].texts.size(), 2u);
  Lines body;
  for (auto line : qm::text::split_at(slides[2].texts[1], '\n')) body.emplace_back(line);
  // 16 lines fill a slide: the header and 15 of the 20 rows; the other 5
  // follow on a second slide under the header again. No row is left out.
  ASSERT_EQ(body.size(), 16u);
  EXPECT_EQ(slides[2].texts[0], "Performance");
  // Drawn as a real table whose header row is bold, on both slides.
  EXPECT_EQ(slides[2].tables, 1u);
  EXPECT_EQ(slides[2].bold_rows, Lines{"Metric  \u00B7  Value"});
  EXPECT_EQ(slides[3].bold_rows, Lines{"Metric  \u00B7  Value"});
  EXPECT_EQ(body[0], "Metric  \u00B7  Value");
  EXPECT_EQ(body[1], "NSE  \u00B7  0.511");
  EXPECT_EQ(body[15], "Row 14  \u00B7  14");
  EXPECT_EQ(slides[3].texts, (Lines{"Performance (continued)",
                                    "Metric  \u00B7  Value\nRow 15  \u00B7  15\nRow 16  \u00B7  16\n"
                                    "Row 17  \u00B7  17\nRow 18  \u00B7  18\n" +
                                        k_odd_name + "  \u00B7  last"}));
  EXPECT_EQ(slides[4].texts, (Lines{"Flows at " + k_odd_name,
                                    "Blue: Simulated   Gray: Observed\nDate from "
                                    "2001-01-01 to 2001-01-04 \u00B7 Flow (m\u00B3/s) from "
                                    "1.000 to 8.000"}));
  EXPECT_EQ(slides[4].pictures, (std::vector<std::pair<std::string, std::string>>{{"8138160", "3749039"}}));
  EXPECT_EQ(slides[5].texts[0], "Flows");
  EXPECT_EQ(parts.count("ppt/media/chart1.png") + parts.count("ppt/media/chart2.png"), 2u);
}

TEST(ReportPptx, FourteenRowsNeedNoCutAndATitleOnlyDeckHasOneSlide) {
  TempDir dir;
  auto doc = sample_document("M", 13);  // 14 data rows
  doc.sections.erase(doc.sections.begin());
  doc.sections.pop_back();
  write_pptx_document(doc, dir / "a.pptx");
  const auto slides = deck(unzip_file(dir / "a.pptx"));
  ASSERT_EQ(slides.size(), 2u);
  EXPECT_EQ(std::ranges::count(slides[1].texts[1], '\n'), 14);

  write_pptx_document(ReportDocument{"Only", "", {}}, dir / "b.pptx");
  const auto one = deck(unzip_file(dir / "b.pptx"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].texts, (Lines{"Only", ""}));
}

TEST(ReportPptx, AFailureLeavesNoFileBehind) {
  TempDir dir;
  // The output path is a folder: the charts are staged beside it, then the
  // package cannot be written there.
  const fs::path out = dir / "report.pptx";
  fs::create_directory(out);
  qm::test::expect_api_error([&] { write_pptx_document(sample_document("M", 2), out); }, 500, "");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, Lines{"report.pptx"});
  EXPECT_TRUE(fs::is_empty(out));

  // A missing folder: nothing can be staged, and nothing is created.
  qm::test::expect_api_error([&] { write_pptx_document(sample_document("M", 2), dir / "missing" / "r.pptx"); }, 500,
                             "");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace

// Long lists and long texts are spread over slides by their wrapped lines:
// no slide body holds more than 16 lines of 60 characters.
TEST(ReportPptx, LongFactsAndTextsGoOnFurtherSlides) {
  TempDir dir;
  ReportSection section{"warnings", "Model warnings", {}};
  FactsBlock facts;
  for (int i = 1; i <= 30; ++i) facts.items.push_back({"Gauge " + std::to_string(i), "NSE 0.5"});
  section.blocks.push_back(std::move(facts));
  section.blocks.push_back(TextBlock{repeat("word ", 60)});  // 300 characters: 5 lines
  write_pptx_document(ReportDocument{"T", "", {section}}, dir / "a.pptx");
  const auto slides = deck(unzip_file(dir / "a.pptx"));
  // 30 facts: 16 and 14; the text's 5 lines do not fit beside the 14.
  ASSERT_EQ(slides.size(), 4u);
  EXPECT_EQ(slides[1].texts[0], "Model warnings");
  EXPECT_EQ(slides[2].texts[0], "Model warnings (continued)");
  EXPECT_EQ(slides[3].texts[0], "Model warnings (continued)");
  EXPECT_EQ(std::ranges::count(slides[1].texts[1], '\n'), 15);
  EXPECT_EQ(std::ranges::count(slides[2].texts[1], '\n'), 13);
  EXPECT_TRUE(slides[2].texts[1].ends_with("Gauge 30: NSE 0.5"));
  EXPECT_EQ(slides[3].texts[1], repeat("word ", 60));
}

// A slide table is set at the largest size (14 down to 9 points) at which
// every column holds its longest word with the cell's margins (0.1 in each
// side), so that no identifier breaks inside. The rows are Irondequoit's
// processes as the overview table shows them. Widths of the words in DejaVu
// Sans Bold, which LibreOffice draws for Calibri on a machine without it,
// measured once with Pango (pango_layout_get_size at 1000 px, in ems):
// OpenWaterEvaporation 13.148, SNOBAL_CEMA_NIEGE 12.162, CONVOLUTION[0]
// 9.792, Algorithm 5.588. Seen drawn: LibreOffice 7.4 (soffice --headless
// --convert-to pdf, then pdftoppm) shows each identifier on one line.
TEST(ReportPptx, TableColumnsHoldEveryIdentifierWhole) {
  using qm::reporting::detail::slide_table_layout;
  auto emu = [](double inches) { return static_cast<std::int64_t>(inches * 914400.0); };
  // Sums of advance widths, without kerning: never narrower than the face
  // draws a word, and within 0.1 em (kerning takes 0.036 em from
  // OpenWaterEvaporation, 0.053 from CONVOLUTION[0]).
  for (const auto& [text, pango] : std::vector<std::pair<std::string, double>>{
           {"SNOBAL_CEMA_NIEGE", 12.162}, {"Algorithm", 5.588}, {"CONVOLUTION[0]", 9.792}}) {
    EXPECT_GE(qm::reporting::detail::bold_ems(text), pango - 1e-9) << text;
    EXPECT_LE(qm::reporting::detail::bold_ems(text), pango + 0.1) << text;
  }
  const double open_water = qm::reporting::detail::longest_word_ems("Open water\tOpenWaterEvaporation x");
  EXPECT_GE(open_water, 13.148);
  EXPECT_LE(open_water, 13.148 + 0.1);

  const TableBlock processes{{"Process", "Algorithm", "From", "To"},
                             {{"Precipitation", "PRECIP_RAVEN", "ATMOS_PRECIP", "MULTIPLE"},
                              {"SnowTempEvolve", "SNOTEMP_NEWTONS", "SNOW_TEMP", ""},
                              {"SnowBalance", "SNOBAL_CEMA_NIEGE", "SNOW", "PONDED_WATER"},
                              {"OpenWaterEvaporation", "OPEN_WATER_EVAP", "PONDED_WATER", "ATMOSPHERE"},
                              {"Split", "RAVEN_DEFAULT", "TEMP_STORE", "CONVOLUTION[0]"},
                              {"Convolve", "CONVOL_GR4J_1", "CONVOLUTION[0]", "ROUTING_STORE"}}};
  const double words[] = {13.148, 12.162, 9.792, 9.792};
  // 44.894 em of words and four margins of 0.25 in over the body's 8.9 in:
  // 9.73 in at 14 points, 9.11 at 13, 8.48 at 12.
  const auto layout = slide_table_layout(processes, 4, 8.9);
  EXPECT_EQ(layout.points, 12);
  ASSERT_EQ(layout.columns.size(), 4u);
  std::int64_t sum = 0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_GE(layout.columns[i], emu(words[i] * 12 / 72 + 0.2)) << i;
    sum += layout.columns[i];
  }
  EXPECT_NEAR(static_cast<double>(sum), static_cast<double>(emu(8.9)), 4.0);

  // The deck carries that grid and size.
  TempDir dir;
  write_pptx_document(ReportDocument{"T", "", {{"overview", "Model overview", {processes}}}}, dir / "a.pptx");
  const auto parts = unzip_file(dir / "a.pptx");
  const auto slide = parse(parts, "ppt/slides/slide2.xml");
  const auto tbl = slide.child("p:sld")
                       .child("p:cSld")
                       .child("p:spTree")
                       .child("p:graphicFrame")
                       .child("a:graphic")
                       .child("a:graphicData")
                       .child("a:tbl");
  std::vector<std::int64_t> grid;
  for (auto col : tbl.child("a:tblGrid").children("a:gridCol")) grid.push_back(col.attribute("w").as_llong());
  EXPECT_EQ(grid, layout.columns);
  std::size_t runs = 0;
  for (auto tr : tbl.children("a:tr"))
    for (auto tc : tr.children("a:tc"))
      for (auto p : tc.child("a:txBody").children("a:p"))
        for (auto props : {p.child("a:r").child("a:rPr"), p.child("a:endParaRPr")})
          if (props) {
            ++runs;
            EXPECT_EQ(props.attribute("sz").as_int(), 1200);
          }
  EXPECT_EQ(runs, 7u * 4);

  // Short words keep 14 points.
  EXPECT_EQ(slide_table_layout(TableBlock{{"Metric", "Value"}, {{"NSE", "0.511"}}}, 2, 8.9).points, 14);
  // Words too long for the slide even at 9 points share it by their needs:
  // 60 M (59.7 em, 7.46 in at 9 points, and 0.25 in) against 20 (2.74 in).
  const auto crowded = slide_table_layout(TableBlock{{std::string(60, 'M'), std::string(20, 'M')}, {}}, 2, 8.9);
  EXPECT_EQ(crowded.points, 9);
  const double need0 = 59.7 * 9 / 72 + 0.25, need1 = 19.9 * 9 / 72 + 0.25;
  EXPECT_NEAR(static_cast<double>(crowded.columns[0]), emu(8.9 * need0 / (need0 + need1)), 2.0);
}

// Columns take the room their texts need; a chart's caption and picture
// stay on one page with what follows them.
TEST(ReportDocx, ColumnWidthsFollowTheTextsAndCaptionsKeepWithTheirCharts) {
  ReportDocument doc{"T", "", {}};
  ReportSection s{"x", "H", {}};
  // Longest texts: 37 characters, and 5 ("19122").
  s.blocks.push_back(TableBlock{{"Observed series", "n"}, {{"Salmon River near Prince George (obs)", "19122"}}});
  s.blocks.push_back(ChartBlock{chart_of({{1.0, 2.0}})});
  doc.sections.push_back(std::move(s));
  const auto parts = unzip_bytes(write_docx_document(doc));
  const auto xml = parse(parts, "word/document.xml");
  const auto body = xml.child("w:document").child("w:body");
  const auto table = body.child("w:tbl");
  std::vector<int> widths;
  for (auto col : table.child("w:tblGrid").children("w:gridCol")) widths.push_back(col.attribute("w:w").as_int());
  // 9000 twentieths of a point shared 37 : 5, each with two characters'
  // room for the cell margins: 39 : 7.
  EXPECT_EQ(widths, (std::vector<int>{9000 * 39 / 46, 9000 * 7 / 46}));
  EXPECT_EQ(table.child("w:tr").child("w:tc").child("w:tcPr").child("w:tcW").attribute("w:w").as_int(), widths[0]);
  pugi::xml_node caption;
  for (auto p : body.children("w:p"))
    if (std::string(p.child("w:r").child("w:t").text().get()) == "Flows") caption = p;
  ASSERT_TRUE(caption);
  EXPECT_TRUE(caption.child("w:pPr").child("w:keepNext"));
  EXPECT_TRUE(caption.next_sibling("w:p").child("w:r").child("w:drawing"));
  EXPECT_TRUE(caption.next_sibling("w:p").child("w:pPr").child("w:keepNext"));
}

// A one-page summary in Word, in the shape of Salmon's (overview facts and
// processes, the fit table, two charts, the water balance). Salmon's own
// summary .docx was drawn on one Letter page by LibreOffice 7.4 (soffice
// --headless --convert-to pdf, then pdfinfo: Pages 1), where the layout of a
// normal report took two, also with 4 in pictures. What makes it fit: the charts 2.9 in wide (2,651,760 EMU, in the
// chart image's 960 : 440 proportion), two to a row of a table of the
// grid's width; tables at 8 pt; spacing paragraphs 4 pt high; margins of half
// an inch above and below; and no page break. A normal report keeps 6 in
// pictures, one per paragraph of the body, and the writer's page.
TEST(ReportDocx, OnePageSummaryFitsItsChartsTwoToARow) {
  ReportDocument doc{"Model summary", "Salmon River \u00B7 GR4J \u00B7 generated 2026-03-05", {}};
  FactsBlock facts;
  for (int i = 0; i < 13; ++i) facts.items.push_back({"Fact " + std::to_string(i), "value"});
  TableBlock processes{{"Process", "Algorithm", "From", "To"}, {}};
  for (int i = 0; i < 15; ++i) processes.rows.push_back({"Percolation", "PERC_GR4JEXCH2", "TEMP_STORE", "GW_STORE"});
  doc.sections.push_back({"overview", "Project and model", {facts, processes}});
  doc.sections.push_back(
      {"performance",
       "Performance",
       {TextBlock{"Fit of simulated to observed flow."},
        TableBlock{{"Subbasin", "Observed", "NSE", "KGE", "PBIAS", "R\u00B2", "n"},
                   {{"1", "gr4j-salmon (observed) [m3/s]", "0.511", "0.435", "-19.878", "0.582", "19122"}}},
        ChartBlock{chart_of({{1.0, 2.0}})}, ChartBlock{chart_of({{3.0, 1.0}})}}});
  doc.sections.push_back({"water_balance", "Water balance", {TextBlock{"Totals over the run."}, facts}});

  for (const bool one_page : {false, true}) {
    SCOPED_TRACE(one_page ? "one page" : "normal");
    doc.one_page = one_page;
    const auto parts = unzip_bytes(write_docx_document(doc));
    const auto xml = parse(parts, "word/document.xml");
    const pugi::xml_node body = xml.child("w:document").child("w:body");
    EXPECT_FALSE(xml.select_node("//w:br[@w:type='page']")) << "a page break";
    EXPECT_FALSE(xml.select_node("//w:pageBreakBefore"));
    const auto extents = xml.select_nodes("//wp:extent");
    ASSERT_EQ(extents.size(), 2u);
    for (const auto& e : extents) {
      const long long cx = e.node().attribute("cx").as_llong(), cy = e.node().attribute("cy").as_llong();
      EXPECT_EQ(cx, one_page ? 2651760 : 5486400);
      EXPECT_NEAR(static_cast<double>(cy) / static_cast<double>(cx), 440.0 / 960.0, 1e-6);
    }
    const pugi::xml_node margins = body.child("w:sectPr").child("w:pgMar");
    // Table cell text: 8 pt in the summary, 9 pt otherwise.
    const std::string cell_size = one_page ? "16" : "18";
    const auto cell_runs = xml.select_nodes("//w:tbl[not(.//w:drawing)]//w:r");
    EXPECT_EQ(cell_runs.size(), 2u * (13 + 13) + 4u * 16 + 7u * 2);
    for (const auto& run : cell_runs)
      EXPECT_EQ(run_size(run.node()), cell_size) << run.node().child("w:t").text().get();
    std::size_t spacing = 0;
    for (pugi::xml_node p : body.children("w:p"))
      if (!p.child("w:r")) {
        ++spacing;
        const std::string mark = p.child("w:pPr").child("w:rPr").child("w:sz").attribute("w:val").value();
        EXPECT_EQ(mark, one_page ? "8" : "");
      }
    if (!one_page) {
      EXPECT_FALSE(margins);
      EXPECT_EQ(spacing, 8u);
      for (const auto& e : extents)
        EXPECT_STREQ(e.node().parent().parent().parent().parent().parent().name(), "w:body");
      continue;
    }
    // Seven blocks of content, the two charts counted once.
    EXPECT_EQ(spacing, 7u);
    ASSERT_TRUE(margins);
    EXPECT_EQ(margins.attribute("w:top").as_int(), 720);
    EXPECT_EQ(margins.attribute("w:bottom").as_int(), 720);
    // Both pictures in the cells of one row, each cell half of the 9000-wide
    // grid and wider than its picture (2.9 in is 4176 twentieths of a point).
    const pugi::xml_node cell = extents[0].node().parent().parent().parent().parent().parent();
    ASSERT_STREQ(cell.name(), "w:tc");
    const pugi::xml_node tr = cell.parent();
    EXPECT_EQ(tr, extents[1].node().parent().parent().parent().parent().parent().parent());
    std::size_t cells = 0;
    for (pugi::xml_node tc : tr.children("w:tc")) {
      ++cells;
      const int width = tc.child("w:tcPr").child("w:tcW").attribute("w:w").as_int();
      EXPECT_EQ(width, 4500);
      // The picture inside the cell's default margins of 108 on each side
      // (635 EMU to a twentieth of a point).
      EXPECT_LT(extents[0].node().attribute("cx").as_llong() / 635, width - 2 * 108);
      std::vector<std::string> order;
      for (pugi::xml_node p : tc.children("w:p"))
        order.push_back(p.child("w:r").child("w:drawing") ? "picture" : run_size(p.child("w:r")));
      EXPECT_EQ(order, (std::vector<std::string>{"22", "picture", "18", "18"}));
    }
    EXPECT_EQ(cells, 2u);
  }
}

// Chinese, Japanese and emoji are drawn with the fallback fonts of the setup
// (Noto CJK, Noto Color Emoji), not as empty boxes: the CJK text reads back
// and a Noto font is embedded beside Liberation Sans.
TEST(ReportPdf, CjkAndEmojiAreDrawnWithTheirFonts) {
  TempDir dir;
  const fs::path pdf = dir / "report.pdf";
  const std::string name = "\u6CB3\u5DDD\u30E2\u30C7\u30EB \U0001F30A";  // 河川モデル 🌊
  ReportDocument doc{name, "", {}};
  doc.sections.push_back({"overview", "Project and model", {FactsBlock{{{"Project", name}}}}});
  qm::test::write_text(pdf, write_pdf_document(doc));
  const std::string fonts = run_command("pdffonts '" + pdf.string() + "' 2>&1");
  EXPECT_NE(fonts.find("NotoSansCJK"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("LiberationSans"), std::string::npos) << fonts;
  EXPECT_EQ(field(run_command("pdfinfo '" + pdf.string() + "' 2>&1"), "Pages"), "1");
  const std::string text = run_command("pdftotext -enc UTF-8 '" + pdf.string() + "' - 2>&1");
  EXPECT_NE(text.find("\u6CB3\u5DDD\u30E2\u30C7\u30EB"), std::string::npos) << text;

  // The emoji is drawn with its own glyph, in colour: a missing glyph would
  // be the grey box of .notdef. Every other text of the page is grey, so the
  // page as pdftoppm renders it holds coloured pixels only with the emoji;
  // the same page without it holds none.
  auto coloured_pixels = [&](const std::string& title) {
    ReportDocument page{title, "", {}};
    page.sections.push_back({"overview", "Project and model", {FactsBlock{{{"Project", title}}}}});
    const fs::path file = dir / "page.pdf";
    qm::test::write_text(file, write_pdf_document(page));
    run_command("pdftoppm -r 72 -png -singlefile '" + file.string() + "' '" + (dir / "page").string() + "' 2>&1");
    const std::string bytes = qm::test::read_text(dir / "page.png");
    const Png png(bytes);
    EXPECT_TRUE(png.ok()) << title;
    int count = 0;
    for (int y = 0; png.ok() && y < png.height(); ++y)
      for (int x = 0; x < png.width(); ++x) {
        const Pixel p = png.at(x, y);
        if (std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 60) ++count;
      }
    return count;
  };
  EXPECT_GT(coloured_pixels(name), 50);
  EXPECT_EQ(coloured_pixels("\u6CB3\u5DDD\u30E2\u30C7\u30EB"), 0);
}

namespace qm::reporting {
namespace {

// The charts staged beside a deck are named as every temporary of ours, so
// that a kill leaves nothing the start-up sweep does not remove; the same
// deck and chart give the same name, which removes it again.
TEST(PptxStaging, ChartFilesAreOurTemporariesAndTheSweepRemovesThem) {
  test::TempDir d;
  const fs::path deck = d / files::temporary_name_for("salmon-report-0123abcd.pptx");
  ASSERT_EQ(files::temporary_writer(deck.filename().string()), ::getpid());
  std::vector<fs::path> staged;
  for (std::size_t n : {0u, 1u}) {
    const fs::path chart = detail::chart_image_path(deck, n);
    EXPECT_EQ(chart, detail::chart_image_path(deck, n));
    EXPECT_EQ(chart.parent_path(), d.path());
    EXPECT_EQ(files::temporary_writer(chart.filename().string()), ::getpid()) << chart;
    test::write_text(chart, "png");
    staged.push_back(chart);
  }
  EXPECT_NE(staged[0], staged[1]);
  test::write_text(deck, "zip");
  test::write_text(d / "kept.pptx", "zip");
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& p : {staged[0], staged[1], deck}) fs::last_write_time(p, hour_ago);
  EXPECT_EQ(platform::remove_stale_temporaries(d.path(), 0, fs::file_time_type::clock::now()), 3u);
  EXPECT_TRUE(fs::exists(d / "kept.pptx"));
}

}  // namespace
}  // namespace qm::reporting
