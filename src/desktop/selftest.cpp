/*
 * Drives an end-to-end check of the running window from inside its own page. SelfTest composes a
 * script for the chosen mode and evaluates it once the page has loaded; the script's messages come
 * back through the shell, which calls screenshot, finish and the record methods. The page reports
 * its results first and closes its window afterwards through goAway, leaving a mark in local
 * storage that the next mode's run reads. The outcome is held in finished_ and passed_, from which
 * the exit code is derived. The callbacks here run on the GTK main loop.
 */
#include "desktop/selftest.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string_view>

namespace qm::desktop {

namespace {

// Runs in the page. Every desktop call goes through window.__QUILLMOOR_DESKTOP__,
// exactly as the interface's bridge makes it.
const char* const k_script = R"JS((async function () {
  const results = [];
  const check = (name, ok, detail) => {
    results.push({ name, ok: !!ok, detail: detail === undefined ? '' : String(detail) });
    console.log('selftest step: ' + (ok ? 'ok ' : 'FAIL ') + name);
  };
  const shell = window.__QUILLMOOR_DESKTOP__;
  const settle = async (p) => { try { return { ok: true, value: await p }; } catch (e) { return { ok: false, value: e }; } };
  try {
    check('page served under quillmoor://localhost', location.href.startsWith('quillmoor://localhost/'), location.href);
    check('shell page interface present', shell && typeof shell.invoke === 'function' && typeof shell.listen === 'function');
    check('API origin given to the page', typeof window.__TARNLIGHT_API_ORIGIN__ === 'string' &&
          window.__TARNLIGHT_API_ORIGIN__.startsWith('http://127.0.0.1:'), window.__TARNLIGHT_API_ORIGIN__);
    check('access token given to the page', typeof window.__TARNLIGHT_API_TOKEN__ === 'string' &&
          window.__TARNLIGHT_API_TOKEN__.length === 64);

    const entry = await fetch('/index.html');
    const entryText = await entry.text();
    check('entry page answers from the embedded files', entry.ok && entryText.length > 0 &&
          entryText.toLowerCase().includes('<html'), entry.status);
    check('entry page carries a content security policy',
          (entry.headers.get('content-security-policy') || '').includes("script-src 'self'"),
          entry.headers.get('content-security-policy'));
    const route = await fetch('/project/abc/config');
    check('unknown page path answers the entry page', route.ok && (await route.text()) === entryText);

    const assets = Array.from(document.querySelectorAll('script[src]')).map((s) => s.getAttribute('src'));
    for (const src of assets) {
      const r = await fetch(src);
      check('script ' + src + ' loads', r.ok && (r.headers.get('content-type') || '').includes('javascript'),
            r.headers.get('content-type'));
    }

    window.__qmInlineRan = false;
    const inline = document.createElement('script');
    inline.textContent = 'window.__qmInlineRan = true;';
    document.head.appendChild(inline);
    check('an unlisted inline script is refused by the policy', window.__qmInlineRan === false);

    const health = await settle(fetch(window.__TARNLIGHT_API_ORIGIN__ + '/api/health'));
    check('the local API admits the page origin', health.ok && health.value.ok,
          health.ok ? health.value.status : health.value);
    const settings = await settle(fetch(window.__TARNLIGHT_API_ORIGIN__ + '/api/settings',
                                         { headers: { 'X-Quillmoor-Token': window.__TARNLIGHT_API_TOKEN__ } }));
    check('a token-carrying API request from the page is answered', settings.ok && settings.value.ok,
          settings.ok ? settings.value.status : settings.value);

    const max0 = await settle(shell.invoke('window_is_maximized', {}));
    check('window_is_maximized answers false at start', max0.ok && max0.value === false, JSON.stringify(max0));
    const theme = await settle(shell.invoke('window_set_titlebar_theme', { theme: 'dark' }));
    check('window_set_titlebar_theme answers null', theme.ok && theme.value === null, JSON.stringify(theme));
    const noTheme = await settle(shell.invoke('window_set_titlebar_theme', {}));
    check('window_set_titlebar_theme without theme is rejected with a text',
          !noTheme.ok && typeof noTheme.value === 'string', JSON.stringify(noTheme));
    const unknown = await settle(shell.invoke('Window_close', {}));
    check('a name differing in case is rejected as unknown', !unknown.ok && typeof unknown.value === 'string' &&
          unknown.value.includes('unknown'), JSON.stringify(unknown));

    const events = [];
    let wake = null;
    const unlisten = await shell.listen('window-maximized-changed', (p) => { events.push(p); if (wake) wake(); });
    check('listen resolves with an unsubscribe function', typeof unlisten === 'function');
    // Waits for an event with the value; gives up after 15 s so that a
    // missing event fails the check instead of stalling it.
    const waitFor = (value) => new Promise((resolve) => {
      const timer = setTimeout(() => { wake = null; resolve(); }, 15000);
      const test = () => { if (events.includes(value)) { wake = null; clearTimeout(timer); resolve(); } };
      wake = test; test();
    });
    const t1 = await settle(shell.invoke('window_toggle_maximize', {}));
    check('window_toggle_maximize answers null', t1.ok && t1.value === null, JSON.stringify(t1));
    await waitFor(true);
    check('maximizing sends window-maximized-changed true', events.includes(true), JSON.stringify(events));
    const max1 = await settle(shell.invoke('window_is_maximized', {}));
    check('window_is_maximized answers true when maximized', max1.ok && max1.value === true, JSON.stringify(max1));
    events.length = 0;
    await settle(shell.invoke('window_toggle_maximize', {}));
    await waitFor(false);
    check('restoring sends window-maximized-changed false', events.includes(false), JSON.stringify(events));
    unlisten();

    check('a new window is refused', window.open('https://example.org/') === null);
    await window.webkit.messageHandlers.quillmoor.postMessage(JSON.stringify({ kind: 'screenshot' }));

    const a = document.createElement('a');
    a.href = 'https://example.org/docs';
    a.target = '_blank';
    const inner = document.createElement('span');
    inner.textContent = 'docs';
    a.appendChild(inner);
    document.body.appendChild(a);
    const before = location.href;
    inner.click();
    a.remove();
    check('an outside link does not navigate the window', location.href === before);

    // Caption areas: press and move on an app-drag element drags the window;
    // on an app-no-drag element inside it, or without moving, nothing happens.
    const raw = async (m) => JSON.parse(await window.webkit.messageHandlers.quillmoor.postMessage(JSON.stringify(m))).value;
    const caption = document.createElement('div');
    caption.className = 'app-drag';
    const control = document.createElement('div');
    control.className = 'app-no-drag';
    caption.appendChild(control);
    document.body.appendChild(caption);
    const mouse = (el, type, x, buttons) => el.dispatchEvent(new MouseEvent(type,
        { bubbles: true, button: 0, buttons, screenX: x, screenY: 10, clientX: x, clientY: 10 }));
    const gesture = (el, distance) => {
      mouse(el, 'mousedown', 100, 1); mouse(el, 'mousemove', 100 + distance, 1); mouse(el, 'mouseup', 100 + distance, 0);
    };
    const drags0 = await raw({ kind: 'selftest-drags' });
    gesture(control, 30);
    gesture(caption, 1);
    const drags1 = await raw({ kind: 'selftest-drags' });
    gesture(caption, 30);
    const drags2 = await raw({ kind: 'selftest-drags' });
    caption.remove();
    check('no drag from a control or a press without movement', drags1 === drags0, drags1 - drags0);
    check('press and move in a caption area drags the window', drags2 === drags1 + 1, drags2 - drags1);

    let stored = null;
    try { localStorage.setItem('quillmoor-selftest', 'kept'); stored = localStorage.getItem('quillmoor-selftest'); }
    catch (e) { stored = String(e); }
    check('the page keeps local storage', stored === 'kept', stored);

    // A file made by the page and saved through a download link.
    const blobUrl = URL.createObjectURL(new Blob(['a,b\n1,2\n'], { type: 'text/csv' }));
    const save = document.createElement('a');
    save.href = blobUrl;
    save.download = 'selftest-export.csv';
    document.body.appendChild(save);
    save.click();
    save.remove();
    let saved = '';
    for (let i = 0; i < 150 && !saved; i++) {
      saved = await raw({ kind: 'selftest-downloads' });
      if (!saved) await new Promise((r) => setTimeout(r, 100));
    }
    check('a download link saves its file', saved.endsWith('/selftest-export.csv'), saved);

    const picked = await settle(shell.invoke('select_project_folder', {}));
    check('a cancelled folder picker answers null', picked.ok && picked.value === null, JSON.stringify(picked));
    const pickedFile = await settle(shell.invoke('select_executable_file', {}));
    check('a cancelled file picker answers null', pickedFile.ok && pickedFile.value === null, JSON.stringify(pickedFile));
  } catch (e) {
    check('the check ran to its end', false, e && e.stack ? e.stack : e);
  }
  await window.webkit.messageHandlers.quillmoor.postMessage(JSON.stringify({ kind: 'selftest', results }));
  await goAway();
})();
)JS";

// Runs in the page of a check that follows another on the same storage:
// whether the window closed before said it was going.
const char* const k_reopen_script = R"JS((async function () {
  const results = [];
  const check = (name, ok, detail) => {
    results.push({ name, ok: !!ok, detail: detail === undefined ? '' : String(detail) });
    console.log('selftest step: ' + (ok ? 'ok ' : 'FAIL ') + name);
  };
  const said = localStorage.getItem('quillmoor-selftest-left');
  check('the window closed by ' + previous + ' said it was going before it went', said === previous, said);
  await window.webkit.messageHandlers.quillmoor.postMessage(JSON.stringify({ kind: 'selftest', results }));
  await goAway();
})();
)JS";

// The checks, run one after another on the same storage: how the window of
// the check before ended (what its page said as it went), and how this one
// ends. The last one's page hangs as it is asked to go: its window closes
// all the same.
struct Mode {
  // `after` is the `end` of the run before, and is empty for the run that starts the chain; that
  // emptiness also selects the full script. `end` serves both as the mark left in local storage
  // and, except for "signal", as the name of the command that closes the window.
  std::string_view name, after, end;
  // Whether the beforeunload handler loops forever instead of asking, which leaves the closing to
  // the shell's own time limit.
  bool hangs;
};
// Each row's `after` must equal the `end` of the row above, since the page compares it with the
// stored mark: "reopen-quit" expects "signal", left by "reopen-signal". The first row is also the
// constructor's fallback, so it has to remain the full check.
constexpr Mode k_modes[] = {
    {"1", "", "window_close", false},
    {"reopen-signal", "window_close", "signal", false},
    {"reopen-quit", "signal", "app_quit", false},
    {"reopen-hang", "app_quit", "window_close", true},
};

// Compares the whole name, case included. The result points into the constant table, so it stays
// valid for the life of the program; an unknown name gives nullptr.
const Mode* find_mode(std::string_view name) {
  for (const auto& m : k_modes)
    if (m.name == name) return &m;
  return nullptr;
}

// How a check's window goes: its page asks before it goes (as the interface
// does with unsaved drafts) and says it is going as it goes.
std::string going_away_script(const Mode& mode) {
  const std::string end(mode.end);
  // Defines goAway, which both page scripts call as their last step. The old mark is removed
  // first, so that one left by an earlier window cannot pass for this window's.
  std::string s = "const goAway = async () => {\n  localStorage.removeItem('quillmoor-selftest-left');\n";
  // The endless loop blocks the page, so it cannot agree to close and the timer in Shell::leave
  // has to end it. The other handler asks for the browser's leave prompt, which
  // Shell::on_script_dialog confirms while the window is leaving.
  s += mode.hangs ? "  addEventListener('beforeunload', () => { for (;;) {} });\n"
                  : "  addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = ''; });\n";
  // The shell dispatches pagehide itself once the page has agreed to close, and this handler then
  // stores the mark. The value is placed between single quotes without escaping, so an `end` in
  // the table must not contain quotes or backslashes.
  s += "  addEventListener('pagehide', () => localStorage.setItem('quillmoor-selftest-left', '" + end + "'));\n";
  // "signal" is not a desktop command, so it goes as a raw message that makes the shell raise
  // SIGTERM on itself. The other values, window_close and app_quit, are invoked as commands by
  // that very name.
  s += end == "signal" ? "  await window.webkit.messageHandlers.quillmoor.postMessage("
                         "JSON.stringify({ kind: 'selftest-signal' }));\n"
                       : "  await window.__QUILLMOOR_DESKTOP__.invoke('" + end + "', {});\n";
  return s + "};\n";
}

}  // namespace

// An unknown mode falls back to the first row instead of failing. This keeps mode_ equal to a name
// in the table, which page_loaded and finish rely on when they dereference find_mode(mode_)
// without a null check.
SelfTest::SelfTest(std::string screenshot_path, const std::string& mode)
    : screenshot_path_(std::move(screenshot_path)) {
  const Mode* m = find_mode(mode);
  if (!m) m = &k_modes[0];
  mode_ = m->name;
}

// Lets a caller tell an unknown mode apart beforehand, as the constructor replaces it silently.
bool SelfTest::is_mode(const std::string& mode) { return find_mode(mode) != nullptr; }

// The limit counts from this call and covers page loading, the checks and the report together.
// Shell::run calls it just before gtk_main, whose loop is what lets the timer fire.
void SelfTest::arm() {
  g_timeout_add_seconds(
      90,
      +[](gpointer) -> gboolean {
        std::fprintf(stderr, "selftest: no report within 90 s\n");
        // Ends the main loop directly, without asking the page to go, since the page may be what
        // is stuck. finished_ is left alone, so exit_code gives 2 when no report has arrived.
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// A load can finish more than once in a window's life, so started_ makes sure that the script runs
// for the first one only.
void SelfTest::page_loaded(WebKitWebView* view) {
  if (started_) return;
  started_ = true;
  const Mode& mode = *find_mode(mode_);
  // The outer braces keep `previous` and goAway out of the page's global scope, while the async
  // function inside still reaches them after its first await. For "reopen-quit" this gives
  // previous = 'signal', a goAway that invokes app_quit, and k_reopen_script as the body.
  std::string script = "{\nconst previous = '" + std::string(mode.after) + "';\n" + going_away_script(mode) +
                       (mode.after.empty() ? k_script : k_reopen_script) + "}\n";
  // The null world name means the page's own script world, where the injected shell interface
  // lives. No completion callback is given: the script answers over the message channel.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void SelfTest::picker_shown(GtkNativeDialog* dialog) {
  // The timer holds its own reference, because Shell::finish_pick may drop the dialog's before the
  // 300 ms are over. g_object_unref, passed as the destroy notification, gives it back when the
  // timer is removed.
  g_object_ref(dialog);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 300,
      +[](gpointer data) -> gboolean {
        auto* d = GTK_NATIVE_DIALOG(data);
        // A dialog that is no longer visible has had its answer. A second response would make
        // finish_pick use a pending pick that has already been cleared.
        if (gtk_native_dialog_get_visible(d)) {
          // Hiding a native dialog from code emits no response, so the cancel is emitted by hand.
          // It runs finish_pick, which passes an empty choice to the waiting call and opens the
          // next queued picker.
          gtk_native_dialog_hide(d);
          g_signal_emit_by_name(d, "response", GTK_RESPONSE_CANCEL);
        }
        return G_SOURCE_REMOVE;
      },
      dialog, g_object_unref);
}

// The page awaits the reply that `done` sends, so `done` has to be called on every path, including
// when no path was given or the picture could not be taken.
void SelfTest::screenshot(std::function<void()> done) {
  if (screenshot_path_.empty()) {
    done();
    return;
  }
  // Give the window a moment to repaint after the last state change; the
  // picture is for people to look at, the checks do not depend on it.
  auto* data = new std::pair<SelfTest*, std::function<void()>>(this, std::move(done));
  // The callback takes a single pointer, so the object and `done` travel together in a heap pair
  // that the callback deletes. This SelfTest must still exist when the timer fires.
  g_timeout_add(
      500,
      +[](gpointer p) -> gboolean {
        auto* d = static_cast<std::pair<SelfTest*, std::function<void()>>*>(p);
        // The root window covers the whole screen, so the picture also shows whatever else is on
        // the display.
        GdkWindow* root = gdk_get_default_root_window();
        GdkPixbuf* shot =
            gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
        // Capturing may return null; the flag is then false and nothing is written. It is set
        // before `done` runs, so it is settled by the time the page sends its report and finish
        // reads it.
        d->first->screenshot_saved_ =
            shot && gdk_pixbuf_save(shot, d->first->screenshot_path_.c_str(), "png", nullptr, nullptr);
        if (shot) g_object_unref(shot);
        // `done` lives inside the pair, so it has to return before the pair is deleted.
        d->second();
        delete d;
        return G_SOURCE_REMOVE;
      },
      data);
}

// Takes the page's whole message, {kind, results}, prints a line for each result and settles the
// verdict that exit_code returns: 0 for passed, 1 for failed.
void SelfTest::finish(const Json& report) {
  finished_ = true;
  // Starts as passed, and any failed step below turns it off for good.
  passed_ = true;
  // "ok  " is padded to the width of "FAIL" so that the names line up. A failure with a detail
  // reads "selftest: FAIL name -- detail"; an empty detail drops the separator.
  auto line = [](bool ok, const std::string& name, const std::string& detail) {
    std::printf("selftest: %s %s%s%s\n", ok ? "ok  " : "FAIL", name.c_str(), detail.empty() ? "" : " -- ",
                detail.c_str());
  };
  if (report.contains("results") && report["results"].is_array()) {
    for (const auto& r : report["results"]) {
      // A result without an "ok" field counts as failed.
      bool ok = r.value("ok", false);
      passed_ = passed_ && ok;
      line(ok, r.value("name", std::string()), ok ? "" : r.value("detail", std::string()));
    }
  } else {
    // A report that carries no results array proves nothing, so it fails the run.
    passed_ = false;
  }
  // Only the mode with an empty `after` runs the full script, which clicks the outside link and
  // asks for the picture. The reopen modes do neither, so they must not be judged on them.
  const bool whole = find_mode(mode_)->after.empty();
  if (whole) {
    // The page can see only that it did not navigate; whether the address reached the shell is
    // known from opened_, filled through record_open. The text must match the link set in k_script
    // exactly.
    bool opened = std::find(opened_.begin(), opened_.end(), "https://example.org/docs") != opened_.end();
    line(opened, "the outside link went to the default application", opened ? "" : "not opened");
    passed_ = passed_ && opened;
  }

  // Printed for information: this line's outcome does not enter passed_.
  if (!screenshot_path_.empty() && whole) line(screenshot_saved_, "screenshot saved to " + screenshot_path_, "");
  std::printf("selftest: %s\n", passed_ ? "passed" : "FAILED");
  // Standard output may be buffered when it goes to a pipe or a file. Flushing here gets the
  // verdict out before the page is answered and starts closing the window, which in one mode
  // happens by a signal.
  std::fflush(stdout);
}

}  // namespace qm::desktop
