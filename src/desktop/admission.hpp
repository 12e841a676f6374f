// What the page in the window may do: which pages count as ours, which
// navigations are allowed, who may call the desktop commands, and which
// links open in the user's default application.
#pragma once

#include <string>
#include <string_view>

namespace qm::desktop {

inline constexpr std::string_view k_page_scheme = "quillmoor";
inline constexpr std::string_view k_page_host = "localhost";
inline constexpr std::string_view k_page_origin = "quillmoor://localhost";
// The entry page is served for "/", so the interface's router starts on its
// home address.
inline constexpr std::string_view k_entry_uri = "quillmoor://localhost/";

// The origin ("scheme://host[:port]") of an absolute URI, lower-cased scheme
// and host; empty when the text is not of that form.
std::string origin_of(std::string_view uri);

// A page served by us: quillmoor://localhost/... (exact host, no port, no
// user part).
bool is_our_page(std::string_view uri);

// The path of a page request ("/" when the URI has none), without query
// and fragment, percent escapes kept.
std::string page_request_path(std::string_view uri);

enum class NavigationVerdict { allow, refuse };

// Navigations of the main frame stay on our pages; sub-frames may also show
// about:blank/about:srcdoc and blob: documents of our own origin. The window
// judges a navigation as a sub-frame's when it cannot tell, and judges again
// as the main frame's when the top-level document commits.
NavigationVerdict judge_navigation(std::string_view uri, bool main_frame);

// Who made a call over the message channel.
struct CallerView {
  std::string webview_label;  // the label of the sending web view
  std::string window_label;   // the label of the window holding it ("" when none)
  bool is_windows_own_view = false;
  std::string page_uri;  // what the web view shows when the call arrives
};

// Empty when the desktop commands may run for this caller; otherwise the
// rejection text: only the window "main"'s own web view showing our page.
std::string admit_call(const CallerView& caller);

// The link rule of the page: an address opened in the default application
// must match ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
bool may_open_externally(std::string_view address);

// The address handed to the default application: a mailto: address loses
// its "attach" and "attachment" fields (names compared without case and
// after percent decoding), so a link cannot make the mail program attach a
// local file. Other addresses are returned as they are.
std::string without_attachments(std::string_view address);

}  // namespace qm::desktop
