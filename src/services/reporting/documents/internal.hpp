// What the document writers share: text fitting by character counts, the
// geometry and captions of a chart, and the OOXML package builder.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "services/reporting/documents.hpp"

namespace qm::reporting::detail {

namespace fs = std::filesystem;

// ---- Text fitting (widths estimated from character counts) ---------------

// Number of characters (code points; a byte that starts no well-formed
// UTF-8 sequence counts as one).
std::size_t char_count(std::string_view text);
// The first `n` characters of `text`.
std::string_view first_chars(std::string_view text, std::size_t n);

// Breaks `text` into lines for a font `size` and a `width` in points, taking
// every character as half the font size wide: at least 8 characters a line,
// line feeds always break, words split at Unicode white space and joined by
// one space; a word longer than a line is cut. Never empty.
std::vector<std::string> wrap_text(std::string_view text, float size, float width);

// `text` shortened to `width` at 4.25 points a character (at least 3): a
// longer text keeps its first limit - 1 characters and gets "…".
std::string fit_text(std::string_view text, float width);

// `text` cut to `keep` characters and "…" when it has `at_least` or more.
std::string shorten(std::string_view text, std::size_t at_least, std::size_t keep);

// ---- Slide tables ---------------------------------------------------------

// The width of `text` in ems of a bold face as wide as the widest one a
// viewer falls back to (DejaVu Sans Bold); a character outside printable
// ASCII counts as one em.
double bold_ems(std::string_view text);
// The widest word of `text` (split at blanks, tabs and line feeds) in those ems.
double longest_word_ems(std::string_view text);

struct SlideTableLayout {
  int points = 14;                    // the cells' text size
  std::vector<std::int64_t> columns;  // widths in EMU
};
// The cells' size and the column widths of a slide table of `n` columns over
// `width` inches. The size is the largest of 14 down to 9 points at which
// each column has room for its longest word (its cell margins included), so
// that no identifier breaks inside (SNOBAL_CEMA_NIEGE); the room left goes
// in proportion to each column's longest text (4 to 40 characters). Words
// that do not fit even at 9 points share the width by their needs.
SlideTableLayout slide_table_layout(const TableBlock& table, std::size_t n, double width);

// ---- Charts ---------------------------------------------------------------

struct ChartRange {
  double lo = -1.0;
  double hi = 1.0;
};
// The vertical axis: the smallest and largest present value; a flat or empty
// chart gets one unit either side.
ChartRange chart_range(const ReportChart& chart);

// One straight segment of a series line in unit coordinates (0 at the left or
// bottom of the plot area, 1 at the right or top).
struct ChartSegment {
  std::size_t series = 0;
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
// The segments between neighbouring present values, by series then by point.
// Segments with an end that is not finite are left out.
std::vector<ChartSegment> chart_segments(const ReportChart& chart);

// "Blue: Simulated   Gray: Observed" (series and colours paired by position).
std::string chart_legend_line(const ReportChart& chart);
// "Date from 2001-01-01 to 2001-12-31 · Flow (m³/s) from 0.120 to 148.2".
std::string chart_range_line(const ReportChart& chart);
// The legend's name of a colour: Black, Gray or a hue name.
std::string colour_name(Rgb colour);

// The chart image's size in pixels.
inline constexpr int k_chart_width = 960;
inline constexpr int k_chart_height = 440;

// One chart staged as a PNG file beside a deck being written.
struct ChartImage {
  std::string title;
  std::string caption;  // legend line, "\n", range line
  fs::path path;
};
// The staging path of chart `n` for the deck `output`: beside it, named as
// our temporaries are (files::temporary_name_for of "<deck>.chart<n>.png").
fs::path chart_image_path(const fs::path& output, std::size_t n);
// Renders every chart of the document in order and writes chart n to
// chart_image_path(output, n). Throws ApiError (Internal from the drawing,
// Io from the file system); files written before a failure stay.
std::vector<ChartImage> write_chart_images(const ReportDocument& document, const fs::path& output);

// ---- OOXML packages ------------------------------------------------------

// `text` without the characters XML 1.0 forbids (control characters other
// than tab, line feed and carriage return, U+FFFE, U+FFFF; bytes that are
// not UTF-8 become U+FFFD).
std::string xml_text(std::string_view text);

// A package part from an XML document: the declaration, then the document
// without indentation.
std::string xml_part(const pugi::xml_document& doc);

// The parts of one OOXML package, in the order they are stored.
class Package {
 public:
  // A part held in memory.
  void add(std::string name, std::string bytes);
  // A part read from a file when the package is written.
  void add_file(std::string name, fs::path file);
  // The ZIP file's bytes. Throws ApiError::internal with libzip's text.
  std::string to_bytes() const;
  // Writes the ZIP file to `path` (libzip writes a temporary beside it and
  // renames it on success, so a failure leaves the old file or none).
  // Throws ApiError::internal with libzip's text.
  void write_to(const fs::path& path) const;

 private:
  struct Part {
    std::string name;
    std::string bytes;
    fs::path file;  // empty: `bytes` are the content
  };
  std::vector<Part> parts_;
};

}  // namespace qm::reporting::detail
