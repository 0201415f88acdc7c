/*
 * Decides whether WebKit should paint on the CPU, by probing for a GPU in two steps. A render node
 * that opens is looked for first; only if one is found does a short-lived EGL context ask GL for
 * its renderer name, which is matched against known software rasterisers. The EGL wrappers undo on
 * destruction whatever they managed to set up, so every early return of the probe cleans up. The
 * outcome is left in environment variables, so the choice has to be made before the first web
 * process starts.
 */
#include "shell/gtk/web_rendering.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "shell/user_environment.hpp"

namespace zuvavir::desktop {

namespace {

// Compares whole space-separated names, because a plain substring search would also accept a
// longer name that merely begins with the wanted one. A null list, which eglQueryString returns on
// failure, counts as having no extensions.
bool has_extension(const char* list, std::string_view name) {
  if (list == nullptr) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    if (rest.substr(0, space) == name) return true;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return false;
}

// A render node this user may open: what WebKit needs to draw on a GPU.
bool has_usable_render_node() {
  std::error_code error;
  // With the error code passed in, a missing /dev/dri gives an empty range instead of an
  // exception, so the answer is false.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    const int fd = open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      return true;
    }
  }
  return false;
}

class EglDisplay {
 public:
  EglDisplay() {
    // Client extensions are queried without a display; the surfaceless platform must be listed
    // there before it may be requested.
    if (!has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless")) return;
    EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) == EGL_TRUE) display_ = display;
  }
  // Runs after the context's destructor, since the context is declared later in
  // default_gl_renderer.
  ~EglDisplay() {
    if (display_ != EGL_NO_DISPLAY) eglTerminate(display_);
    eglReleaseThread();
  }
  EglDisplay(const EglDisplay&) = delete;
  EglDisplay& operator=(const EglDisplay&) = delete;
  EGLDisplay get() const { return display_; }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
};

class EglContext {
 public:
  explicit EglContext(EGLDisplay display) : display_(display) {
    static constexpr EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE};
    if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) return;
    context_ = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context_ != EGL_NO_CONTEXT &&
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE) {
      current_ = true;
    }
  }
  ~EglContext() {
    // A context that is still current is only marked for deletion by eglDestroyContext, so it is
    // released first.
    if (current_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
  }
  EglContext(const EglContext&) = delete;
  EglContext& operator=(const EglContext&) = delete;
  bool current() const { return current_; }

 private:
  EGLDisplay display_;
  EGLContext context_ = EGL_NO_CONTEXT;
  bool current_ = false;
};

}  // namespace

std::optional<std::string> default_gl_renderer() {
  const EglDisplay display;
  if (display.get() == EGL_NO_DISPLAY) return std::nullopt;
  const char* extensions = eglQueryString(display.get(), EGL_EXTENSIONS);
  // The context is created without a config and made current without surfaces; each needs its
  // extension.
  if (!has_extension(extensions, "EGL_KHR_no_config_context") ||
      !has_extension(extensions, "EGL_KHR_surfaceless_context")) {
    return std::nullopt;
  }
  const EglContext context(display.get());
  if (!context.current()) return std::nullopt;
  using GetString = const unsigned char* (*)(unsigned int);
  constexpr unsigned int gl_renderer = 0x1F01;
  const auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
  if (get_string == nullptr) return std::nullopt;
  const unsigned char* name = get_string(gl_renderer);
  if (name == nullptr) return std::nullopt;
  // Copied while the context is still alive, as the string belongs to GL.
  return std::string(reinterpret_cast<const char*>(name));
}

bool is_software_renderer(std::string_view gl_renderer) {
  for (const std::string_view software : {"llvmpipe", "softpipe", "swrast"}) {
    if (gl_renderer.find(software) != std::string_view::npos) return true;
  }
  return false;
}

void choose_web_rendering() {
  // The probe loads a GL driver; skip it where there is plainly no GPU.
  bool software = !has_usable_render_node();
  if (!software) {
    const auto renderer = default_gl_renderer();
    // An unknown renderer leaves this false, so WebKit's defaults stay.
    software = renderer && is_software_renderer(*renderer);
  }
  if (software) render_web_on_cpu();
}

void render_web_on_cpu() {
  set_console_default("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
  set_console_default("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
}

}  // namespace zuvavir::desktop
