// Reading a whole model: its files in Raven's order (.rvi, .rvp, .rvh, .rvt,
// .rvc), each file's :RedirectToFile targets read where the line stands, and
// the blocks of each kind of file. kept_reads.cpp keeps what was read.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>

#include "services/model_text.hpp"
#include "services/model_text/internal.hpp"
#include "util/files.hpp"
#include "util/stamped_cache.hpp"
#include "util/text.hpp"

namespace qm::model_text {

namespace {

std::string join(const std::vector<std::string_view>& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

// A file's name from the model folder as Raven opens it: through a linked
// folder, the link's path (as written), not where it leads.
std::string label_of(const fs::path& model_dir, const fs::path& file) {
  fs::path base = model_dir.lexically_normal();
  if (base.has_relative_path() && base.filename().empty()) base = base.parent_path();
  const fs::path rel = file.lexically_normal().lexically_relative(base);
  std::string t;
  if (!rel.empty() && *rel.begin() != "..")
    t = rel.generic_string();
  else
    t = file.generic_string();
  t = text::to_valid_utf8(t);
  for (auto& c : t)
    if (c == '\\') c = '/';
  return t;
}

bool eq(std::string_view a, const char* b) { return a == b; }

// A name to show (a station's, a gauge's): Raven keeps its bytes as written;
// one that is not UTF-8 was written by a Windows editor, in its code page.
std::string shown_name(std::string bytes) {
  if (text::is_valid_utf8(bytes)) return bytes;
  return text::decode_to_utf8(bytes, "windows-1252");
}

// Model files are read whole; unchanged ones come from here.
files::StampedCache<std::string>& text_cache() {
  static files::StampedCache<std::string> cache(1024, std::size_t(256) << 20,
                                                [](const std::string& s) { return s.size(); });
  return cache;
}

std::shared_ptr<const std::string> read_text(const fs::path& path) {
  return text_cache().get(path, "text", [](const fs::path& p) -> std::shared_ptr<const std::string> {
    auto t = files::try_read_file(p);
    if (!t) return nullptr;
    return std::make_shared<const std::string>(std::move(*t));
  });
}

// Whether a file's name ends with ".tb0" (letter case ignored).
bool is_ensim_table_name(std::string_view name) {
  return name.size() >= 4 && text::iequals(name.substr(name.size() - 4), ".tb0");
}

// The .rvt commands after which Raven reads the following lines itself, up
// to a line beginning ":End" (a time series' rows, a table of weights), as
// opposed to the commands of a :Gauge or :GriddedForcing block, whose lines
// the .rvt's own reader takes one by one. Some take their rows only when the
// subbasin they name has what they need; they are listed all the same (a
// row they leave stops Raven, which a check here would miss, never invent).
bool reads_its_rows(std::string_view command) {
  static const std::set<std::string_view, std::less<>> k_commands = {":Data",
                                                                     ":MultiData",
                                                                     ":ObservationData",
                                                                     ":ObservationWeights",
                                                                     ":IrregularObservations",
                                                                     ":IrregularWeights",
                                                                     ":BasinInflowHydrograph",
                                                                     ":BasinInflowHydrograph2",
                                                                     ":ReservoirExtraction",
                                                                     ":ReservoirDemand",
                                                                     ":VariableWeirHeight",
                                                                     ":ReservoirMaxStage",
                                                                     ":ReservoirMinStage",
                                                                     ":ReservoirMinStageFlow",
                                                                     ":ReservoirTargetStage",
                                                                     ":ReservoirMaxQDelta",
                                                                     ":ReservoirMaxQDecrease",
                                                                     ":ReservoirMinFlow",
                                                                     ":ReservoirMaxFlow",
                                                                     ":OverrideReservoirFlow",
                                                                     ":IrrigationDemand",
                                                                     ":WaterDemand",
                                                                     ":ReservoirDownstreamFlow",
                                                                     ":ReservoirDownstreamDemand",
                                                                     ":FlowDiversionLookupTable",
                                                                     ":EnvironmentalMinFlow",
                                                                     ":UserTimeSeries",
                                                                     ":OverrideState",
                                                                     ":FixedConcentrationTimeSeries",
                                                                     ":FixedTemperatureTimeSeries",
                                                                     ":MassFluxTimeSeries",
                                                                     ":SpecifiedInflowConcentration",
                                                                     ":SpecifiedInflowTemperature",
                                                                     ":MassLoading",
                                                                     ":GridWeights",
                                                                     ":StationWeightsByAttribute",
                                                                     ":GridWeightsByAttribute",
                                                                     ":StationElevationsByAttribute",
                                                                     ":StationElevations",
                                                                     ":StationElevationsByIdx"};
  return k_commands.contains(command);
}

// Whether a table cell takes a word rather than a number.
bool word_cell(std::string_view w) { return !w.empty() && (w.front() == '_' || w.front() == '[' || w.front() == '"'); }

// The blocks of every kind of file, read line by line across redirects.
class BlockReader {
 public:
  explicit BlockReader(Model& m) : m_(m) {}

  // `text` is the line the words were read from (its comment read only for
  // the station an observation block names).
  void line(FileKind kind, const std::string& label, std::size_t no, const std::vector<std::string_view>& w,
            std::string_view text = {}) {
    if (is_comment(w)) return;
    at_ = Place{label, no};
    text_ = text;
    switch (kind) {
      case FileKind::rvi:
        rvi(w);
        break;
      case FileKind::rvp:
        rvp(w);
        break;
      case FileKind::rvh:
        rvh(w);
        break;
      case FileKind::rvt:
        rvt(w);
        break;
      case FileKind::rvc:
        break;
    }
  }

  bool rvp_whole = true;  // set before the .rvh is read
  // The average annual runoff the .rvp gives (:AvgAnnualRunoff, or
  // :GlobalParameter AVG_ANNUAL_RUNOFF), the last one given.
  std::optional<double> avg_annual_runoff;

  // Raven stops after the .rvh of a model of more than one subbasin when the
  // .rvp gives no average annual runoff of zero or more ("AVG_ANNUAL_RUNOFF
  // should be supplied"); said on the .rvp, where it goes. Only when the
  // .rvp was read whole (one out of reach may give it).
  void require_avg_annual_runoff(const std::string& rvp_label) {
    if (!rvp_whole || rvp_label.empty() || m_.subbasins.size() < 2) return;
    if (avg_annual_runoff && *avg_annual_runoff >= 0) return;
    m_.errors.push_back({"The model has " + std::to_string(m_.subbasins.size()) +
                             " subbasins, and Raven then needs the average annual runoff: add :AvgAnnualRunoff "
                             "with a value in mm/year of zero or more to the .rvp (Raven stops without it)",
                         Place{rvp_label, 1},
                         {}});
  }

  // Set by the reader of files: the main .rvt's redirect being read, how to
  // read the EnSim table an :EnsimTimeSeries line names.
  std::string via;
  std::function<void(Series&)> read_table;

  // Whether an ":End" line has ended the reading of the .rvt (Raven reads
  // nothing of the .rvt after it, in this file or any other).
  bool rvt_ended() const { return rvt_ended_; }

  // Raven reads each main file (with its redirects) on its own: a block
  // left open at the end of one, such as a :HydrologicProcesses without its
  // end, does not reach into the next.
  void begin_main_file() {
    block_.clear();
    end_.clear();
    data_.reset();
    data_is_weights_ = data_header_ = in_gauge_ = false;
    series_.reset();
    skip_to_.clear();
    skip_rows_ = rows_unjudged_ = false;
  }

 private:
  void warn(std::string message) { m_.warnings.push_back({std::move(message), at_, {}}); }
  void error(std::string message) { m_.errors.push_back({std::move(message), at_, {}}); }

  // A cell that should be a number: a warning when Raven reads it otherwise
  // than written.
  template <class Where>
  void number_cell(std::string_view cell, Where&& where_of) {
    if (word_cell(cell)) return;
    auto n = read_number(cell);
    if (n.whole) return;
    const std::string where = where_of();
    if (is_glued_number(cell))
      warn("\"" + std::string(cell) + "\" " + where + " is two numbers glued together; Raven reads " +
           number_text(n.value));
    else
      warn("\"" + std::string(cell) + "\" " + where + " is not a number; Raven reads " + number_text(n.value));
  }

  // A step Raven takes as the nearest whole fraction of a day (FixTimestep):
  // an error where it stops, a warning where it runs with another step.
  void time_step(const std::string& what, double days) {
    auto fix = fix_time_step(days);
    if (!fix) return;
    if (fix->refused)
      error(what + " does not evenly divide into one day; Raven stops here (\"timesteps and time intervals must " +
            "evenly divide into one day\")");
    else if (fix->rounded)
      m_.warnings.push_back(
          {what + " does not evenly divide into one day; Raven rounds it to 1/" + std::to_string(fix->per_day) +
               " of a day (" + clock_text(1.0 / static_cast<double>(fix->per_day)) + ") and runs with that step",
           at_, "Give a step that divides a day evenly (1/n of a day, such as 1.0, 0:30:00 or 0:05:00)."});
  }

  static std::string number_text(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
  }

  void rvi(const std::vector<std::string_view>& w) {
    const std::string_view c = w[0];
    if (c.front() == ':' && block_.empty() && !m_.rvi_commands.contains(c)) m_.rvi_commands.emplace(c);
    if (block_ == ":HydrologicProcesses") {
      if (eq(c, ":EndHydrologicProcesses")) {
        block_.clear();
        return;
      }
      if (c.starts_with(":-->") || eq(c, ":ProcessGroup") || eq(c, ":EndProcessGroup") || c.front() != ':') return;
      Process p;
      p.process = std::string(c);
      if (w.size() > 1) p.algorithm = std::string(w[1]);
      if (w.size() > 2) p.from.emplace_back(w[2]);
      for (std::size_t i = 3; i < w.size(); ++i)
        if (!read_number(w[i]).whole) p.to.emplace_back(w[i]);
      p.at = at_;
      m_.processes.push_back(std::move(p));
      return;
    }
    if (eq(c, ":Interpolation") || eq(c, ":InterpolationMethod")) {
      interpolation(w);
      return;
    }
    if (eq(c, ":TimeStep") && w.size() > 1) {
      if (auto days = read_time_step(w[1])) time_step(":TimeStep " + std::string(w[1]), *days);
      return;
    }
    if (eq(c, ":HydrologicProcesses"))
      block_ = ":HydrologicProcesses";
    else if (eq(c, ":DefineHRUGroup") || eq(c, ":DefineHRUGroups"))
      for (std::size_t i = 1; i < w.size(); ++i) group(std::string(w[i]));
  }

  // Raven's :Interpolation: the methods it knows, in this letter case only
  // (another word leaves the method as it was); from a file, the words after
  // the method name the file, which a later line without a name keeps.
  void interpolation(const std::vector<std::string_view>& w) {
    if (w.size() < 2) return;
    static const char* const k_methods[] = {"NEAREST_NEIGHBOR",
                                            "AVERAGE_ALL",
                                            "INVERSE_DISTANCE",
                                            "INTERP_NEAREST_NEIGHBOR",
                                            "INTERP_AVERAGE_ALL",
                                            "INTERP_INVERSE_DISTANCE",
                                            "INTERP_INVERSE_DISTANCE_ELEVATION"};
    if (eq(w[1], "FROM_FILE") || eq(w[1], "INTERP_FROM_FILE")) {
      interp_from_file = true;
      interp_command = std::string(w[0]) + " " + std::string(w[1]);
      interp_at = at_;
      if (w.size() > 2) interp_file = join(w, 2);
      return;
    }
    for (const char* k : k_methods)
      if (w[1] == k) interp_from_file = false;
  }

 public:
  bool interp_from_file = false;
  std::string interp_command, interp_file;
  Place interp_at;

 private:
  HruGroup& group(const std::string& name) {
    for (auto& g : m_.hru_groups)
      if (g.name == name) return g;
    m_.hru_groups.push_back(HruGroup{name, {}, at_});
    return m_.hru_groups.back();
  }

  void rvp(const std::vector<std::string_view>& w) {
    const std::string_view c = w[0];
    if (!block_.empty()) {
      if (c == end_) {
        block_.clear();
        return;
      }
      if (eq(c, ":Attributes") || eq(c, ":Units") || eq(c, ":Parameters")) return;
      if (c.front() == ':') return;
      auto row = [&] { return "in row " + std::string(c) + " of " + block_; };
      if (block_ == ":SoilProfiles") {
        const int n = std::atoi(std::string(w.size() > 1 ? w[1] : "").c_str());
        m_.soil_profiles.push_back(SoilProfile{std::string(c), n, at_});
        const std::string up = text::upper_ascii(c);
        const bool special = up.starts_with("LAKE") || up.starts_with("WATER") || up.starts_with("GLACIER") ||
                             up.starts_with("ROCK") || up.starts_with("PAVEMENT") || up.starts_with("WETLAND") ||
                             up.starts_with("MASKED_GLACIER");
        if (n < 0 || w.size() != static_cast<std::size_t>(std::max(n, 0)) * 2 + 2)
          error("Soil profile " + std::string(c) + " names " + std::string(w.size() > 1 ? w[1] : "no") +
                " horizons but gives " + std::to_string(w.size() < 2 ? 0 : (w.size() - 2) / 2) +
                " (a soil class and a thickness each); Raven stops here");
        else if (n == 0 && !special)
          error("Soil profile " + std::string(c) +
                " has zero horizons; Raven allows that only for its special profiles (LAKE, WATER, GLACIER, "
                "PAVEMENT, WETLAND, ROCK)");
        for (std::size_t i = 3; i < w.size(); i += 2) number_cell(w[i], row);
        return;
      }
      if (block_ == ":LandUseClasses") {
        m_.land_use_classes.emplace_back(c);
        if (w.size() == 3 || w.size() == 4)
          m_.land_use_table.push_back(
              LandUseClass{std::string(c), read_number(w[1]).value,
                           w.size() > 2 ? std::optional<double>(read_number(w[2]).value) : std::nullopt, at_});
      } else if (block_ == ":VegetationClasses")
        m_.vegetation_classes.emplace_back(c);
      else if (block_ == ":TerrainClasses")
        m_.terrain_classes.emplace_back(c);
      if (block_ == ":SoilClasses") return;  // mineral fractions and names mix there
      for (std::size_t i = 1; i < w.size(); ++i) number_cell(w[i], row);
      return;
    }
    static const char* const tables[] = {
        ":LandUseClasses",       ":VegetationClasses",  ":TerrainClasses",       ":SoilClasses",
        ":SoilProfiles",         ":SoilParameterList",  ":LandUseParameterList", ":VegetationParameterList",
        ":TerrainParameterList", ":GlobalParameterList"};
    for (const char* t : tables)
      if (c == t) {
        block_ = t;
        end_ = ":End" + block_.substr(1);
        return;
      }
    if (eq(c, ":GlobalParameter")) {
      if (w.size() > 2) number_cell(w[2], [&] { return "of :GlobalParameter " + std::string(w[1]); });
      // Raven takes a global parameter's name in any case here.
      if (w.size() > 2 && text::upper_ascii(w[1]) == "AVG_ANNUAL_RUNOFF") avg_annual_runoff = read_number(w[2]).value;
      return;
    }
    if (eq(c, ":AvgAnnualRunoff") && w.size() > 1) avg_annual_runoff = read_number(w[1]).value;
    // A command with one value (":AvgAnnualRunoff 300", ":AirSnowCoeff 0.2"),
    // but not the file's description, which Raven passes over.
    static const char* const k_description[] = {":FileType",  ":Application",  ":Version",
                                                ":WrittenBy", ":CreationDate", ":SourceFile"};
    for (const char* d : k_description)
      if (c == d) return;
    if (c.front() == ':' && w.size() == 2) {
      const char f = w[1].front();
      if ((f >= '0' && f <= '9') || f == '.' || f == '-' || f == '+')
        number_cell(w[1], [&] { return "of " + std::string(c); });
    }
  }

  void rvh(const std::vector<std::string_view>& w) {
    const std::string_view c = w[0];
    if (block_ == ":SubBasins") {
      if (eq(c, ":EndSubBasins") || eq(c, ":EndConduits")) {
        block_.clear();
        return;
      }
      if (eq(c, ":Attributes") || eq(c, ":Units")) return;  // Raven ignores them here
      if (w.size() < 6) {
        error("Row " + std::string(c) + " of :SubBasins has " + std::to_string(w.size() - 1) +
              " values after its id; Raven reads 5 (name, downstream id, profile, length, gauged)");
        // Its id and name still name the subbasin for the readers of names.
        if (w.size() > 1)
          m_.subbasins.push_back(Subbasin{std::string(c), std::string(w[1]),
                                          w.size() > 2 ? std::string(w[2]) : std::string(),
                                          w.size() > 3 ? std::string(w[3]) : std::string(), true, at_});
        return;
      }
      if (!is_integer(c)) error("Subbasin ID \"" + std::string(c) + "\" is not a whole number");
      m_.subbasins.push_back(
          Subbasin{std::string(c), std::string(w[1]), std::string(w[2]), std::string(w[3]), read_flag(w[5]), at_});
      auto row = [&] { return "in row " + std::string(c) + " of :SubBasins"; };
      if (!eq(w[4], "_AUTO")) number_cell(w[4], row);
      number_cell(w[5], row);
      return;
    }
    if (block_ == ":HRUs") {
      if (eq(c, ":EndHRUs")) {
        block_.clear();
        return;
      }
      if (eq(c, ":Attributes") || eq(c, ":Units")) return;
      if (w.size() < 13) {
        error("Row " + std::string(c) + " of :HRUs has " + std::to_string(w.size() - 1) +
              " values after its id; Raven reads 12");
        return;
      }
      auto row = [&] { return "in row " + std::string(c) + " of :HRUs"; };
      Hru h;
      h.id = std::string(c);
      h.area = read_number(w[1]).value;
      h.latitude = read_number(w[3]).value;
      h.longitude = read_number(w[4]).value;
      h.subbasin_id = std::string(w[5]);
      h.land_use = std::string(w[6]);
      h.vegetation = std::string(w[7]);
      h.soil_profile = std::string(w[8]);
      h.at = at_;
      for (std::size_t i : {1u, 2u, 3u, 4u, 11u, 12u}) number_cell(w[i], row);
      if (!is_integer(c)) error("HRU ID \"" + std::string(c) + "\" is not a whole number");
      if (!is_integer(w[5])) error("Subbasin ID \"" + std::string(w[5]) + "\" " + row() + " is not a whole number");
      if (!(h.area > 0))
        error("HRU " + h.id + " has area \"" + std::string(w[1]) + "\", which Raven reads as " + number_text(h.area) +
              "; an HRU needs an area above zero");
      if (rvp_whole) {
        if (classes_.empty()) {
          std::vector<std::string> profiles;
          for (const auto& p : m_.soil_profiles) profiles.push_back(p.name);
          for (const auto* names : {&m_.land_use_classes, &m_.vegetation_classes, &profiles, &m_.terrain_classes}) {
            ClassNames k;
            k.count = names->size();
            for (const auto& n : *names) k.upper.insert(text::upper_ascii(n));
            classes_.push_back(std::move(k));
          }
        }
        class_known(classes_[0], w[6], "land use class");
        class_known(classes_[1], w[7], "vegetation class");
        class_known(classes_[2], w[8], "soil profile");
        if (!eq(w[10], "[NONE]")) class_known(classes_[3], w[10], "terrain class");
      }
      m_.hrus.push_back(std::move(h));
      return;
    }
    if (block_ == ":Reservoir") {
      if (eq(c, ":EndReservoir")) {
        block_.clear();
        return;
      }
      if (eq(c, ":SubBasinID") && w.size() > 1 && !m_.reservoirs.empty()) m_.reservoirs.back().subbasin_id = w[1];
      return;
    }
    if (block_ == ":HRUGroup") {
      if (eq(c, ":EndHRUGroup")) {
        block_.clear();
        return;
      }
      if (!m_.hru_groups.empty())
        for (auto id : w) m_.hru_groups.back().hru_ids.emplace_back(id);
      return;
    }
    if (eq(c, ":SubBasins") || eq(c, ":Conduits"))
      block_ = ":SubBasins";
    else if (eq(c, ":HRUs"))
      block_ = ":HRUs";
    else if (eq(c, ":Reservoir")) {
      block_ = ":Reservoir";
      m_.reservoirs.push_back(Reservoir{w.size() > 1 ? std::string(w[1]) : std::string(), {}, at_});
    } else if (eq(c, ":HRUGroup") && w.size() > 1) {
      block_ = ":HRUGroup";
      // The group's place is where its members are listed.
      HruGroup& g = group(std::string(w[1]));
      g.at = at_;
      // Keep the group last, so its rows go to it.
      auto it =
          std::find_if(m_.hru_groups.begin(), m_.hru_groups.end(), [&](const HruGroup& x) { return x.name == w[1]; });
      std::rotate(it, it + 1, m_.hru_groups.end());
    }
  }

  // The names of one kind of class (upper case), as Raven looks a code up:
  // by name ignoring case, or by its 1-based place in the table.
  struct ClassNames {
    std::set<std::string> upper;
    std::size_t count = 0;
  };
  std::vector<ClassNames> classes_;

  void class_known(const ClassNames& names, std::string_view code, const char* what) {
    if (names.upper.count(text::upper_ascii(code))) return;
    const int index = std::atoi(std::string(code).c_str());
    if (index >= 1 && static_cast<std::size_t>(index) <= names.count) return;
    error(std::string("The ") + what + " \"" + std::string(code) + "\" is not defined in the .rvp; Raven stops here");
  }

  static bool is_integer(std::string_view w) {
    std::size_t i = (!w.empty() && (w[0] == '-' || w[0] == '+')) ? 1 : 0;
    if (i >= w.size()) return false;
    for (; i < w.size(); ++i)
      if (w[i] < '0' || w[i] > '9') return false;
    return true;
  }

  // A :Data or :MultiData block: its header (the first line that is no
  // command; a command line before it is passed over, as sloppy files put
  // :Parameters first), its :Parameters, and its end at the first ":End..."
  // line, as Raven's series readers end it.
  void series_line(const std::vector<std::string_view>& w) {
    const std::string_view c = w[0];
    Series& open = m_.series[*series_];
    if (c.starts_with(":End")) {
      series_.reset();
      return;
    }
    if (!series_header_) {
      // A :Parameters line before the header still names the block's
      // variables for the readers of names (Raven stops on it).
      if (eq(c, ":Parameters") && open.kind == Series::Kind::multi_data)
        for (std::size_t i = 1; i < w.size(); ++i) open.variables.emplace_back(w[i]);
      if (c.front() == ':') return;
      series_header_ = true;
      open.header = read_series_header(w);
      // A line Raven cannot take as a header ends the block here.
      if (!open.header) {
        series_.reset();
        // What Raven makes of the lines after it is not known: none of them
        // up to the next command is judged.
        rows_unjudged_ = true;
        return;
      }
      // The interval is the third word of a dated header, the fourth of a
      // Julian one ("<count> <day> <year> <interval>").
      const std::string block = open.kind == Series::Kind::data ? ":Data" : ":MultiData";
      if (open.header->dated && open.header->step_read)
        time_step("The interval \"" + std::string(w[2]) + "\" of this " + block + " block", open.header->step_days);
      else if (!open.header->dated)
        time_step("The interval \"" + std::string(w[3]) + "\" of this " + block + " block", read_number(w[3]).value);
      return;
    }
    if (eq(c, ":Parameters") && open.kind == Series::Kind::multi_data)
      for (std::size_t i = 1; i < w.size(); ++i) open.variables.emplace_back(w[i]);
  }

  void rvt(const std::vector<std::string_view>& w) {
    const std::string_view c = w[0];
    if (c.front() == ':') rows_unjudged_ = false;
    if (eq(c, ":End") && !data_ && !series_ && !skip_rows_) {
      rvt_ended_ = true;
      return;
    }
    if (!skip_to_.empty()) {
      if (c == skip_to_) skip_to_.clear();
      return;
    }
    if (skip_rows_) {
      if (c.starts_with(":End")) skip_rows_ = false;
      return;
    }
    // A :Data or :MultiData line before the open block's header opens a new
    // block (the open one has no header Raven can read).
    if (series_ && !series_header_ && (eq(c, ":Data") || eq(c, ":MultiData"))) series_.reset();
    if (series_) {
      series_line(w);
      return;
    }
    if (eq(c, ":Data") || eq(c, ":MultiData")) {
      // Listed at once, so that a block without its end is still found.
      Series& opened = m_.series.emplace_back();
      opened.kind = eq(c, ":Data") ? Series::Kind::data : Series::Kind::multi_data;
      if (opened.kind == Series::Kind::data && w.size() > 1) opened.variables.emplace_back(w[1]);
      opened.via = via;
      opened.after_references = m_.references.size();
      opened.at = at_;
      series_ = m_.series.size() - 1;
      series_header_ = false;
      return;
    }
    if (eq(c, ":EnsimTimeSeries")) {
      Series t;
      t.kind = Series::Kind::ensim;
      t.table = join(w, 1);
      t.via = via;
      t.after_references = m_.references.size();
      t.at = at_;
      if (read_table) read_table(t);
      m_.series.push_back(std::move(t));
      return;
    }
    if (eq(c, ":IrregularObservations") || eq(c, ":IrregularWeights")) {
      skip_to_ = ":End" + std::string(c.substr(1));
      return;
    }
    if (data_) {
      if (c == end_) {
        auto& list = data_is_weights_ ? m_.observation_weights : m_.observations;
        if (data_header_) list.push_back(std::move(*data_));
        data_.reset();
        return;
      }
      if (!data_header_) {
        // "<date> [<time>] <interval in days> <count>"
        std::size_t i = 1;
        data_->start = std::string(c);
        if (w.size() > 1 && w[1].find(':') != std::string_view::npos) {
          data_->start += " " + std::string(w[1]);
          i = 2;
        }
        if (i < w.size()) {
          data_->interval_days = read_number(w[i]).value;
          if (!is_date_word(c) && w.size() >= 4)
            time_step("The interval \"" + std::string(w[3]) + "\" of this " +
                          (data_is_weights_ ? ":ObservationWeights" : ":ObservationData") + " block",
                      read_number(w[3]).value);
          else if (w.size() >= 4)
            if (auto days = read_time_step(w[i]))
              time_step("The interval \"" + std::string(w[i]) + "\" of this " +
                            (data_is_weights_ ? ":ObservationWeights" : ":ObservationData") + " block",
                        *days);
        }
        if (i + 1 < w.size()) {
          const double n = read_number(w[i + 1]).value;
          data_->count = n > 0 && n < 1e12 ? static_cast<std::size_t>(n) : 0;
        }
        data_->values.reserve(std::min<std::size_t>(data_->count, 1u << 20));
        data_header_ = true;
        return;
      }
      if (c.front() == ':') return;
      for (auto v : w) data_->values.push_back(read_number(v).value);
      return;
    }
    // Raven's .rvt reader takes every line it meets outside the rows of a
    // block (see reads_its_rows) as a command: one that does not begin with
    // ":" (nor "#" or "*", a comment) stops it there, in the main .rvt or a
    // file it redirects to. Only the first is reported, where Raven stops.
    if (c.front() != ':') {
      if (stray_reported_ || rows_unjudged_) return;
      stray_reported_ = true;
      // A byte-order mark before the first command is reported as such.
      if (at_.line == 1 && c.starts_with("\xEF\xBB\xBF")) return;
      // An EnSim table reached by :RedirectToFile is read as .rvt commands:
      // its header lines are unknown commands Raven skips, and its first row
      // of numbers stops Raven.
      const std::string raven = "Unrecognized command in .rvt file: |" + std::string(c) + "| file: " + at_.file +
                                " line: " + std::to_string(at_.line) + ". ";
      if (is_ensim_table_name(at_.file))
        error(raven + "An EnSim .tb0 table is read by :EnsimTimeSeries inside a :Gauge, not by :RedirectToFile.");
      else
        error(raven +
              "Raven stops here: a line of an .rvt that is not the row of a data block must begin with a "
              "command (\":...\") or be a comment (\"#\" or \"*\").");
      return;
    }
    if (eq(c, ":IfModeEquals")) {
      // Lines for another run mode are passed over; which mode runs is
      // Raven's command line's, so none of them is judged.
      skip_to_ = ":EndIfModeEquals";
      return;
    }
    if (reads_its_rows(c) && !eq(c, ":ObservationData") && !eq(c, ":ObservationWeights")) {
      skip_rows_ = true;
      return;
    }
    // Raven reads no rows for one of fewer than three words (it says the
    // line is "wrong length" and goes on).
    if ((eq(c, ":ObservationData") || eq(c, ":ObservationWeights")) && w.size() >= 3) {
      data_is_weights_ = eq(c, ":ObservationWeights");
      end_ = data_is_weights_ ? ":EndObservationWeights" : ":EndObservationData";
      data_.emplace();
      data_->variable = w.size() > 1 ? std::string(w[1]) : std::string();
      data_->subbasin_id = w.size() > 2 ? std::string(w[2]) : std::string();
      data_->at = at_;
      data_->station = comment_after(w.back());
      data_header_ = false;
      return;
    }
    if ((eq(c, ":MonthlyAveTemperature") || eq(c, ":MonthlyMinTemperature") || eq(c, ":MonthlyMaxTemperature")) &&
        w.size() == 13) {
      m_.temperature_normals.push_back(at_);
      return;
    }
    if (eq(c, ":Gauge")) {
      // Raven names a gauge by the first word after :Gauge (the words after it
      // are not read), and one without a name "Gauge<n>", n its place.
      m_.gauges.push_back(Gauge{
          w.size() > 1 ? shown_name(std::string(w[1])) : "Gauge" + std::to_string(m_.gauges.size() + 1), {}, {}, at_});
      in_gauge_ = true;
      return;
    }
    if (in_gauge_) {
      if (eq(c, ":EndGauge"))
        in_gauge_ = false;
      else if (eq(c, ":Latitude") && w.size() > 1)
        m_.gauges.back().latitude = read_number(w[1]).value;
      else if (eq(c, ":Longitude") && w.size() > 1)
        m_.gauges.back().longitude = read_number(w[1]).value;
    }
  }

  // The text after "#" past the word `last` of the line being read, trimmed;
  // empty when the line has none or its text was not given.
  std::string comment_after(std::string_view last) const {
    if (text_.empty() || last.data() < text_.data() || last.data() + last.size() > text_.data() + text_.size())
      return {};
    std::string_view rest = text_.substr(static_cast<std::size_t>(last.data() + last.size() - text_.data()));
    const std::size_t hash = rest.find('#');
    if (hash == std::string_view::npos) return {};
    rest.remove_prefix(hash + 1);
    const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
    return shown_name(std::string(rest));
  }

  Model& m_;
  Place at_;
  std::string_view text_;
  std::string block_, end_;
  std::optional<DataBlock> data_;
  bool data_is_weights_ = false, data_header_ = false, in_gauge_ = false;
  std::optional<std::size_t> series_;  // the open :Data / :MultiData block in m_.series
  bool series_header_ = false, rvt_ended_ = false;
  std::string skip_to_;
  bool skip_rows_ = false;       // in the rows of a block Raven reads up to its ":End..." line
  bool rows_unjudged_ = false;   // after a block's header Raven cannot read, up to the next command
  bool stray_reported_ = false;  // a line Raven stops on was reported
};

// The names of the model's main files from the model folder (the .rvi's
// ":rvX_Filename" lines, else the stem's) and the lines naming them.
struct MainNames {
  std::map<FileKind, std::string> names;
  std::map<FileKind, std::size_t> lines;
};

MainNames main_names(const fs::path& dir, std::string_view stem, const fs::path& root) {
  MainNames out;
  const std::string rvi_name = std::string(stem) + ".rvi";
  out.names[FileKind::rvi] = rvi_name;
  for (FileKind k : {FileKind::rvh, FileKind::rvp, FileKind::rvt, FileKind::rvc})
    out.names[k] = std::string(stem) + "." + kind_name(k);
  out.lines[FileKind::rvi] = 0;
  // The .rvi names the other main files by its first word (":rvh_Filename x.rvh").
  if (files::is_inside(root, dir / rvi_name))
    if (auto text = read_text(dir / rvi_name)) {
      std::vector<std::string_view> w;
      for_each_line(*text, [&](std::size_t no, std::string_view line) {
        words_into(line, w);
        if (w.size() < 2) return true;
        for (FileKind k : {FileKind::rvh, FileKind::rvp, FileKind::rvt, FileKind::rvc})
          if (text::iequals(w[0], std::string(":") + kind_name(k) + "_Filename")) {
            out.names[k] = std::string(w[1]);
            out.lines[k] = no;
          }
        return true;
      });
    }
  return out;
}

void resolve_into(Reference& r, const fs::path& dir, const fs::path& root) {
  if (r.opened.empty()) {
    r.status = RefStatus::missing;
    return;
  }
  auto found = lookup(dir, r.opened);
  std::error_code ec;
  // A name that leads to a folder names no file Raven can open.
  if (found.kind == Lookup::Kind::not_found || fs::is_directory(found.path, ec)) {
    r.status = RefStatus::missing;
    return;
  }
  r.resolved = found.path;
  r.label = label_of(dir, found.path);
  if (found.kind == Lookup::Kind::case_mismatch) r.on_disk_name = found.on_disk_name;
  r.status = files::is_inside(root, found.path) ? RefStatus::ok : RefStatus::outside;
}

class ModelReader {
 public:
  explicit ModelReader(Model& m) : m_(m), blocks_(m) {
    blocks_.read_table = [this](Series& t) { read_table(t); };
  }

  void run() {
    const std::string rvi_name = m_.stem + ".rvi";
    {
      MainNames mains = main_names(m_.dir, m_.stem, m_.root);
      names_ = std::move(mains.names);
      lines_ = std::move(mains.lines);
    }
    // Raven's order of reading.
    for (FileKind k : {FileKind::rvi, FileKind::rvp, FileKind::rvh, FileKind::rvt, FileKind::rvc}) {
      if (rvi_only && k != FileKind::rvi) break;
      if (k == FileKind::rvh) blocks_.rvp_whole = m_.read_whole(FileKind::rvp);
      Reference r;
      r.kind = k;
      r.target = names_[k];
      r.opened = names_[k];
      if (lines_.count(k) && lines_[k] > 0) {
        r.command = std::string(":") + kind_name(k) + "_Filename";
        r.from = rvi_name;
        r.line = lines_[k];
      }
      resolve(r);
      const std::size_t index = m_.references.size();
      m_.references.push_back(r);
      if (r.status == RefStatus::ok) read_file(k, index, 0);
      if (k == FileKind::rvi) interpolation_file();
      if (k == FileKind::rvh && r.status == RefStatus::ok) blocks_.require_avg_annual_runoff(rvp_label());
    }
  }

  bool rvi_only = false;

  // The .rvt alone, from a text given: as the main .rvt named `rvt_name`.
  void run_rvt(std::string_view text, std::string_view rvt_name) {
    names_[FileKind::rvt] = std::string(rvt_name);
    Reference r;
    r.kind = FileKind::rvt;
    r.target = r.opened = std::string(rvt_name);
    r.resolved = m_.dir / r.opened;
    r.label = label_of(m_.dir, r.resolved);
    m_.references.push_back(r);
    blocks_.begin_main_file();
    read_lines(FileKind::rvt, r.label, text, 0);
  }

 private:
  void resolve(Reference& r) { resolve_into(r, m_.dir, m_.root); }

  // The label of the main .rvp when it was read, else empty.
  std::string rvp_label() const {
    for (const auto& r : m_.references)
      if (r.kind == FileKind::rvp && r.depth == 0 && r.status == RefStatus::ok) return r.label;
    return {};
  }

  // An :EnsimTimeSeries table: its name taken as a redirect's, read when it
  // is inside the project.
  void read_table(Series& t) {
    Reference r;
    r.opened = raven_relative_path(t.table, names_[FileKind::rvt]);
    resolve(r);
    t.table_status = r.status;
    t.table_label = r.label;
    if (r.status != RefStatus::ok) return;
    m_.tables.push_back(r.resolved);
    if (auto text = read_text(r.resolved)) {
      // Raven reads a table by lines too: of CR ends, it finds no series.
      line_reading_issue(r.label, *text, CrRole::table, FileKind::rvt);
      detail::read_ensim_table(*text, t);
    }
  }

  // What a file is to Raven, for what its lone CRs do.
  enum class CrRole { main, redirected, table };

  // A file whose CRs Raven does not take for line ends: what it reads of it
  // and what follows, as the real Raven does (a line too long is the end of
  // the file; one short enough is one line, its first command taking the
  // words of the rest, and a block's rows then missing crash it). Else, for
  // a model file, a line too long for Raven.
  void line_reading_issue(const std::string& label, std::string_view text, CrRole role, FileKind kind) {
    const LoneCrLine at = lone_cr_line(text);
    if (!at.line) {
      if (role != CrRole::table) long_line_issue(label, text);
      return;
    }
    if (!at.loses_words) return;
    std::string what;
    const std::string line = "line " + std::to_string(at.line);
    if (at.too_long)
      what = "Raven reads nothing of it" + (at.line == 1 ? std::string() : " from " + line + " on") +
             ", for it takes a line of " + std::to_string(k_raven_line_limit) + " characters or more (this one has " +
             std::to_string(at.length) + ", CRs and all) for the end of the file";
    else if (!at.first_word.empty() && (at.first_word.front() == '#' || at.first_word.front() == '*'))
      what = "Raven reads " + line + ", CRs and all, as one line, a comment, and so none of the lines its CRs end";
    else
      what = "Raven reads " + line + ", CRs and all, as one line: its first command, " + at.first_word +
             ", takes the words of the lines its CRs end";
    std::string then;
    bool stops = true;
    if (role == CrRole::table)
      then = "it then finds no series in the table and stops";
    else if (role == CrRole::main && kind != FileKind::rvc)
      then = "it cannot run the model from it and stops or crashes";
    else if (!at.too_long && kind == FileKind::rvt && reads_its_rows(at.first_word))
      then = "that block's rows are then missing, and Raven crashes";
    else {
      then =
          "it does not stop on this file, but goes on without what those lines give (stopping later only if the "
          "model needs them)";
      stops = false;
    }
    m_.errors.push_back(
        {"The file ends its lines with carriage returns only (old Mac line ends), which Raven does "
         "not take for line ends: " +
             what + "; " + then + ". Save it with LF or CRLF line ends.",
         Place{label, at.line},
         {},
         stops});
  }

  // A line too long for Raven's reading of a line: there its reading of the
  // file ends, without a word (the rest of the file is lost).
  void long_line_issue(const std::string& label, std::string_view text) {
    const LongLine at = long_line(text);
    if (!at.line || !at.loses_words) return;
    m_.errors.push_back({"Line " + std::to_string(at.line) + " has " + std::to_string(at.length) +
                             " characters, and Raven takes a line of " + std::to_string(k_raven_line_limit) +
                             " characters or more for the end of the file: it reads nothing of the file from this "
                             "line on, and does not stop here, but goes on without what those lines give (stopping "
                             "later only if the model needs them). Split it into shorter lines.",
                         Place{label, at.line},
                         {},
                         false});
  }

  // The gauge weights file, named from the .rvi's folder as Raven opens it;
  // missing when no line names one.
  void interpolation_file() {
    if (!blocks_.interp_from_file) return;
    Reference r;
    r.kind = FileKind::rvi;
    r.command = blocks_.interp_command;
    r.from = blocks_.interp_at.file;
    r.line = blocks_.interp_at.line;
    r.target = blocks_.interp_file;
    r.opened = raven_relative_path(r.target, names_[FileKind::rvi]);
    resolve(r);
    m_.interpolation_file = std::move(r);
  }

  // The deepest redirect Raven follows in each kind of file.
  static int max_depth(FileKind k) { return (k == FileKind::rvh || k == FileKind::rvt) ? 2 : 1; }

  // The main file whose folder a redirect's name is taken from.
  FileKind base_of(FileKind k) const { return (k == FileKind::rvp || k == FileKind::rvc) ? k : FileKind::rvt; }

  void read_file(FileKind kind, std::size_t ref_index, int depth) {
    const fs::path path = m_.references[ref_index].resolved;
    const std::string label = m_.references[ref_index].label;
    auto text = read_text(path);
    if (!text) return;
    if (depth == 0) blocks_.begin_main_file();
    read_lines(kind, label, *text, depth);
  }

  void read_lines(FileKind kind, const std::string& label, std::string_view text, int depth) {
    if (++files_read_ > 4096) return;
    m_.read.push_back(label);
    line_reading_issue(label, text, depth == 0 ? CrRole::main : CrRole::redirected, kind);
    // A byte-order mark is part of the first word for Raven: every file but
    // the .rvi then stops it at its first line.
    if (kind != FileKind::rvi && text.starts_with("\xEF\xBB\xBF"))
      m_.errors.push_back(
          {"The file begins with a UTF-8 byte-order mark (some Windows editors write one); Raven "
           "reads it as part of the first word and stops (\"Unrecognized command in ." +
               std::string(kind_name(kind)) + " file\"). Save the file as UTF-8 without a byte-order mark.",
           Place{label, 1},
           {}});
    std::vector<std::string_view> w;
    for_each_line(text, [&](std::size_t no, std::string_view line) {
      if (kind == FileKind::rvt && blocks_.rvt_ended()) return false;
      words_into(line, w);
      if (auto target = redirect_target(w)) {
        Reference r;
        r.kind = kind;
        r.command = std::string(k_redirect_command);
        r.from = label;
        r.line = no;
        r.target = *target;
        r.opened = raven_relative_path(r.target, names_[base_of(kind)]);
        r.depth = depth + 1;
        resolve(r);
        if (r.depth > max_depth(kind) && r.status != RefStatus::missing) r.status = RefStatus::too_deep;
        const std::size_t index = m_.references.size();
        m_.references.push_back(r);
        if (r.status == RefStatus::ok) {
          if (depth == 0) blocks_.via = r.target;
          read_file(kind, index, depth + 1);
          if (depth == 0) blocks_.via.clear();
        }
        return true;
      }
      blocks_.line(kind, label, no, w, line);
      return true;
    });
  }

  Model& m_;
  BlockReader blocks_;
  std::map<FileKind, std::string> names_;
  std::map<FileKind, std::size_t> lines_;
  std::size_t files_read_ = 0;
};

}  // namespace

std::vector<const Reference*> Model::unread(std::optional<FileKind> kind) const {
  std::vector<const Reference*> out;
  for (const auto& r : references)
    if (r.status == RefStatus::outside && (!kind || r.kind == *kind)) out.push_back(&r);
  return out;
}

bool Model::read_whole(FileKind kind) const {
  for (const auto& r : references)
    if (r.kind == kind && r.status != RefStatus::ok) return false;
  return true;
}

std::vector<std::string> Model::gauged_names() const {
  std::vector<std::string> out;
  for (const auto& s : subbasins)
    if (s.gauged) out.push_back(s.name);
  return out;
}

std::shared_ptr<const Model> detail::read_model_files(const fs::path& dir, std::string_view stem,
                                                      const fs::path& root) {
  auto m = std::make_shared<Model>();
  m->dir = dir;
  m->root = root;
  m->stem = std::string(stem);
  ModelReader(*m).run();
  return m;
}

std::shared_ptr<const Model> read_rvt_text(std::string_view rvt_text, const fs::path& dir, std::string_view rvt_name,
                                           const fs::path& root) {
  auto m = std::make_shared<Model>();
  m->dir = dir;
  m->root = root;
  m->stem = fs::path(std::string(rvt_name)).stem().string();
  ModelReader(*m).run_rvt(rvt_text, rvt_name);
  return m;
}

std::shared_ptr<const Model> read_rvi(const fs::path& dir, std::string_view stem, const fs::path& root) {
  auto m = std::make_shared<Model>();
  m->dir = dir;
  m->root = root;
  m->stem = std::string(stem);
  ModelReader reader(*m);
  reader.rvi_only = true;
  reader.run();
  return m;
}

std::string main_file_name(const fs::path& dir, std::string_view stem, FileKind kind) {
  return main_names(dir, stem, dir).names[kind];
}

Reference resolve_redirect(const fs::path& dir, const fs::path& root, FileKind kind, std::string_view main_name,
                           std::string_view target) {
  Reference r;
  r.kind = kind;
  r.command = std::string(k_redirect_command);
  r.target = std::string(target);
  r.opened = raven_relative_path(target, main_name);
  resolve_into(r, dir, root);
  return r;
}

std::vector<Subbasin> read_subbasins(std::string_view rvh_text, const std::string& label) {
  Model m;
  BlockReader b(m);
  b.rvp_whole = false;
  std::vector<std::string_view> w;
  for_each_line(rvh_text, [&](std::size_t no, std::string_view line) {
    words_into(line, w);
    b.line(FileKind::rvh, label, no, w);
    return true;
  });
  return m.subbasins;
}

std::vector<DataBlock> read_data_blocks(std::string_view rvt_text, std::string_view open_command,
                                        const std::string& label) {
  Model m;
  BlockReader b(m);
  std::vector<std::string_view> w;
  for_each_line(rvt_text, [&](std::size_t no, std::string_view line) {
    words_into(line, w);
    b.line(FileKind::rvt, label, no, w, line);
    return true;
  });
  return open_command == ":ObservationWeights" ? m.observation_weights : m.observations;
}

}  // namespace qm::model_text
