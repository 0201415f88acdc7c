#pragma once
// How WebKit renders the page, chosen before its first process starts.

#include <optional>
#include <string>
#include <string_view>

namespace zuvavir::desktop {

// Without a GPU, WebKit's GPU paths run on a software rasteriser and its web
// process crashes now and then under load; painting on the CPU without
// compositing stays up. So when there is no render node, or the GL there is a
// software one, the web process is told to paint that way. Variables the user
// set already are kept; with a GPU nothing changes.
void choose_web_rendering();

// Tells the web process to paint on the CPU without compositing. The
// variables are the console's own: programs started for the user get them as
// the console received them.
void render_web_on_cpu();

// The GL renderer that EGL gives by default (Mesa's surfaceless platform, as
// WebKit uses), or nothing when EGL cannot tell.
std::optional<std::string> default_gl_renderer();

bool is_software_renderer(std::string_view gl_renderer);

}  // namespace zuvavir::desktop
