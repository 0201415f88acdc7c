// Stands in for a program the console starts (xdg-open): writes the
// descriptors it was started with, one "number target" line each, to the file
// ZUVAVIR_DESCRIPTOR_REPORT names (through a temporary file, so a reader never
// sees half a report).

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  const char* report = std::getenv("ZUVAVIR_DESCRIPTOR_REPORT");
  if (report == nullptr) return 2;
  std::string lines;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return 3;
  const int own = dirfd(folder);
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
    char target[PATH_MAX] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) < 0) target[0] = '?';
    lines += std::string(entry->d_name) + " " + target + "\n";
  }
  closedir(folder);
  const std::string temporary = std::string(report) + ".tmp";
  FILE* out = std::fopen(temporary.c_str(), "w");
  if (out == nullptr) return 4;
  std::fputs(lines.c_str(), out);
  if (std::fclose(out) != 0 || std::rename(temporary.c_str(), report) != 0) return 5;
  return 0;
}
