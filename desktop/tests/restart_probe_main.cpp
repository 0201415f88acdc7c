// The program's first steps on their own, for the restart's tests: main's
// private memory, restart and refusal, then a report of how the image that
// runs on was started, as one JSON object on standard output:
//   {"arguments": [...main's argv...], "command_line": [...as the kernel recorded it...],
//    "Malloc": value or null, "G_SLICE": value or null, "loaded": [...shared objects...],
//    "core_limit": [soft, hard], "dumpable": PR_GET_DUMPABLE's answer,
//    "program": the program's own file as the console finds it, or why not}
// With "--cpu-rendering" it tells the web process to paint on the CPU as the
// console does without a GPU, and the report adds those variables;
// with "--open <address>" it opens the system browser as the console does;
// with "--slice" the report adds "slice_bytes_kept", how many bytes of a
// freed GLib slice block kept what was written there. After the report,
// "--hold" keeps it running until its standard input ends and "--abort"
// aborts it.
// ZUVAVIR_PROBE_OWN_ENTRIES names another folder than /proc/self to read the
// command line and executable from, to see the restart fail.

#include <link.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>

#include <nlohmann/json.hpp>

#include "app/process_setup.hpp"
#include "shell/browser_launch.hpp"
#include "shell/command_line.hpp"
#include "shell/gtk/web_engine_heap.hpp"
#include "shell/gtk/web_rendering.hpp"
#include "shell/own_program.hpp"
#include "shell/private_memory.hpp"

namespace {

nlohmann::json variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? nlohmann::json(value) : nlohmann::json(nullptr);
}

nlohmann::json loaded_objects() {
  nlohmann::json names = nlohmann::json::array();
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        static_cast<nlohmann::json*>(data)->push_back(info->dlpi_name);
        return 0;
      },
      &names);
  return names;
}

// The address as the optimiser cannot follow it, so a read of the freed block
// is a read of memory and nothing else.
const volatile unsigned char* hidden(void* block) {
  auto address = reinterpret_cast<std::uintptr_t>(block);
  asm volatile("" : "+r"(address));
  return reinterpret_cast<const volatile unsigned char*>(address);
}

// The soft and hard core-file limits, each a number or "unlimited".
nlohmann::json core_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_CORE, &limit);
  const auto text = [](rlim_t value) {
    return value == RLIM_INFINITY ? nlohmann::json("unlimited") : nlohmann::json(value);
  };
  return {text(limit.rlim_cur), text(limit.rlim_max)};
}

std::size_t slice_bytes_kept() {
  constexpr std::size_t kSize = 96;
  void* block = g_slice_alloc(kSize);
  std::memset(block, 0x5A, kSize);
  const volatile unsigned char* bytes = hidden(block);
  g_slice_free1(kSize, block);
  // Either allocator keeps its list pointers in the first 16 bytes of a free block.
  std::size_t kept = 0;
  for (std::size_t i = 16; i < kSize; ++i) kept += bytes[i] == 0x5A;
  return kept;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto kept = zuvavir::desktop::keep_memory_private(); !kept) zuvavir::desktop::fatal_exit(kept.error());
  const char* own_entries = std::getenv("ZUVAVIR_PROBE_OWN_ENTRIES");
  if (auto routed = zuvavir::desktop::route_web_engine_to_c_heap(own_entries ? own_entries : "/proc/self");
      !routed) {
    zuvavir::desktop::fatal_exit(routed.error());
  }
  std::ifstream recorded("/proc/self/cmdline", std::ios::binary);
  const std::string command_line{std::istreambuf_iterator<char>(recorded), std::istreambuf_iterator<char>()};
  nlohmann::json report = {
      {"arguments", std::vector<std::string>(argv, argv + argc)},
      {"command_line", zuvavir::desktop::arguments_of_command_line(command_line).value_or(std::vector<std::string>{})},
      {"Malloc", variable("Malloc")},
      {"G_SLICE", variable("G_SLICE")},
      {"loaded", loaded_objects()},
      {"core_limit", core_limit()},
      {"dumpable", ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)},
  };
  const auto program = zuvavir::desktop::own_program_file();
  report["program"] = program.value_or("refused: " + program.error());
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--slice") report["slice_bytes_kept"] = slice_bytes_kept();
    if (argument == "--cpu-rendering") {
      zuvavir::desktop::render_web_on_cpu();
      for (const char* name : {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
        report[name] = variable(name);
      }
    }
    if (argument == "--open" && i + 1 < argc) report["opened"] = zuvavir::desktop::open_system_browser(argv[++i]);
  }
  std::puts(report.dump().c_str());
  std::fflush(stdout);
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--hold") {
      while (std::fgetc(stdin) != EOF) {
      }
    }
    if (argument == "--abort") std::abort();
  }
  return 0;
}
