#pragma once
// How WebKit renders the page, chosen before its first process starts.

#include <optional>
#include <string>
#include <string_view>

namespace zuvavir::desktop {

// Without a GPU, WebKit's GPU paths run on a software rasteriser and its web
// process crashes now and then under load; painting on the CPU stays up. So
// when there is no render node, or the GL there is a software one, the web
// process is told to paint on the CPU. Variables the user set already are
// kept; with a GPU nothing changes.
void choose_web_rendering();

// Tells the web process to paint on the CPU, and before WebKit 2.54 also
// without compositing. The variables are the console's own: programs started
// for the user get them as the console received them.
void render_web_on_cpu();

// Whether WebKit major.minor keeps compositing when it paints on the CPU.
// Before 2.54 painting on the CPU with compositing still crashed now and then,
// and without it did not. From 2.54 on a page without compositing reaches its
// first script about half a second later than one with it, which starts as
// fast as WebKit's default.
bool cpu_painting_composites(unsigned major, unsigned minor);

// The GL renderer that EGL gives by default (Mesa's surfaceless platform, as
// WebKit uses), or nothing when EGL cannot tell.
std::optional<std::string> default_gl_renderer();

bool is_software_renderer(std::string_view gl_renderer);

}  // namespace zuvavir::desktop
