/*
 * Guards, finds and reads the data files a user names in a project. resolve_data_file first puts
 * the name through is_plain_file_name, then tries four folders in a fixed order and hands back a
 * path; require_data_folders_inside is a separate check on the folders themselves.
 * read_dated_values takes such a path, makes no check on where it lies, and turns the table into
 * points sorted by time. Nothing is kept between calls, and refusals leave as ApiError.
 */
#include "services/data_pipeline/files.hpp"

#include <algorithm>
#include <system_error>

#include "error.hpp"
#include "services/project_store.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::data_pipeline {

namespace fs = std::filesystem;

namespace {

// The code point of the UTF-8 sequence of `length` bytes at `s[i]`.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t length) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (length == 1) return byte(0);
  // The shift keeps only the payload bits of the lead byte, and each later byte adds six more. For
  // the two bytes C3 A9 the mask is 0x1F, so 0x03 is kept and (0x03 << 6) | 0x29 gives 0xE9.
  char32_t cp = byte(0) & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(k) & 0x3F);
  return cp;
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

bool is_plain_file_name(std::string_view name) {
  // The UTF-8 test must come before the loop below, which steps by sequence length and reads the
  // following bytes without a bounds check.
  if (name.empty() || name.size() > files::k_max_name_bytes || !text::is_valid_utf8(name)) return false;
  if (name.find("..") != std::string_view::npos) return false;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t length = text::utf8_sequence_length(name, i);
    char32_t cp = code_point_at(name, i, length);
    if (cp == '/' || cp == '\\' || cp == ':' || is_control(cp)) return false;
    i += length;
    ++characters;
  }
  if (characters > k_max_data_file_name) return false;
  if (name.back() == '.' || text::white_space_length_before(name, name.size()) > 0) return false;
  return true;
}

void require_data_folders_inside(const project_store::ProjectStore& store, const std::string& project_id) {
  const fs::path workspace = project_store::project_workspace_dir(store, project_id);
  auto refuse = [](const std::string& name) {
    return ApiError::bad_request("The project's " + name + " folder leads outside the project.");
  };
  for (const char* sub : {"data", "input"}) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target does not exist still counts
    // as present and is checked.
    if (fs::exists(fs::symlink_status(workspace / sub, ec)) && !files::is_inside(workspace, workspace / sub))
      throw refuse(sub);
  }
}

fs::path resolve_data_file(const project_store::ProjectStore& store, const std::string& project_id,
                           std::string_view name) {
  if (!is_plain_file_name(name)) throw ApiError::bad_request("Invalid filename: directory components are not allowed.");
  fs::path workspace = project_store::project_workspace_dir(store, project_id);
  fs::path model_dir = project_store::project_model_dir(store, project_id);
  // Each candidate, links followed, stays inside the project: the data and
  // input folders inside the workspace, the model folder's file inside it.
  const std::pair<fs::path, fs::path> places[] = {{workspace / "data", workspace},
                                                  {model_dir, model_dir},
                                                  {workspace / "input", workspace},
                                                  {workspace, workspace}};
  for (const auto& [folder, root] : places) {
    fs::path candidate = folder / fs::path(std::string(name));
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;
    // Both tests are needed: when the data folder is itself a link out of the workspace, a file in
    // it is inside folder but not inside root. A file that fails ends the search with an error
    // instead of falling through to the next place.
    if (!files::is_inside(root, candidate) || !files::is_inside(folder, candidate))
      throw ApiError::bad_request("Data file " + std::string(name) + " lies outside the project.");
    return candidate;
  }
  throw ApiError::not_found("Data file " + std::string(name) + " not found");
}

std::vector<DatedValue> read_dated_values(const fs::path& path, std::optional<std::string_view> column) {
  tabular::DataTable table = tabular::read_table_file(path);

  std::optional<tabular::DateSource> dates;
  if (auto c = tabular::find_column(table.headers, "timestamp")) {
    tabular::DateSource s;
    s.column = *c;
    s.slash = tabular::detect_slash_dates(table, *c);
    s.label = table.headers[*c];
    dates = s;
  } else {
    dates = tabular::find_date_source(table);
  }
  // Last resort when no date source was detected: the column whose header looks like a timestamp,
  // else column 0. Rows that then give no date drop out in the loop below.
  if (!dates && !table.headers.empty()) {
    auto named = tabular::find_timestamp_column(table.headers);
    std::size_t c = named ? *tabular::find_column(table.headers, *named) : 0;
    tabular::DateSource s;
    s.column = c;
    s.slash = tabular::detect_slash_dates(table, c);
    s.label = table.headers[c];
    dates = s;
  }

  std::optional<std::size_t> value_column = tabular::find_column(table.headers, column.value_or("value"));
  // A column the caller asked for by name is never replaced by a guess; only the default "value"
  // falls back to the first numeric column.
  if (column && !value_column)
    throw ApiError::bad_request(path.filename().string() + " has no column " + std::string(*column));
  if (!value_column) {
    // The date column is kept out of the search, since dates written as plain numbers would
    // otherwise be taken for the values.
    std::optional<std::string_view> excluded;
    if (dates && dates->column) excluded = table.headers[*dates->column];
    if (auto h = tabular::first_numeric_column(table, excluded)) value_column = tabular::find_column(table.headers, *h);
  }
  if (!value_column) throw ApiError::bad_request(path.string() + " has no value column");

  std::vector<std::string_view> cells = tabular::column_cells(table, *value_column);
  // The decimal mark is settled once from the whole column, so that every cell is read by the same
  // rule.
  tabular::DecimalMark mark = tabular::detect_decimal_mark(cells);
  std::vector<DatedValue> out;
  out.reserve(table.rows.size());
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    auto ts = tabular::row_timestamp(table, r, *dates);
    if (!ts) continue;
    // A cell that does not read as a number still adds its point, with an absent value, so the
    // missing time stays visible to callers.
    out.push_back({*ts, tabular::parse_cell_number(cells[r], mark)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const DatedValue& a, const DatedValue& b) { return a.timestamp < b.timestamp; });
  if (out.empty()) throw ApiError::bad_request(path.filename().string() + " has no rows with a readable date");
  return out;
}

}  // namespace qm::data_pipeline
