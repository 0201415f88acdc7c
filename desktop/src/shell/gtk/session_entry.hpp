#pragma once
// One entry of a page's session storage handed to the page that replaces it
// in a new view, whose session storage starts empty. Only a short plain value
// travels (a tab's name), so no secret a page might have stored goes along.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace zuvavir::desktop {

// 1 to 64 letters, digits, '.', '_' or '-': what may be carried, key and value.
bool is_plain_entry_text(std::string_view text);

// Reads `key` from the session storage of the page in `view`; `done` runs on
// the main loop exactly once, with nothing when the page has no plain value
// there, cannot be asked, or has not answered within five seconds.
void read_session_entry(WebKitWebView* view, const std::string& key,
                        std::function<void(std::optional<std::string>)> done);

// The script that, run at document start in the new page, stores `value`
// under `key` unless the page's storage has the key already (as after a
// reload of that page). Both must be plain entry texts.
std::string session_entry_script(std::string_view key, std::string_view value);

}  // namespace zuvavir::desktop
