// The program's restart with the web engine on the C heap, seen through a
// probe that runs main's first step (restart_probe_main.cpp): the image that
// runs on was started exactly as the first (the dynamic loader's options
// included), a restart that cannot happen stops the program, the programs the
// console starts for the user get the environment the console was given, and
// a freed GLib slice block goes back through the wiping free.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "elf_interpreter.hpp"
#include "restart_probe.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zuvavir::desktop::testing;
using zuvavir::desktop::arguments_of_command_line;

std::optional<std::string> value_in(const std::vector<std::string>& entries, const std::string& name) {
  const auto at = std::ranges::find_if(entries, [&](const std::string& entry) { return name_of(entry) == name; });
  if (at == entries.end()) return std::nullopt;
  return at->substr(name.size() + 1);
}

// A library the probe does not load on its own, copied under a name of our
// own that only the given library path finds.
std::optional<fs::path> preload_library_in(const fs::path& folder) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&::getpid), &info) == 0 || info.dli_fname == nullptr) return std::nullopt;
  const fs::path source = fs::path(info.dli_fname).parent_path() / "libanl.so.1";
  if (!fs::exists(source)) return std::nullopt;
  const fs::path copy = folder / "libzuvavir-preload-probe.so";
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
  return copy;
}

TEST(Restart, TheSecondImageStartsAsTheFirstDid) {
  TempHome folder;
  const std::string loader = interpreter_of(kProbe);
  ASSERT_FALSE(loader.empty()) << "the probe names no dynamic loader";
  const auto preload = preload_library_in(folder.path());
  // Started through a symbolic link, as from /usr/bin, and from a folder
  // whose name the kernel has to escape when it names the file.
  const fs::path link = folder.path() / "zuvavir-admin";
  fs::create_symlink(kProbe, link);
  const fs::path odd = folder.path() / "new\nline";
  fs::create_directory(odd);
  // A link, where it may be one: a sanitized probe is tens of megabytes.
  std::error_code elsewhere;
  fs::create_hard_link(kProbe, odd / "probe", elsewhere);
  if (elsewhere) fs::copy_file(kProbe, odd / "probe");
  const std::string probe = fs::canonical(kProbe).string();
  struct Case {
    const char* how;
    std::vector<std::string> command;
    std::vector<std::string> arguments;  // as main sees them in the image that runs on
    bool preloaded = false;
    std::string program;  // the file the program finds as its own
  };
  std::vector<Case> cases = {
      {"directly", {kProbe, "--automation"}, {kProbe, "--automation"}, false, probe},
      {"through the loader", {loader, kProbe}, {kProbe}, false, probe},
      {"through the loader, with another name", {loader, "--argv0", "console", kProbe, "x"}, {"console", "x"}, false,
       probe},
      {"through a link", {link.string()}, {link.string()}, false, probe},
      {"through the loader and a link", {loader, "--argv0", "zuvavir-admin", link.string()}, {"zuvavir-admin"}, false,
       probe},
      {"from a folder with a new line in its name", {(odd / "probe").string()}, {(odd / "probe").string()},
       false, fs::canonical(odd / "probe").string()},
  };
  if (preload) {
    cases.push_back({"through the loader with a library path and a preload",
                     {loader, "--library-path", folder.path().string(), "--preload", preload->filename().string(),
                      kProbe},
                     {kProbe},
                     true,
                     probe});
  }
  std::vector<std::string> environment = given_environment();
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's runtime wants to be first among the libraries; a preload comes before it.
  const char* options = std::getenv("ASAN_OPTIONS");
  environment =
      given_environment({std::string("ASAN_OPTIONS=") + (options ? options : "") + ":verify_asan_link_order=0"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const ProgramRun probe = run_program(c.command, environment, folder.path());
    if (!ended_with(probe, 0)) {
      ADD_FAILURE() << "status " << probe.status << ": " << probe.err;
      continue;
    }
    EXPECT_EQ(probe.err, "");
    const json report = report_of(probe);
    EXPECT_EQ(report["Malloc"], "1");
    EXPECT_EQ(report["G_SLICE"], "always-malloc");
    EXPECT_EQ(report["command_line"].get<std::vector<std::string>>(), c.command);
    EXPECT_EQ(report["arguments"].get<std::vector<std::string>>(), c.arguments);
    EXPECT_EQ(report["program"], c.program);
    const auto loaded = report["loaded"].get<std::vector<std::string>>();
    const bool found = std::ranges::any_of(loaded, [](const std::string& name) {
      return name.ends_with("/libzuvavir-preload-probe.so");
    });
    EXPECT_EQ(found, c.preloaded);
  }
  if (!preload) GTEST_SKIP() << "no libanl.so.1 beside the C library to preload";
}

TEST(Restart, AProgramThatCannotStartAgainDoesNotRunOn) {
  TempHome folder;
  // Entries like /proc/self's where the executable cannot be executed.
  const fs::path unexecutable = folder.path() / "unexecutable";
  fs::create_directory(unexecutable);
  std::ofstream(unexecutable / "cmdline", std::ios::binary) << kProbe << '\0';
  std::ofstream(unexecutable / "exe") << "not a program";
  ::chmod((unexecutable / "exe").c_str(), 0600);
  struct Case {
    const char* how;
    fs::path entries;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no /proc mounted", folder.path() / "missing",
       (folder.path() / "missing/cmdline").string() + ": No such file or directory (os error 2)"},
      {"an executable that cannot be executed", unexecutable,
       (unexecutable / "exe").string() + ": Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const ProgramRun probe =
        run_program({kProbe}, given_environment({"ZUVAVIR_PROBE_OWN_ENTRIES=" + c.entries.string()}), folder.path());
    EXPECT_TRUE(ended_with(probe, 101)) << "status " << probe.status;
    EXPECT_EQ(probe.out, "") << "the probe ran on";
    EXPECT_EQ(probe.err, "could not start again with the web engine on the C heap (" + c.reason +
                             "), so its memory would not be wiped\n");
  }
}

std::vector<std::string> only_in(const std::vector<std::string>& entries, const std::vector<std::string>& others) {
  std::vector<std::string> found;
  for (const std::string& entry : entries) {
    if (std::ranges::find(others, entry) == others.end()) found.push_back(entry);
  }
  return found;
}

// The probe opens the system browser; a stand-in for xdg-open reports the
// environment it was started with.
TEST(Restart, TheSystemBrowserGetsTheEnvironmentTheConsoleWasGiven) {
  TempHome folder;
  const std::string search = path_with_browser_stand_in(folder.path(), "environ");
  struct Case {
    const char* how;
    std::vector<std::string> extra;
    bool cpu_rendering = false;
  };
  const std::vector<Case> cases = {
      {"switches unset", {search}},
      {"switches set otherwise", {search, "Malloc=0", "G_SLICE=debug-blocks"}},
      {"painting on the CPU", {search}, true},
      {"painting on the CPU, compositing as the user set it", {search, "WEBKIT_DISABLE_COMPOSITING_MODE=0"}, true},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const fs::path report_file = folder.path() / ("environment-" + std::to_string(row++));
    const std::vector<std::string> given = given_environment(c.extra);
    std::vector<std::string> command = {kProbe, "--open", report_file.string()};
    if (c.cpu_rendering) command.insert(command.begin() + 1, "--cpu-rendering");
    const ProgramRun probe = run_program(command, given, folder.path());
    if (!ended_with(probe, 0)) {
      ADD_FAILURE() << "status " << probe.status << ": " << probe.err;
      continue;
    }
    const json report = report_of(probe);
    EXPECT_EQ(report["opened"], true);
    // The console itself, and the web engine's processes after it, keep the switches and defaults.
    EXPECT_EQ(report["Malloc"], "1");
    EXPECT_EQ(report["G_SLICE"], "always-malloc");
    if (c.cpu_rendering) {
      for (const std::string name : {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
        EXPECT_EQ(report[name], value_in(given, name).value_or("1")) << name;
      }
    }
    if (!stand_in_reported(report_file)) {
      ADD_FAILURE() << "the stand-in for xdg-open wrote no report";
      continue;
    }
    // NUL-ended entries, as in a recorded command line.
    const std::vector<std::string> received =
        arguments_of_command_line(read_file(report_file)).value_or(std::vector<std::string>{});
    const std::vector<std::string> added = only_in(received, given), missing = only_in(given, received);
    EXPECT_EQ(added, std::vector<std::string>{}) << "added or changed";
    EXPECT_EQ(missing, std::vector<std::string>{}) << "taken out or changed";
    if (added.empty() && missing.empty()) {
      EXPECT_EQ(received, given) << "the same entries in another order";
    }
  }
}

TEST(Restart, AFreedSliceBlockIsWiped) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer build keeps AddressSanitizer's own C heap, whose free does not wipe";
#endif
  TempHome folder;
  const ProgramRun probe = run_program({kProbe, "--slice"}, given_environment(), folder.path());
  ASSERT_TRUE(ended_with(probe, 0)) << "status " << probe.status << ": " << probe.err;
  EXPECT_EQ(report_of(probe)["slice_bytes_kept"], 0);
}

}  // namespace
