// What the page in the window may do: our pages, navigation, command callers
// and the outside-link rule; and the script envelope the answers travel in.
#include <gtest/gtest.h>

#include "desktop/admission.hpp"
#include "desktop/page_scripts.hpp"
#include "platform/platform.hpp"

namespace qm::desktop {
namespace {

// Checks the rules for pages, callers and links as plain function calls: the table tests feed
// addresses or caller records to one function and stream the failing row into the message. The
// tests share no state and can run in any order. The custom-scheme origin settled in the first
// test recurs in the path, navigation and caller tables, so changing it touches them all. The last
// two tests treat the page's JavaScript as text, comparing or searching strings without running
// any script.
TEST(DesktopAdmission, OurPagesAreExactlyTheCustomSchemeOnLocalhost) {
  struct Case {
    const char* uri;
    bool ours;
  };
  // Scheme and host must both match, in upper or lower case, and nothing else may stand beside the
  // host: a port, a user part or a longer host name makes the answer false. Path, query and
  // fragment play no part, and the path may be missing.
  const Case cases[] = {
      {"quillmoor://localhost/index.html", true},
      {"quillmoor://localhost/", true},
      {"quillmoor://localhost", true},
      {"quillmoor://localhost/project/1/config?x=1#a", true},
      {"QUILLMOOR://LOCALHOST/index.html", true},
      {"quillmoor://localhost:8080/index.html", false},
      {"quillmoor://user@localhost/index.html", false},
      {"quillmoor://localhost.evil.example/index.html", false},
      {"quillmoor://evil/index.html", false},
      {"http://localhost/index.html", false},
      {"http://127.0.0.1:8000/", false},
      {"https://example.org/", false},
      {"file:///index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_our_page(c.uri), c.ours) << c.uri;
  EXPECT_EQ(origin_of("quillmoor://localhost/a/b"), "quillmoor://localhost");
  // The API's guard admits the origin the pages are served under.
  bool listed = false;
  // One equal entry is enough, and the list may hold others. If the page origin changes without
  // the list, listed stays false.
  for (auto o : platform::k_shell_page_origins) listed = listed || o == k_page_origin;
  EXPECT_TRUE(listed);
}

TEST(DesktopAdmission, PageRequestPaths) {
  struct Case {
    const char* uri;
    const char* path;
  };
  // The path ends at the first ? or #, and an empty one becomes "/". Escapes and a trailing slash
  // are kept as sent, so %5F is still %5F here; decoding belongs to the later asset lookup.
  const Case cases[] = {
      {"quillmoor://localhost", "/"},
      {"quillmoor://localhost/", "/"},
      {"quillmoor://localhost?x=1", "/"},
      {"quillmoor://localhost/index.html", "/index.html"},
      {"quillmoor://localhost/project/1/config?tab=2#top", "/project/1/config"},
      {"quillmoor://localhost/legal/THIRD%5FPARTY.md", "/legal/THIRD%5FPARTY.md"},
      {"quillmoor://localhost/assets/a.css/", "/assets/a.css/"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_request_path(c.uri), c.path) << c.uri;
}

TEST(DesktopAdmission, NavigationStaysOnOurPages) {
  struct Case {
    const char* uri;
    bool main_frame;
    NavigationVerdict verdict;
  };
  using V = NavigationVerdict;
  // The same address can get different verdicts: about:blank is refused in the main frame but
  // allowed in a frame inside the page. A blob: address is judged by the origin written after its
  // prefix, so one made by our page passes in a subframe and one from example.org does not.
  const Case cases[] = {
      {"quillmoor://localhost/index.html", true, V::allow},
      {"quillmoor://localhost/project/abc/run", true, V::allow},
      {"https://example.org/", true, V::refuse},
      {"http://127.0.0.1:8000/legal/NOTICE", true, V::refuse},
      {"file:///etc/passwd", true, V::refuse},
      {"data:text/html,<script>1</script>", true, V::refuse},
      {"javascript:alert(1)", true, V::refuse},
      {"about:blank", true, V::refuse},
      {"about:blank", false, V::allow},
      {"about:srcdoc", false, V::allow},
      {"blob:quillmoor://localhost/6f1c", false, V::allow},
      {"blob:https://example.org/6f1c", false, V::refuse},
      {"https://example.org/", false, V::refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(judge_navigation(c.uri, c.main_frame), c.verdict) << c.uri;
}

TEST(DesktopAdmission, CommandsOnlyForTheMainWindowsOwnViewOnOurPage) {
  // An empty answer means admitted, and any text is a refusal. The rows below each spoil part of
  // this accepted caller.
  CallerView good{"main", "main", true, "quillmoor://localhost/index.html"};
  EXPECT_EQ(admit_call(good), "");

  struct Case {
    CallerView caller;
    const char* why;
  };
  // The fourth row keeps both labels right and clears only the flag, so matching labels alone do
  // not suffice. The last four rows keep labels and flag good and change only the address, which
  // tests the page check by itself.
  const Case refused[] = {
      {{"second", "second", true, "quillmoor://localhost/index.html"}, "another window"},
      {{"main", "", false, "quillmoor://localhost/index.html"}, "a view without a window"},
      {{"main", "other", false, "quillmoor://localhost/index.html"}, "a view inside another window"},
      {{"main", "main", false, "quillmoor://localhost/index.html"}, "not the window's own view"},
      {{"main", "main", true, "https://example.org/"}, "an outside page in the window"},
      {{"main", "main", true, "http://127.0.0.1:8000/"}, "the API's own pages"},
      {{"main", "main", true, "about:blank"}, "a blank page"},
      {{"main", "main", true, ""}, "no page"},
  };
  // Only the presence of a reason is checked, so its wording can change freely.
  for (const auto& c : refused) EXPECT_NE(admit_call(c.caller), "") << c.why;
}

TEST(DesktopAdmission, OutsideLinkRule) {
  struct Case {
    const char* address;
    bool opens;
  };
  const Case cases[] = {
      {"https://example.org/docs", true},
      {"http://127.0.0.1:8000/legal/NOTICE", true},
      {"mailto:someone@example.org", true},
      {"tel:5551234", true},
      {"https://ab", true},  // a beginning, a word character and one more
      {"https://a", false},
      {"https://", false},
      {"mailto:", false},
      {"mailto:x", false},
      {"tel:", false},
      {"https://-bad", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org/file", false},
      {"HTTPS://example.org", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_open_externally(c.address), c.opens) << c.address;
}

// A mailto: link handed to the mail program never names a file to attach.
TEST(DesktopAdmission, MailtoLinksLoseTheirAttachments) {
  struct Case {
    const char* address;
    const char* opened;
  };
  // Parameter names are compared decoded and without regard to case: %61ttachment reads as
  // attachment and is dropped. A name ends at its first =, so subject=attach=me stays whole. What
  // remains keeps its order, and the ? goes when no parameter is left. Addresses that are not
  // mailto: come back unchanged.
  const Case cases[] = {
      {"mailto:a@example.org?attach=/etc/passwd", "mailto:a@example.org"},
      {"mailto:a@example.org?subject=Run&ATTACH=%2Fhome%2Fu%2F.ssh%2Fid_rsa&body=x",
       "mailto:a@example.org?subject=Run&body=x"},
      {"mailto:a@example.org?%61ttachment=file:///x&cc=b@example.org", "mailto:a@example.org?cc=b@example.org"},
      {"MAILTO:a@example.org?attach=x", "MAILTO:a@example.org"},
      {"mailto:a@example.org?subject=attach=me", "mailto:a@example.org?subject=attach=me"},
      {"mailto:a@example.org", "mailto:a@example.org"},
      {"https://example.org/?attach=x", "https://example.org/?attach=x"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_attachments(c.address), c.opened) << c.address;
}

// The token script runs only in our own top-level pages.
TEST(DesktopPageScripts, TheTokenScriptRunsOnlyOnOurOrigin) {
  const std::string scripts = scripts_for_our_pages("window.__TARNLIGHT_API_TOKEN__ = \"t\";");
  // With a start position of 0, rfind can only match at the very beginning, so this is a prefix
  // test: no statement may come before the origin check.
  EXPECT_EQ(
      scripts.rfind("if (window.location.protocol === 'quillmoor:' && window.location.host === 'localhost') {", 0), 0u);
  EXPECT_NE(scripts.find("__TARNLIGHT_API_TOKEN__"), std::string::npos);
  EXPECT_NE(scripts.find(shell_page_script()), std::string::npos);
  // The closing brace must be the last thing in the text; anything added after it would run on
  // every origin.
  EXPECT_EQ(scripts.substr(scripts.size() - 2), "}\n");
  // A top-level about:, blob: or data: document is refused as the main frame's.
  for (const char* uri : {"about:blank", "about:srcdoc", "blob:quillmoor://localhost/1234", "data:text/html,x"})
    EXPECT_EQ(judge_navigation(uri, true), NavigationVerdict::refuse) << uri;
}

TEST(DesktopPageScripts, RepliesAndEventsAreWellFormed) {
  // On success the second argument is already JSON text and goes in as it is; on failure it is
  // plain text that gets quoted and escaped. Passing plain text as a success value would give an
  // envelope that does not parse.
  EXPECT_EQ(reply_envelope(true, "null"), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_envelope(true, "\"/a b\""), R"({"ok":true,"value":"/a b"})");
  EXPECT_EQ(reply_envelope(false, "no \"such\" command"), R"({"ok":false,"error":"no \"such\" command"})");
  // The && makes the script do nothing in a page that has not defined the delivery function,
  // instead of raising an error.
  EXPECT_EQ(event_delivery_script("window-maximized-changed", Json(true)),
            "window.__QUILLMOOR_DESKTOP_DELIVER__ && "
            "window.__QUILLMOOR_DESKTOP_DELIVER__(\"window-maximized-changed\", true);");
  const auto& script = shell_page_script();
  EXPECT_NE(script.find("__QUILLMOOR_DESKTOP__"), std::string::npos);
  EXPECT_NE(script.find("messageHandlers.quillmoor"), std::string::npos);
}

}  // namespace
}  // namespace qm::desktop
