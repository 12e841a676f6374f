// The reads of a model kept while its files' stamps hold: one cache for the
// program, and within a OneReadScope one read for the whole scope (a request,
// or a run carried across threads).
#include <map>
#include <memory>
#include <mutex>

#include "services/model_text.hpp"
#include "services/model_text/internal.hpp"
#include "util/files.hpp"
#include "util/stamped_cache.hpp"

namespace qm::model_text {

namespace fs = std::filesystem;

// One read of a model with the stamps of its files then.
struct KeptModelRead {
  std::vector<std::pair<fs::path, std::optional<files::FileStamp>>> stamps;
  std::shared_ptr<const Model> model;
};

namespace {

std::mutex& cache_mutex() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, KeptModelRead>& model_cache() {
  static std::map<std::string, KeptModelRead> cache;
  return cache;
}

}  // namespace

// What a scope read, carried to a scope on another thread.
class ScopeReads {
 public:
  std::map<std::string, KeptModelRead> reads;
};

namespace {

// The reads of the open scope of this thread (none when no scope is open).
thread_local std::map<std::string, KeptModelRead>* scope_reads = nullptr;
thread_local std::size_t thread_reads = 0;

}  // namespace

OneReadScope::OneReadScope() : outermost_(scope_reads == nullptr) {
  if (outermost_) scope_reads = new std::map<std::string, KeptModelRead>();
}

OneReadScope::OneReadScope(const std::shared_ptr<const ScopeReads>& carried) : outermost_(scope_reads == nullptr) {
  if (outermost_)
    scope_reads =
        carried ? new std::map<std::string, KeptModelRead>(carried->reads) : new std::map<std::string, KeptModelRead>();
}

std::shared_ptr<const ScopeReads> OneReadScope::carry() {
  if (!scope_reads) return nullptr;
  return std::make_shared<const ScopeReads>(ScopeReads{*scope_reads});
}

OneReadScope::~OneReadScope() {
  if (!outermost_) return;
  delete scope_reads;
  scope_reads = nullptr;
}

std::size_t reads_on_this_thread() { return thread_reads; }

namespace {
KeptModelRead read_model_cached(const std::string& key, const fs::path& dir, std::string_view stem,
                                const fs::path& root);
bool same_stamps(const KeptModelRead& e);
}  // namespace

std::shared_ptr<const Model> read_model(const fs::path& dir, std::string_view stem, const fs::path& root) {
  const std::string key = dir.string() + '\n' + std::string(stem) + '\n' + root.string();
  // A file written since the scope's read (by the request itself) makes it read again.
  if (scope_reads)
    if (auto it = scope_reads->find(key); it != scope_reads->end() && same_stamps(it->second)) return it->second.model;
  KeptModelRead read = read_model_cached(key, dir, stem, root);
  if (scope_reads) (*scope_reads)[key] = read;
  return read.model;
}

namespace {

bool same_stamps(const KeptModelRead& e) {
  for (const auto& [p, s] : e.stamps)
    if (files::file_stamp(p) != s) return false;
  return true;
}

KeptModelRead read_model_cached(const std::string& key, const fs::path& dir, std::string_view stem,
                                const fs::path& root) {
  {
    std::lock_guard lock(cache_mutex());
    auto it = model_cache().find(key);
    if (it != model_cache().end() && same_stamps(it->second)) return it->second;
  }
  // The stamps first: a file changed while it is read makes the next call read again.
  std::vector<std::pair<fs::path, std::optional<files::FileStamp>>> stamps;
  const std::shared_ptr<const Model> m = detail::read_model_files(dir, stem, root);
  ++thread_reads;
  bool settled = true;
  auto stamp = [&](const fs::path& p) {
    auto s = files::file_stamp(p);
    if (s && !files::stamp_settled(p, *s)) settled = false;
    stamps.emplace_back(p, s);
  };
  for (const auto& r : m->references) stamp(r.resolved.empty() ? dir / r.opened : r.resolved);
  for (const auto& t : m->tables) stamp(t);
  if (const auto& f = m->interpolation_file) stamp(f->resolved.empty() ? dir / f->opened : f->resolved);
  KeptModelRead out{std::move(stamps), m};
  if (settled) {
    std::lock_guard lock(cache_mutex());
    if (model_cache().size() > 64) model_cache().clear();
    model_cache()[key] = out;
  }
  return out;
}

}  // namespace

}  // namespace qm::model_text
