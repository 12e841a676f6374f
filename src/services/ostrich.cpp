#include "services/ostrich.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "util/text.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "services/settings.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"

namespace qm {

namespace fs = std::filesystem;

namespace {

std::vector<std::uint32_t> version_key(const fs::path& p) {
  std::vector<std::uint32_t> key;
  std::string name = p.filename().string();
  std::size_t start = 0;
  for (;;) {
    auto dot = name.find('.', start);
    std::string segment = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    std::string_view digits = segment;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t v = 0;
    bool ok = !digits.empty();
    for (char c : digits) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
      if (v > 0xFFFFFFFFull) {
        ok = false;
        break;
      }
    }
    key.push_back(ok ? static_cast<std::uint32_t>(v) : 0u);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return key;
}

std::vector<fs::path> subfolders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_directory(e2)) out.push_back(it->path());
  }
  return out;
}

std::vector<fs::path> newest_first(std::vector<fs::path> folders) {
  std::stable_sort(folders.begin(), folders.end(),
                   [](const fs::path& a, const fs::path& b) { return version_key(a) > version_key(b); });
  return folders;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<std::string> find_ostrich_executable(const std::optional<std::string>& raven_executable) {
  std::vector<fs::path> bases;
  if (raven_executable) {
    fs::path r(*raven_executable);
    if (r.has_parent_path()) bases.push_back(r.parent_path());
  }
  if (auto exe = platform::current_exe(); exe && exe->has_parent_path()) bases.push_back(exe->parent_path());

  std::vector<fs::path> roots;
  if (auto home = platform::home_dir()) {
    roots.push_back(*home);
    for (const char* sub : {"Downloads", "Desktop", "Documents", "bin", "opt", ".local"}) roots.push_back(*home / sub);
  }
  roots.emplace_back("/opt");
  roots.emplace_back("/usr/local");
  for (const auto& root : roots)
    for (const auto& entry : subfolders(root))
      if (lower(text::to_valid_utf8(entry.filename().string())).rfind("ostrich", 0) == 0) bases.push_back(entry);

  std::vector<fs::path> folders;
  for (const auto& b : bases) {
    folders.push_back(b);
    folders.push_back(b / "Linux");
    folders.push_back(b / "Ostrich" / "Linux");
    folders.push_back(b / "bin");
    for (auto& v : newest_first(subfolders(b / "Linux" / "openmpi"))) folders.push_back(v);
    for (auto& v : newest_first(subfolders(b / "Ostrich" / "Linux" / "openmpi"))) folders.push_back(v);
  }
  for (auto& f : platform::path_folders()) folders.push_back(std::move(f));

  if (auto found = platform::first_existing_executable(folders, platform::ostrich_executable_names()))
    return text::to_valid_utf8(found->string());
  return std::nullopt;
}

Json test_ostrich_executable(const std::string& path) {
  Json r = Json::object();
  auto answer = [&](bool ok, std::string message) {
    r["success"] = ok;
    r["message"] = std::move(message);
    r["path"] = path;
    return r;
  };
  if (std::all_of(path.begin(), path.end(), [](unsigned char c) { return std::isspace(c); })) {
    r["success"] = false;
    r["message"] = "No Ostrich path provided";
    return r;
  }
  if (auto problem = check_executable_file(path, "Ostrich")) return answer(false, *problem);

  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  folder /= "quillmoor-ostrich-check-" + new_uuid_v4();
  fs::create_directories(folder, ec);
  if (ec) return answer(false, "Could not create a folder to test Ostrich in: " + ec.message());

  platform::CaptureOptions opts;
  opts.cwd = folder;
  opts.timeout = std::chrono::seconds(10);
  opts.max_output_bytes = 1u << 20;
  opts.env = platform::child_env_overrides();
  auto run = platform::run_capture(fs::path(path), {}, opts);
  std::string errors = files::try_read_file(folder / "OstErrors0.txt").value_or("");
  files::remove_tree(folder);

  if (!run.started()) return answer(false, "Could not start " + path + ": " + run.start_error.message());
  if (run.timed_out) return answer(false, path + " didn't finish within 10 seconds, so it doesn't look like Ostrich.");
  std::string joined = text::to_valid_utf8(run.out) + "\n" + text::to_valid_utf8(run.err) + "\n" + errors;
  if (joined.find("|ostIn.txt|") != std::string::npos) return answer(true, "Ostrich is ready for calibration");
  return answer(false, path +
                           " ran but didn't answer like Ostrich. Choose the serial Ostrich program (Ostrich.exe on "
                           "Windows), not OstrichMPI or IsoFit.");
}

}  // namespace qm
