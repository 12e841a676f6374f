// The header of an EnSim table (.tb0) that an :EnsimTimeSeries line names.
#include "services/model_text.hpp"
#include "services/model_text/internal.hpp"

namespace qm::model_text {

// The header of an EnSim table as Raven's reader takes it: :StartTime
// "<date> <time>", :DeltaT (hh:mm:ss; a number is taken too), :ColumnName,
// and one record a line after :EndHeader.
void detail::read_ensim_table(std::string_view text, Series& t) {
  std::optional<SeriesHeader> h;
  bool started = false, stepped = false, header = true;
  long long records = 0;
  SeriesHeader out;
  std::vector<std::string_view> w;
  for_each_line(text, [&](std::size_t, std::string_view line) {
    words_into(line, w);
    if (is_comment(w)) return true;
    if (!header) {
      ++records;
      return true;
    }
    if (w[0] == ":StartTime" && w.size() > 1) {
      out.date = std::string(w[1]);
      out.time = w.size() > 2 ? std::string(w[2]) : std::string("00:00:00");
      out.dated = is_date_word(w[1]);
      started = true;
    } else if (w[0] == ":DeltaT" && w.size() > 1) {
      if (auto d = read_time_of_day(w[1])) {
        out.step_days = *d;
        out.step_read = true;
      } else if (auto n = read_number(w[1]); n.whole) {
        out.step_days = n.value;
        out.step_read = true;
      }
      stepped = true;
    } else if (w[0] == ":ColumnName") {
      t.variables.clear();
      for (std::size_t i = 1; i < w.size(); ++i) t.variables.emplace_back(w[i]);
    } else if (w[0] == ":EndHeader") {
      header = false;
    }
    return true;
  });
  if (!started || !stepped || header) return;
  out.count = records;
  out.count_whole = true;
  t.header = std::move(out);
}

}  // namespace qm::model_text
