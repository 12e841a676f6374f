// Report figures: long series thinned to the point budget (util/downsample.hpp)
// and the colour of each series.
#include <algorithm>

#include <unicode/unistr.h>

#include "services/reporting.hpp"
#include "util/downsample.hpp"

namespace qm::reporting {

// Turns labels and series of optional values into a report chart, or into nothing when there is
// too little to draw. report_chart checks the input, limits the number of series, picks one set of
// positions for all of them and then has assign_series_colors colour what is left. The colours
// depend only on the series labels, their order and the palette, so they can be assigned again
// later with another palette.
const std::vector<Rgb>& default_series_palette() {
  static const std::vector<Rgb> palette = {
      {0x2A, 0x78, 0xD6}, {0xEB, 0x68, 0x34}, {0x1B, 0xAF, 0x7A}, {0xED, 0xA1, 0x00}, {0xE8, 0x7B, 0xA4}};
  return palette;
}

namespace {

bool names_observed(const std::string& label) {
  std::string lower;
  icu::UnicodeString::fromUTF8(label).toLower().toUTF8String(lower);
  return lower.find("observed") != std::string::npos;
}

}  // namespace

// An observed series takes the fixed colour and uses up no palette entry: simulated, observed,
// simulated gives palette[0], the observed colour, palette[1]. The palette starts again when it
// runs out, and it must not be empty because the index is taken modulo its size.
std::vector<Rgb> assign_series_colors(const std::vector<ChartSeries>& series, const std::vector<Rgb>& palette) {
  std::vector<Rgb> colors;
  colors.reserve(series.size());
  std::size_t next = 0;
  for (const auto& s : series) {
    if (names_observed(s.label)) {
      colors.push_back(k_observed_series_color);
    } else {
      colors.push_back(palette[next % palette.size()]);
      ++next;
    }
  }
  return colors;
}

std::optional<ReportChart> report_chart(std::string_view title, std::string_view x_label, std::string_view y_label,
                                        std::vector<std::string> labels, std::vector<ChartSeries> series) {
  if (series.empty()) return std::nullopt;
  std::size_t longest = 0;
  for (const auto& s : series) longest = std::max(longest, s.values.size());
  // Points need both a label and a possible value: series of 80 and 120 values with 100 labels
  // give min(120, 100) = 100 points.
  const std::size_t n = std::min(longest, labels.size());
  if (n < 2) return std::nullopt;
  const bool drawable = std::any_of(series.begin(), series.end(), [](const ChartSeries& s) {
    return std::count_if(s.values.begin(), s.values.end(), [](const auto& v) { return v.has_value(); }) >= 2;
  });
  if (!drawable) return std::nullopt;
  if (series.size() > k_chart_max_series) series.resize(k_chart_max_series);

  std::vector<const std::vector<std::optional<double>>*> values;
  // These pointers lead into `series`, so it must not be resized until the indices are known; the
  // cut to k_chart_max_series therefore comes first.
  for (const auto& s : series) values.push_back(&s.values);
  const auto indices = downsample_minmax_indices(n, values, k_chart_max_points);

  ReportChart chart;
  chart.title = std::string(title);
  chart.x_label = std::string(x_label);
  chart.y_label = std::string(y_label);
  chart.x.reserve(indices.size());
  for (std::size_t i : indices) chart.x.push_back(std::move(labels[i]));
  for (auto& s : series) {
    ChartSeries kept{std::move(s.label), {}};
    kept.values.reserve(indices.size());
    // A series that ends before a chosen position gets an empty value there, so each one stays as
    // long as chart.x.
    for (std::size_t i : indices) kept.values.push_back(i < s.values.size() ? s.values[i] : std::nullopt);
    chart.series.push_back(std::move(kept));
  }
  chart.colors = assign_series_colors(chart.series, default_series_palette());
  return chart;
}

}  // namespace qm::reporting
