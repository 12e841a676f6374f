// The eight desktop commands the page calls over the web view's message
// channel, their dispatch by name, and the maximized-state event. The window
// and the application are reached through the two ports below, which the GTK
// shell implements (and tests fake).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace qm::desktop {

inline constexpr std::string_view k_main_window = "main";
inline constexpr std::string_view k_maximized_event = "window-maximized-changed";

enum class WindowRequest { minimize, maximize, unmaximize, close };

// The answer of the maximized question: the state, or the question's error.
struct MaximizedAnswer {
  std::optional<bool> maximized;
  std::string error;
};

// A window as the commands see it. Requests are posted to the window's event
// loop and return at once; the question waits for the loop (bounded).
class WindowPort {
 public:
  virtual ~WindowPort() = default;
  virtual std::string label() const = 0;
  // nullopt when posted; the error text when the request could not be posted.
  virtual std::optional<std::string> post(WindowRequest request) = 0;
  virtual MaximizedAnswer is_maximized() = 0;
};

enum class PickerKind { project_folder, executable_file };

// What a picker gave back: a local path, or a URL, as the toolkit reports it.
struct PickerChoice {
  std::optional<std::string> path;
  std::optional<std::string> uri;
};

class AppPort {
 public:
  virtual ~AppPort() = default;
  // Asks the event loop to end (exit code 0).
  virtual void request_exit() = 0;
  // Shows a picker; `done` is called exactly once, with nullopt on cancel or
  // when no picker could be shown.
  virtual void pick(PickerKind kind, std::function<void(std::optional<PickerChoice>)> done) = 0;
  // The window a web view belongs to, by the web view's label; nullptr when
  // the label names no window whose own web view it is.
  virtual WindowPort* window_of_webview(std::string_view webview_label) = 0;
};

// A command's answer: JSON text on success, a plain rejection text otherwise.
struct Reply {
  bool ok = true;
  std::string payload;
  static Reply value(const Json& v) { return {true, json::dump(v)}; }
  static Reply reject(std::string text) { return {false, std::move(text)}; }
};

struct Call {
  std::string command;
  Json args = Json::object();
  std::string webview_label;  // the web view that sent the call
  std::function<void(Reply)> respond;
};

// Runs a command's task; the shell passes a poster onto the runtime's pool.
using TaskRunner = std::function<void(std::function<void()>)>;

// The picker answer: the chosen path as text, or null.
Json picker_answer(PickerKind kind, const std::optional<PickerChoice>& choice);

class Dispatcher {
 public:
  Dispatcher(AppPort& app, TaskRunner run);

  // Matches the name exactly; false for an unknown name (the shell then
  // rejects the call). A known name starts its task and returns true at once.
  bool invoke(Call call);

  // The rejection text the shell gives an unknown command.
  static std::string unknown_command_text(std::string_view name);

 private:
  void run_command(int which, Call call);
  AppPort& app_;
  TaskRunner run_;
};

// The resize hook of the window "main": asks the maximized state (false when
// the question fails) and sends it as the event's payload.
void on_main_window_resized(WindowPort& window, const std::function<void(std::string_view, const Json&)>& emit);

}  // namespace qm::desktop
