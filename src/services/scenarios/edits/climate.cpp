// Climate changes to the forcing series and monthly normals of a model copy.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <map>
#include <numeric>
#include <set>

#include "error.hpp"
#include "services/model_text.hpp"
#include "services/rvp_params.hpp"
#include "services/scenarios/edits.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm::scenarios {

namespace {

using namespace std::chrono;

enum class Block { none, single, multi, observations };

// What a forcing series is, by its name.
enum class Series { other, temperature, precipitation, evapotranspiration };

Series series_kind(std::string_view raw) {
  if (raw.empty()) return Series::other;
  const std::string name = text::upper_ascii(raw);
  if (name.starts_with("TEMP")) return Series::temperature;
  if (name.starts_with("PRECIP") || name == "RAINFALL" || name == "SNOWFALL") return Series::precipitation;
  if (name == "PET" || name == "OW_PET" || name.starts_with("PET_")) return Series::evapotranspiration;
  return Series::other;
}

std::optional<double> adjust(const ClimateSpec& spec, Series kind, double value, std::optional<unsigned> month) {
  if (std::fabs(value + 1.2345) < 1e-9 || kind == Series::other) return std::nullopt;
  double dt, f;
  if (month) {
    dt = spec.temperature[*month];
    f = spec.precipitation[*month];
  } else {
    dt = std::accumulate(spec.temperature.begin(), spec.temperature.end(), 0.0) / 12.0;
    f = std::accumulate(spec.precipitation.begin(), spec.precipitation.end(), 0.0) / 12.0;
  }
  switch (kind) {
    case Series::temperature:
      return dt != 0 ? std::optional(value + dt) : std::nullopt;
    case Series::precipitation:
      return std::fabs(f - 1) > 1e-12 ? std::optional(value * f) : std::nullopt;
    case Series::evapotranspiration:
      return std::fabs(spec.pet - 1) > 1e-12 ? std::optional(value * spec.pet) : std::nullopt;
    case Series::other:
      break;
  }
  return std::nullopt;
}

struct Scanner {
  Block block = Block::none;
  std::vector<Series> kinds;  // of the series names; one for a single series
  bool header_read = false;
  std::optional<sys_seconds> start;
  double step_days = 0;
  std::uint64_t row = 0;
};

std::string_view content_of(std::string_view line) { return line.substr(0, rvp_params::comment_start(line)); }

std::string keyword_of(std::string_view trimmed) {
  std::size_t end = 0;
  while (end < trimmed.size() && trimmed[end] != ',' && text::white_space_length(trimmed, end) == 0) ++end;
  return text::upper_ascii(trimmed.substr(0, end));
}

// "YYYY-MM-DD" or "YYYY/MM/DD".
std::optional<sys_days> read_day(std::string_view s) {
  if (s.size() != 10 || (s[4] != '-' && s[4] != '/') || s[7] != s[4]) return std::nullopt;
  int v[3] = {0, 0, 0};
  const std::size_t at[3][2] = {{0, 4}, {5, 2}, {8, 2}};
  for (int k = 0; k < 3; ++k)
    for (std::size_t i = 0; i < at[k][1]; ++i) {
      char c = s[at[k][0] + i];
      if (c < '0' || c > '9') return std::nullopt;
      v[k] = v[k] * 10 + (c - '0');
    }
  year_month_day d{year(v[0]), month(static_cast<unsigned>(v[1])), day(static_cast<unsigned>(v[2]))};
  if (!d.ok()) return std::nullopt;
  return sys_days(d);
}

// "H:MM:SS" (the part before a '.').
std::optional<seconds> read_time(std::string_view s) {
  s = s.substr(0, s.find('.'));
  auto parts = text::split_at(s, ':');
  if (parts.size() != 3) return std::nullopt;
  long v[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    if (parts[k].empty() || parts[k].size() > 2) return std::nullopt;
    for (char c : parts[k]) {
      if (c < '0' || c > '9') return std::nullopt;
      v[k] = v[k] * 10 + (c - '0');
    }
  }
  if (v[0] > 24 || v[1] > 59 || v[2] > 60) return std::nullopt;
  return hours(v[0]) + minutes(v[1]) + seconds(v[2]);
}

void read_header(std::string_view trimmed, Scanner& s) {
  s.header_read = true;
  s.start.reset();
  auto words = text::split_words(trimmed, text::Separators::white_space);
  if (words.size() < 2) return;
  auto day = read_day(words[0]);
  if (!day) return;
  std::optional<double> step;
  seconds time_of_day{0};
  if (auto t = read_time(words[1])) {
    time_of_day = *t;
    if (words.size() > 2) step = rvp_params::parse_rvp_number(words[2]);
  } else {
    step = rvp_params::parse_rvp_number(words[1]);
  }
  if (!step || !(*step > 0) || !std::isfinite(*step)) return;
  s.start = sys_seconds(*day) + time_of_day;
  s.step_days = *step;
}

// The month (0..11) of time step `row`, when the block has a date.
std::optional<unsigned> month_of(const Scanner& s, std::uint64_t row) {
  if (!s.start) return std::nullopt;
  const double secs = std::round(static_cast<double>(row) * s.step_days * 86400.0);
  if (!(std::fabs(secs) < 1.0e14)) return std::nullopt;  // beyond any calendar
  const auto when = *s.start + seconds(static_cast<long long>(secs));
  return static_cast<unsigned>(year_month_day(floor<days>(when)).month()) - 1;
}

struct FileEdit {
  ClimateOutcome counts;
  bool changed = false;
};

// Rewrites the numeric fields of `line` (at `spans`) chosen by `pick`
// (field index, value -> new value), last field first, so that the spans of
// the earlier fields stay valid.
template <class Pick>
std::size_t rewrite_fields(std::string& line, const std::vector<std::pair<std::size_t, std::size_t>>& spans,
                           std::size_t first_field, std::size_t max_fields, Pick pick) {
  std::size_t changed = 0;
  const std::size_t end = std::min(spans.size(), first_field + std::min(max_fields, spans.size()));
  for (std::size_t k = end; k-- > first_field;) {
    const auto [a, b] = spans[k];
    auto value = rvp_params::parse_rvp_number(std::string_view(line).substr(a, b - a));
    if (!value) continue;
    auto next = pick(k - first_field, *value);
    if (!next) continue;
    line.replace(a, b - a, rvp_params::format_parameter_value(*next));
    ++changed;
  }
  return changed;
}

template <class Pick>
std::size_t rewrite_fields(std::string& line, std::size_t first_field, std::size_t max_fields, Pick pick) {
  return rewrite_fields(line, rvp_params::split_value_fields(content_of(line)), first_field, max_fields, pick);
}

// The climate edit of one file, a line at a time: each line is changed in
// place as the blocks read so far make it a forcing value or a normal.
struct FileEditor {
  const ClimateSpec& spec;
  bool temperature_changes = false, pet_changes = false, monthly = false;
  FileEdit edit;
  Scanner s;
  // Reused from line to line.
  std::vector<std::string_view> field_words;
  std::vector<std::pair<std::size_t, std::size_t>> field_spans;

  void step(std::string& line);

  // The byte spans of the value fields of `text`, as split_value_fields gives them.
  const std::vector<std::pair<std::size_t, std::size_t>>& value_fields(std::string_view content) {
    text::split_words_into(content, field_words, text::Separators::white_space_and_commas);
    field_spans.clear();
    for (auto w : field_words) {
      const auto start = static_cast<std::size_t>(w.data() - content.data());
      field_spans.emplace_back(start, start + w.size());
    }
    return field_spans;
  }

  FileEdit result() const {
    FileEdit out = edit;
    out.changed = out.counts.values_adjusted > 0 || out.counts.normals_shifted > 0;
    return out;
  }
};

void FileEditor::step(std::string& line) {
  const std::string_view trimmed = text::trim_white_space(content_of(line));
  if (trimmed.empty()) return;
  if (trimmed.front() != ':') {
    if (s.block != Block::single && s.block != Block::multi) return;
    if (!s.header_read) {
      read_header(trimmed, s);
      return;
    }
    const bool single = s.block == Block::single;
    const auto& spans = value_fields(content_of(line));
    const std::uint64_t r0 = s.row;
    const std::optional<unsigned> line_month = single ? std::nullopt : month_of(s, r0);
    const std::size_t changed = rewrite_fields(line, spans, 0, spans.size(), [&](std::size_t k, double v) {
      if (!single && k >= s.kinds.size()) return std::optional<double>();
      return adjust(spec, single ? s.kinds[0] : s.kinds[k], v, single ? month_of(s, r0 + k) : line_month);
    });
    edit.counts.values_adjusted += changed;
    if (!s.start && monthly) edit.counts.undated_values += changed;
    s.row += single ? spans.size() : 1;
    return;
  }
  const std::string kw = keyword_of(trimmed);
  if (kw == ":DATA") {
    s = Scanner{};
    s.block = Block::single;
    auto words = text::split_words(trimmed, text::Separators::white_space);
    s.kinds.push_back(series_kind(words.size() > 1 ? words[1] : std::string_view()));
  } else if (kw == ":MULTIDATA") {
    s = Scanner{};
    s.block = Block::multi;
  } else if (kw == ":ENDDATA" || kw == ":ENDMULTIDATA" || kw == ":ENDOBSERVATIONDATA" ||
             kw == ":ENDOBSERVATIONWEIGHTS" || kw == ":ENDIRREGULAROBSERVATIONS") {
    s = Scanner{};
  } else if (kw == ":OBSERVATIONDATA" || kw == ":OBSERVATIONWEIGHTS" || kw == ":IRREGULAROBSERVATIONS") {
    s = Scanner{};
    s.block = Block::observations;
  } else if (kw == ":MONTHLYAVETEMPERATURE" || kw == ":MONTHLYMINTEMPERATURE" || kw == ":MONTHLYMAXTEMPERATURE") {
    if (!temperature_changes) return;
    if (!spec.shift_temperature_normals) {
      ++edit.counts.normals_left_unchanged;
      return;
    }
    if (rewrite_fields(line, 1, 12, [&](std::size_t m, double v) { return std::optional(v + spec.temperature[m]); }))
      ++edit.counts.normals_shifted;
  } else if (kw == ":MONTHLYAVEEVAPORATION") {
    if (!pet_changes) return;
    edit.counts.values_adjusted += rewrite_fields(line, 1, std::string::npos, [&](std::size_t, double v) {
      const double r = v * spec.pet;
      return std::optional(std::isnan(r) || r < 0 ? 0.0 : r);
    });
  } else if (kw == ":PARAMETERS" && s.block == Block::multi) {
    // Raven splits the names at blanks and commas (":Parameters,PRECIP,TEMP_DAILY_MIN").
    auto words = text::split_words(trimmed, text::Separators::white_space_and_commas);
    s.kinds.clear();
    for (std::size_t k = 1; k < words.size(); ++k) s.kinds.push_back(series_kind(words[k]));
  } else if (kw == ":ENSIMTIMESERIES") {
    edit.counts.tb0_forcing = true;
  }
}

// A file that a redirect line names: where it is, and where in the
// referring file its name stands.
struct Redirect {
  fs::path target;
  bool inside = true;  // the name resolves, links followed, inside the copy
  std::size_t line = 0;
  std::string name;  // as written
};

// The files that redirect lines of `file` name, found by the model-text
// layer as Raven finds them (the words after the command joined by one
// blank, the name taken from the folder of the model's .rvt `main_rvt`). A
// name that leaves the copy (an absolute one, which is how the copy names
// files outside the model folder, or one through a link) is kept when it
// names a regular file; a name that leads nowhere is passed over.
std::vector<Redirect> redirect_targets(std::string_view file_text, const fs::path& model_dir,
                                       std::string_view main_rvt) {
  std::vector<Redirect> out;
  for (auto& [line_number, name] : model_text::redirects_in(file_text)) {
    const model_text::Reference ref =
        model_text::resolve_redirect(model_dir, model_dir, model_text::FileKind::rvt, main_rvt, name);
    if (ref.status == model_text::RefStatus::missing) continue;
    Redirect r;
    r.line = line_number - 1;
    r.name = name;
    r.target = ref.resolved;
    r.inside = ref.status == model_text::RefStatus::ok;
    std::error_code ec;
    if (!r.inside && !fs::is_regular_file(r.target, ec)) continue;
    out.push_back(std::move(r));
  }
  return out;
}

// A file name for an edited copy of a file outside the model folder, in the
// copy's "scenario_forcing" folder, unused by the copy and by `taken`.
std::string inside_name_for(const fs::path& model_dir, const fs::path& outside, std::set<std::string>& taken) {
  const std::string stem = outside.stem().string(), ext = outside.extension().string();
  for (int n = 1;; ++n) {
    const std::string name = "scenario_forcing/" + stem + (n == 1 ? "" : "_" + std::to_string(n)) + ext;
    std::error_code ec;
    if (!taken.contains(name) && !fs::exists(fs::symlink_status(model_dir / name, ec))) {
      taken.insert(name);
      return name;
    }
  }
}

// Storage for a forcing file's text and its edited text, kept by the thread
// from edit to edit: a fresh buffer of a large file costs a page fault per
// page each time. Buffers beyond k_kept_buffer bytes are let go after use.
constexpr std::size_t k_kept_buffer = std::size_t{8} << 20;

struct EditBuffers {
  std::string text, edited, line;
  void trim() {
    for (std::string* b : {&text, &edited, &line})
      if (b->capacity() > k_kept_buffer) std::string().swap(*b);
  }
};

// read_model_text into `into`, its storage reused.
void read_model_text_into(const fs::path& path, std::string& into) {
  auto fail = [&](std::error_code ec) {
    throw ApiError::io("Can't read " + text::to_valid_utf8(path.filename().string()) + ": " + ec.message());
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(std::error_code(errno ? errno : ENOENT, std::generic_category()));
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) fail(ec);
  into.resize(static_cast<std::size_t>(size));
  in.read(into.data(), static_cast<std::streamsize>(size));
  into.resize(static_cast<std::size_t>(in.gcount()));
  // A file that grew since its size was read is read to its end.
  char more[4096];
  while (in.read(more, sizeof more) || in.gcount() > 0) into.append(more, static_cast<std::size_t>(in.gcount()));
  if (!text::is_valid_utf8(into))
    throw ApiError::io("Can't read " + text::to_valid_utf8(path.filename().string()) + ": it isn't UTF-8 text");
}

}  // namespace

ClimateOutcome apply_rvt_climate_change(const fs::path& model_dir, const ClimateSpec& spec,
                                        std::optional<std::string_view> primary_rvi) {
  bool temperature_changes = false;
  for (double t : spec.temperature) temperature_changes = temperature_changes || !(t == 0);
  const bool pet_changes = std::fabs(spec.pet - 1) > 1e-12;
  const bool monthly = has_monthly_variation(spec);

  ClimateOutcome total;
  std::vector<fs::path> queue = find_model_files(model_dir, "rvt");
  auto key_of = [](const fs::path& p) {
    std::error_code ec;
    auto c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
  };
  // The listed files first, then the files their redirects reach (which may
  // lie deeper, carry another extension or lie outside the copy), each once.
  // A file outside the copy is never written: its edited text goes to a new
  // file inside the copy, and the redirect that reached it names that file.
  struct Entry {
    fs::path path;
    bool inside = true;
    TextLines file;
    bool changed = false;
    std::vector<std::pair<std::size_t, Redirect>> outside_redirects;  // (entry, redirect) pairs reached
  };
  std::vector<Entry> entries;
  std::map<fs::path, std::size_t> index_of;
  // Redirect names are taken from the folder of the model's .rvt, as Raven takes them.
  std::string main_rvt = "model.rvt";
  if (auto rvi = locate_primary_rvi(model_dir, primary_rvi))
    main_rvt = model_text::main_file_name(model_dir, rvi->stem().string(), model_text::FileKind::rvt);
  thread_local EditBuffers buffers;
  for (auto& p : queue) {
    index_of.emplace(key_of(p), entries.size());
    Entry e;
    e.path = p;
    entries.push_back(std::move(e));
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::error_code ec;
    if (!fs::is_regular_file(entries[i].path, ec)) continue;
    struct Trim {
      EditBuffers& b;
      ~Trim() { b.trim(); }
    } trim{buffers};
    read_model_text_into(entries[i].path, buffers.text);
    const std::string& original = buffers.text;
    for (auto& r : redirect_targets(original, model_dir, main_rvt)) {
      auto [at, added] = index_of.emplace(key_of(r.target), entries.size());
      if (added) {
        Entry e;
        e.path = r.target;
        e.inside = r.inside;
        entries.push_back(std::move(e));
      }
      if (!entries[at->second].inside) entries[i].outside_redirects.emplace_back(at->second, std::move(r));
    }
    // Each line edited in one reused string; the file's text is written at
    // once when nothing of it changes later, else kept as lines.
    const bool written_now = entries[i].inside && entries[i].outside_redirects.empty();
    FileEditor editor{spec, temperature_changes, pet_changes, monthly, {}, {}, {}, {}};
    TextLines& kept = entries[i].file;
    kept.newline = original.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::string& edited = buffers.edited;
    std::string& line = buffers.line;
    edited.clear();
    if (written_now) edited.reserve(original.size() + original.size() / 8 + 64);
    text::for_each_line(
        original,
        [&](std::string_view read) {
          line.assign(read);
          editor.step(line);
          if (written_now) {
            edited += line;
            edited += kept.newline;
          } else {
            kept.lines.push_back(line);
          }
        },
        text::EmptyLastLine::dropped);
    const FileEdit edit = editor.result();
    if (written_now) {
      if (edit.changed) write_model_text(entries[i].path, edited);
    } else {
      entries[i].changed = edit.changed;
    }
    total.values_adjusted += edit.counts.values_adjusted;
    total.undated_values += edit.counts.undated_values;
    total.normals_shifted += edit.counts.normals_shifted;
    total.normals_left_unchanged += edit.counts.normals_left_unchanged;
    total.tb0_forcing = total.tb0_forcing || edit.counts.tb0_forcing;
  }
  // Each changed outside file gets its place in the copy; the files that
  // reach it name that place.
  std::set<std::string> taken;
  std::map<std::size_t, std::string> placed;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].inside && entries[i].changed) placed[i] = inside_name_for(model_dir, entries[i].path, taken);
  for (auto& e : entries)
    for (const auto& [target, r] : e.outside_redirects) {
      auto it = placed.find(target);
      if (it == placed.end()) continue;
      std::string& line = e.file.lines[r.line];
      const std::size_t keyword = line.find(model_text::k_redirect_command);
      const std::size_t at =
          line.find(r.name, keyword == std::string::npos ? 0 : keyword + model_text::k_redirect_command.size());
      if (at == std::string::npos) continue;
      line.replace(at, r.name.size(), it->second);
      e.changed = true;
    }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (!e.changed) continue;
    if (e.inside) {
      write_lines(e.path, e.file);
    } else {
      const fs::path to = model_dir / placed.at(i);
      std::error_code ec;
      fs::create_directories(to.parent_path(), ec);
      if (ec) throw ApiError::io(ec);
      write_lines(to, e.file);
    }
  }
  return total;
}

bool has_tb0_forcing(const fs::path& model_dir, std::optional<std::string_view> primary, const fs::path& root) {
  auto model = read_scenario_model(model_dir, primary, root);
  if (!model) return false;
  return std::any_of(model->series.begin(), model->series.end(),
                     [](const model_text::Series& s) { return s.kind == model_text::Series::Kind::ensim; });
}

bool has_monthly_temperature_normals(const fs::path& model_dir, std::optional<std::string_view> primary,
                                     const fs::path& root) {
  auto model = read_scenario_model(model_dir, primary, root);
  return model && !model->temperature_normals.empty();
}

}  // namespace qm::scenarios
