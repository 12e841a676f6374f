// Dispatch of the desktop commands on a fake window and application.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "desktop/commands.hpp"

namespace qm::desktop {
namespace {

// Runs the command dispatcher without a real window, event loop or thread. The fake window and
// application record what they are asked and return prepared answers or errors, and the harness
// gives the dispatcher a task starter that only queues. A test therefore hands in a command, runs
// the queued tasks and then reads the reply; picker commands also need the stored callback to be
// called. The last two tests skip the dispatcher and call the picker and resize functions
// directly.
class FakeWindow : public WindowPort {
 public:
  std::string label() const override { return "main"; }
  // An empty optional means the request was accepted. A prepared error returns before the request
  // is recorded, so requests lists accepted ones only.
  std::optional<std::string> post(WindowRequest r) override {
    if (post_error) return post_error;
    requests.push_back(r);
    return std::nullopt;
  }
  // The question is counted before the error is considered, so a count of 0 proves that nobody
  // asked. A prepared error hides the maximized state.
  MaximizedAnswer is_maximized() override {
    ++questions;
    if (question_error) return {std::nullopt, *question_error};
    return {maximized, {}};
  }
  bool maximized = false;
  int questions = 0;
  std::optional<std::string> post_error;
  std::optional<std::string> question_error;
  std::vector<WindowRequest> requests;
};

class FakeApp : public AppPort {
 public:
  void request_exit() override { ++exits; }
  // The callback is kept instead of called, which leaves the picker open until a test calls it.
  // Both containers grow together, so picked[i] and pending[i] belong to the same request.
  void pick(PickerKind kind, std::function<void(std::optional<PickerChoice>)> done) override {
    picked.push_back(kind);
    pending.push_back(std::move(done));
  }
  // The pointer refers to the member below, so it is valid only as long as this object. Any label
  // but "main" gets null, which is how a view without a window of its own is played.
  WindowPort* window_of_webview(std::string_view label) override { return label == "main" ? &window : nullptr; }
  FakeWindow window;
  int exits = 0;
  std::vector<PickerKind> picked;
  std::deque<std::function<void(std::optional<PickerChoice>)>> pending;
};

// The dispatcher's task starter and the reply callbacks capture this, so a harness must stay where
// it was built. The application is declared before the dispatcher because the dispatcher is
// constructed from it.
struct Harness {
  FakeApp app;
  std::vector<std::function<void()>> tasks;  // started, not yet run
  Dispatcher dispatcher{app, [this](std::function<void()> t) { tasks.push_back(std::move(t)); }};
  std::vector<Reply> replies;

  // Returns what invoke returns: true once a task was started, false for an unknown name. The
  // reply itself arrives later through respond.
  bool call(std::string name, Json args = Json::object(), std::string webview = "main") {
    Call c;
    c.command = std::move(name);
    c.args = std::move(args);
    c.webview_label = std::move(webview);
    c.respond = [this](Reply r) { replies.push_back(std::move(r)); };
    return dispatcher.invoke(std::move(c));
  }
  // The queue is moved out first, so a task that starts another one does not grow the vector being
  // walked; the new task waits for the next call. The clear is there because a moved-from vector
  // has no guaranteed content.
  void run_tasks() {
    auto t = std::move(tasks);
    tasks.clear();
    for (auto& f : t) f();
  }
  // ASSERT macros cannot be used in a function that returns a value, so a missing reply is
  // reported and a default one returned rather than reading an empty vector.
  Reply only_reply() {
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? Reply{} : replies.front();
  }
};

TEST(DesktopDispatch, UnknownNamesAreNotStarted) {
  // Names must match exactly: these rows differ by a missing or extra letter, by case or by a
  // trailing space.
  for (const char* name : {"", "app_qui", "App_quit", "WINDOW_CLOSE", "window_close ", "window_toggle_maximise",
                           "select_executable_filE", "window_set_titlebar_themes", "open"}) {
    Harness h;
    EXPECT_FALSE(h.call(name)) << name;
    EXPECT_TRUE(h.tasks.empty()) << name;
    EXPECT_TRUE(h.replies.empty()) << name;
  }
  // An unknown name yields no reply, only false, so the text for the caller is made separately.
  EXPECT_EQ(Dispatcher::unknown_command_text("x"), "unknown command `x`");
}

TEST(DesktopDispatch, KnownNamesStartATaskAndAnswerFromIt) {
  Harness h;
  ASSERT_TRUE(h.call("window_minimize"));
  // Nothing happens on the calling thread: the body runs as a task.
  EXPECT_TRUE(h.replies.empty());
  EXPECT_TRUE(h.app.window.requests.empty());
  ASSERT_EQ(h.tasks.size(), 1u);
  h.run_tasks();
  auto r = h.only_reply();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.payload, "null");
  EXPECT_EQ(h.app.window.requests, std::vector<WindowRequest>{WindowRequest::minimize});
}

TEST(DesktopDispatch, WindowRequestsAndTheirFailures) {
  struct Case {
    const char* name;
    bool maximized;
    std::optional<std::string> question_error;
    WindowRequest expected;
  };
  const Case cases[] = {
      {"window_minimize", false, std::nullopt, WindowRequest::minimize},
      {"window_close", false, std::nullopt, WindowRequest::close},
      {"window_toggle_maximize", false, std::nullopt, WindowRequest::maximize},
      {"window_toggle_maximize", true, std::nullopt, WindowRequest::unmaximize},
      // The question failing counts as "not maximized".
      {"window_toggle_maximize", true, std::string("gone"), WindowRequest::maximize},
  };
  for (const auto& c : cases) {
    Harness h;
    h.app.window.maximized = c.maximized;
    h.app.window.question_error = c.question_error;
    ASSERT_TRUE(h.call(c.name));
    h.run_tasks();
    auto r = h.only_reply();
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.payload, "null") << c.name;
    EXPECT_EQ(h.app.window.requests, std::vector<WindowRequest>{c.expected}) << c.name;

    // A request that cannot be posted answers its error text.
    Harness failing;
    // The question error is not copied here, so the last row would ask for unmaximize in this
    // harness. That makes no difference, since the post fails whatever the request is.
    failing.app.window.maximized = c.maximized;
    failing.app.window.post_error = "the event loop has ended";
    ASSERT_TRUE(failing.call(c.name));
    failing.run_tasks();
    auto f = failing.only_reply();
    EXPECT_FALSE(f.ok) << c.name;
    EXPECT_EQ(f.payload, "the event loop has ended") << c.name;
  }
}

TEST(DesktopDispatch, IsMaximizedAnswersABooleanOrTheQuestionsError) {
  for (bool state : {false, true}) {
    Harness h;
    h.app.window.maximized = state;
    ASSERT_TRUE(h.call("window_is_maximized"));
    h.run_tasks();
    auto r = h.only_reply();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.payload, state ? "true" : "false");
    EXPECT_TRUE(h.app.window.requests.empty());
  }
  Harness h;
  // Here the error reaches the caller as a failed reply, whereas the toggle command swallows it
  // and carries on as if not maximized.
  h.app.window.question_error = "the window did not answer in time";
  ASSERT_TRUE(h.call("window_is_maximized"));
  h.run_tasks();
  auto r = h.only_reply();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, "the window did not answer in time");
}

TEST(DesktopDispatch, WindowCommandsFromAViewThatIsNotTheWindowsOwnAreRejected) {
  for (const char* name : {"window_minimize", "window_close", "window_is_maximized", "window_toggle_maximize"}) {
    Harness h;
    // The call is still accepted, because the name is known; the rejection comes from the task,
    // before the window is asked or sent anything.
    ASSERT_TRUE(h.call(name, Json::object(), "popup"));
    h.run_tasks();
    auto r = h.only_reply();
    EXPECT_FALSE(r.ok) << name;
    EXPECT_NE(r.payload.find("not a window's own web view"), std::string::npos) << r.payload;
    EXPECT_TRUE(h.app.window.requests.empty()) << name;
    EXPECT_EQ(h.app.window.questions, 0) << name;
  }
}

TEST(DesktopDispatch, TitlebarThemeAcceptsAnyTextAndRejectsBadArguments) {
  for (const char* theme : {"light", "dark", "", "purple"}) {
    Harness h;
    ASSERT_TRUE(h.call("window_set_titlebar_theme", Json{{"theme", theme}}));
    h.run_tasks();
    auto r = h.only_reply();
    EXPECT_TRUE(r.ok) << theme;
    EXPECT_EQ(r.payload, "null");
    EXPECT_TRUE(h.app.window.requests.empty());
  }
  // The arguments must be an object with a text under exactly "theme": a missing key, a number,
  // null, a capital T and an array all fail, with a message that mentions the key.
  for (const Json& args :
       {Json::object(), Json{{"theme", 1}}, Json{{"theme", nullptr}}, Json{{"Theme", "dark"}}, Json::array()}) {
    Harness h;
    ASSERT_TRUE(h.call("window_set_titlebar_theme", args));
    h.run_tasks();
    auto r = h.only_reply();
    EXPECT_FALSE(r.ok) << args.dump();
    EXPECT_NE(r.payload.find("theme"), std::string::npos) << r.payload;
  }
}

TEST(DesktopDispatch, QuitAsksTheLoopToEndAndAnswersNull) {
  Harness h;
  ASSERT_TRUE(h.call("app_quit", Json{{"ignored", true}}));
  h.run_tasks();
  EXPECT_EQ(h.app.exits, 1);
  auto r = h.only_reply();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.payload, "null");
}

TEST(DesktopDispatch, PickersAnswerWhenThePickerCloses) {
  Harness h;
  ASSERT_TRUE(h.call("select_project_folder"));
  ASSERT_TRUE(h.call("select_executable_file"));
  h.run_tasks();
  // Stops the test unless both pickers were opened in this order, because the indexes into pending
  // below depend on it.
  ASSERT_EQ(h.app.picked, (std::vector<PickerKind>{PickerKind::project_folder, PickerKind::executable_file}));
  EXPECT_TRUE(h.replies.empty());  // waiting for the user
  h.app.pending[0](PickerChoice{std::string("/home/u/My Models/Nith"), std::nullopt});
  h.app.pending[1](std::nullopt);  // cancelled
  ASSERT_EQ(h.replies.size(), 2u);
  EXPECT_TRUE(h.replies[0].ok);
  EXPECT_EQ(h.replies[0].payload, "\"/home/u/My Models/Nith\"");
  EXPECT_TRUE(h.replies[1].ok);
  EXPECT_EQ(h.replies[1].payload, "null");
}

TEST(DesktopDispatch, PickerAnswers) {
  struct Case {
    PickerKind kind;
    std::optional<PickerChoice> choice;
    Json expected;
  };
  using K = PickerKind;
  auto path = [](std::string p) { return PickerChoice{std::move(p), std::nullopt}; };
  auto uri = [](std::string u) { return PickerChoice{std::nullopt, std::move(u)}; };
  // An empty path is null for a folder but stays an empty text for an executable. A file: address
  // counts when its host is empty or localhost in any case, and its escapes are decoded, so
  // Raven%20Model becomes "Raven Model". Another host, another scheme or a choice with neither
  // path nor address gives null.
  const Case cases[] = {
      {K::project_folder, std::nullopt, nullptr},
      {K::project_folder, path("/data/Bassin de l'Éton"), "/data/Bassin de l'Éton"},
      {K::project_folder, path(""), nullptr},
      {K::executable_file, path(""), ""},
      // Invalid UTF-8 is replaced, nothing else changes.
      {K::executable_file, path("/opt/r\xff/Raven.exe"), "/opt/r\xEF\xBF\xBD/Raven.exe"},
      {K::executable_file, uri("file:///opt/Raven%20Model/Raven"), "/opt/Raven Model/Raven"},
      {K::executable_file, uri("file://localhost/opt/raven"), "/opt/raven"},
      {K::executable_file, uri("FILE://LocalHost/opt/raven"), "/opt/raven"},
      {K::project_folder, uri("file://server/share/model"), nullptr},
      {K::project_folder, uri("sftp://host/models"), nullptr},
      {K::project_folder, uri("smb://host/share"), nullptr},
      {K::project_folder, PickerChoice{}, nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(picker_answer(c.kind, c.choice), c.expected) << c.expected.dump();
}

TEST(DesktopDispatch, ResizeHookSendsTheStateEveryTime) {
  FakeWindow w;
  std::vector<std::pair<std::string, Json>> sent;
  auto emit = [&](std::string_view e, const Json& p) { sent.emplace_back(std::string(e), p); };
  on_main_window_resized(w, emit);
  on_main_window_resized(w, emit);  // same value again: sent again
  w.maximized = true;
  on_main_window_resized(w, emit);
  // The state is still true at this point, so the false in the fourth event can only come from the
  // failed question.
  w.question_error = "gone";
  on_main_window_resized(w, emit);  // a failed question sends false
  ASSERT_EQ(sent.size(), 4u);
  for (const auto& s : sent) EXPECT_EQ(s.first, "window-maximized-changed");
  EXPECT_EQ(sent[0].second, Json(false));
  EXPECT_EQ(sent[1].second, Json(false));
  EXPECT_EQ(sent[2].second, Json(true));
  EXPECT_EQ(sent[3].second, Json(false));
}

}  // namespace
}  // namespace qm::desktop
