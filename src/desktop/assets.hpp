// The interface files compiled into the program (Brotli streams keyed by
// their path below the interface's build folder) and how the window's page
// requests are answered from them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/embedded.hpp"

namespace qm::embedded {
// Built from frontend/dist (or a placeholder page when the interface was not
// built) by src/desktop/CMakeLists.txt.
std::span<const EmbeddedFile> group_ui();
}  // namespace qm::embedded

namespace qm::desktop {

// Decodes one Brotli stream; nullopt when the stream is damaged.
std::optional<std::string> brotli_decompress(std::string_view stream);

struct AssetAnswer {
  std::string key;  // the table key that answered, e.g. "/index.html"
  std::string content_type;
  std::string body;  // decompressed bytes
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const embedded::EmbeddedFile> files);

  // The decompressed bytes of exactly this key, or nullopt (no such key, or a
  // damaged stream). Each file is decompressed once and kept.
  std::optional<std::string> lookup(std::string_view key) const;
  // Decompresses (and keeps) every file not decompressed yet: at start, on
  // another thread, the page's files are then ready before it asks for them.
  void decompress_all() const;
  // Every key with its compressed bytes, in table order.
  std::vector<std::pair<std::string_view, std::string_view>> listing() const;
  // "'sha256-<base64>'" of every script (.js/.mjs) in the table, sorted.
  std::vector<std::string> script_hashes() const;

  // Answers a request path of the page host: trailing "/" removed, percent
  // escapes decoded, then the key, key + ".html", key + "/index.html" and
  // finally "/index.html". nullopt only when even the entry page is missing.
  std::optional<AssetAnswer> serve(std::string_view request_path) const;

 private:
  // The decompressed bytes of a key, kept; null for a damaged stream.
  std::shared_ptr<const std::string> decompressed(std::string_view key, std::string_view stream) const;

  std::unordered_map<std::string_view, std::string_view> by_key_;
  std::vector<std::string_view> order_;
  mutable std::mutex kept_mu_;
  mutable std::unordered_map<std::string_view, std::shared_ptr<const std::string>> kept_;
};

// The table of the interface compiled into this program.
const AssetTable& ui_assets();

// Content type by the bytes' signature where they have one, else by the
// name's extension; ".svg" names are always image/svg+xml.
std::string content_type_for(std::string_view key, std::string_view bytes);

// "'sha256-<base64>'" of the bytes.
std::string csp_hash(std::string_view bytes);

// The hashes of the inline scripts (script elements without a src) of an
// HTML document, in document order.
std::vector<std::string> inline_script_hashes(std::string_view html);

// The content security policy sent with an HTML page: our own scripts (and
// the page's own inline scripts by hash), the loopback API over http and ws.
std::string page_security_policy(std::string_view html);

}  // namespace qm::desktop
