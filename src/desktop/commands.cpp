/*
 * Carries out the page's desktop commands. Dispatcher::invoke turns the name into an index and
 * hands the work to the task runner; run_command then finds the calling window where one is
 * needed, acts through the AppPort or WindowPort, and answers through the call's respond function.
 * Each path responds once, directly or, for the pickers, from the callback that receives the
 * choice. Helpers turn post results and picked files into replies.
 */
#include "desktop/commands.hpp"

#include <cctype>
#include <memory>

#include "api/http.hpp"
#include "util/text.hpp"

namespace qm::desktop {

namespace {

// Values count up from 0, which leaves -1 free to mean an unknown name.
enum Command {
  app_quit,
  window_close,
  window_minimize,
  window_is_maximized,
  select_project_folder,
  select_executable_file,
  window_toggle_maximize,
  window_set_titlebar_theme,
};

// A switch on the length, then one comparison (two for length 22).
int command_index(std::string_view n) {
  switch (n.size()) {
    case 8:
      return n == "app_quit" ? app_quit : -1;
    case 12:
      return n == "window_close" ? window_close : -1;
    case 15:
      return n == "window_minimize" ? window_minimize : -1;
    case 19:
      return n == "window_is_maximized" ? window_is_maximized : -1;
    case 21:
      return n == "select_project_folder" ? select_project_folder : -1;
    case 22:
      if (n == "select_executable_file") return select_executable_file;
      return n == "window_toggle_maximize" ? window_toggle_maximize : -1;
    case 25:
      return n == "window_set_titlebar_theme" ? window_set_titlebar_theme : -1;
    default:
      return -1;
  }
}

// Success is JSON null and means only that the request was posted, not that the window has already
// changed.
Reply posted(const std::optional<std::string>& error) {
  if (error) return Reply::reject(*error);
  return Reply::value(nullptr);
}

std::string text_after_file_uri(std::string_view uri, bool* usable) {
  *usable = false;
  constexpr std::string_view scheme = "file://";
  if (uri.size() < scheme.size()) return {};
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(uri[i]))) != scheme[i]) return {};
  std::string_view rest = uri.substr(scheme.size());
  std::size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  std::string host_lower(host);
  for (auto& c : host_lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!host.empty() && host_lower != "localhost") return {};
  std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  auto q = path.find_first_of("?#");
  // Cut before decoding, so an escaped %3F or %23 stays in the file name as "?" or "#".
  if (q != std::string_view::npos) path = path.substr(0, q);
  std::string bytes;
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto hex = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2])));
      i += 2;
    } else {
      bytes.push_back(path[i]);
    }
  }
  *usable = true;
  return bytes;
}

}  // namespace

Json picker_answer(PickerKind kind, const std::optional<PickerChoice>& choice) {
  if (!choice) return nullptr;
  std::string bytes;
  // A path wins over a URI when both are set.
  if (choice->path) {
    bytes = *choice->path;
  } else if (choice->uri) {
    bool usable = false;
    bytes = text_after_file_uri(*choice->uri, &usable);
    if (!usable) return nullptr;
  } else {
    return nullptr;
  }
  // File names are bytes and need not be UTF-8, while the reply is JSON text.
  std::string text = text::to_valid_utf8(bytes);
  // Only a folder turns empty text into null; for an executable the empty string is returned.
  if (kind == PickerKind::project_folder && text.empty()) return nullptr;
  return text;
}

// The application is held by reference, so it must outlive the dispatcher; the dispatcher in turn
// must outlive the tasks it starts, which capture this.
Dispatcher::Dispatcher(AppPort& app, TaskRunner run) : app_(app), run_(std::move(run)) {}

std::string Dispatcher::unknown_command_text(std::string_view name) {
  return "unknown command `" + std::string(name) + "`";
}

bool Dispatcher::invoke(Call call) {
  int which = command_index(call.command);
  if (which < 0) return false;
  // std::function needs a copyable callable, so the call sits behind a shared pointer. The task
  // moves it out and must therefore run only once.
  auto shared = std::make_shared<Call>(std::move(call));
  run_([this, which, shared] { run_command(which, std::move(*shared)); });
  return true;
}

void Dispatcher::run_command(int which, Call call) {
  auto respond = std::move(call.respond);
  // Parameters supplied by the shell: the calling window for the window
  // commands, only when the calling web view is that window's own.
  WindowPort* window = nullptr;
  switch (which) {
    case window_close:
    case window_minimize:
    case window_is_maximized:
    case window_toggle_maximize:
      // The four cases above must match those below that use window; for other commands it stays
      // null.
      window = app_.window_of_webview(call.webview_label);
      if (!window) {
        respond(Reply::reject("the calling web view `" + call.webview_label + "` is not a window's own web view"));
        return;
      }
      break;
    default:
      break;
  }

  switch (which) {
    case app_quit:
      app_.request_exit();
      respond(Reply::value(nullptr));
      return;
    case window_minimize:
      respond(posted(window->post(WindowRequest::minimize)));
      return;
    case window_close:
      respond(posted(window->post(WindowRequest::close)));
      return;
    case window_toggle_maximize: {
      auto state = window->is_maximized();
      // An unanswered question counts as not maximized, so the toggle then asks to maximize.
      bool maximized = state.maximized.value_or(false);
      respond(posted(window->post(maximized ? WindowRequest::unmaximize : WindowRequest::maximize)));
      return;
    }
    case window_is_maximized: {
      auto state = window->is_maximized();
      // Here, unlike in the toggle, a failed question is reported to the page instead of being
      // read as false.
      if (!state.maximized)
        respond(Reply::reject(state.error.empty() ? "the window did not answer" : state.error));
      else
        respond(Reply::value(*state.maximized));
      return;
    }
    case window_set_titlebar_theme: {
      const Json& args = call.args;
      // These checks come before args is indexed, so the key is known to exist there. The theme
      // must be a string, but its value is not used.
      if (!args.is_object() || !args.contains("theme")) {
        respond(
            Reply::reject("invalid args `theme` for command `window_set_titlebar_theme`: command "
                          "window_set_titlebar_theme missing required key theme"));
        return;
      }
      if (!args["theme"].is_string()) {
        respond(
            Reply::reject("invalid args `theme` for command `window_set_titlebar_theme`: invalid type: "
                          "expected a string"));
        return;
      }
      // The window has no native title bar: nothing to recolour.
      respond(Reply::value(nullptr));
      return;
    }
    case select_project_folder:
    case select_executable_file: {
      auto kind = which == select_project_folder ? PickerKind::project_folder : PickerKind::executable_file;
      // The choice may arrive after this function has returned, so the callback holds its own
      // copies of kind and respond and refers to neither this nor call.
      app_.pick(kind, [kind, respond](std::optional<PickerChoice> choice) {
        respond(Reply::value(picker_answer(kind, choice)));
      });
      return;
    }
    // Reached only if command_index returns a command that has no case here; the page still gets
    // an answer.
    default:
      respond(Reply::reject("unknown command"));
  }
}

void on_main_window_resized(WindowPort& window, const std::function<void(std::string_view, const Json&)>& emit) {
  // The state is sent on every call, even when unchanged, because no earlier value is kept to
  // compare with.
  auto state = window.is_maximized();
  emit(k_maximized_event, Json(state.maximized.value_or(false)));
}

}  // namespace qm::desktop
