// Launch-to-first-admin_status of the real program, as a ratio to a bare
// WebKitGTK window that loads the same index.html from the same kind of
// custom scheme. Runs both under one private Xvfb display; target <= 1.3.
// The program is started as a person starts it and timed from outside, its
// restart and first checks included.
//
//   desktop_startup_bench            times this build's program
//   desktop_startup_bench <program>  times that program instead, an installed
//                                    one (/usr/bin/zuvavir-admin) for example
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_assets.hpp"
#include "app/asset_lookup.hpp"

extern char** environ;

namespace {

using namespace zuvavir::desktop;
using Clock = std::chrono::steady_clock;

// Write end of the pipe made by time_bare. main sets it from the command line in the bare child;
// in the measuring process it stays -1.
int signal_fd = -1;

// Sends one byte for the first status call and ignores later ones, since time_bare reads a single
// byte.
void signal_first_status() {
  static bool sent = false;
  if (sent) return;
  sent = true;
  const char byte = 'x';
  [[maybe_unused]] auto n = write(signal_fd, &byte, 1);
}

void bare_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const AppAssets*>(data);
  const AssetEntry* entry = resolve_asset(*assets, webkit_uri_scheme_request_get_path(request));
  auto bytes = decompress_asset(*entry);
  // The string lives on the heap because WebKit may read the stream after this callback returns.
  // The GBytes takes it over and deletes it with its last reference; the stream holds a reference
  // of its own, so both can be released below.
  auto* body = new std::string(std::move(*bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  const std::string type(asset_content_type(entry->path, *body));
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(gbytes)), type.c_str());
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

// The injected script posts only the command name, so the message is a plain string. Returning
// FALSE leaves the call without an answer from here: its arrival is all that is measured.
gboolean bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer) {
  if (jsc_value_is_string(value)) {
    char* cmd = jsc_value_to_string(value);
    if (std::string_view(cmd) == "admin_status") signal_first_status();
    g_free(cmd);
  }
  return FALSE;
}

[[noreturn]] void run_bare() {
  gtk_init(nullptr, nullptr);
  // Static because the scheme callback keeps a bare pointer to it for as long as pages load.
  static AppAssets assets = embedded_app_assets();
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "zuvavir", bare_scheme, &assets, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "zuvavir");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zuvavir");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The name "b" has to agree in three places: this registration, the signal's detail and the
  // script's messageHandlers.b.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "b", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::b", G_CALLBACK(bare_message), nullptr);
  // Injected at document start so that invoke exists before the page's own scripts call it. It
  // drops every argument but the command.
  WebKitUserScript* script = webkit_user_script_new(
      "window.__ZUVAVIR__ = { invoke: (cmd) => window.webkit.messageHandlers.b.postMessage(cmd) };",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // Both properties can be set only at construction, hence g_object_new with the two together.
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1450, 820);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "zuvavir://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  std::_Exit(0);
}

// Spawns this program's bare window; returns the seconds until its first status call.
double time_bare(const char* self, const std::string& display, const std::string& home) {
  // The pipe is left inheritable, without close-on-exec, because the child writes to the
  // descriptor whose number it gets as an argument.
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const std::string fd_text = std::to_string(fds[1]);
  std::vector<std::string> env_text{"DISPLAY=" + display, "HOME=" + home, "PATH=/usr/bin:/bin"};
  std::vector<char*> env;
  // The pointers lead into env_text, which must not change or go away before the spawn.
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(self), const_cast<char*>("--bare"), const_cast<char*>(fd_text.c_str()), nullptr};
  pid_t pid = 0;
  const auto start = Clock::now();
  if (posix_spawn(&pid, self, nullptr, nullptr, argv, env.data()) != 0) std::abort();
  // With the parent's write end closed, a child that dies before its first status call ends the
  // read with 0 bytes, and the result is -1 instead of a wait without end.
  close(fds[1]);
  char byte = 0;
  const bool got = read(fds[0], &byte, 1) == 1;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(fds[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return got ? seconds : -1;
}

// Spawns `program` as a person starts it; returns the seconds until its page's
// first admin_status, seen from outside as the program opening the
// last-server file, which admin_status reads when no one is signed in.
double time_program(const char* program, const std::string& display, const std::string& home) {
  const auto folder = std::filesystem::path(home) / "Library/Application Support/com.corvix.zuvavir-admin";
  std::filesystem::create_directories(folder);
  // The file is written and closed before the watch is added, so this open is not taken for the
  // program's. The watch in turn is in place before the spawn, so an early open is not missed.
  std::FILE* file = std::fopen((folder / "last-server").c_str(), "w");
  if (file == nullptr || std::fputs("vault.example.com", file) < 0 || std::fclose(file) != 0) std::abort();
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_OPEN) < 0) std::abort();
  std::vector<std::string> env_text{"DISPLAY=" + display, "HOME=" + home, "PATH=/usr/bin:/bin"};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = 0;
  const auto start = Clock::now();
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, env.data()) != 0) std::abort();
  bool opened = false;
  // A bound for a program that never starts, not a guess of how long a start takes.
  for (pollfd ready{watch, POLLIN, 0}; !opened && poll(&ready, 1, 120000) == 1;) {
    alignas(inotify_event) char events[4096];
    const ssize_t got = read(watch, events, sizeof events);
    // One read can return several events of varying length. For "last-server" the name and its
    // padding take 16 bytes after a 16-byte header, so the next event starts 32 bytes on. An event
    // for the folder itself has len 0 and no name to read.
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      opened = opened || (event->len > 0 && std::string_view(event->name) == "last-server");
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(watch);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return opened ? seconds : -1;
}

// Takes a copy to sort and needs at least one value. With 7 rounds it returns index 3, the fourth
// smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // time_bare starts this same executable with --bare and a descriptor number. That case comes
  // first, before a second Xvfb could be started, and run_bare does not return.
  if (argc == 3 && std::string_view(argv[1]) == "--bare") {
    signal_fd = std::atoi(argv[2]);
    run_bare();
  }

  int display_pipe[2];
  if (pipe(display_pipe) != 0) return 1;
  const std::string fd_text = std::to_string(display_pipe[1]);
  // With -displayfd Xvfb picks a free display itself and writes its number to the pipe, which also
  // tells that it is ready.
  char* xvfb_argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>(fd_text.c_str()),
                       const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("1600x1000x24"),
                       const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
  pid_t xvfb = 0;
  if (posix_spawnp(&xvfb, "Xvfb", nullptr, nullptr, xvfb_argv, environ) != 0) {
    std::printf("startup bench: Xvfb is not installed; skipped\n");
    return 0;
  }
  // Without this close, the read loop below would hang if Xvfb exited before writing a number.
  close(display_pipe[1]);
  // Xvfb writes the number and its newline separately: read up to the newline.
  std::string number;
  for (char c = 0; number.size() < 16 && read(display_pipe[0], &c, 1) == 1 && c != '\n';) number += c;
  close(display_pipe[0]);
  if (number.empty()) {
    std::printf("startup bench: Xvfb did not start; skipped\n");
    return 0;
  }
  // A reply of "99" and a newline gives ":99".
  const std::string display = ":" + number;
  char home_template[] = "/tmp/zuvavir-startup-bench-XXXXXX";
  const std::string home = mkdtemp(home_template);
  // readlink adds no terminator: the zeroed buffer and the one byte held back supply it.
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;

  const char* program = argc == 2 ? argv[1] : ZUVAVIR_PROGRAM;
  constexpr int rounds = 7;
  std::vector<double> real, bare;
  // Warm the caches once.
  time_bare(self, display, home);
  // These two launches are not recorded, so a failure here does not count.
  time_program(program, display, home);
  // The sides alternate, so a slow drift in the machine's load falls on both.
  for (int i = 0; i < rounds; ++i) {
    bare.push_back(time_bare(self, display, home));
    real.push_back(time_program(program, display, home));
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  // The error_code overload keeps a failed removal from throwing away the measured times.
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);

  // Comparing with -1.0 exactly works because failed launches return that very value. A single one
  // among the 14 withholds the ratio.
  if (std::ranges::count(real, -1.0) + std::ranges::count(bare, -1.0) > 0) {
    std::printf("startup bench: a launch never called admin_status; no ratio\n");
    return 1;
  }
  // The ratio is between the two medians, not a median of per-round ratios: 1300 ms against 1000
  // ms prints 1.30. The exit status stays 0 above the target.
  const double r = median(real), b = median(bare);
  std::printf("launch to first admin_status: %s %.1f ms, bare window %.1f ms, ratio %.2f (target <= 1.30)\n",
              program, r * 1000, b * 1000, r / b);
  return 0;
}
