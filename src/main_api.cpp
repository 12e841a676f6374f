// quillmoor-api: the start-up and API without the window. Serves until
// SIGINT or SIGTERM, then runs the same exit hook as the window.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/startup.hpp"
#include "services/project_store.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

int main() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Block before any thread starts so every thread inherits the mask.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto startup = qm::app::begin_startup();
  try {
    qm::app::hold_data_folder(qm::project_store::resolve_store_root());
  } catch (const qm::app::StartupError& e) {
    qm::app::refuse_start(e);
  }
  qm::AppState state = qm::app::build_app_state(qm::app::resolve_resource_dir());
  qm::app::take_access_token_or_exit(startup, state);
  qm::rt::start();
  qm::app::start_api_server(startup, state);

  int sig = 0;
  sigwait(&set, &sig);
  qm::app::on_exit(startup, state);
  return 0;
}
