// The real Salmon GR4J output (Raven 4.12) as plain columns, for the
// statistics tests: one row per line of Hydrographs.csv after the header,
// Raven's first row (the initial state) included. A blank cell is NaN.
#pragma once

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace qm::test {

struct SalmonColumns {
  std::vector<std::string> dates;
  std::vector<double> simulated, observed;

  // The rows from the second on, where both columns hold a value.
  void pairs(std::vector<double>& o, std::vector<double>& s, std::vector<std::string>* d = nullptr) const {
    for (std::size_t i = 1; i < dates.size(); ++i)
      if (std::isfinite(observed[i]) && std::isfinite(simulated[i])) {
        o.push_back(observed[i]);
        s.push_back(simulated[i]);
        if (d) d->push_back(dates[i]);
      }
  }
};

inline SalmonColumns read_salmon_hydrographs() {
  SalmonColumns out;
  std::ifstream in(fixtures_dir() / "raven/outputs/Salmon_GR4J/Hydrographs.csv");
  std::string line;
  std::getline(in, line);
  auto cell = [](const std::string& t) {
    if (t.empty() || t == "---") return std::numeric_limits<double>::quiet_NaN();
    return std::stod(t);
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string c;
    while (std::getline(ss, c, ',')) cells.push_back(c);
    while (cells.size() < 6) cells.emplace_back();
    out.dates.push_back(cells[1]);
    out.simulated.push_back(cell(cells[4]));
    out.observed.push_back(cell(cells[5]));
  }
  return out;
}

}  // namespace qm::test
