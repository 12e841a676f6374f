/*
 * Turns a template id into a set of Raven model files in a folder, starting from shared texts in
 * an embedded JSON catalogue. The catalogue gives each file's name and content; the rvi text is
 * then edited with RE2 to carry the chosen template's processes and the forcing's period, and the
 * rvp text gains a parameter block, while the other files get only the creation date. Applying a
 * template to a project first copies the files about to be overwritten into a backup folder, so a
 * failed backup stops the work before the model changes. Text helpers return their input unchanged
 * when their pattern finds nothing, whereas a broken catalogue, an unknown template or a failed
 * write is thrown as an error.
 */
#include "services/templates.hpp"

#include <ctime>

#include <re2/re2.h>

#include "build_paths.hpp"
#include "error.hpp"
#include "services/project_store.hpp"
#include "services/text_files.hpp"
#include "util/embedded.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace qm::templates {

namespace fs = std::filesystem;

namespace {

// Keys into the catalogue's "files" object. Creating a model needs every one of them and throws on
// a missing key; the backup just skips it.
constexpr const char* k_model_keys[] = {"rvi", "rvp", "rvh", "rvt", "rvc"};

// The braces fill ModelTemplate by position, so this order must follow its fields. Evaporation and
// soil model are fixed here because the whole catalogue shares them.
ModelTemplate make_template(const char* id, const char* name, const char* description, const char* model_type,
                            const char* snow, const char* infiltration, const char* percolation, const char* baseflow) {
  return {id, name, description, model_type, "PET_OUDIN", "SOIL_TWO_LAYER", snow, infiltration, percolation, baseflow};
}

// Pads to 18 columns so the fixed text after the value lines up: "INF_HBV" gets 11 blanks,
// "SNOBAL_SIMPLE_MELT" fills the width exactly. A longer value is kept whole, and the suffixes
// begin with a blank, so the two never run together.
std::string pad18(const std::string& v) { return v.size() >= 18 ? v : v + std::string(18 - v.size(), ' '); }

// The date in the machine's own time zone, unlike the backup folder's stamp, which is UTC.
std::string local_date() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Doubles each backslash, because RE2 reads a backslash in a replacement as a group reference or
// an escape. Anything put into a rewrite as literal text goes through here unless it can hold only
// digits and dashes.
std::string escape_rewrite(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The fallback answers for a value that is no object, a missing key and a member that is not a
// string alike, so callers need no checks of their own.
std::string string_member(const Json& o, const char* key, std::string fallback) {
  if (o.is_object())
    if (auto it = o.find(key); it != o.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

}  // namespace

Json parse_model_files_catalog(std::string_view text) {
  // A UTF-8 byte order mark is dropped before parsing; a text shorter than three bytes simply
  // compares unequal.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  try {
    return json::parse(text);
  } catch (const JsonError& e) {
    throw ApiError::json(e);
  }
}

Json load_model_files_catalog() {
  auto text = embedded::find(embedded::group_data(), "model_files.json");
  if (!text) throw ApiError::internal("Embedded model_files.json missing");
  return parse_model_files_catalog(*text);
}

// The ids here are also spelled out in template_id_for_model_type and template_parameter_block; a
// new template has to be added there too, or its model type is not recognised and it gets only the
// global parameters.
std::vector<ModelTemplate> template_catalogue() {
  std::vector<ModelTemplate> list;
  list.push_back(make_template("hbv_ec", "HBV-EC", "Two-layer HBV with Oudin PET and a short runnable gauge.", "HBV-EC",
                               "SNOBAL_SIMPLE_MELT", "INF_HBV", "PERC_LINEAR", "BASE_LINEAR"));
  list.push_back(make_template("gr4j", "GR4J", "GR4J processes on the shared two-layer soil profile.", "GR4J",
                               "SNOBAL_SIMPLE_MELT", "INF_GR4J", "PERC_GR4J", "BASE_GR4J"));
  list.push_back(make_template("hmets", "HMETS", "HMETS snow and infiltration with shared two-layer soil.", "HMETS",
                               "SNOBAL_HMETS", "INF_HMETS", "PERC_LINEAR", "BASE_LINEAR"));
  return list;
}

// Matches the id exactly, case included. The list is built anew on each call, so the result is a
// copy and not a reference into it.
std::optional<ModelTemplate> find_template(std::string_view template_id) {
  for (auto& t : template_catalogue())
    if (t.id == template_id) return t;
  return std::nullopt;
}

// Maps a loosely written model type to a template id: " HBV-EC " is trimmed, lowered to "hbv-ec",
// then becomes "hbv_ec". Blank or unknown types give nothing.
std::optional<std::string> template_id_for_model_type(std::string_view model_type) {
  // Trim Unicode white space: ASCII blanks plus the common multi-byte ones.
  std::string s(model_type);
  // Strips one end until a pass removes nothing, so mixed runs of ASCII and multi-byte spaces go
  // too. Multi-byte spaces are compared as whole sequences; taking single bytes off could cut
  // another character in half.
  auto strip = [&](bool front) {
    static const char* k_unicode_spaces[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (bool changed = true; changed && !s.empty();) {
      changed = false;
      char c = front ? s.front() : s.back();
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        if (front)
          s.erase(0, 1);
        else
          s.pop_back();
        changed = true;
        continue;
      }
      for (const char* u : k_unicode_spaces) {
        std::string_view uv(u);
        if (s.size() >= uv.size() && (front ? std::string_view(s).substr(0, uv.size()) == uv
                                            : std::string_view(s).substr(s.size() - uv.size()) == uv)) {
          if (front)
            s.erase(0, uv.size());
          else
            s.erase(s.size() - uv.size());
          changed = true;
          break;
        }
      }
    }
  };
  strip(true);
  strip(false);
  if (s.empty()) return std::nullopt;
  // Only ASCII letters change case, independent of the locale. Dashes and blanks inside the name
  // both become underscores, so "HBV EC" and "hbv-ec" meet in one spelling.
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-' || c == ' ') c = '_';
  }
  if (s == "hbv" || s == "hbv_ec") return "hbv_ec";
  if (s == "gr4j") return "gr4j";
  if (s == "hmets") return "hmets";
  return std::nullopt;
}

// Replaces every placeholder in one pass. The search resumes behind the placeholder in the source
// text, so the inserted date is never scanned itself.
std::string fill_creation_date(std::string_view text, std::string_view date) {
  static constexpr std::string_view k_placeholder = "{{CREATION_DATE}}";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    auto hit = text.find(k_placeholder, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(date);
    pos = hit + k_placeholder.size();
  }
  out.append(text.substr(pos));
  return out;
}

// Changes the first line that starts with the command, keeping the command and its spacing but
// replacing all that follows on the line. With SOIL_TWO_LAYER, ":SoilModel  OLD 3" becomes
// ":SoilModel  SOIL_TWO_LAYER". The command goes into the pattern as it is, so it must hold no
// regex characters meant literally; a pattern that does not compile leaves the text as it was.
std::string replace_rvi_command_value(std::string_view text, std::string_view command, std::string_view value) {
  RE2 re("(?m)^(:" + std::string(command) + "\\s+)\\S+.*$");
  std::string out(text);
  if (!re.ok()) return out;
  RE2::Replace(&out, re, "\\1" + escape_rewrite(value));
  return out;
}

// Takes the start date and record count from the first rvt line shaped like "2000-10-01 00:00:00
// 1.0 730" and writes them into the rvi, giving ":StartDate 2000-10-01" and ":Duration 730". The
// time after the start date stays. Without such a line the rvi comes back unchanged.
std::string align_period_with_forcing(std::string_view rvi, std::string_view rvt) {
  static const RE2 header(R"((?m)^\s*(\d{4}-\d{2}-\d{2})\s+\d{2}:\d{2}:\d{2}\s+[\d.]+\s+(\d+)\s*$)");
  std::string date, count_text;
  if (!RE2::PartialMatch(re2::StringPiece(rvt.data(), rvt.size()), header, &date, &count_text)) return std::string(rvi);
  std::uint64_t count = 0;
  for (char c : count_text) {
    count = count * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit count cannot wrap however long the digits run. A
    // count past 32 bits leaves both the date and the duration untouched.
    if (count > 0xFFFFFFFFull) return std::string(rvi);
  }
  std::string out(rvi);
  static const RE2 start(R"((?m)^(:StartDate\s+)\d{4}-\d{2}-\d{2})");
  static const RE2 duration(R"((?m)^(:Duration\s+)\d+)");
  // RE2 takes a single digit after the backslash, so "\1" followed by "2000-10-01" is group 1 and
  // then the date, not group 12.
  RE2::Replace(&out, start, "\\1" + date);
  RE2::Replace(&out, duration, "\\1" + std::to_string(count));
  return out;
}

// Builds the process section with the template's four algorithms between fixed columns.
// Percolation runs from SOIL[0] to SOIL[1] and baseflow leaves SOIL[1], so the block relies on the
// two-layer soil model that make_template sets.
std::string template_process_block(const ModelTemplate& entry) {
  std::vector<std::string> lines = {":HydrologicProcesses",
                                    "  :Precipitation   PRECIP_RAVEN      ATMOS_PRECIP    MULTIPLE"};
  auto add = [&](const std::string& value, const char* prefix, const char* suffix) {
    lines.push_back(std::string(prefix) + pad18(value) + suffix);
  };
  add(entry.snow_balance, "  :SnowBalance     ", " SNOW            PONDED_WATER");
  add(entry.infiltration, "  :Infiltration    ", " PONDED_WATER    MULTIPLE");
  add(entry.percolation, "  :Percolation     ", " SOIL[0]         SOIL[1]");
  add(entry.baseflow, "  :Baseflow        ", " SOIL[1]         SURFACE_WATER");
  lines.push_back(":EndHydrologicProcesses");
  std::string out;
  // Lines are joined without a final line feed: the block replaces a section inside the rvi whose
  // own line break stays behind it.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Global parameters for every template, then one table for hmets or gr4j. Other ids, hbv_ec among
// them, get no table. The text ends in a blank line, which sets it off from the ":End" line it is
// put before.
std::string template_parameter_block(std::string_view template_id) {
  std::string block = "# Global Parameters\n:GlobalParameter SNOW_SWI 0.05\n:GlobalParameter RAINSNOW_TEMP 0.0";
  if (template_id == "hmets") block += "\n:GlobalParameter SWI_REDUCT_COEFF 0.05";
  block += "\n\n";
  std::vector<std::string> table;
  if (template_id == "hmets") {
    // SNOBAL_HMETS also needs the refreeze temperature and exponent of every
    // land use; Raven refuses the model without them.
    table = {"# HMETS Parameters",
             ":LandUseParameterList",
             "  :Parameters,  HMETS_RUNOFF_COEFF,  DD_REFREEZE_TEMP,  REFREEZE_EXP",
             "  :Units,       none,                C,                 none",
             "  [DEFAULT],    0.4,                 2.0,               1.0",
             ":EndLandUseParameterList"};
  } else if (template_id == "gr4j") {
    table = {"# GR4J Parameters",  ":SoilParameterList",   "  :Parameters,  GR4J_X3",
             "  :Units,       mm", "  [DEFAULT],    70.0", ":EndSoilParameterList"};
  }
  if (!table.empty()) {
    for (auto& l : table) block += l + "\n";
    block += "\n";
  }
  return block;
}

// Puts the block before the last line that is just ":End" from the first column, with trailing
// blanks or a carriage return allowed; ":EndSoilParameterList" does not count. With no such line,
// trailing white space is cut and the block follows after a blank line.
std::string insert_parameter_block(std::string_view rvp, std::string_view block) {
  static const RE2 end_line(R"((?m)^:End[ \t]*\r?$)");
  re2::StringPiece input(rvp.data(), rvp.size());
  re2::StringPiece match;
  std::optional<std::size_t> last;
  std::size_t pos = 0;
  while (pos <= rvp.size() && end_line.Match(input, pos, rvp.size(), RE2::UNANCHORED, &match, 1)) {
    // The match points into rvp's own bytes, so the pointer difference is its offset. Each hit
    // overwrites the one before, which leaves the last.
    last = static_cast<std::size_t>(match.data() - rvp.data());
    pos = *last + std::max<std::size_t>(match.size(), 1);
  }
  if (last) return std::string(rvp.substr(0, *last)) + std::string(block) + std::string(rvp.substr(*last));
  std::string_view trimmed = rvp;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
  return std::string(trimmed) + "\n\n" + std::string(block);
}

std::vector<std::string> create_model_from_template(const std::string& template_id, const fs::path& folder,
                                                    const std::optional<std::string>& name) {
  // The template and the catalogue's shape are checked before the folder is created, so a bad id
  // leaves nothing on disk.
  auto entry = find_template(template_id);
  if (!entry) throw ApiError::not_found("Unknown template: " + template_id);
  Json doc = load_model_files_catalog();
  if (!doc.is_object() || !doc.contains("files") || !doc["files"].is_object())
    throw ApiError::internal("Invalid model_files.json");
  const Json& files_doc = doc["files"];

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw ApiError::io(ec);
  const std::string date = local_date();

  std::vector<std::string> written;
  for (const char* key : k_model_keys) {
    auto it = files_doc.find(key);
    if (it == files_doc.end()) throw ApiError::internal(std::string("Missing shared file key ") + key);
    std::string filename = string_member(*it, "filename", "model.dat");
    std::string text = fill_creation_date(string_member(*it, "content", ""), date);
    if (std::string_view(key) == "rvi") {
      text = replace_rvi_command_value(text, "SoilModel", entry->soil_model);
      text = replace_rvi_command_value(text, "Evaporation", entry->evaporation);
      // The dot crosses lines here and the match is lazy, so it ends at the first closing command.
      // The whole section, both commands included, gives way to the template's.
      static const RE2 block_re(R"((?s):HydrologicProcesses\b.*?:EndHydrologicProcesses)");
      RE2::Replace(&text, block_re, escape_rewrite(template_process_block(*entry)));
      text = "# " + name.value_or(template_id) + "\n" + text;
      // The forcing is read from the catalogue and not from the folder, since the rvt file is
      // written only after the rvi. Its date placeholder is filled first, so the header is matched
      // as it will be written.
      if (auto rvt = files_doc.find("rvt"); rvt != files_doc.end() && rvt->is_object())
        if (auto c = rvt->find("content"); c != rvt->end() && c->is_string())
          text = align_period_with_forcing(text, fill_creation_date(c->get<std::string>(), date));
    } else if (std::string_view(key) == "rvp") {
      text = insert_parameter_block(text, template_parameter_block(template_id));
    }
    write_file_or_io_error(folder / filename, text);
    written.push_back(filename);
  }
  return written;
}

// Copies those catalogue files that already exist in the model folder and returns the backup's
// path, or nothing when there was none to save.
std::optional<fs::path> backup_template_targets(const project_store::ProjectStore& store, const std::string& project_id,
                                                const fs::path& model_dir) {
  Json doc = load_model_files_catalog();
  std::vector<fs::path> present;
  if (doc.is_object() && doc.contains("files") && doc["files"].is_object())
    for (const char* key : k_model_keys)
      if (auto it = doc["files"].find(key); it != doc["files"].end()) {
        // The name and its fallback must match those in create_model_from_template, or a file
        // could be overwritten without having been copied.
        auto p = model_dir / string_member(*it, "filename", "model.dat");
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) present.push_back(p);
      }
  if (present.empty()) return std::nullopt;
  fs::path backups = project_store::project_data_dir(store, project_id) / "backups";
  std::string stamp = format_utc(now(), "%Y%m%d-%H%M%S");
  fs::path target = backups / stamp;
  std::error_code ec;
  // The stamp counts whole seconds, so a second backup within the same second gets "-1", the next
  // "-2", instead of mixing with the first.
  for (int i = 1; fs::exists(target, ec); ++i) target = backups / (stamp + "-" + std::to_string(i));
  fs::create_directories(target, ec);
  if (ec) throw ApiError::io(ec);
  // A backup that cannot be made whole (a full disk, say) is not left half made.
  try {
    for (const auto& p : present) files::copy_file_atomically(p, target / p.filename());
  } catch (const fs::filesystem_error& e) {
    files::remove_tree(target);
    throw ApiError::io(e.code());
  }
  return target;
}

AppliedTemplate apply_template_to_project(const project_store::ProjectStore& store, const std::string& template_id,
                                          const std::string& project_id) {
  project_store::Project project = project_store::load_project(store, project_id);
  fs::path model_dir = project_store::project_model_dir(store, project_id);
  // Checked before the backup, so an unknown id does not leave a backup folder behind.
  if (!find_template(template_id)) throw ApiError::not_found("Unknown template: " + template_id);
  backup_template_targets(store, project_id, model_dir);
  auto written = create_model_from_template(template_id, model_dir, project.model_type);
  // Looked up only now, as the rvi file may not have existed before the template was written.
  if (auto rvi = project_store::default_rvi_file(model_dir)) project_store::set_primary_rvi(store, project_id, *rvi);
  AppliedTemplate out;
  out.written = std::move(written);
  out.template_id = template_id;
  return out;
}

// Returns the first candidate that is a directory. When none is, the first path comes back all the
// same, so a result is no proof that the folder exists.
fs::path find_example_project_dir(const fs::path& resource_dir) {
  std::vector<fs::path> candidates = {resource_dir / "examples/simple_lumped_hbv",
                                      resource_dir / "examples" / "simple_lumped_hbv",
                                      fs::path(build_paths::resource_dir) / "examples/simple_lumped_hbv"};
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::is_directory(c, ec)) return c;
  }
  return candidates.front();
}

}  // namespace qm::templates
