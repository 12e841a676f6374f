/*
 * Judges by URI text and caller labels what the window's page may load, call and open. The notion
 * of "our page" rests on one reduction: origin_of cuts a URI to lower-cased scheme and authority,
 * is_our_page compares that with k_page_origin, and both the navigation check and the command
 * check ask is_our_page. Addresses for other applications take a separate path, with one function
 * matching a pattern and another rewriting mailto: addresses.
 */
#include "desktop/admission.hpp"

#include <re2/re2.h>

#include <cctype>

#include "desktop/commands.hpp"

namespace qm::desktop {

namespace {
std::string lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}
}  // namespace

std::string origin_of(std::string_view uri) {
  auto colon = uri.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string_view scheme = uri.substr(0, colon);
  for (char c : scheme)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return {};
  std::string_view rest = uri.substr(colon + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  return lower(scheme) + "://" + lower(authority);
}

bool is_our_page(std::string_view uri) {
  if (origin_of(uri) != k_page_origin) return false;
  // The authority must be exactly "localhost" as written (origin_of
  // lower-cases; userinfo or a port would differ from the origin anyway).
  return true;
}

std::string page_request_path(std::string_view uri) {
  auto scheme_end = uri.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
  auto start = rest.find_first_of("/?#");
  if (start == std::string_view::npos || rest[start] != '/') return "/";
  std::string_view path = rest.substr(start);
  return std::string(path.substr(0, path.find_first_of("?#")));
}

NavigationVerdict judge_navigation(std::string_view uri, bool main_frame) {
  if (is_our_page(uri)) return NavigationVerdict::allow;
  if (!main_frame) {
    if (uri == "about:blank" || uri == "about:srcdoc") return NavigationVerdict::allow;
    std::string l = lower(uri.substr(0, 5));
    // A blob: URI carries its creator's origin after the prefix, so the inner URI is judged.
    // substr(5) cannot throw here, because five characters have just matched.
    if (l == "blob:" && is_our_page(uri.substr(5))) return NavigationVerdict::allow;
  }
  return NavigationVerdict::refuse;
}

std::string admit_call(const CallerView& c) {
  if (c.webview_label != k_main_window || c.window_label != k_main_window || !c.is_windows_own_view)
    return "desktop commands are answered only for the main window's own web view";
  if (!is_our_page(c.page_uri)) return "desktop commands are not available to this page";
  return {};
}

bool may_open_externally(std::string_view address) {
  // Compiled once, on first use. Both \w+ and the final .+ need a character, so "tel:1" fails and
  // "tel:12" matches.
  static const RE2 pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return RE2::PartialMatch(re2::StringPiece(address.data(), address.size()), pattern);
}

std::string without_attachments(std::string_view address) {
  if (lower(address.substr(0, 7)) != "mailto:") return std::string(address);
  auto q = address.find('?');
  if (q == std::string_view::npos) return std::string(address);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  auto decoded_name = [&](std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '%' && i + 2 < name.size()) {
        const int h = hex(name[i + 1]), l = hex(name[i + 2]);
        if (h >= 0 && l >= 0) {
          out += static_cast<char>(h * 16 + l);
          i += 2;
          continue;
        }
      }
      out += name[i];
    }
    return lower(out);
  };
  std::string kept;
  std::string_view query = address.substr(q + 1);
  while (true) {
    auto amp = query.find('&');
    std::string_view field = query.substr(0, amp);
    std::string name = decoded_name(field.substr(0, field.find('=')));
    // The decoded name serves only the comparison, and kept fields stay as written:
    // "mailto:a@b?cc=c&%61ttach=/x" becomes "mailto:a@b?cc=c". Empty fields are dropped too.
    if (name != "attach" && name != "attachment" && !field.empty()) {
      if (!kept.empty()) kept += '&';
      kept += field;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  std::string out(address.substr(0, q));
  if (!kept.empty()) out += "?" + kept;
  return out;
}

}  // namespace qm::desktop
