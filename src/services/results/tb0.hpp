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
  // Reads <stem>.rvh and <stem>.rvt (with their redirects, as Raven names
  // them) once, opening only files inside `root` (the project folder; the
  // model folder when empty); never fails.
  static HydrographModel read(const fs::path& model_dir, std::string_view stem, const fs::path& root = {});
  // The same facts of a model already read.
  static HydrographModel of(const model_text::Model& model);
};
// The facts of HydrographModel::read and the label a .tb0 read with them is
// kept under, kept while the model's read stands (its files unchanged): a
// request for an unchanged model costs the look at its files' stamps. With
// an empty stem, the facts of no model (no subbasin, no observation).
struct KeptHydrographModel {
  std::shared_ptr<const HydrographModel> facts;
  std::string label;
};
KeptHydrographModel kept_hydrograph_model(const fs::path& model_dir, std::string_view stem, const fs::path& root);
// Parses the text of a Hydrographs.tb0 into the series its Hydrographs.csv
// twin gives: same names, kinds, dates and values when the model is given
// (without it the columns keep the table's names and no observed series is
// added). The source label is `source`.
SeriesList parse_tb0(std::string_view text, const std::string& source, const HydrographModel* model);
// The series of parse_tb0 and, with `texts`, the JSON text ("[...]", as
// series_list_json_text writes a series' values) of each series read from
// the table's columns, written while the rows are read (empty for the
// others, and for all without `texts`).
struct Tb0Reading {
  SeriesList series;
  std::vector<std::string> texts;
};
Tb0Reading read_tb0(std::string_view text, const std::string& source, const HydrographModel* model, bool texts);
// The series of parse_tb0 of the file at `path`, kept while the file is
// unchanged and the model's facts are the same; `label` gets the label they
// are kept under.
std::shared_ptr<const SeriesList> kept_tb0(const fs::path& path, const HydrographModel* model,
                                           std::string* label = nullptr);
// The same with the facts and their label kept together.
std::shared_ptr<const SeriesList> kept_tb0(const fs::path& path, const KeptHydrographModel& model);

}  // namespace qm::results
