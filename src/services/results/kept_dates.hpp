// The row dates of tables whose rows step evenly from a start (a .tb0's),
// kept with the JSON text of their list: every run of a model writes the
// same dates again, so a new version of its table shares the list made for
// the last one, and the Results answer sends its text as written once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

// The JSON text ("[...]") of a list kept_stepped_dates gave, written by
// `write` on the first call and kept beside the list; nothing for any other
// list (or when the list is no longer kept).
std::shared_ptr<const std::string> kept_dates_json(const Timestamps* list, const std::function<std::string()>& write);

}  // namespace qm::results::detail
