// A chart reduced to its value range, its line segments and its captions:
// what the PDF draws as vectors and the chart image rasterises.
#include <algorithm>
#include <cmath>

#include "services/reporting/documents/internal.hpp"

namespace qm::reporting::detail {

// Scales a chart's series into unit coordinates and words its captions. The value range is found
// first; the segments are scaled by it and the range caption prints it, so picture and text agree.
// Absent values are skipped, and a NaN survives only until another number replaces it. With no
// values the range is -1 to 1, and a flat line at 5 gets 4 to 6, so the span is not zero.
ChartRange chart_range(const ReportChart& chart) {
  bool any = false;
  double minimum = 0.0, maximum = 0.0;
  for (const auto& series : chart.series) {
    for (const auto& value : series.values) {
      if (!value) continue;
      const double v = *value;
      if (!any) {
        minimum = maximum = v;
        any = true;
        continue;
      }
      if (std::isnan(v)) continue;
      if (std::isnan(minimum) || v < minimum) minimum = v;
      if (std::isnan(maximum) || v > maximum) maximum = v;
    }
  }
  if (minimum < maximum) return {minimum, maximum};
  return {minimum - 1.0, maximum + 1.0};
}

std::vector<ChartSegment> chart_segments(const ReportChart& chart) {
  const auto [lo, hi] = chart_range(chart);
  // Three points give 2 steps, putting the middle one at 0.5; the fallback of 1 keeps the divisor
  // above zero for shorter axes.
  const double steps = chart.x.size() > 2 ? static_cast<double>(chart.x.size() - 1) : 1.0;
  const double span = hi - lo;
  std::vector<ChartSegment> segments;
  for (std::size_t s = 0; s < chart.series.size(); ++s) {
    const auto& values = chart.series[s].values;
    for (std::size_t j = 1; j < values.size(); ++j) {
      // A gap drops the segments on both its sides, so a value between two gaps draws nothing.
      if (!values[j - 1] || !values[j]) continue;
      ChartSegment seg{
          s, static_cast<float>(static_cast<double>(j - 1) / steps), static_cast<float>((*values[j - 1] - lo) / span),
          static_cast<float>(static_cast<double>(j) / steps), static_cast<float>((*values[j] - lo) / span)};
      // NaN or infinite values can leave heights that cannot be drawn.
      if (!std::isfinite(seg.y1) || !std::isfinite(seg.y2)) continue;
      segments.push_back(seg);
    }
  }
  return segments;
}

std::string colour_name(Rgb colour) {
  const float r = static_cast<float>(colour.red) / 255.0f;
  const float g = static_cast<float>(colour.green) / 255.0f;
  const float b = static_cast<float>(colour.blue) / 255.0f;
  const float max = std::fmax(r, std::fmax(g, b));
  const float min = std::fmin(r, std::fmin(g, b));
  const float chroma = max - min;
  if (max < 0.12f) return "Black";
  if (chroma < 0.12f) return "Gray";
  float hue;
  if (r == max) {
    // Chroma is at least 0.12 here, so the division is defined. fmod keeps the sign: (255, 0, 128)
    // gives about -0.5, wrapped to 5.5, or 330 degrees: Pink.
    hue = std::fmod((g - b) / chroma, 6.0f);
    if (hue < 0) hue += 6.0f;
  } else if (g == max) {
    hue = (b - r) / chroma + 2.0f;
  } else {
    hue = (r - g) / chroma + 4.0f;
  }
  hue *= 60.0f;
  if (hue < 12) return "Red";
  if (hue < 40) return "Orange";
  if (hue < 65) return "Amber";
  if (hue < 80) return "Yellow";
  if (hue < 160) return "Green";
  if (hue < 200) return "Teal";
  if (hue < 250) return "Blue";
  if (hue < 290) return "Purple";
  if (hue < 345) return "Pink";
  return "Red";
}

std::string chart_legend_line(const ReportChart& chart) {
  std::string out;
  // The shorter list decides, so neither index runs past its end.
  const std::size_t n = std::min(chart.series.size(), chart.colors.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += "   ";
    out += colour_name(chart.colors[i]);
    out += ": ";
    out += chart.series[i].label;
  }
  return out;
}

std::string chart_range_line(const ReportChart& chart) {
  const std::string first = chart.x.empty() ? std::string() : chart.x.front();
  const std::string last = chart.x.empty() ? std::string() : chart.x.back();
  // These are the widened bounds when the values are all equal.
  const auto [lo, hi] = chart_range(chart);
  return chart.x_label + " from " + first + " to " + last + " \u00B7 " + chart.y_label + " from " + format_number(lo) +
         " to " + format_number(hi);
}

}  // namespace qm::reporting::detail
