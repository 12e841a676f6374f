// The row dates of tables whose rows step evenly from a start (a .tb0's),
// kept with the JSON text of their list: every run of a model writes the
// same dates again, so a new version of its table shares the list made for
// the last one, and the Results answer sends its text as written once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "services/results/fit_metrics.hpp"
#include "services/results/hydrographs.hpp"

namespace qm::results::detail {

// What the dates of such a table are made of: each row's date is `start +
// step * (row + shift)` (the row's number without a start), for `rows`
// rows.
struct SteppedDates {
  std::optional<long long> start_ns;  // since the epoch
  long long step_ns = 0;
  long long shift = 0;
  std::size_t rows = 0;
  bool operator==(const SteppedDates&) const = default;
};

// The list of those dates: the one kept for the same dates, else made by
// `make` (and kept when it is not too large).
std::shared_ptr<const Timestamps> kept_stepped_dates(const SteppedDates& dates,
                                                     const std::function<Timestamps()>& make);

// The memory a list kept_stepped_dates keeps takes (as counted when it was
// made: the list is const); nothing for any other list.
std::optional<std::size_t> kept_dates_bytes(const Timestamps* list);

// The JSON text ("[...]") of a list kept_stepped_dates gave, written by
// `write` on the first call and kept beside the list; nothing for any other
// list (or when the list is no longer kept).
std::shared_ptr<const std::string> kept_dates_json(const Timestamps* list, const std::function<std::string()>& write);

// The observed flow `flow` over the rows of those dates (none on the start
// row when `start_row`): the values kept for the same dates and the same
// observations, else made by `make` (and kept when not too large).
std::shared_ptr<const std::vector<double>> kept_observed_over(const SteppedDates& dates, bool start_row,
                                                              const ObservedFlow& flow,
                                                              const std::function<std::vector<double>()>& make);

// The JSON text of `values` (a list of numbers, "[...]") when they are those
// of a list kept_observed_over keeps: written by `write` on the first call
// and kept beside it. Nothing for any other values.
std::shared_ptr<const std::string> kept_observed_json(std::span<const double> values,
                                                      const std::function<std::string()>& write);

// The series shared, with the JSON texts of their values (`texts` by
// series, as read_tb0 writes them; an empty one for a series without) held
// with them and freed with them: the list is const, so its values stay
// those the texts were written of.
std::shared_ptr<const SeriesList> share_with_values_json(SeriesList series, std::vector<std::string> texts);

// Room for the values and texts of a list share_with_values_json is to
// share: an empty vector or text whose room holds at least `size`, taken
// from what the lists it shared held once their last holder let them go
// (memory already touched: a table read anew after a run would otherwise
// write into fresh pages the kernel must clear first), else new.
std::vector<double> take_values_room(std::size_t size);
std::string take_text_room(std::size_t size);

// The text held for `series` when it is a series of a list that
// share_with_values_json gave and that still lives (its very values, not a
// copy of them); nothing else.
std::shared_ptr<const std::string> kept_values_json(const HydrographSeries& series);

}  // namespace qm::results::detail
