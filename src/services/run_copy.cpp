// Scratch run folders: the run copy of a model folder that batch jobs,
// scenario applies and calibration trials run or edit instead of the
// project's own files (declared in model_runner.hpp).
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "error.hpp"
#include "services/model_runner.hpp"
#include "services/run_copy.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qm {

// ---------------------------------------------------------------------------
// Scratch run folders

bool is_run_copy_skipped_folder(const fs::path& name) {
  const std::string n = text::lower_ascii(name.string());
  return n == ".git" || n == ".runs" || n == "output" || n == "backups" || n == ".backups" || n == "node_modules";
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// A token of a model-file line: a run of characters that are neither blank
// nor a comma (as Raven splits its lines). Returns [start, end) from `from`.
std::pair<std::size_t, std::size_t> next_token(std::string_view line, std::size_t from) {
  auto sep = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n'; };
  std::size_t a = from;
  while (a < line.size() && sep(line[a])) ++a;
  std::size_t b = a;
  while (b < line.size() && !sep(line[b])) ++b;
  return {a, b};
}

// The span of the file name a line refers to: the target of :RedirectToFile
// and :FileNameNC, and of ":Interpolation INTERP_FROM_FILE".
std::optional<std::pair<std::size_t, std::size_t>> referenced_file(std::string_view line) {
  auto [a, b] = next_token(line, 0);
  if (a >= line.size() || line[a] != ':') return std::nullopt;
  std::string_view command(line.data() + a, b - a);
  if (text::iequals(command, ":RedirectToFile") || text::iequals(command, ":FileNameNC")) {
    auto t = next_token(line, b);
    if (t.first < t.second) return t;
    return std::nullopt;
  }
  if (text::iequals(command, ":Interpolation")) {
    auto m = next_token(line, b);
    if (!text::iequals(std::string_view(line.data() + m.first, m.second - m.first), "INTERP_FROM_FILE"))
      return std::nullopt;
    auto t = next_token(line, m.second);
    if (t.first < t.second) return t;
  }
  return std::nullopt;
}

bool is_model_file(const fs::path& p) {
  std::string ext = text::lower_ascii(p.extension().string());
  return ext == ".rvi" || ext == ".rvh" || ext == ".rvp" || ext == ".rvt" || ext == ".rvc" || ext == ".rvm" ||
         ext == ".rve";
}

// A model file as the copy holds it. Raven reads a relative file name from
// the model folder; in the copy a name that leaves it (../data/forcing.rvt)
// would point away from the original's files, so there it names them by
// absolute path. Every file name a line refers to that stays inside the
// model folder is added to `inputs` (relative to the folder, normalised).
// Nothing when the copy's text is the original's.
std::optional<std::string> copy_text_of_model_file(const std::string& bytes, const fs::path& base,
                                                   std::set<fs::path>& inputs) {
  std::string out;
  bool changed = false;
  std::size_t pos = 0, kept = 0;  // bytes[kept, pos) not yet in `out`
  const std::string_view all(bytes);
  while (pos < all.size()) {
    std::size_t nl = all.find('\n', pos);
    const std::size_t end_of_line = nl == std::string_view::npos ? all.size() : nl + 1;
    const std::string_view line = all.substr(pos, end_of_line - pos);
    if (auto span = referenced_file(line)) {
      const fs::path target(std::string(line.substr(span->first, span->second - span->first)));
      const fs::path normal = target.lexically_normal();
      if (target.is_relative() && !normal.empty() && *normal.begin() == "..") {
        out.append(all.substr(kept, pos + span->first - kept));
        out += (base / target).lexically_normal().string();
        kept = pos + span->second;
        changed = true;
      } else if (target.is_relative() && !normal.empty()) {
        inputs.insert(normal);
      }
    }
    pos = end_of_line;
  }
  if (!changed) return std::nullopt;
  out.append(all.substr(kept));
  return out;
}

// The file names the lines of the file at `path` refer to inside the model
// folder, added to `inputs` as copy_text_of_model_file adds them, read a
// piece at a time so that a large data file is never held whole. True when
// a line names a file through "..", which the copy must rewrite; nullopt
// when the file cannot be read.
std::optional<bool> scan_model_file(const fs::path& path, std::set<fs::path>& inputs) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  bool leaves = false;
  auto take = [&](std::string_view line) {
    auto span = referenced_file(line);
    if (!span) return;
    const fs::path target(std::string(line.substr(span->first, span->second - span->first)));
    const fs::path normal = target.lexically_normal();
    if (target.is_relative() && !normal.empty() && *normal.begin() == "..")
      leaves = true;
    else if (target.is_relative() && !normal.empty())
      inputs.insert(normal);
  };
  constexpr std::size_t k_piece = 1 << 16;
  std::vector<char> piece(k_piece);
  std::string carried;  // the start of a line that runs on into the next piece
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(k_piece));
    const std::string_view got(piece.data(), static_cast<std::size_t>(in.gcount()));
    std::size_t pos = 0;
    while (pos < got.size()) {
      const std::size_t nl = got.find('\n', pos);
      if (nl == std::string_view::npos) {
        carried.append(got.substr(pos));
        break;
      }
      if (carried.empty()) {
        take(got.substr(pos, nl + 1 - pos));
      } else {
        carried.append(got.substr(pos, nl + 1 - pos));
        take(carried);
        carried.clear();
      }
      pos = nl + 1;
    }
  }
  if (in.bad()) return std::nullopt;
  if (!carried.empty()) take(carried);
  return leaves;
}

// Whether Raven, running this main input file, may write a file outside its
// output folder, where a file of the copy could lie: a run name with a
// folder in it (output files are named <output>/<run name>_<file>),
// :CreateRVPTemplate (writes <.rvp>_temp.rvp beside the .rvp) and
// :CallExternalScript (a shell command run in the model folder). Raven
// opens its output files with truncation, so a write onto a hard link of a
// project's file would change the project's file: such a copy links nothing.
bool may_write_beside_inputs(std::string_view rvi) {
  std::size_t pos = 0;
  while (pos < rvi.size()) {
    std::size_t nl = rvi.find('\n', pos);
    const std::size_t end_of_line = nl == std::string_view::npos ? rvi.size() : nl + 1;
    const std::string_view line = rvi.substr(pos, end_of_line - pos);
    pos = end_of_line;
    auto [a, b] = next_token(line, 0);
    if (a >= line.size() || line[a] != ':') continue;
    const std::string_view command(line.data() + a, b - a);
    if (text::iequals(command, ":CreateRVPTemplate") || text::iequals(command, ":CallExternalScript")) return true;
    if (text::iequals(command, ":RunName")) {
      auto t = next_token(line, b);
      const std::string_view name(line.data() + t.first, t.second - t.first);
      if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return true;
    }
  }
  return false;
}

void write_new_file(const fs::path& path, const std::string& bytes, fs::perms perms) {
  std::error_code ec;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
      throw ApiError::io("Could not prepare the scratch copy: can't write " + text::to_valid_utf8(path.string()));
  }
  fs::permissions(path, perms, ec);
}

struct CopyWalk {
  const fs::path& model_dir;
  std::vector<fs::path> model_files;  // relative
  std::vector<fs::path> data_files;   // relative
};

// Folders and links made, regular files listed.
void make_folders_and_links(CopyWalk& walk, const fs::path& from, const fs::path& to, const fs::path& rel) {
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    const fs::path name = it->path().filename();
    auto status = it->symlink_status(e2);
    if (e2) continue;  // an unreadable entry
    if (fs::is_symlink(status)) {
      try {
        files::copy_link(walk.model_dir, it->path(), to / name, is_run_copy_skipped_folder);
      } catch (const fs::filesystem_error& e) {
        throw ApiError::io(e.code());
      }
    } else if (fs::is_directory(status)) {
      if (is_run_copy_skipped_folder(name)) continue;
      fs::create_directories(to / name, e2);
      if (e2) throw ApiError::io(e2);
      make_folders_and_links(walk, it->path(), to / name, rel / name);
    } else if (fs::is_regular_file(status)) {
      (is_model_file(name) ? walk.model_files : walk.data_files).push_back(rel / name);
    }
  }
}

// A file the copy keeps as it is: a hard link of the original when allowed
// and possible, else a copy.
void copy_unchanged(const fs::path& from, const fs::path& to, bool link) {
  std::error_code ec;
  if (link) {
    fs::create_hard_link(from, to, ec);
    if (!ec) return;
  }
  ec.clear();
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) throw ApiError::io(ec);
}

}  // namespace

std::string run_copy_text(const std::string& bytes, const fs::path& model_dir) {
  std::set<fs::path> inputs;
  auto changed = copy_text_of_model_file(bytes, fs::absolute(model_dir).lexically_normal(), inputs);
  return changed ? std::move(*changed) : bytes;
}

std::string run_copy_names_restored(const std::string& copy, const std::string& original, const fs::path& model_dir) {
  const fs::path base = fs::absolute(model_dir).lexically_normal();
  // Absolute form -> the name as the original writes it.
  std::map<std::string, std::string, std::less<>> names;
  const std::string_view theirs(original);
  for (std::size_t pos = 0; pos < theirs.size();) {
    const std::size_t nl = theirs.find('\n', pos);
    const std::size_t end_of_line = nl == std::string_view::npos ? theirs.size() : nl + 1;
    const std::string_view line = theirs.substr(pos, end_of_line - pos);
    pos = end_of_line;
    auto span = referenced_file(line);
    if (!span) continue;
    const std::string name(line.substr(span->first, span->second - span->first));
    const fs::path target(name);
    const fs::path normal = target.lexically_normal();
    if (target.is_relative() && !normal.empty() && *normal.begin() == "..")
      names.emplace((base / target).lexically_normal().string(), name);
  }
  if (names.empty()) return copy;
  std::string out;
  out.reserve(copy.size());
  const std::string_view mine(copy);
  for (std::size_t pos = 0; pos < mine.size();) {
    const std::size_t nl = mine.find('\n', pos);
    const std::size_t end_of_line = nl == std::string_view::npos ? mine.size() : nl + 1;
    const std::string_view line = mine.substr(pos, end_of_line - pos);
    pos = end_of_line;
    auto span = referenced_file(line);
    auto it = span ? names.find(line.substr(span->first, span->second - span->first)) : names.end();
    if (it == names.end()) {
      out.append(line);
      continue;
    }
    out.append(line.substr(0, span->first));
    out += it->second;
    out.append(line.substr(span->second));
  }
  return out;
}

bool is_run_copy_model_file(const fs::path& name) { return is_model_file(name); }

std::pair<fs::path, fs::path> prepare_run_folder(const fs::path& model_dir, const fs::path& run_folder,
                                                 RunCopyOptions options) {
  fs::path model = run_folder / "model";
  fs::path output = run_folder / "output";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(run_folder, ec))) {
    if (!files::remove_tree(run_folder))
      throw ApiError::io("Could not remove the old run folder " + run_folder.string());
  }
  fs::create_directories(model, ec);
  if (ec) throw ApiError::io(ec);
  fs::create_directories(output, ec);
  if (ec) throw ApiError::io(ec);
  CopyWalk walk{model_dir, {}, {}};
  make_folders_and_links(walk, model_dir, model, {});

  // The model files first: their references name the inputs that may be linked.
  const fs::path base = fs::absolute(model_dir).lexically_normal();
  std::set<fs::path> inputs;
  std::vector<std::pair<fs::path, std::optional<std::string>>> model_copies;
  for (const auto& rel : walk.model_files) {
    const bool main_file = text::lower_ascii(rel.extension().string()) == ".rvi";
    // Every other model file is only scanned, unless a line of it must change.
    if (!main_file) {
      const auto leaves = scan_model_file(model_dir / rel, inputs);
      if (!leaves) throw ApiError::io("Could not read " + text::to_valid_utf8((model_dir / rel).string()));
      if (!*leaves) {
        model_copies.emplace_back(rel, std::nullopt);
        continue;
      }
    }
    auto bytes = files::try_read_file(model_dir / rel);
    if (!bytes) throw ApiError::io("Could not read " + text::to_valid_utf8((model_dir / rel).string()));
    if (main_file && may_write_beside_inputs(*bytes)) options.link_inputs = false;
    model_copies.emplace_back(rel, copy_text_of_model_file(*bytes, base, inputs));
  }
  for (auto& [rel, changed] : model_copies) {
    if (changed) {
      std::error_code perm_ec;
      const auto perms = fs::status(model_dir / rel, perm_ec).permissions();
      write_new_file(model / rel, *changed, perm_ec ? fs::perms::owner_read | fs::perms::owner_write : perms);
    } else {
      copy_unchanged(model_dir / rel, model / rel, options.link_inputs && inputs.count(rel.lexically_normal()) > 0);
    }
  }
  for (const auto& rel : walk.data_files)
    copy_unchanged(model_dir / rel, model / rel, options.link_inputs && inputs.count(rel.lexically_normal()) > 0);
  return {model, output};
}

}  // namespace qm
