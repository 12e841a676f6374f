/*
 * Turns the embedded Brotli files into answers for the window's page requests. A request path is
 * normalised by serve, tried as several table keys through lookup, and decompressed on first use
 * into a cache that later requests share. The key map and the order list do not change after
 * construction, so they are read without a lock; the mutex guards the cache alone. The rest
 * derives what goes with a body: its content type, script hashes and the security policy of an
 * HTML page.
 */
#include "desktop/assets.hpp"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <array>

#include "api/http.hpp"
#include "util/text.hpp"

namespace qm::desktop {

std::optional<std::string> brotli_decompress(std::string_view stream) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  // The minimum of 64 keeps the buffer from starting at zero, where doubling would never grow it.
  // A 1000-byte stream holding 5000 bytes goes through 1000, 2000, 4000 and 8000, and is cut to
  // 5000 at the end.
  out.resize(std::max<std::size_t>(stream.size(), 64));
  std::size_t avail_in = stream.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t written = 0;
  BrotliDecoderResult r;
  while (true) {
    std::size_t avail_out = out.size() - written;
    // Recomputed on each round, because resize may move the buffer; the decoder itself remembers
    // where it is in the stream.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    break;
  }
  BrotliDecoderDestroyInstance(st);
  // A stream that ends early or carries bytes after its end counts as damaged.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

// The table keeps views, not copies, so the names and compressed bytes must outlive it. With
// duplicate names the first file wins, and order_ lists the key once.
AssetTable::AssetTable(std::span<const embedded::EmbeddedFile> files) {
  for (const auto& f : files) {
    if (!f.name) continue;
    std::string_view key(f.name);
    if (by_key_.emplace(key, f.bytes()).second) order_.push_back(key);
  }
}

std::shared_ptr<const std::string> AssetTable::decompressed(std::string_view key, std::string_view stream) const {
  {
    std::lock_guard lock(kept_mu_);
    if (auto it = kept_.find(key); it != kept_.end()) return it->second;
  }
  // Decompressed outside the lock: two threads asking for one file at once
  // may both decompress it, and keep the same bytes.
  auto bytes = brotli_decompress(stream);
  if (!bytes) return nullptr;  // a damaged stream is not kept: it stays absent
  auto kept = std::make_shared<const std::string>(std::move(*bytes));
  std::lock_guard lock(kept_mu_);
  // If another thread stored the key in the meantime, try_emplace leaves that entry alone and its
  // pointer is returned, so callers share one copy.
  return kept_.try_emplace(key, std::move(kept)).first->second;
}

std::optional<std::string> AssetTable::lookup(std::string_view key) const {
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return std::nullopt;
  // The table's own key is passed on, not the caller's: kept_ stores the view, and serve calls
  // with strings that are gone once it returns.
  auto bytes = decompressed(it->first, it->second);
  if (!bytes) return std::nullopt;
  return *bytes;
}

void AssetTable::decompress_all() const {
  // at() cannot throw, since order_ holds exactly the keys of by_key_. A damaged stream is passed
  // over here and tried again at each lookup.
  for (auto key : order_) decompressed(key, by_key_.at(key));
}

std::vector<std::pair<std::string_view, std::string_view>> AssetTable::listing() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  out.reserve(order_.size());
  for (auto k : order_) out.emplace_back(k, by_key_.at(k));
  return out;
}

namespace {
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Valid %XX escapes become their byte; anything else is kept as written.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  // Escapes can yield any byte, such as %FF, so the conversion has to follow the decoding.
  return text::to_valid_utf8(out);
}
}  // namespace

std::vector<std::string> AssetTable::script_hashes() const {
  std::vector<std::string> out;
  for (auto k : order_) {
    // Both suffixes are needed, because "x.mjs" does not end in ".js". The hashes cover the
    // decompressed bytes, and a damaged script is left out.
    if (!ends_with(k, ".js") && !ends_with(k, ".mjs")) continue;
    if (auto bytes = lookup(k)) out.push_back(csp_hash(*bytes));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<AssetAnswer> AssetTable::serve(std::string_view request_path) const {
  std::string_view p = request_path;
  // Removed before decoding, so an escaped slash at the end (%2F) is not taken for a trailing one.
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);
  std::string key = "/" + path;
  // "/docs/" has become "docs" by now and tries "/docs", "/docs.html", "/docs/index.html" and then
  // the entry page, which lets the interface's router handle paths that name no file.
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& c : candidates) {
    if (auto bytes = lookup(c)) {
      AssetAnswer a;
      a.key = c;
      // The type must be worked out before the body is moved away on the next line.
      a.content_type = content_type_for(c, *bytes);
      a.body = std::move(*bytes);
      return a;
    }
  }
  return std::nullopt;
}

const AssetTable& ui_assets() {
  // Built on the first call; C++ makes concurrent first calls wait for that one construction.
  static const AssetTable table(embedded::group_ui());
  return table;
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
  if (ends_with(key, ".svg")) return "image/svg+xml";
  struct Signature {
    std::string_view magic;
    const char* type;
  };
  // Signatures win over extensions: PNG bytes under a ".js" name are image/png. The entry that
  // starts with a zero byte needs its explicit length, since as a plain C string it would be empty
  // and match every file.
  static const Signature signatures[] = {
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"wOF2", "font/woff2"},
      {"wOFF", "font/woff"},
      {"%PDF-", "application/pdf"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\xff\xd8\xff", "image/jpeg"},
      {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
      {"OTTO", "font/otf"},
  };
  for (const auto& s : signatures)
    if (starts_with(bytes, s.magic)) return s.type;
  // Each suffix includes its dot and no entry is a suffix of another, so the order of the rows
  // does not matter.
  static const std::pair<std::string_view, const char*> by_extension[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".png", "image/png"},
      {".pdf", "application/pdf"},
  };
  for (const auto& [ext, type] : by_extension)
    if (ends_with(key, ext)) return type;
  return "application/octet-stream";
}

std::string csp_hash(std::string_view bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  // In: the room in digest; out: the bytes written, which is the length to encode.
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = "'sha256-" + std::string(b64) + "'";
  g_free(b64);
  return out;
}

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> out;
  auto lower = [](std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = static_cast<char>(g_ascii_tolower(c));
    return r;
  };
  // Lower-casing touches ASCII only and keeps the length, so offsets found in doc hold in html,
  // whose original bytes are the ones to hash. In "<script>a()</script>" tag_end is 7 and close is
  // 11, giving the 3 bytes "a()".
  const std::string doc = lower(html);
  std::size_t pos = 0;
  while ((pos = doc.find("<script", pos)) != std::string::npos) {
    std::size_t tag_end = doc.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string_view tag(doc.data() + pos, tag_end - pos);
    std::size_t close = doc.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    bool has_src = false;
    for (std::size_t at = tag.find("src"); at != std::string_view::npos; at = tag.find("src", at + 3)) {
      char before = at > 0 ? tag[at - 1] : ' ';
      std::size_t after = at + 3;
      while (after < tag.size() && tag[after] == ' ') ++after;
      // Whitespace must come before the name and "=" after it, so "data-src=" does not make a
      // script external.
      if ((before == ' ' || before == '\t' || before == '\n') && after < tag.size() && tag[after] == '=') {
        has_src = true;
        break;
      }
    }
    if (!has_src) out.push_back(csp_hash(html.substr(tag_end + 1, close - tag_end - 1)));
    pos = close + 8;
  }
  return out;
}

std::string page_security_policy(std::string_view html) {
  std::string scripts = "'self'";
  // A hash admits only those exact bytes, so html must be the very text that is sent; editing an
  // inline script afterwards would block it.
  for (const auto& h : inline_script_hashes(html)) scripts += " " + h;
  return "default-src 'self'; "
         "script-src " +
         scripts +
         "; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: http://127.0.0.1:*; "
         "font-src 'self' data:; "
         "connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:*; "
         "media-src 'self' data: blob:; "
         "worker-src 'self' blob:; "
         "frame-src 'self' blob:; "
         "object-src 'none'; "
         "base-uri 'self'; "
         "form-action 'self'; "
         "frame-ancestors 'none'";
}

}  // namespace qm::desktop
