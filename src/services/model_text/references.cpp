// Finding the files a model's text names, as Raven finds them.
#include <sys/stat.h>

#include "services/model_text.hpp"
#include "util/text.hpp"

namespace qm::model_text {

namespace {

// Whether `dir` holds an entry named exactly `name`. On a file system that
// ignores letter case the lookup answers for any case variant too; there
// (told by the case-swapped name leading to the same entry) the folder is
// listed to see the real name.
bool exact_entry_exists(const fs::path& dir, const std::string& name) {
  struct stat exact {};
  if (::lstat((dir / name).c_str(), &exact) != 0) return false;
  std::string swapped = name;
  for (auto& ch : swapped) {
    if (ch >= 'a' && ch <= 'z')
      ch = static_cast<char>(ch - 'a' + 'A');
    else if (ch >= 'A' && ch <= 'Z')
      ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (swapped == name) return true;
  struct stat other {};
  if (::lstat((dir / swapped).c_str(), &other) != 0) return true;
  if (other.st_dev != exact.st_dev || other.st_ino != exact.st_ino) return true;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string() == name) return true;
  return false;
}

}  // namespace

Lookup lookup(const fs::path& base, std::string_view reference) {
  std::string ref(reference);
  for (auto& c : ref)
    if (c == '\\') c = '/';
  Lookup out;
  std::error_code ec;
  fs::path refpath(ref);
  if (refpath.is_absolute()) {
    if (fs::exists(refpath, ec)) {
      out.kind = Lookup::Kind::found;
      out.path = refpath;
    }
    return out;
  }
  fs::path current = base;
  std::optional<std::string> on_disk;
  for (const auto& comp : refpath) {
    std::string c = comp.string();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      // The system takes ".." after a linked folder from where the link
      // leads, as Raven's opening of the name does.
      if (fs::is_symlink(current, ec)) {
        fs::path target = fs::canonical(current, ec);
        if (ec) return out;
        current = target;
      }
      current = current.parent_path();
      continue;
    }
    if (c == "/") return out;
    if (exact_entry_exists(current, c)) {
      current /= c;
      continue;
    }
    std::optional<std::string> found;
    ec.clear();
    for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) {
      std::string n = it->path().filename().string();
      if (n == c) {
        found = n;
        break;
      }
      if (!found && text::lower_ascii(n) == text::lower_ascii(c)) found = n;
    }
    if (ec || !found) return out;
    if (*found != c) on_disk = *found;
    current /= *found;
  }
  if (!fs::exists(current, ec)) return out;
  out.path = current;
  if (on_disk) {
    out.kind = Lookup::Kind::case_mismatch;
    out.on_disk_name = *on_disk;
  } else {
    out.kind = Lookup::Kind::found;
  }
  return out;
}

std::string raven_relative_path(std::string_view name, std::string_view relative_to) {
  const auto slash = relative_to.find_last_of("\\/");
  const std::string dir = slash == std::string_view::npos ? std::string() : std::string(relative_to.substr(0, slash));
  // A name that already holds the folder (letter case ignored) is taken as it is.
  if (text::upper_ascii(name).find(text::upper_ascii(dir)) != std::string::npos) return std::string(name);
  const bool absolute = (!name.empty() && name[0] == '/') || (name.size() > 1 && name[1] == ':');
  if (absolute) return std::string(name);
  return dir + "//" + std::string(name);
}

}  // namespace qm::model_text
