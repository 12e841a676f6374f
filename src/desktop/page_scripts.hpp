// Scripts the shell puts into its page before the page's own scripts: the
// shell's page interface `window.__QUILLMOOR_DESKTOP__` (invoke, listen,
// focus), the link rule that opens outside links in the default application,
// and the caption areas (elements marked app-drag) that move the window.
// The interface's side of the contract is frontend/src/lib/desktop.ts.
#pragma once

#include <string>
#include <string_view>

#include "util/json.hpp"

namespace qm::desktop {

// The name of the web view's message channel.
inline constexpr std::string_view k_message_channel = "quillmoor";

// The shell's page interface, the link rule and the caption areas.
const std::string& shell_page_script();

// What the window injects at the start of every top-level document: the
// page script (the API's origin and access token) and the shell's page
// interface, run only when the document is our own page
// (quillmoor://localhost), never in about:, blob: or any other document.
std::string scripts_for_our_pages(std::string_view page_script);

// The script that delivers one event to the page's listeners.
std::string event_delivery_script(std::string_view event, const Json& payload);

// The envelope a message reply travels in: {"ok":true,"value":...} or
// {"ok":false,"error":"..."}.
std::string reply_envelope(bool ok, std::string_view payload_json_or_text);

}  // namespace qm::desktop
