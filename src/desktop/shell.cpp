#include "desktop/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <vector>

#include <boost/asio/post.hpp>

#include "desktop/admission.hpp"
#include "desktop/assets.hpp"
#include "desktop/commands.hpp"
#include "desktop/page_scripts.hpp"
#include "desktop/selftest.hpp"
#include "desktop/start_marks.hpp"
#include "platform/platform.hpp"
#include "util/env_names.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace qm::desktop {

namespace {

constexpr int k_width = 1400;
constexpr int k_height = 900;
constexpr int k_min_width = 1000;
constexpr int k_min_height = 700;
constexpr auto k_question_bound = std::chrono::seconds(1);
// How long a closing window waits for its page to say it is going and for
// what the page stored then to be taken: past it the application quits all
// the same (a hung page never holds the window open).
constexpr guint k_leave_bound_ms = 300;

// Run in the page once it has agreed to go: what the page does as it goes
// (its windows' marks, among others, are stored then). The process ends
// right after, before the web process would get to unload the page itself.
constexpr const char* k_going_away_script =
    "window.dispatchEvent(new PageTransitionEvent('pagehide', {persisted: false}));";

auto logger() { return log::get("quillmoor_lib::desktop"); }

// Work handed to the main loop from any thread.
std::atomic<bool> g_loop_alive{false};

// The SIGTERM or SIGINT that came before the event loop's own handlers were
// installed (hold_quit_signals), 0 when none did.
volatile std::sig_atomic_t g_quit_signal_held = 0;

bool post_main(std::function<void()> fn) {
  if (!g_loop_alive.load()) return false;
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

class Shell;

class MainWindow final : public WindowPort {
 public:
  explicit MainWindow(GtkWindow* w) : window_(w) {}
  std::string label() const override { return std::string(k_main_window); }

  std::optional<std::string> post(WindowRequest r) override {
    GtkWindow* w = window_;
    bool ok = post_main([w, r] {
      switch (r) {
        case WindowRequest::minimize:
          gtk_window_iconify(w);
          break;
        case WindowRequest::maximize:
          gtk_window_maximize(w);
          break;
        case WindowRequest::unmaximize:
          gtk_window_unmaximize(w);
          break;
        case WindowRequest::close:
          gtk_window_close(w);
          break;
      }
    });
    if (!ok) return std::string("the window's event loop is no longer running");
    return std::nullopt;
  }

  MaximizedAnswer is_maximized() override {
    if (on_main_thread()) return {gtk_window_is_maximized(window_) != FALSE, {}};
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    GtkWindow* w = window_;
    if (!post_main([w, promise] { promise->set_value(gtk_window_is_maximized(w) != FALSE); }))
      return {std::nullopt, "the window's event loop is no longer running"};
    if (future.wait_for(k_question_bound) != std::future_status::ready)
      return {std::nullopt, "the window did not answer in time"};
    return {future.get(), {}};
  }

 private:
  GtkWindow* window_;
};

struct PendingPick {
  PickerKind kind;
  std::function<void(std::optional<PickerChoice>)> done;
};

class Shell final : public AppPort {
 public:
  explicit Shell(const ShellOptions& opts)
      : opts_(opts),
        dispatcher_(*this, [](std::function<void()> task) { boost::asio::post(rt::pool(), std::move(task)); }) {}

  int run();

  // AppPort
  void request_exit() override {
    if (!post_main([this] { leave(); })) {
      logger()->error("Could not ask the window's event loop to end; ending now");
      std::fflush(nullptr);
      std::_Exit(0);
    }
  }
  void pick(PickerKind kind, std::function<void(std::optional<PickerChoice>)> done) override;
  WindowPort* window_of_webview(std::string_view label) override {
    return label == k_main_window && window_port_ ? window_port_.get() : nullptr;
  }

 private:
  void build_window();
  void leave(bool ask_page = true);
  void page_went();
  void quit_now();
  void emit(std::string_view event, const Json& payload);
  void handle_message(const std::string& text, std::function<void(bool, std::string)> reply);
  void start_next_pick();
  void finish_pick(GtkNativeDialog* dialog, gint response);
  void open_external(const std::string& url);

  static void on_scheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  std::optional<GdkWindowEdge> edge_at(double x, double y) const;
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_download(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);

  ShellOptions opts_;
  Dispatcher dispatcher_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<MainWindow> window_port_;
  int last_width_ = 0, last_height_ = 0;
  double press_x_ = 0, press_y_ = 0;
  guint press_button_ = 1;
  guint32 press_time_ = GDK_CURRENT_TIME;
  bool edge_cursor_ = false;
  std::deque<PendingPick> picks_;
  bool picking_ = false;
  std::optional<PendingPick> current_pick_;
  std::unique_ptr<SelfTest> selftest_;
  bool start_marks_ = false;
  bool leaving_ = false;
  bool quitting_ = false;
  bool page_gone_ = false;
  std::chrono::steady_clock::time_point leave_began_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// ---------------------------------------------------------------------------
// The page host: every request under quillmoor://localhost is answered from
// the embedded interface; anything else is refused.

void Shell::on_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const double asked = ms_since_began();
  std::optional<AssetAnswer> answer;
  if (uri && is_our_page(uri)) answer = ui_assets().serve(page_request_path(uri));
  if (start_marks_on())
    start_mark(std::string("page asked for ") + (uri ? uri : ""),
               "answered in " + std::to_string(static_cast<int>((ms_since_began() - asked) * 1000)) + " us");
  if (!answer) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* body = new std::string(std::move(answer->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  std::string mime = answer->content_type.substr(0, answer->content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (mime == "text/html") {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                page_security_policy(static_cast<const std::string&>(*body)).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// ---------------------------------------------------------------------------
// The message channel.

gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  std::string text;
  if (jsc_value_is_string(value)) {
    gchar* s = jsc_value_to_string(value);
    text = s ? s : "";
    g_free(s);
  }
  JSCContext* ctx = jsc_value_get_context(value);
  g_object_ref(ctx);
  webkit_script_message_reply_ref(reply);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // Replies travel back on the main loop, whatever thread answers.
  auto respond = [ctx, reply, answered](bool ok, std::string payload) {
    if (answered->exchange(true)) return;
    std::string envelope = reply_envelope(ok, payload);
    auto deliver = [ctx, reply, envelope] {
      JSCValue* v = jsc_value_new_string(ctx, envelope.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    };
    if (on_main_thread())
      deliver();
    else
      post_main(deliver);
  };
  shell->handle_message(text, respond);
  return TRUE;
}

void Shell::handle_message(const std::string& text, std::function<void(bool, std::string)> reply) {
  Json msg;
  try {
    msg = Json::parse(text);
  } catch (const std::exception&) {
    reply(false, "the message is not JSON");
    return;
  }
  if (!msg.is_object() || !msg.contains("kind") || !msg["kind"].is_string()) {
    reply(false, "the message has no kind");
    return;
  }
  const std::string kind = msg["kind"].get<std::string>();

  CallerView caller;
  caller.webview_label = std::string(k_main_window);
  caller.window_label = std::string(k_main_window);
  caller.is_windows_own_view = true;
  const char* uri = webkit_web_view_get_uri(view_);
  caller.page_uri = uri ? uri : "";
  if (auto refusal = admit_call(caller); !refusal.empty()) {
    reply(false, refusal);
    return;
  }

  if (kind == "invoke") {
    Call call;
    call.command = msg.value("command", Json("")).is_string() ? msg["command"].get<std::string>() : "";
    call.args = msg.contains("args") ? msg["args"] : Json::object();
    call.webview_label = caller.webview_label;
    call.respond = [reply](Reply r) { reply(r.ok, r.payload); };
    std::string name = call.command;
    if (!dispatcher_.invoke(std::move(call))) reply(false, Dispatcher::unknown_command_text(name));
  } else if (kind == "listen") {
    reply(true, "null");
  } else if (kind == "focus") {
    gtk_window_present(window_);
    reply(true, "null");
  } else if (kind == "open") {
    std::string url = msg.value("url", Json("")).is_string() ? msg["url"].get<std::string>() : "";
    if (!may_open_externally(url)) {
      reply(false, "this address is not opened outside the window");
      return;
    }
    open_external(url);
    reply(true, "null");
  } else if (kind == "drag") {
    if (selftest_)
      selftest_->record_drag();
    else if (!gtk_window_is_maximized(window_))
      gtk_window_begin_move_drag(window_, static_cast<gint>(press_button_), static_cast<gint>(press_x_),
                                 static_cast<gint>(press_y_), press_time_);
    reply(true, "null");
  } else if (kind == "start-marks" && start_marks_) {
    // The page's own clock runs from its navigation; the shell's from the
    // window's creation.
    const double since_window =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
    const double since_navigation = msg.value("list", Json(0.0)).is_number() ? msg["list"].get<double>() : 0.0;
    start_mark("project list on screen");
    // The page's own steps, on the shell's clock.
    const double offset = ms_since_began() - since_navigation;
    if (msg.contains("steps") && msg["steps"].is_array())
      for (const auto& step : msg["steps"])
        if (step.is_array() && step.size() >= 2 && step[0].is_string() && step[1].is_number() &&
            step[1].get<double>() > 0)
          start_mark_at(step[0].get<std::string>(), offset + step[1].get<double>(),
                        step.size() > 2 && step[2].is_string() ? step[2].get<std::string>() : std::string());
    std::printf(
        "window start: project list on screen %.0f ms after the page's navigation, %.0f ms after the window "
        "was made\n",
        since_navigation, since_window);
    std::fflush(stdout);
    reply(true, "null");
  } else if (kind == "selftest-downloads" && selftest_) {
    reply(true, json::dump(Json(selftest_->last_download())));
  } else if (kind == "selftest-drags" && selftest_) {
    reply(true, std::to_string(selftest_->drags()));
  } else if (kind == "screenshot" && selftest_) {
    selftest_->screenshot([reply] { reply(true, "null"); });
  } else if (kind == "selftest-signal" && selftest_) {
    reply(true, "null");
    selftest_->signal();
  } else if (kind == "selftest" && selftest_) {
    selftest_->finish(msg);
    reply(true, "null");
  } else {
    reply(false, "unknown message kind `" + kind + "`");
  }
}

void Shell::open_external(const std::string& link) {
  const std::string url = without_attachments(link);
  if (selftest_) {
    selftest_->record_open(url);
    return;
  }
  auto* copy = new std::string(url);
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> address(static_cast<std::string*>(data));
        GError* err = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &err)) {
          logger()->warn("Could not open {} in the default application: {}", *address, err ? err->message : "");
          if (err) g_error_free(err);
        }
      },
      copy);
}

void Shell::emit(std::string_view event, const Json& payload) {
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !is_our_page(uri)) return;
  std::string script = event_delivery_script(event, payload);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Page permissions: navigation stays on our pages; new windows are refused.

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // WebKitGTK does not tell a sub-frame's navigation from the main frame's
  // here; what a sub-frame may show (about:blank, our own blob: documents)
  // admits nothing either way: the commands check the page's address.
  (void)shell;
  if (uri && judge_navigation(uri, false) == NavigationVerdict::allow) {
    webkit_policy_decision_use(decision);
  } else {
    logger()->debug("Refused a navigation to {}", uri ? uri : "");
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* Shell::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  // No second window. A script's window.open of an outside address made by
  // the user's own gesture goes to the default application, as a link would.
  auto* shell = static_cast<Shell*>(self);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri && webkit_navigation_action_is_user_gesture(action) && may_open_externally(uri)) shell->open_external(uri);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Window events.

gboolean Shell::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (event->width != shell->last_width_ || event->height != shell->last_height_) {
    bool first = shell->last_width_ == 0;
    shell->last_width_ = event->width;
    shell->last_height_ = event->height;
    if (!first)
      on_main_window_resized(*shell->window_port_, [shell](std::string_view e, const Json& p) { shell->emit(e, p); });
  }
  return FALSE;
}

gboolean Shell::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  // The maximized flag may settle after the size change that carried it:
  // tell the page again once it has.
  auto* shell = static_cast<Shell*>(self);
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
    on_main_window_resized(*shell->window_port_, [shell](std::string_view e, const Json& p) { shell->emit(e, p); });
  return FALSE;
}

// The window has no frame: a thin band along its edges resizes it. The band
// takes the pointer before the page does.
constexpr double k_edge_band = 5;

std::optional<GdkWindowEdge> Shell::edge_at(double x, double y) const {
  if (!window_ || gtk_window_is_maximized(window_)) return std::nullopt;
  int w = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  int h = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  bool left = x < k_edge_band, right = x >= w - k_edge_band;
  bool top = y < k_edge_band, bottom = y >= h - k_edge_band;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

gboolean Shell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  shell->press_x_ = event->x_root;
  shell->press_y_ = event->y_root;
  shell->press_button_ = event->button;
  shell->press_time_ = event->time;
  if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
    if (auto edge = shell->edge_at(event->x, event->y)) {
      gtk_window_begin_resize_drag(shell->window_, *edge, static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean Shell::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  auto edge = (event->state & GDK_BUTTON1_MASK) ? std::nullopt : shell->edge_at(event->x, event->y);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (!edge) {
    if (shell->edge_cursor_) {
      gdk_window_set_cursor(gdk_window, nullptr);
      shell->edge_cursor_ = false;
    }
    return FALSE;
  }
  const char* name = "default";
  switch (*edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      name = "nw-resize";
      break;
    case GDK_WINDOW_EDGE_NORTH_EAST:
      name = "ne-resize";
      break;
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      name = "sw-resize";
      break;
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      name = "se-resize";
      break;
    case GDK_WINDOW_EDGE_NORTH:
      name = "n-resize";
      break;
    case GDK_WINDOW_EDGE_SOUTH:
      name = "s-resize";
      break;
    case GDK_WINDOW_EDGE_WEST:
      name = "w-resize";
      break;
    case GDK_WINDOW_EDGE_EAST:
      name = "e-resize";
      break;
  }
  GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), name);
  gdk_window_set_cursor(gdk_window, cursor);
  if (cursor) g_object_unref(cursor);
  shell->edge_cursor_ = true;
  return TRUE;
}

void Shell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (start_marks_on()) {
    static const char* const names[] = {"load started", "load redirected", "load committed", "load finished"};
    if (event >= 0 && event < 4) start_mark(names[event]);
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    // Only the top-level document commits here: it is judged as the main
    // frame's, and anything but our page gives way to the entry page.
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || judge_navigation(uri, true) != NavigationVerdict::allow) {
      logger()->debug("Refused a top-level document {}", uri ? uri : "");
      webkit_web_view_load_uri(view, std::string(k_entry_uri).c_str());
    }
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED || !shell->selftest_) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && is_our_page(uri)) shell->selftest_->page_loaded(view);
}

// Files the page saves (download links) go to the user's download folder
// under the name the page suggests, as in a browser.
void Shell::on_download(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer self) {
                     auto* shell = static_cast<Shell*>(self);
                     const char* dest = webkit_download_get_destination(d);
                     std::string path;
                     if (dest) {
                       if (gchar* p = g_filename_from_uri(dest, nullptr, nullptr)) {
                         path = p;
                         g_free(p);
                       } else {
                         path = dest;
                       }
                     }
                     logger()->info("Saved a download to {}", path);
                     if (shell->selftest_) shell->selftest_->record_download(path);
                   }),
                   self);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer) {
                     logger()->warn("A download failed: {}", error ? error->message : "");
                   }),
                   nullptr);
}

// ---------------------------------------------------------------------------
// Leaving: however the window closes (its close button or command, the
// window manager's close, app_quit, SIGTERM or SIGINT), its page goes first,
// as a browser's tab would, so that what the page stores as it goes is kept
// for the next window. All of it is bounded by k_leave_bound_ms.

void Shell::leave(bool ask_page) {
  if (leaving_) return;
  leaving_ = true;
  leave_began_ = std::chrono::steady_clock::now();
  g_timeout_add(
      k_leave_bound_ms,
      +[](gpointer self) -> gboolean {
        auto* shell = static_cast<Shell*>(self);
        if (!shell->quitting_) {
          logger()->warn("The page had not gone {} ms after the window was closed; quitting all the same",
                         k_leave_bound_ms);
          // A page that hangs would keep its process on for a while after ours.
          webkit_web_view_terminate_web_process(shell->view_);
        }
        shell->quit_now();
        return G_SOURCE_REMOVE;
      },
      this);
  // The page's beforeunload handlers run first (a prompt they raise is
  // answered by on_script_dialog); "close" follows once the page agrees.
  if (ask_page) webkit_web_view_try_close(view_);
}

gboolean Shell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Shell*>(self)->leave();
  return TRUE;  // the window stays until the application quits
}

gboolean Shell::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  // The page asks before it goes while it has unsaved drafts; they stay in
  // its storage for the next window, so the answer is "leave". At any other
  // time the page's prompt is shown as usual.
  if (!static_cast<Shell*>(self)->leaving_ ||
      webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    return FALSE;
  webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return TRUE;
}

void Shell::on_view_close(WebKitWebView*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (shell->page_gone_) return;
  shell->page_gone_ = true;
  shell->leave(false);  // a page that closes itself leaves as a closed window does
  shell->page_went();
}

void Shell::page_went() {
  webkit_web_view_evaluate_javascript(
      view_, k_going_away_script, -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer self) {
        GError* err = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &err))
          g_object_unref(value);
        if (err) {
          logger()->debug("The page's going-away handlers failed: {}", err->message);
          g_error_free(err);
        }
        // What the page stored reaches the network process (which writes the
        // page's storage) before this question, asked of the same storage,
        // is answered; that process writes it out as it ends with this one.
        WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(WEBKIT_WEB_VIEW(view));
        webkit_website_data_manager_fetch(
            data, WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, nullptr,
            +[](GObject* manager, GAsyncResult* fetched, gpointer self) {
              GList* list =
                  webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), fetched, nullptr);
              g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
              static_cast<Shell*>(self)->quit_now();
            },
            self);
      },
      this);
}

void Shell::quit_now() {
  if (quitting_) return;
  quitting_ = true;
  if (leaving_)
    logger()->info(
        "The window closed in {} ms",
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - leave_began_).count());
  gtk_main_quit();
}

// ---------------------------------------------------------------------------
// Pickers: one at a time on the main loop; every call gets its answer.

void Shell::pick(PickerKind kind, std::function<void(std::optional<PickerChoice>)> done) {
  auto shared = std::make_shared<std::function<void(std::optional<PickerChoice>)>>(std::move(done));
  bool ok = post_main([this, kind, shared] {
    picks_.push_back({kind, std::move(*shared)});
    if (!picking_) start_next_pick();
  });
  if (!ok) (*shared)(std::nullopt);
}

void Shell::start_next_pick() {
  if (picks_.empty()) return;
  current_pick_ = std::move(picks_.front());
  picks_.pop_front();
  picking_ = true;
  bool folder = current_pick_->kind == PickerKind::project_folder;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      nullptr, nullptr, folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), FALSE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), FALSE);
  if (!folder) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "Executables");
    for (const char* p : {"*.[eE][xX][eE]", "*.[bB][aA][tT]", "*.[cC][mM][dD]", "*.[sS][hH]", "*.[bB][iI][nN]"})
      gtk_file_filter_add_pattern(filter, p);
    // Programs on this system usually carry no extension.
    gtk_file_filter_add_mime_type(filter, "application/x-executable");
    gtk_file_filter_add_mime_type(filter, "application/x-pie-executable");
    gtk_file_filter_add_mime_type(filter, "application/x-sharedlib");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer self) {
                     static_cast<Shell*>(self)->finish_pick(d, response);
                   }),
                   this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  if (selftest_) selftest_->picker_shown(GTK_NATIVE_DIALOG(dialog));
}

void Shell::finish_pick(GtkNativeDialog* dialog, gint response) {
  std::optional<PickerChoice> choice;
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    if (file) {
      PickerChoice c;
      if (gchar* path = g_file_get_path(file)) {
        c.path = path;
        g_free(path);
      } else if (gchar* uri = g_file_get_uri(file)) {
        c.uri = uri;
        g_free(uri);
      }
      g_object_unref(file);
      choice = std::move(c);
    }
  }
  auto done = std::move(current_pick_->done);
  current_pick_.reset();
  picking_ = false;
  g_object_unref(dialog);
  done(std::move(choice));
  start_next_pick();
}

// ---------------------------------------------------------------------------

void set_window_icon(GtkWindow* window) {
  for (const char* key : {"/quillmoor.png", "/quillmoor-mark.png", "/apple-touch-icon.png", "/favicon.png"}) {
    auto bytes = ui_assets().lookup(key);
    if (!bytes) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr);
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) {
      gtk_window_set_icon(window, pixbuf);
      gtk_window_set_default_icon(pixbuf);
      g_object_unref(loader);
      return;
    }
    g_object_unref(loader);
  }
  logger()->warn("The window icon could not be loaded; the window opens without one");
}

// Whether the machine has a graphics device the web view can render with
// (a render node of the kernel's graphics drivers). Without one, compositing
// with OpenGL runs on a software emulation of the GPU (virtual displays,
// remote sessions, machines without a graphics driver) and costs several
// times what painting on the CPU does: the page then draws on the CPU.
bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir))
    if (g_str_has_prefix(name, "renderD")) found = true;
  g_dir_close(dir);
  return found;
}

void Shell::build_window() {
  started_ = std::chrono::steady_clock::now();
  start_mark("window building");
  // The web view keeps its storage (the interface's look and layout) in the
  // user's data folder, apart from the project data.
  std::string data_dir, cache_dir;
  if (auto d = platform::user_data_dir()) data_dir = (*d / "com.quillmoor.app" / "webview").string();
  if (const char* c = g_get_user_cache_dir()) cache_dir = std::string(c) + "/com.quillmoor.app/webview";
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(),
                                      "base-cache-directory", cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
  start_mark("website data manager made");
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  start_mark("web context made");
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, k_page_scheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, k_page_scheme.data());
  webkit_web_context_register_uri_scheme(context, k_page_scheme.data(), &Shell::on_scheme, this, nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(&Shell::on_download), this);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The page script (where the API is) first, then the shell's page interface.
  std::string scripts = scripts_for_our_pages(opts_.page_script);
  WebKitUserScript* user_script = webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  if (start_marks_) {
    // Tells the shell when the first project row is drawn.
    const std::string watch =
        "(function(){let last=performance.now();const busy=[];"
        "const beat=setInterval(()=>{const t=performance.now();if(t-last>50)busy.push([last,t]);last=t;},10);"
        "const look=()=>{if(document.querySelector('[data-testid=\"project-row\"]')){clearInterval(beat);"
        "const steps=[];const n=performance.getEntriesByType('navigation')[0];"
        "busy.forEach(([a,b],i)=>steps.push(['page: main thread busy, span '+(i+1),a,Math.round(b-a)+' ms']));"
        "for(const m of performance.getEntriesByType('mark'))steps.push(['page: mark '+m.name,m.startTime]);"
        "if(n){steps.push(['page: document received',n.responseEnd]);"
        "steps.push(['page: document parsed',n.domInteractive]);}"
        "for(const p of performance.getEntriesByType('paint'))steps.push(['page: '+p.name,p.startTime]);"
        "for(const r of performance.getEntriesByType('resource')){const u=new URL(r.name);"
        "const what=u.pathname.startsWith('/api/')?'request '+u.pathname:'asset '+u.pathname.split('/').pop();"
        "steps.push(['page: '+what+' began',r.startTime]);steps.push(['page: '+what+' answered',r.responseEnd]);}"
        "window.webkit.messageHandlers." +
        std::string(k_message_channel) +
        ".postMessage(JSON.stringify({kind:'start-marks',list:performance.now(),steps}));return;}"
        "requestAnimationFrame(look);};requestAnimationFrame(look);})();";
    WebKitUserScript* marks = webkit_user_script_new(watch.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, marks);
    webkit_user_script_unref(marks);
  }
  std::string signal = "script-message-with-reply-received::" + std::string(k_message_channel);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&Shell::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, k_message_channel.data(), nullptr);

  start_mark("page scripts set");
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, env::get(env::k_devtools) != nullptr);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // The self-check's progress goes to standard output with the page's console.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, selftest_ != nullptr);
  if (!has_render_node()) {
    logger()->info("No graphics device found: the window draws its page on the CPU");
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  start_mark("web settings made");
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&Shell::on_create), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&Shell::on_button_press), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&Shell::on_motion), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(&Shell::on_view_close), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&Shell::on_script_dialog), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // Requests posted from other threads may arrive after the window has been
  // destroyed; the reference keeps the object valid for them.
  g_object_ref(window_);
  gtk_window_set_title(window_, "Quillmoor");
  gtk_window_set_role(window_, "main");
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_resizable(window_, TRUE);
  gtk_window_set_default_size(window_, k_width, k_height);
  GdkGeometry geometry{};
  geometry.min_width = k_min_width;
  geometry.min_height = k_min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  set_window_icon(window_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  window_port_ = std::make_unique<MainWindow>(window_);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&Shell::on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&Shell::on_window_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&Shell::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  start_mark("web view made");
  webkit_web_view_load_uri(view_, k_entry_uri.data());
  start_mark("navigation asked");
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
  start_mark("window shown");
}

void show_no_listener_dialog() {
  GtkWidget* dialog = gtk_message_dialog_new(
      nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
      "Quillmoor could not start its local service, so projects can't be loaded. Close other copies of Quillmoor "
      "and try again.");
  gtk_window_set_title(GTK_WINDOW(dialog), "Quillmoor");
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

int Shell::run() {
  if (opts_.selftest) selftest_ = std::make_unique<SelfTest>(opts_.screenshot_path, opts_.selftest_mode);
  if (const char* marks = env::get(env::k_start_marks)) start_marks_ = std::string_view(marks) == "1";
  build_window();
  if (opts_.no_listener) show_no_listener_dialog();
  // Asked to end, the window closes as if by its close button; asked before
  // these handlers replaced hold_quit_signals's, as soon as the loop runs.
  const GSourceFunc leave_now = +[](gpointer self) -> gboolean {
    static_cast<Shell*>(self)->leave();
    return G_SOURCE_REMOVE;
  };
  for (int sig : {SIGINT, SIGTERM}) g_unix_signal_add(sig, leave_now, this);
  if (g_quit_signal_held) g_idle_add(leave_now, this);
  if (selftest_) selftest_->arm();
  g_loop_alive = true;
  gtk_main();
  g_loop_alive = false;
  // Pickers still waiting get their answer.
  if (current_pick_) {
    auto done = std::move(current_pick_->done);
    current_pick_.reset();
    done(std::nullopt);
  }
  for (auto& p : picks_) p.done(std::nullopt);
  picks_.clear();
  return selftest_ ? selftest_->exit_code() : 0;
}

}  // namespace

void prepare_toolkit() {
  if (has_render_node()) return;
  // The toolkit otherwise probes OpenGL when it opens the display, on the
  // software emulation of a GPU when there is none (a tenth of a second at
  // some starts); the web view sets up its own. A value the user set stays.
  g_setenv("GDK_GL", "disable", FALSE);
  // The page draws on the CPU then (see build_window). Said for the whole
  // process, the web context no longer sets up OpenGL when it is made, to
  // learn how composited frames could reach the window: that set-up (a tenth
  // of a second on the emulation) then happens while the web process starts,
  // instead of before it is launched.
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
}

void hold_quit_signals() {
  struct sigaction held {};
  held.sa_handler = [](int sig) { g_quit_signal_held = sig; };
  sigemptyset(&held.sa_mask);
  held.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM}) sigaction(sig, &held, nullptr);
}

void release_quit_signals() {
  for (int sig : {SIGINT, SIGTERM}) std::signal(sig, SIG_DFL);
  if (const int sig = g_quit_signal_held) std::raise(sig);
}

int run_shell(const ShellOptions& options) {
  static Shell* shell = new Shell(options);  // lives until the process ends
  return shell->run();
}

}  // namespace qm::desktop
