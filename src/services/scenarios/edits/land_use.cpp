// Land-use reassignment of the HRUs of a model copy.
#include <algorithm>
#include <cmath>
#include <map>

#include "error.hpp"
#include "services/model_text.hpp"
#include "services/rvp_params.hpp"
#include "services/scenarios/edits.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::scenarios {

namespace {

// One HRU of a .rvh table. The pairs are byte offsets, start and one past the end, into the entry
// of TextLines::lines that `line` selects. They hold only until that line is edited.
struct HruRow {
  std::size_t line = 0;
  std::pair<std::size_t, std::size_t> land_use;
  std::optional<std::pair<std::size_t, std::size_t>> vegetation;
  double area = 1;  // 1 each when the table has no AREA
};

struct Rule {
  const char* key;         // the percentage's key
  const char* target_key;  // the key that may name its target class
  // Tells which sign of the percentage starts the rule. An "urbanization" of -10 skips the
  // positive rule and runs de-urbanization with 10 %.
  bool positive;
  const char* label;
  std::vector<std::string> sources;
  std::vector<std::string> targets;  // kinds tried in order
  const char* kind_label;
};

// The order matters: rules run from top to bottom, and a row converted by one rule is out of reach
// for the later ones. Two entries share a key but need opposite signs, so at most one of the pair
// runs.
const std::vector<Rule>& rules() {
  static const std::vector<Rule> r = {
      {"urbanization",
       "urbanization_target",
       true,
       "urbanization",
       {"forest", "grass", "agriculture", "other"},
       {"urban"},
       "urban"},
      {"deforestation", "deforestation_target", true, "deforestation", {"forest"}, {"grass"}, "grass/open"},
      {"agriculture", "agriculture_target", true, "agriculture", {"forest", "grass"}, {"agriculture"}, "agriculture"},
      {"urbanization", nullptr, false, "de-urbanization", {"urban"}, {"grass", "forest"}, "grass or forest"},
      {"deforestation", nullptr, false, "reforestation", {"grass", "agriculture"}, {"forest"}, "forest"},
      {"agriculture", nullptr, false, "agriculture reduction", {"agriculture"}, {"grass"}, "grass/open"},
  };
  return r;
}

// The result is a view into `line`; it must be used or copied before the line is changed.
std::string_view span_text(const std::string& line, std::pair<std::size_t, std::size_t> s) {
  return std::string_view(line).substr(s.first, s.second - s.first);
}

std::string join(const std::vector<std::string>& v, const char* empty) {
  if (v.empty()) return empty;
  std::string out;
  for (auto& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// A column of the .rvp land-use class table by class name (upper case):
// IMPERM (impervious fraction) or FOREST_COV (forest cover fraction).
std::map<std::string, double> land_use_class_column(const fs::path& model_dir, std::string_view attribute) {
  // Keyed by upper-case class name. Files come in path order and a later row overwrites an earlier
  // one of the same class.
  std::map<std::string, double> out;
  for (const auto& path : find_model_files(model_dir, "rvp")) {
    // A file that can't be read or isn't UTF-8 is passed over here, without an error.
    auto text = files::try_read_file(path);
    if (!text || !text::is_valid_utf8(*text)) continue;
    bool inside = false;
    std::optional<std::size_t> column;
    text::for_each_line(*text, [&](std::string_view raw) {
      const std::string_view line = line_content(raw);
      if (line.empty()) return;
      const std::string upper = text::upper_ascii(line);
      if (upper.starts_with(":LANDUSECLASSES")) {
        inside = true;
        // Column positions belong to one table. Without the reset, a table lacking the attribute
        // would be read with the previous table's column.
        column.reset();
      } else if (upper.starts_with(":ENDLANDUSECLASSES")) {
        inside = false;
      } else if (inside && upper.starts_with(":ATTRIBUTES")) {
        auto fields = text::split_words(upper, text::Separators::white_space_and_commas);
        // The index is used unchanged for the rows, as the keyword stands where the class name
        // does. In ":Attributes, IMPERM, FOREST_COV" the last is field 2, and in "MIXED, 0.1, 0.8"
        // field 2 is 0.8.
        for (std::size_t k = 1; k < fields.size(); ++k)
          if (fields[k] == attribute) column = k;  // rows: name, then the attributes
      } else if (inside && line.front() != ':' && column) {
        auto fields = text::split_words(line, text::Separators::white_space_and_commas);
        // Rows that are too short or hold no number add no entry, so the class counts as having no
        // known value.
        if (*column < fields.size())
          if (auto v = rvp_params::parse_rvp_number(fields[*column])) out[text::upper_ascii(fields[0])] = *v;
      }
    });
  }
  return out;
}

// Sorts land-use classes into kinds, from their names first and their parameters second. Both maps
// use upper-case names, so lookups must convert theirs too.
struct Kinds {
  std::map<std::string, double> imperm;
  std::map<std::string, double> forest_cover;
  // Scans the .rvp files of the folder once for each attribute; apply_land_use_change uses this
  // form.
  explicit Kinds(const fs::path& model_dir)
      : imperm(land_use_class_column(model_dir, "IMPERM")),
        forest_cover(land_use_class_column(model_dir, "FOREST_COV")) {}
  // From the model's :LandUseClasses rows as Raven reads them.
  explicit Kinds(const model_text::Model& model) {
    for (const auto& row : model.land_use_table) {
      const std::string key = text::upper_ascii(row.name);
      imperm[key] = row.imperm;
      // An absent forest cover gets no entry, so it can't be mistaken for a cover of 0.
      if (row.forest_cover) forest_cover[key] = *row.forest_cover;
    }
  }
  // A class is of the kind its name says (a wetland or a farm class with
  // trees on it stays wetland or farmland). Only a name that says nothing
  // (Con, Dec, PAVED...) is read from its parameters: at least half
  // impervious is urban, at least half forest covered is forest.
  std::string of(std::string_view name) const {
    if (std::string by_name = land_use_kind(name); by_name != "other") return by_name;
    const std::string key = text::upper_ascii(text::trim_white_space(name));
    // Imperviousness is tested before forest cover, so a class with 0.6 of both is urban. A class
    // PAVED with 0.7 impervious is urban too, while GRASS with 0.7 never gets here, because its
    // name already decided.
    if (auto it = imperm.find(key); it != imperm.end() && it->second >= 0.5) return "urban";
    if (auto it = forest_cover.find(key); it != forest_cover.end() && it->second >= 0.5) return "forest";
    return "other";
  }
};

// Collects the HRU rows of one .rvh file with the places of the cells that may be replaced. Rows
// count only inside an :HRUs block and after an :Attributes line that names LAND_USE_CLASS.
std::vector<HruRow> read_hru_rows(const TextLines& file) {
  std::vector<HruRow> rows;
  bool inside = false;
  std::optional<std::size_t> lu_col, veg_col, area_col;
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    const std::string& line = file.lines[i];
    const std::string_view content = line_content(line);
    if (content.empty()) continue;
    const std::string upper = text::upper_ascii(content);
    if (upper.starts_with(":HRUS")) {
      inside = true;
      continue;
    }
    if (upper.starts_with(":ENDHRUS")) {
      inside = false;
      continue;
    }
    if (!inside) continue;
    // The fields are split from the untrimmed line, not from `content`, because the offsets must
    // fit the stored line when its cells are replaced later.
    const std::string_view before_comment = std::string_view(line).substr(0, rvp_params::comment_start(line));
    const auto spans = rvp_params::split_value_fields(before_comment);
    auto field = [&](std::size_t k) { return text::upper_ascii(span_text(line, spans[k])); };
    if (!spans.empty() && field(0) == ":ATTRIBUTES") {
      lu_col.reset();
      veg_col.reset();
      area_col.reset();
      if (spans.size() < 2) continue;
      // Rows start with the HRU id, which the header may or may not name. In ":Attributes ID AREA
      // LAND_USE_CLASS" the class is at k = 3 and 0 + 3 - 1 = 2; without ID it is at k = 2 and 1 +
      // 2 - 1 = 2. Both point to FOREST in "7 12.5 FOREST".
      const std::size_t offset = field(1) == "ID" ? 0 : 1;
      for (std::size_t k = 1; k < spans.size(); ++k) {
        const std::string f = field(k);
        // When a header repeats a name, the first column with it is used.
        if (f == "LAND_USE_CLASS" && !lu_col) lu_col = offset + k - 1;
        if (f == "VEG_CLASS" && !veg_col) veg_col = offset + k - 1;
        if (f == "AREA" && !area_col) area_col = offset + k - 1;
      }
      continue;
    }
    // Other commands inside the block, such as a units line, are not HRUs.
    if (upper.front() == ':') continue;
    if (!lu_col || spans.size() <= *lu_col) continue;
    HruRow row;
    row.line = i;
    row.land_use = spans[*lu_col];
    if (veg_col && spans.size() > *veg_col) row.vegetation = spans[*veg_col];
    if (area_col) {
      auto a =
          spans.size() > *area_col ? rvp_params::parse_rvp_number(span_text(line, spans[*area_col])) : std::nullopt;
      // 0 marks an area that is missing, unreadable, infinite or not positive; the check after the
      // loop looks for this mark.
      row.area = a && std::isfinite(*a) && *a > 0 ? *a : 0;
    }
    rows.push_back(row);
  }
  // Without an area in some row, every HRU counts the same.
  if (area_col) {
    // A single marked row switches the whole file to counting: areas 5, 0 and 3 become 1, 1 and 1,
    // so real areas are never mixed with placeholder ones.
    bool all = std::all_of(rows.begin(), rows.end(), [](const HruRow& r) { return r.area > 0; });
    if (!all)
      for (auto& r : rows) r.area = 1;
  }
  return rows;
}

// A percentage may come as a number or as a string, which json_number converts. A missing key or
// another type gives nullopt, which the caller takes as 0.
std::optional<double> percent(const Json& changes, const char* key) {
  auto it = changes.find(key);
  if (it == changes.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) return json_number(&*it);
  return std::nullopt;
}

// Gives null for a rule without a target key and for a missing or non-string value. The pointer
// leads into `changes`, which must stay alive and unmodified while it is used.
const std::string* named_target(const Json& changes, const char* key) {
  if (!key) return nullptr;
  auto it = changes.find(key);
  return it != changes.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// With no known classes there is nothing to check against, so the name is accepted. Case is
// ignored in the comparison.
void check_defined(const std::string& name, const std::vector<std::string>& defined) {
  if (defined.empty()) return;
  for (auto& d : defined)
    if (text::iequals(d, name)) return;
  throw ApiError::bad_request("Land-use class " + name + " isn't defined in the model's :LandUseClasses (" +
                              join(defined, "") + ").");
}

std::string format_share(double x) {
  std::string s = format_trimmed_number(x);
  return s;
}

}  // namespace

// Looks for the words anywhere in the name, and the first group with a match wins, so the order of
// the groups is part of the rule: URBAN_GRASS is urban because that group is tested before grass.
// A name without a known word is "other".
std::string land_use_kind(std::string_view raw) {
  const std::string name = text::upper_ascii(text::trim_white_space(raw));
  if (name.empty()) return "other";
  static const std::vector<std::pair<const char*, std::vector<const char*>>> groups = {
      {"urban", {"URBAN", "BUILT", "IMPERV", "TOWN", "CITY"}},
      {"forest", {"FOREST", "WOOD", "TREE", "CONIF", "DECID"}},
      {"agriculture", {"CROP", "AGRI", "FARM", "CULTIV"}},
      {"grass", {"GRASS", "PASTURE", "MEADOW", "SHRUB", "RANGE", "OPEN"}},
      {"water", {"WET", "MARSH", "WATER", "LAKE", "RIVER"}},
  };
  for (auto& [kind, words] : groups)
    for (auto* w : words)
      if (name.find(w) != std::string::npos) return kind;
  return "other";
}

std::string vegetation_kind(std::string_view raw) {
  const std::string name = text::upper_ascii(text::trim_white_space(raw));
  // These words must be tested before the land-use ones: IMPERVIOUS also contains IMPERV and would
  // otherwise come out as urban.
  for (auto* w : {"NONE", "BARE", "NO_VEG", "NOVEG", "IMPERVIOUS"})
    if (name.find(w) != std::string::npos) return "bare";
  return land_use_kind(name);
}

// Both keywords must be given in upper case, because they are compared with the upper-case form of
// the line. Names come back in file order with their own spelling, and duplicates are kept.
std::vector<std::string> read_rvp_class_names(const fs::path& model_dir, std::string_view start_keyword,
                                              std::string_view end_keyword) {
  std::vector<std::string> out;
  for (const auto& path : find_model_files(model_dir, "rvp")) {
    auto text = files::try_read_file(path);
    if (!text || !text::is_valid_utf8(*text)) continue;
    bool inside = false;
    text::for_each_line(*text, [&](std::string_view raw) {
      const std::string_view line = line_content(raw);
      if (line.empty()) return;
      const std::string upper = text::upper_ascii(line);
      if (upper.starts_with(start_keyword)) {
        inside = true;
      } else if (upper.starts_with(end_keyword)) {
        inside = false;
      } else if (inside && line.front() != ':') {
        // The name is cut from the original line, not from `upper`, so that it can be written into
        // a .rvh exactly as it was defined.
        const std::string_view before = raw.substr(0, rvp_params::comment_start(raw));
        auto spans = rvp_params::split_value_fields(before);
        if (!spans.empty()) out.emplace_back(before.substr(spans[0].first, spans[0].second - spans[0].first));
      }
    });
  }
  return out;
}

// Classifies from the model as it is read through its .rvi, whereas apply_land_use_change scans
// the .rvp files of the folder. Without an .rvi the list is empty.
std::vector<std::pair<std::string, std::string>> land_use_class_kinds(const fs::path& model_dir,
                                                                      std::optional<std::string_view> primary,
                                                                      const fs::path& root) {
  auto model = read_scenario_model(model_dir, primary, root);
  if (!model) return {};
  const Kinds kinds(*model);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& name : model->land_use_classes) out.emplace_back(name, kinds.of(name));
  return out;
}

// Plans a new class per HRU row, first from the explicit mapping and then from the percentage
// rules, picks a matching vegetation class and rewrites the cells. Each .rvh file is handled by
// itself, so a percentage refers to the convertible area of one file, not of the whole model.
LandUseOutcome apply_land_use_change(const fs::path& model_dir, const Json& changes, const Json& percents) {
  // Input that isn't a JSON object counts as empty, so the loops below find nothing to apply.
  const Json mapping = changes.is_object() ? changes : Json::object();
  const Json pct = percents.is_object() ? percents : Json::object();
  const auto defined = read_rvp_class_names(model_dir, ":LANDUSECLASSES", ":ENDLANDUSECLASSES");
  const auto defined_veg = read_rvp_class_names(model_dir, ":VEGETATIONCLASSES", ":ENDVEGETATIONCLASSES");
  const Kinds kinds(model_dir);
  LandUseOutcome outcome;

  for (const auto& path : find_model_files(model_dir, "rvh")) {
    TextLines file = read_lines_keep_newline(path);
    const auto rows = read_hru_rows(file);
    if (rows.empty()) continue;

    // Target names are checked before rows of this file are planned, so an undefined class stops
    // the edit with this file still unchanged.
    for (auto& [key, value] : mapping.items())
      if (value.is_string()) check_defined(value.get<std::string>(), defined);
    for (auto& rule : rules())
      if (auto* t = named_target(pct, rule.target_key)) check_defined(*t, defined);

    // `current` holds the classes as read and `planned` the new ones. `has_plan` tells whether a
    // plan exists, so an empty `planned` text needs no special meaning.
    std::vector<std::string> current, planned(rows.size());
    std::vector<bool> has_plan(rows.size(), false);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      current.emplace_back(span_text(file.lines[rows[r].line], rows[r].land_use));
      // Class names match without regard to case, and the first matching key settles the row. A
      // value that isn't a string leaves the row without a plan.
      for (auto& [key, value] : mapping.items())
        if (key.size() == current[r].size() && text::iequals(key, current[r])) {
          if (value.is_string()) {
            planned[r] = value.get<std::string>();
            has_plan[r] = true;
          }
          break;
        }
    }

    if (!pct.empty()) {
      std::vector<std::string> effective(rows.size());
      // The percentage rules see the classes as the mapping leaves them: a row just mapped to a
      // forest class can be deforested, and one mapped away from forest can't.
      for (std::size_t r = 0; r < rows.size(); ++r) effective[r] = has_plan[r] ? planned[r] : current[r];
      std::vector<std::string> pool = effective;
      pool.insert(pool.end(), defined.begin(), defined.end());
      // Sorting makes first_of_kind repeatable: it returns the first name in byte order, whether
      // the class is defined, in use or both.
      std::sort(pool.begin(), pool.end());
      pool.erase(std::unique(pool.begin(), pool.end()), pool.end());
      auto first_of_kind = [&](const std::string& kind) -> std::optional<std::string> {
        for (auto& c : pool)
          if (kinds.of(c) == kind) return c;
        return std::nullopt;
      };
      // Shared by all rules so that a row converts once at most. A forest row turned urban by the
      // first rule can't be taken by deforestation as well.
      std::vector<bool> converted(rows.size(), false);
      for (const auto& rule : rules()) {
        const double p = percent(pct, rule.key).value_or(0);
        const double share = rule.positive ? p : -p;
        // Written as a negated test so that NaN is skipped along with zero and the opposite sign.
        if (!(share > 0)) continue;
        std::optional<std::string> target;
        if (rule.positive)
          if (auto* t = named_target(pct, rule.target_key)) target = *t;
        // Kinds are tried only while no target is set, so a class named by the user wins.
        // De-urbanization looks for a grass class first and for a forest one only when there is
        // none.
        for (std::size_t k = 0; !target && k < rule.targets.size(); ++k) target = first_of_kind(rule.targets[k]);
        // A rule with a target of the user's choice only needs one picked.
        if (!target && rule.target_key && !defined.empty())
          throw ApiError::bad_request(std::string("No land-use class of this model is recognised as ") +
                                      rule.kind_label + " by its name, so " + rule.label +
                                      " needs a target: pick the class it converts to under Target class. "
                                      "Defined classes: " +
                                      join(defined, "none found") + ".");
        // Reached by the reverse rules, which have no target key, and by models without defined
        // classes. Picking a target wouldn't help there, so the message asks for a class to be
        // added.
        if (!target)
          throw ApiError::bad_request(std::string("This model has no ") + rule.kind_label + " land-use class, so " +
                                      rule.label +
                                      " can't be applied. Add one to :LandUseClasses (with its parameters) in the "
                                      ".rvp first. Defined classes: " +
                                      join(defined, "none found") + ".");
        std::vector<std::size_t> convertible;
        double convertible_area = 0;
        for (std::size_t r = 0; r < rows.size(); ++r) {
          if (converted[r]) continue;
          const std::string kind = kinds.of(effective[r]);
          if (std::find(rule.sources.begin(), rule.sources.end(), kind) == rule.sources.end()) continue;
          convertible.push_back(r);
          convertible_area += rows[r].area;
        }
        // Having nothing to convert isn't an error: the rule is passed over and leaves no note.
        // This also keeps the division in the note away from zero.
        if (convertible.empty() || !(convertible_area > 0)) continue;
        // HRUs convert in file order until their area reaches the share of
        // the convertible area (one at least).
        const double wanted = std::min(share, 100.0) / 100.0 * convertible_area;
        double done = 0;
        for (std::size_t r : convertible) {
          // The small tolerance keeps rounding in the sums from converting one more HRU when the
          // wanted area has in effect been reached.
          if (done > 0 && done >= wanted * (1 - 1e-12)) break;
          converted[r] = true;
          done += rows[r].area;
          // A target named by the user may be of a source kind. Rows already in it count towards
          // the share but need no new plan.
          if (*target != effective[r]) {
            planned[r] = *target;
            has_plan[r] = true;
          }
        }
        // Reports the share actually reached, which can exceed the request because HRUs convert
        // whole: 70 % in the case of areas 4, 3 and 3 with 50 asked.
        outcome.notes.push_back(std::string(rule.label) + " converted " + format_share(done / convertible_area * 100) +
                                " % of the convertible area");
      }
    }

    // Vegetation: the class most used by the HRUs already in the new land
    // use, else the first candidate of a suitable kind.
    std::vector<std::string> candidates = defined_veg;
    for (auto& row : rows)
      if (row.vegetation) candidates.emplace_back(span_text(file.lines[row.line], *row.vegetation));
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    // Counted from the classes before the change, so the rows being moved don't affect which
    // vegetation is typical for their new land use.
    std::map<std::string, std::map<std::string, std::size_t>> used;  // land use -> vegetation -> HRUs
    for (std::size_t r = 0; r < rows.size(); ++r)
      if (rows[r].vegetation)
        ++used[text::upper_ascii(current[r])][std::string(span_text(file.lines[rows[r].line], *rows[r].vegetation))];
    auto choose_vegetation = [&](const std::string& land_use) -> std::optional<std::string> {
      if (auto it = used.find(text::upper_ascii(land_use)); it != used.end()) {
        const std::string* best = nullptr;
        std::size_t most = 0;
        // Only a higher count replaces the best so far, so a tie goes to the first name in byte
        // order: with CROP and GRASS at 3 each, CROP is chosen.
        for (auto& [veg, n] : it->second)
          if (n > most) best = &veg, most = n;
        if (best) return *best;
      }
      // Land-use kinds missing here, water and other, give no choice, and the row then keeps its
      // vegetation.
      static const std::map<std::string, std::vector<std::string>> tried = {
          {"urban", {"urban", "bare", "grass"}},
          {"forest", {"forest"}},
          {"agriculture", {"agriculture", "grass"}},
          {"grass", {"grass"}},
      };
      auto it = tried.find(kinds.of(land_use));
      if (it == tried.end()) return std::nullopt;
      // The kind is the outer loop, so its order outranks the names: for urban land use, a bare
      // class is taken before a grass class even if the grass name sorts first.
      for (auto& kind : it->second)
        for (auto& c : candidates)
          if (vegetation_kind(c) == kind) return c;
      return std::nullopt;
    };

    std::size_t changed_rows = 0;
    // Cells are replaced from the right within a line: the land-use span
    // and the vegetation span may lie either way round.
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // The comparison is exact, so a plan that differs only in case still rewrites the cell and
      // counts as a change.
      if (!has_plan[r] || planned[r] == current[r]) continue;
      std::string& line = file.lines[rows[r].line];
      std::optional<std::string> veg;
      if (rows[r].vegetation) {
        veg = choose_vegetation(planned[r]);
        // An unchanged vegetation is dropped, so it is neither rewritten nor counted in
        // with_new_vegetation.
        if (veg && *veg == span_text(line, *rows[r].vegetation)) veg.reset();
      }
      std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::string>> edits = {{rows[r].land_use, planned[r]}};
      if (veg) edits.push_back({*rows[r].vegetation, *veg});
      // The rightmost cell goes first. With land use at 20 to 26 and vegetation at 30 to 35, a
      // longer land-use name written first would shift the vegetation cell and make its offsets
      // wrong.
      std::sort(edits.begin(), edits.end(), [](auto& a, auto& b) { return a.first.first > b.first.first; });
      for (auto& [span, value] : edits) line.replace(span.first, span.second - span.first, value);
      // The outcome adds up over all .rvh files, while changed_rows covers this file alone.
      ++outcome.hrus_reassigned;
      if (veg) ++outcome.with_new_vegetation;
      ++changed_rows;
    }
    // A file without changed rows isn't rewritten, so it keeps its bytes, including mixed line
    // endings or a missing last newline.
    if (changed_rows) write_lines(path, file);
  }
  return outcome;
}

}  // namespace qm::scenarios
