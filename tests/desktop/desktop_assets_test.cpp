// The embedded interface table: compression, lookup, the page-path rules,
// content types and the policy sent with pages.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/assets.hpp"

namespace qm::embedded {
std::span<const EmbeddedFile> group_desktop_fixture_ui();
}

namespace qm::desktop {

// tests/desktop/fixture_ui of the clone, compiled from a file the build
// writes (tests/desktop/CMakeLists.txt), so that this source compiles the
// same in every clone.
extern const char* const k_fixture_ui_dir;

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const AssetTable& fixture() {
  static const AssetTable t(embedded::group_desktop_fixture_ui());
  return t;
}

TEST(DesktopAssets, EveryFileIsStoredCompressedUnderItsPath) {
  const fs::path dir = k_fixture_ui_dir;
  std::set<std::string> expected;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) expected.insert("/" + fs::relative(e.path(), dir).generic_string());
  std::set<std::string> keys;
  for (const auto& [key, stream] : fixture().listing()) {
    keys.insert(std::string(key));
    auto original = read(dir / std::string(key.substr(1)));
    auto bytes = brotli_decompress(stream);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, original) << key;
    EXPECT_EQ(fixture().lookup(key), original) << key;
  }
  EXPECT_EQ(keys, expected);
}

// The bytes kept after the first decompression (or after all were
// decompressed at once, from several threads) are the files' own; a damaged
// stream stays absent however often it is asked for.
TEST(DesktopAssets, KeptBytesAreTheFilesOwn) {
  const fs::path dir = k_fixture_ui_dir;
  const AssetTable table(embedded::group_desktop_fixture_ui());
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { table.decompress_all(); });
  for (const auto& [key, stream] : table.listing())
    EXPECT_EQ(table.lookup(key), read(dir / std::string(key.substr(1)))) << key;
  for (auto& t : threads) t.join();
  for (const auto& [key, stream] : table.listing()) {
    const auto bytes = table.lookup(key);
    EXPECT_EQ(bytes, read(dir / std::string(key.substr(1)))) << key;
    EXPECT_EQ(table.serve(key)->body, *bytes) << key;
  }
  const unsigned char junk[] = "\x0b\x02\x80garbage";
  const embedded::EmbeddedFile files[] = {{"/index.html", junk, sizeof junk - 1}};
  AssetTable damaged(files);
  damaged.decompress_all();
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(damaged.lookup("/index.html"));
}

TEST(DesktopAssets, LookupIsExact) {
  EXPECT_TRUE(fixture().lookup("/index.html"));
  for (const char* k : {"index.html", "/INDEX.HTML", "/index.html/", "//index.html", "/assets", ""})
    EXPECT_FALSE(fixture().lookup(k)) << k;
}

TEST(DesktopAssets, PagePathsAndTheirFallbacks) {
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},  // key + ".html"
      {"/assets/index-abcd1234.css", "/assets/index-abcd1234.css"},
      {"/assets/index-abcd1234.css/", "/assets/index-abcd1234.css"},
      {"/legal/THIRD%5FPARTY.md", "/legal/THIRD_PARTY.md"},
      {"/assets/missing-00000000.js", "/index.html"},
      {"/project/4b1c/config", "/index.html"},
      {"/INDEX.HTML", "/index.html"},
      {"/%ff%fe", "/index.html"},
      {"/favicon.svg", "/favicon.svg"},
  };
  for (const auto& c : cases) {
    auto a = fixture().serve(c.path);
    ASSERT_TRUE(a) << c.path;
    EXPECT_EQ(a->key, c.key) << c.path;
    EXPECT_EQ(a->body, *fixture().lookup(c.key)) << c.path;
  }
}

TEST(DesktopAssets, ContentTypes) {
  struct Case {
    const char* key;
    std::string bytes;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "<!doctype html>", "text/html; charset=utf-8"},
      {"/assets/a-1.js", "export{}", "text/javascript; charset=utf-8"},
      {"/assets/a-1.css", "body{}", "text/css; charset=utf-8"},
      {"/favicon.svg", "<svg/>", "image/svg+xml"},
      {"/favicon.svg", "\x89PNG\r\n\x1a\n", "image/svg+xml"},  // .svg wins
      {"/favicon.png", "\x89PNG\r\n\x1a\n....", "image/png"},
      {"/assets/inter-latin.woff2", "wOF2....", "font/woff2"},
      {"/legal/Quillmoor-User-Manual.pdf", "%PDF-1.7", "application/pdf"},
      {"/legal/NOTICE", "%PDF-1.4", "application/pdf"},  // signature before name
      {"/legal/NOTICE", "Notice text", "application/octet-stream"},
      {"/legal/THIRD_PARTY.md", "# x", "text/markdown; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key, c.bytes), c.type) << c.key;
}

TEST(DesktopAssets, HashesAndThePagePolicy) {
  // SHA-256 of nothing, in the policy's form.
  EXPECT_EQ(csp_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(csp_hash("").size(), 53u);

  auto html = *fixture().lookup("/index.html");
  auto inline_hashes = inline_script_hashes(html);
  ASSERT_EQ(inline_hashes.size(), 1u);  // the module script has a src
  EXPECT_EQ(inline_hashes[0], csp_hash("document.documentElement.dataset.start = \"1\";"));
  EXPECT_TRUE(inline_script_hashes("<p>no scripts</p>").empty());
  EXPECT_EQ(inline_script_hashes("<SCRIPT type=text/javascript>a()</SCRIPT><script data-src=x>b()</script>"),
            (std::vector<std::string>{csp_hash("a()"), csp_hash("b()")}));

  auto policy = page_security_policy(html);
  EXPECT_NE(policy.find("script-src 'self' " + inline_hashes[0] + ";"), std::string::npos) << policy;
  EXPECT_NE(policy.find("connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:*;"), std::string::npos) << policy;
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(policy.find("script-src 'self' 'unsafe-inline'"), std::string::npos);

  auto scripts = fixture().script_hashes();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], csp_hash(*fixture().lookup("/assets/index-abcd1234.js")));
}

TEST(DesktopAssets, DamagedStreamsCountAsAbsent) {
  EXPECT_FALSE(brotli_decompress("not brotli at all"));
  auto stream = std::string(fixture().listing().front().second);
  EXPECT_FALSE(brotli_decompress(stream.substr(0, stream.size() / 2)));
  EXPECT_FALSE(brotli_decompress(stream + "trailing"));
  const unsigned char junk[] = "\x0b\x02\x80garbage";
  const embedded::EmbeddedFile files[] = {{"/index.html", junk, sizeof junk - 1}, {"/a.js", junk, 3}};
  AssetTable damaged(files);
  EXPECT_FALSE(damaged.lookup("/index.html"));
  EXPECT_FALSE(damaged.serve("/a.js"));  // every fallback damaged: nothing answers
}

TEST(DesktopAssets, TheProgramsInterfaceHasItsEntryPage) {
  auto entry = ui_assets().serve("/");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->key, "/index.html");
  EXPECT_NE(entry->body.find("<html"), std::string::npos);
}

// A chunk the interface build wrote: "<name>-<8 hash characters>.js". Other
// "./x.js" texts inside a library (elkjs names its worker module that way and
// bundles it) are no files to load.
bool is_built_chunk_name(const std::string& name) {
  if (name.find('/') != std::string::npos || !name.ends_with(".js") || name.size() < 13) return false;
  const std::size_t hash = name.size() - 11;
  if (name[hash - 1] != '-') return false;
  for (std::size_t i = hash; i < hash + 8; ++i) {
    const char c = name[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  }
  return true;
}

// The interface is split into chunks that load one another on demand: every
// file the entry page names, and every chunk a served script imports (in
// turn), is in the program under its own name.
TEST(DesktopAssets, TheProgramServesEveryChunkItsInterfaceLoads) {
  const AssetTable& ui = ui_assets();
  auto entry = ui.lookup("/index.html");
  ASSERT_TRUE(entry);
  std::vector<std::string> pending;
  std::set<std::string> seen;
  auto note = [&](const std::string& key) {
    if (seen.insert(key).second) pending.push_back(key);
  };
  // "/assets/<name>" in the entry page's script and link tags.
  for (std::size_t at = entry->find("\"/assets/"); at != std::string::npos; at = entry->find("\"/assets/", at + 1)) {
    auto end = entry->find('"', at + 1);
    note(entry->substr(at + 1, end - at - 1));
  }
  std::size_t scripts = 0;
  while (!pending.empty()) {
    const std::string key = pending.back();
    pending.pop_back();
    auto answer = ui.serve(key);
    ASSERT_TRUE(answer) << key;
    EXPECT_EQ(answer->key, key) << "answered by another file";
    if (!key.ends_with(".js")) continue;
    ++scripts;
    // Chunks name one another as "./<name>.js" (imports) or `./<name>.js`
    // (imports on demand) beside themselves.
    const std::string& body = answer->body;
    for (const char quote : {'"', '`'}) {
      const std::string open = std::string(1, quote) + "./";
      for (std::size_t at = body.find(open); at != std::string::npos; at = body.find(open, at + 1)) {
        auto end = body.find(quote, at + 1);
        if (end == std::string::npos) break;
        std::string name = body.substr(at + 3, end - at - 3);
        if (is_built_chunk_name(name)) note("/assets/" + name);
      }
    }
  }
  // The entry script, the pages loaded on demand and the heavy libraries' own chunks.
  EXPECT_GT(scripts, 10u);
}

}  // namespace
}  // namespace qm::desktop
