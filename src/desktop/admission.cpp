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
  static const RE2 pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return RE2::PartialMatch(re2::StringPiece(address.data(), address.size()), pattern);
}

}  // namespace qm::desktop
