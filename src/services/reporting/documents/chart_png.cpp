// The chart image: 960 × 440 pixels, a light horizontal grid and one line
// per series, no text (the writers print titles and captions themselves).
#include <cairo.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>

#include "error.hpp"
#include "services/reporting/documents/internal.hpp"
#include "util/files.hpp"

namespace qm::reporting {

namespace {

using detail::k_chart_height;
using detail::k_chart_width;

// The plot area in pixels: x 24 to 936, y 24 (top) to 416 (bottom).
constexpr double k_left = 24, k_right = 936, k_top = 24, k_bottom = 416;
constexpr double k_plot_width = k_right - k_left, k_plot_height = k_bottom - k_top;

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// libpng's side of the encoding: where the bytes go and the first error.
struct PngSink {
  std::string bytes;
  char error[256] = "";
};

void png_append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<PngSink*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), length);
}
void png_flush_nothing(png_structp) {}
[[noreturn]] void png_failed(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->error, sizeof sink->error, "%s", message);
  png_longjmp(png, 1);
}
void png_warning_ignored(png_structp, png_const_charp) {}

// Writes 8-bit RGBA rows into sink->bytes; false with sink->error on
// failure. Kept free of objects with destructors between setjmp and the
// end, since libpng leaves by longjmp on an error.
bool encode_rgba_png(const std::vector<png_bytep>& rows, int width, int height, PngSink* sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, png_failed, png_warning_ignored);
  if (!png) {
    std::snprintf(sink->error, sizeof sink->error, "%s", "Could not start the PNG encoder.");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    if (!info) std::snprintf(sink->error, sizeof sink->error, "%s", "Could not start the PNG encoder.");
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, png_append, png_flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Level 3 keeps the pictures near the default size at two thirds of the time.
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The image as 8-bit RGBA, always with its alpha channel (cairo's own PNG
// writer drops the channel from an opaque image).
std::string to_rgba_png(cairo_surface_t* surface) {
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    unsigned char* out = rgba.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel;  // premultiplied ARGB in native order
      std::memcpy(&pixel, row + 4 * x, 4);
      const unsigned a = pixel >> 24;
      auto channel = [&](int shift) -> unsigned char {
        const unsigned c = (pixel >> shift) & 0xFF;
        return static_cast<unsigned char>(a == 0 ? 0 : a == 255 ? c : (c * 255 + a / 2) / a);
      };
      out[4 * x] = channel(16);
      out[4 * x + 1] = channel(8);
      out[4 * x + 2] = channel(0);
      out[4 * x + 3] = static_cast<unsigned char>(a);
    }
  }
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) rows[y] = rgba.data() + static_cast<std::size_t>(y) * width * 4;
  PngSink sink;
  sink.bytes.reserve(64 * 1024);
  if (!encode_rgba_png(rows, width, height, &sink)) throw ApiError::internal(sink.error);
  return std::move(sink.bytes);
}

double px_x(float u) { return k_left + k_plot_width * u; }
double px_y(float v) { return k_bottom - k_plot_height * v; }

}  // namespace

std::string render_chart_png(const ReportChart& chart) {
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, k_chart_width, k_chart_height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    throw ApiError::internal("Could not allocate report chart.");
  }
  std::unique_ptr<cairo_t, ContextDeleter> owner(cairo_create(surface.get()));
  cairo_t* cr = owner.get();
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) throw ApiError::internal("Could not allocate report chart.");

  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, 4);

  for (float v : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
    cairo_move_to(cr, k_left, px_y(v));
    cairo_line_to(cr, k_right, px_y(v));
  }
  cairo_set_source_rgb(cr, 225 / 255.0, 231 / 255.0, 235 / 255.0);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);

  const auto segments = detail::chart_segments(chart);
  cairo_set_line_width(cr, 2.5);
  for (std::size_t i = 0; i < chart.colors.size(); ++i) {
    bool any = false;
    for (const auto& seg : segments) {
      if (seg.series != i) continue;
      cairo_move_to(cr, px_x(seg.x1), px_y(seg.y1));
      cairo_line_to(cr, px_x(seg.x2), px_y(seg.y2));
      any = true;
    }
    if (!any) continue;
    const Rgb c = chart.colors[i];
    cairo_set_source_rgb(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0);
    cairo_stroke(cr);
  }
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) throw ApiError::internal(cairo_status_to_string(cairo_status(cr)));
  cairo_surface_flush(surface.get());

  return to_rgba_png(surface.get());
}

namespace detail {

fs::path chart_image_path(const fs::path& output, std::size_t n) {
  // A temporary of ours by name (the start-up sweep removes one a kill left),
  // the same for the same deck and chart so that it can be removed again.
  char mark[9];
  std::snprintf(mark, sizeof mark, "%08x",
                static_cast<unsigned>(std::hash<std::string>{}(output.string()) & 0xFFFFFFFFu));
  return output.parent_path() /
         files::temporary_name_for(output.filename().string() + ".chart" + std::to_string(n) + ".png", mark);
}

std::vector<ChartImage> write_chart_images(const ReportDocument& document, const fs::path& output) {
  std::vector<ChartImage> images;
  for (const auto& section : document.sections) {
    for (const auto& block : section.blocks) {
      const auto* chart_block = std::get_if<ChartBlock>(&block);
      if (!chart_block) continue;
      const ReportChart& chart = chart_block->chart;
      const std::string png = render_chart_png(chart);
      ChartImage image{chart.title, chart_legend_line(chart) + "\n" + chart_range_line(chart),
                       chart_image_path(output, images.size())};
      try {
        files::write_file_atomically(image.path, png);
      } catch (const fs::filesystem_error& e) {
        throw ApiError::io(e.code());
      }
      images.push_back(std::move(image));
    }
  }
  return images;
}

}  // namespace detail

}  // namespace qm::reporting
