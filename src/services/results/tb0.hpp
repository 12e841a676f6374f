// Reading Raven's EnSim Hydrographs.tb0 with the model it ran.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/results.hpp"

namespace qm::results {

// What a run's EnSim table leaves out and its model says: the subbasins of
// the .rvh (names, gauged flags) and the flow observations of the .rvt.
struct HydrographModel {
  std::vector<Subbasin> subbasins;
  std::map<std::string, ObservedFlow> observations;
  // Reads <stem>.rvh and <stem>.rvt (with their redirects); never fails.
  static HydrographModel read(const fs::path& model_dir, std::string_view stem);
};
// Parses the text of a Hydrographs.tb0 into the series its Hydrographs.csv
// twin gives: same names, kinds, dates and values when the model is given
// (without it the columns keep the table's names and no observed series is
// added). The source label is `source`.
SeriesList parse_tb0(std::string_view text, const std::string& source, const HydrographModel* model);
// The series of parse_tb0 of the file at `path`, kept while the file is
// unchanged and the model's facts are the same; `label` gets the label they
// are kept under.
std::shared_ptr<const SeriesList> kept_tb0(const fs::path& path, const HydrographModel* model,
                                           std::string* label = nullptr);

}  // namespace qm::results
