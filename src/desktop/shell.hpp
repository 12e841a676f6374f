// The GTK window shell: the undecorated window "main" whose whole content is
// a WebKitGTK web view showing the embedded interface under
// quillmoor://localhost, the message channel that carries the desktop
// commands, the maximized-state event, the native pickers and outside links.
#pragma once

#include <string>

namespace qm::desktop {

struct ShellOptions {
  std::string page_script;      // API origin and access token, run before the page's scripts
  bool no_listener = false;     // show the no-listener dialog
  bool selftest = false;        // run the scripted check and quit (QUILLMOOR_SELFTEST=1)
  std::string selftest_mode;    // which check (selftest.hpp)
  std::string screenshot_path;  // where the check saves a picture of the screen
};

// Settles how the toolkit draws, before it starts: without a graphics device
// it sets up no OpenGL of its own (the window's drawing does not use it).
void prepare_toolkit();

// Holds SIGTERM and SIGINT from the start of the process until the window's
// event loop takes them (run_shell): one that came in between then closes the
// window as it would have later.
void hold_quit_signals();

// Gives SIGTERM and SIGINT back their default action (the process ends), for
// a start that goes no further; one held meanwhile acts now.
void release_quit_signals();

// Creates the window and runs the event loop until the application quits.
// Returns the process's exit code (non-zero only when the self-check failed).
int run_shell(const ShellOptions& options);

}  // namespace qm::desktop
