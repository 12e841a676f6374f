// quillmoor: the desktop window with the local API behind it.
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <boost/asio/post.hpp>

#include "app/startup.hpp"
#include "desktop/assets.hpp"
#include "desktop/selftest.hpp"
#include "desktop/shell.hpp"
#include "desktop/start_marks.hpp"
#include "services/project_store.hpp"
#include "util/env_names.hpp"
#include "util/runtime.hpp"

int main(int argc, char** argv) {
  qm::desktop::process_began();
  std::signal(SIGPIPE, SIG_IGN);
  // A SIGTERM or SIGINT that comes while the window is still being made is
  // held, and then closes it as a later one does.
  qm::desktop::hold_quit_signals();
  // The self-check (QUILLMOOR_SELFTEST): no dialog waits for a reader then.
  const char* selftest_mode = qm::env::get(qm::env::k_selftest);
  const bool selftest = selftest_mode && qm::desktop::SelfTest::is_mode(selftest_mode);
  // The application's identifier names it to the desktop (window class,
  // Wayland application id, com.quillmoor.app.desktop).
  g_set_prgname("com.quillmoor.app");
  g_set_application_name("Quillmoor");
  gdk_set_program_class("Quillmoor");
  qm::desktop::prepare_toolkit();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Quillmoor needs a graphical display; quillmoor-api serves the API without a window.\n");
    return 1;
  }
  qm::desktop::start_mark("toolkit ready");

  // What the page needs to reach the API (its address and the access token)
  // comes first; the listener queues the page's first requests until the
  // server below takes them.
  auto startup = qm::app::begin_startup();
  try {
    const auto root = qm::project_store::resolve_store_root();
    qm::app::hold_data_folder(root);
    startup.access_token = qm::app::create_access_token(root);
  } catch (const qm::app::StartupError& e) {
    qm::desktop::release_quit_signals();
    // Started from a menu, nobody reads the standard error.
    if (!selftest) {
      GtkWidget* box =
          gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", e.what());
      gtk_window_set_title(GTK_WINDOW(box), "Quillmoor");
      gtk_dialog_run(GTK_DIALOG(box));
      gtk_widget_destroy(box);
    }
    qm::app::refuse_start(e);
  }
  qm::desktop::start_mark("listener bound");

  qm::desktop::ShellOptions options;
  options.page_script = qm::app::page_script(startup);
  options.no_listener = !startup.listener.has_value();
  options.selftest = selftest;
  if (selftest) options.selftest_mode = selftest_mode;
  if (const char* shot = qm::env::get(qm::env::k_selftest_screenshot)) options.screenshot_path = shot;

  // The data folder's checks and recoveries and the API server start beside
  // the window and its web process, which take the longer.
  qm::rt::start();
  // The interface's files are decompressed while the web process starts, so
  // that the page's requests are answered from memory.
  boost::asio::post(qm::rt::pool(), [] { qm::desktop::ui_assets().decompress_all(); });
  qm::AppState state;
  std::thread serve([&startup, &state] {
    state = qm::app::build_app_state(qm::app::resolve_resource_dir());
    qm::desktop::start_mark("application state built");
    qm::app::start_api_server(startup, state);
    qm::desktop::start_mark("API serving");
  });

  int code = qm::desktop::run_shell(options);

  // The event loop has ended: stop the runs, calibrations and batches, give
  // them 300 ms to stop Raven, and end without waiting for anything else.
  serve.join();
  qm::app::on_exit(startup, state);
  std::fflush(nullptr);
  std::_Exit(code);
}
