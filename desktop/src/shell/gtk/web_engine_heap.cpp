#include "shell/gtk/web_engine_heap.hpp"

#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace zuvavir::desktop {

namespace {

constexpr const char* kSwitch = "Malloc";

}  // namespace

void route_web_engine_to_c_heap(char** argv) {
  const char* now = std::getenv(kSwitch);
  if (now != nullptr && std::string_view(now) == "1") return;
  if (::setenv(kSwitch, "1", 1) != 0) return;
  // The same executable and arguments; nothing else has run yet. Started
  // through the dynamic loader by hand, the executable is the loader, which
  // takes the program as its first argument.
  std::vector<char*> arguments;
  if (::getauxval(AT_BASE) == 0) arguments.push_back(const_cast<char*>("/proc/self/exe"));
  for (char** argument = argv; *argument != nullptr; ++argument) arguments.push_back(*argument);
  arguments.push_back(nullptr);
  ::execv("/proc/self/exe", arguments.data());
  std::fprintf(stderr, "cannot start again with the web engine on the C heap: %s (os error %d)\n",
               std::strerror(errno), errno);
}

}  // namespace zuvavir::desktop
