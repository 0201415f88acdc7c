#pragma once
// Running the probe of the program's first steps (restart_probe_main.cpp).

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "program_run.hpp"

namespace zuvavir::desktop::testing {

inline const std::string kProbe = ZUVAVIR_RESTART_PROBE;

inline std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The test's own environment without anything the first steps set or the
// probe reads, with `extra` set in it.
inline std::vector<std::string> given_environment(const std::vector<std::string>& extra = {}) {
  const std::vector<std::string> dropped = {"Malloc",
                                            "G_SLICE",
                                            "WEBKIT_SKIA_ENABLE_CPU_RENDERING",
                                            "WEBKIT_DISABLE_COMPOSITING_MODE",
                                            "ZUVAVIR_ADMIN_ORIGINAL_ENVIRONMENT",
                                            "ZUVAVIR_ADMIN_USER_CORE_LIMIT",
                                            "ZUVAVIR_PROBE_OWN_ENTRIES"};
  std::vector<std::string> entries = current_environment();
  std::erase_if(entries,
                [&](const std::string& entry) { return std::ranges::find(dropped, name_of(entry)) != dropped.end(); });
  for (const std::string& wanted : extra) {
    const auto at =
        std::ranges::find_if(entries, [&](const std::string& entry) { return name_of(entry) == name_of(wanted); });
    if (at != entries.end()) {
      *at = wanted;
    } else {
      entries.push_back(wanted);
    }
  }
  return entries;
}

// A folder in `folder` holding a stand-in for xdg-open that copies its own
// /proc/<pid>/`entry` to the file it is asked to open; the PATH entry that
// puts it first.
inline std::string path_with_browser_stand_in(const std::filesystem::path& folder, const std::string& entry) {
  const std::filesystem::path bin = folder / "bin";
  std::filesystem::create_directory(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\ncat /proc/$$/" << entry << " > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n";
  ::chmod((bin / "xdg-open").c_str(), 0700);
  const char* path = std::getenv("PATH");
  return "PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin");
}

// Whether the stand-in's copy has come, within ten seconds.
inline bool stand_in_reported(const std::filesystem::path& report) {
  for (int i = 0; i < 400 && !std::filesystem::exists(report); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::filesystem::exists(report);
}

inline nlohmann::json report_of(const ProgramRun& run) { return nlohmann::json::parse(run.out); }

inline bool ended_with(const ProgramRun& run, int code) {
  return WIFEXITED(run.status) && WEXITSTATUS(run.status) == code;
}

}  // namespace zuvavir::desktop::testing
