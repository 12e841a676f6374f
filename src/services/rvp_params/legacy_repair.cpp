// Repairing an old .rvp whose parameters are not in Raven's tables: the
// values moved into the shared template's tables.
#include <algorithm>
#include <ctime>

#include "error.hpp"
#include "services/project_store.hpp"
#include "services/rvp_params.hpp"
#include "services/templates.hpp"
#include "services/text_files.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace qm::rvp_params {

namespace fs = std::filesystem;
using text::iequals;
using text::upper_ascii;

namespace {

const char* const k_custom_directives = "The RVP contains custom directives that require editing in Source.";

// Looks at the first word of each line, outside comments and without trailing commas, so
// ":SoilParameterList," counts in any letter case. One such line is enough to treat the whole file
// as being in tables.
bool has_parameter_tables(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    auto words =
        text::split_words(std::string_view(line).substr(0, comment_start(line)), text::Separators::white_space);
    if (words.empty()) continue;
    std::string_view w = words.front();
    while (!w.empty() && w.back() == ',') w.remove_suffix(1);
    if (iequals(w, ":SOILPARAMETERLIST")) return true;
  }
  return false;
}

std::string today_local() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// The starter .rvp of the built-in model-file catalogue.
std::string shared_rvp_template() {
  Json catalogue = templates::load_model_files_catalog();
  const Json* content = nullptr;
  if (catalogue.is_object()) {
    auto pointer = Json::json_pointer("/files/rvp/content");
    // Checked before at(), which throws a JSON exception for a path that is absent; this way the
    // caller gets the ApiError below.
    if (catalogue.contains(pointer)) content = &catalogue.at(pointer);
  }
  if (!content || !content->is_string()) throw ApiError::internal("Missing shared RVP template.");
  return content->get<std::string>();
}

}  // namespace

// Adds each pair as a ":NAME value" line in front of the document's last :End, so that command
// still closes the file. A document without one gets the lines and an :End at its bottom.
void append_unmapped_parameters(RvpDocument& doc, const std::vector<std::pair<std::string, double>>& pairs) {
  if (pairs.empty()) return;
  std::vector<std::string> add{"", "# Additional parameters from restored parameters"};
  for (const auto& [name, value] : pairs) add.push_back(":" + name + " " + format_parameter_value(value));
  // Searches from the bottom up. The test comes before the decrement, so the unsigned index never
  // wraps and an empty document skips the loop.
  for (std::size_t i = doc.lines.size(); i-- > 0;) {
    std::string_view l = doc.lines[i];
    if (iequals(text::trim_white_space(l.substr(0, comment_start(l))), ":END")) {
      insert_rvp_lines(doc, i, add);
      return;
    }
  }
  add.push_back(":End");
  insert_rvp_lines(doc, doc.lines.size(), add);
}

// Reads the old block strictly, then writes its values into a copy of the template. A text that
// already has tables returns a default result, and a line it does not understand raises an error.
// The new text is built from the template alone, so accepting such a line would mean losing it.
LegacyRepairResult repair_legacy_rvp_text(std::string_view old_text, std::string_view template_text,
                                          const fs::path& rvp_path) {
  LegacyRepairResult result;
  RvpDocument old_doc = rvp_document_from_text(rvp_path, old_text);
  if (has_parameter_tables(old_doc.lines)) return result;

  bool inside = false, complete = false;
  std::vector<std::pair<std::string, double>> values;  // sorted by name below
  std::unordered_map<std::string, std::size_t> where;
  for (const auto& line : old_doc.lines) {
    std::string_view body = text::trim_white_space(std::string_view(line).substr(0, comment_start(line)));
    auto words = text::split_words(body, text::Separators::white_space);
    if (words.empty()) continue;
    const std::string w = text::lower_ascii(words.front());
    if (!inside) {
      // Outside the block just :End and the header commands below are let through, as they hold no
      // parameter values. A second :Parameters block is refused too, because `complete` is set by
      // then.
      if (w == ":end") continue;
      if (w == ":filetype" || w == ":writtenby" || w == ":creationdate") continue;
      if (w == ":parameters" && !complete) {
        if (words.size() > 1) throw ApiError::bad_request(k_custom_directives);
        inside = true;
        continue;
      }
      throw ApiError::bad_request(k_custom_directives);
    }
    if (w == ":endparameters") {
      inside = false;
      complete = true;
      continue;
    }
    std::optional<double> v;
    // Exactly a name and a number are accepted; a line such as "K 1 2" is refused, not cut short.
    if (words.size() == 2) v = parse_rvp_number(words[1]);
    if (!v || !std::isfinite(*v))
      throw ApiError::bad_request("Could not read legacy RVP parameter: " + std::string(body));
    std::string name = upper_ascii(words[0]);
    auto it = where.find(name);
    // A repeated name keeps its slot and takes the later value: "K 1" followed by "K 2" leaves one
    // entry with 2.
    if (it != where.end()) {
      values[it->second].second = *v;
    } else {
      where.emplace(name, values.size());
      values.emplace_back(std::move(name), *v);
    }
  }
  // `complete` is set only by :EndParameters, so a block that breaks off before it is refused.
  if (!complete || values.empty()) throw ApiError::bad_request("No complete legacy parameter block was found.");
  // Gives the applied and unmapped lists name order. The indexes in `where` no longer fit after
  // this.
  std::sort(values.begin(), values.end());

  std::string tmpl(template_text);
  const std::string date = today_local();
  // 17 is the length of the placeholder. The search goes on behind the inserted date, so each
  // occurrence is replaced once.
  for (std::size_t p = tmpl.find("{{CREATION_DATE}}"); p != std::string::npos;
       p = tmpl.find("{{CREATION_DATE}}", p + date.size()))
    tmpl.replace(p, 17, date);

  RvpDocument doc = rvp_document_from_text(rvp_path, tmpl);
  std::vector<std::pair<std::string, double>> unmapped;
  {
    // The editor holds cell positions by line number, so its scope ends before
    // append_unmapped_parameters inserts lines.
    RvpEditor editor(doc);
    for (const auto& [name, value] : values) {
      // The key has no class, so the value goes to each numeric cell of that parameter, except
      // blank markers. Any match counts as applied, even if the template already had the value.
      if (editor.set(name, value).matches >= 1)
        result.applied.push_back(name);
      else
        unmapped.emplace_back(name, value);
    }
  }
  append_unmapped_parameters(doc, unmapped);
  for (const auto& u : unmapped) result.unmapped.push_back(u.first);
  result.repaired = true;
  // Counts applied and unmapped values alike, since both end up in the new text.
  result.preserved_count = values.size();
  result.content = render_rvp_document(doc);
  return result;
}

// Finds the project's .rvp, converts it in memory, saves the old text as a backup and then
// replaces the file. A file already in tables returns early with nothing written.
RvpVisualRepair repair_rvp_visual_format(const project_store::ProjectStore& store, const std::string& project_id) {
  project_store::Project project = project_store::load_project(store, project_id);
  fs::path model_dir = project_store::project_model_dir(store, project_id);
  std::optional<std::string_view> stem;
  // The view points into `project`, which must stay alive until the search is done.
  if (project.primary_rvi) stem = *project.primary_rvi;
  auto rvp = find_rvp_file(model_dir, stem);
  if (!rvp) throw ApiError::not_found("No RVP file to repair.");
  std::string old_text;
  try {
    old_text = files::read_file(*rvp);
  } catch (...) {
    throw to_api_error(std::current_exception());
  }
  require_utf8(old_text);

  // Cheap check first, so a file in the table layout needs no template.
  if (has_parameter_tables(rvp_document_from_text(*rvp, old_text).lines)) {
    return RvpVisualRepair{};
  }
  // Convert before anything is written: a refused file leaves the disk as it was.
  LegacyRepairResult r = repair_legacy_rvp_text(old_text, shared_rvp_template(), *rvp);

  fs::path backup;
  try {
    fs::path backups = project_store::project_data_dir(store, project_id) / "backups";
    fs::create_directories(backups);
    // A fresh id for each backup keeps a later repair from overwriting an earlier one.
    backup = backups / (new_uuid_v4() + ".rvp.bak");
    // The backup goes first: if it fails, the model's file has not been touched.
    files::write_file_atomically(backup, old_text);
    files::write_file_atomically(*rvp, r.content);
  } catch (const ApiError&) {
    // Passed on as it is; only other exceptions are translated below.
    throw;
  } catch (...) {
    throw to_api_error(std::current_exception());
  }

  RvpVisualRepair out;
  out.repaired = true;
  out.conversion = std::move(r);
  out.backup_path = backup.string();
  return out;
}

}  // namespace qm::rvp_params
