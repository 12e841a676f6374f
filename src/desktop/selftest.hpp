// The window's self-check (QUILLMOOR_SELFTEST=1): once the entry page has
// loaded, a script in the page walks through the desktop commands over the
// same message channel the interface uses, the shell saves a picture of the
// screen, and the application quits with the outcome as its exit code.
// Each check's window then closes as the user's would, its page asking
// before it goes and saying it is going; a check that follows on the same
// storage (QUILLMOOR_SELFTEST=reopen-signal, reopen-quit, reopen-hang, in
// this order) finds what the window before it said, and closes in its turn.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace qm::desktop {

class SelfTest {
 public:
  // `mode`: "1" (the whole check, whose window closes with window_close),
  // "reopen-signal" (ends with SIGTERM), "reopen-quit" (ends with app_quit)
  // or "reopen-hang" (its page hangs as it is asked to go, then window_close).
  SelfTest(std::string screenshot_path, const std::string& mode);
  static bool is_mode(const std::string& mode);

  // Starts the overall time limit.
  void arm();
  // The entry page finished loading: start the script (once).
  void page_loaded(WebKitWebView* view);
  // A picker opened: the check dismisses it as a user's cancel would.
  void picker_shown(GtkNativeDialog* dialog);
  // An address the page asked to open outside the window.
  void record_open(const std::string& url) { opened_.push_back(url); }
  // A window drag the page asked for (not carried out during the check).
  void record_drag() { ++drags_; }
  int drags() const { return drags_; }
  // Where a finished download was saved.
  void record_download(const std::string& path) { downloads_.push_back(path); }
  std::string last_download() const { return downloads_.empty() ? std::string() : downloads_.back(); }
  // Saves the picture of the screen, then calls `done`.
  void screenshot(std::function<void()> done);
  // The script's report.
  void finish(const Json& report);
  int exit_code() const { return finished_ ? (passed_ ? 0 : 1) : 2; }
  // The page asks to be ended as by a signal from outside.
  void signal() const { std::raise(SIGTERM); }

 private:
  std::string screenshot_path_;
  std::string mode_;
  bool started_ = false;
  bool finished_ = false;
  bool passed_ = false;
  bool screenshot_saved_ = false;
  std::vector<std::string> opened_;
  int drags_ = 0;
  std::vector<std::string> downloads_;
};

}  // namespace qm::desktop
