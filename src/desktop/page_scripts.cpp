/*
 * Builds the JavaScript text that links the page with the native shell, in both directions. Calls
 * go out as JSON over the message channel and come back in the envelope made by reply_envelope,
 * which the script's send() unpacks. Events travel the other way: event_delivery_script produces a
 * call to the deliver function that the page script has installed. The injected script therefore
 * has to run in a document before events can reach its listeners.
 */
#include "desktop/page_scripts.hpp"

namespace qm::desktop {

// The script is one function that stops at once if the interface is already defined or the message
// channel is missing, so a second run adds no second set of handlers. The channel name is spelled
// out in the text and must stay equal to k_message_channel. A press becomes a drag once the
// horizontal and vertical movement add up to 4: 2 + 1 is still a click, 2 + 2 drags.
const std::string& shell_page_script() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid.
  static const std::string script = R"JS((function () {
  'use strict';
  if (window.__QUILLMOOR_DESKTOP__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillmoor;
  if (!channel) return;

  // Every message answers an envelope {ok, value} or {ok:false, error}; a
  // rejection is a plain text.
  function send(message) {
    var sent;
    try {
      sent = channel.postMessage(JSON.stringify(message));
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return Promise.resolve(sent).then(function (text) {
      var reply;
      try { reply = JSON.parse(text); } catch (e) { throw 'the shell sent an unreadable answer'; }
      if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
      throw String(reply && reply.error !== undefined ? reply.error : 'the call failed');
    }, function (e) {
      throw String(e && e.message ? e.message : e);
    });
  }

  var listeners = new Map();
  var nextListener = 1;

  function deliver(event, payload) {
    listeners.forEach(function (entry) {
      if (entry.event !== event) return;
      try { entry.handler(payload); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }

  var shell = Object.freeze({
    invoke: function (command, args) {
      return send({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args });
    },
    listen: function (event, handler) {
      if (typeof handler !== 'function') return Promise.reject('the listener is not a function');
      return send({ kind: 'listen', event: String(event) }).then(function () {
        var id = nextListener++;
        listeners.set(id, { event: String(event), handler: handler });
        return function () { listeners.delete(id); };
      });
    },
    focus: function () {
      return send({ kind: 'focus' }).then(function () {});
    }
  });
  Object.defineProperty(window, '__QUILLMOOR_DESKTOP__', { value: shell, writable: false, configurable: false });
  Object.defineProperty(window, '__QUILLMOOR_DESKTOP_DELIVER__', { value: deliver, writable: false, configurable: false });

  // Outside links: an anchor with target _blank whose address begins with
  // http://, https://, mailto: or tel: opens in the default application.
  function onClick(e) {
    var el = e.target;
    while (el && !(el.tagName && el.tagName.toLowerCase() === 'a')) el = el.parentElement || el.parentNode;
    if (!el || !el.tagName) return;
    var href = el.href && el.href.baseVal !== undefined ? el.href.baseVal : el.href;
    var target = el.target && el.target.baseVal !== undefined ? el.target.baseVal : el.target;
    if (typeof href !== 'string' || href === '') return;
    if (!/^(https?:\/\/|mailto:|tel:)/.test(href) || target !== '_blank') return;
    e.preventDefault();
    send({ kind: 'open', url: href }).catch(function () {});
  }

  // Caption areas: pressing the primary button on an app-drag element (not
  // inside an app-no-drag one) and moving drags the window. A press without
  // movement stays an ordinary click, so double-clicks reach the page.
  var pressed = null;
  function inCaption(el) {
    while (el && el.nodeType === 1) {
      var cl = el.classList;
      if (cl && cl.contains('app-no-drag')) return false;
      if (cl && cl.contains('app-drag')) return true;
      el = el.parentElement;
    }
    return false;
  }
  function onMouseDown(e) {
    pressed = e.button === 0 && inCaption(e.target) ? { x: e.screenX, y: e.screenY } : null;
  }
  function onMouseMove(e) {
    if (!pressed) return;
    if ((e.buttons & 1) === 0) { pressed = null; return; }
    if (Math.abs(e.screenX - pressed.x) + Math.abs(e.screenY - pressed.y) < 4) return;
    pressed = null;
    send({ kind: 'drag' }).catch(function () {});
  }
  function onMouseUp() { pressed = null; }

  function attach() {
    document.body.addEventListener('click', onClick);
    document.addEventListener('mousedown', onMouseDown, true);
    document.addEventListener('mousemove', onMouseMove, true);
    document.addEventListener('mouseup', onMouseUp, true);
  }
  if (document.readyState === 'interactive' || document.readyState === 'complete') attach();
  else document.addEventListener('DOMContentLoaded', attach);
})();
)JS";
  return script;
}

// Both scripts share one block and are parsed together, so a syntax error in page_script would
// keep the shell's interface from being defined too. The newline after page_script keeps a line
// comment at its end from swallowing what follows.
std::string scripts_for_our_pages(std::string_view page_script) {
  return "if (window.location.protocol === 'quillmoor:' && window.location.host === 'localhost') {\n" +
         std::string(page_script) + "\n" + shell_page_script() + "\n}\n";
}

// The event name goes through json::dump to become a quoted, escaped literal, as in
// ("window-maximized-changed", true). The && guard turns the script into a no-op in a document
// where the deliver function was not installed.
std::string event_delivery_script(std::string_view event, const Json& payload) {
  return "window.__QUILLMOOR_DESKTOP_DELIVER__ && window.__QUILLMOOR_DESKTOP_DELIVER__(" +
         json::dump(Json(std::string(event))) + ", " + json::dump(payload) + ");";
}

std::string reply_envelope(bool ok, std::string_view payload) {
  // On success the payload is pasted in as it stands, so it must already be JSON text such as null
  // or true. An empty one would give {"ok":true,"value":}, which send() rejects as unreadable.
  if (ok) return "{\"ok\":true,\"value\":" + std::string(payload) + "}";
  // On failure the payload is plain text and is quoted here.
  return "{\"ok\":false,\"error\":" + json::dump(Json(std::string(payload))) + "}";
}

}  // namespace qm::desktop
