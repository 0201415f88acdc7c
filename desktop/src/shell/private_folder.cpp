#include "shell/private_folder.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace zuvavir::desktop {

namespace {

std::unexpected<std::string> refusal(const std::string& path, std::string_view why) {
  return std::unexpected(path + " " + std::string(why));
}

std::unexpected<std::string> os_refusal(const std::string& path) {
  const int code = errno;
  return std::unexpected(path + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")");
}

// Nothing when `path` is of `type` (S_IFDIR, S_IFREG), not a symbolic link,
// owned by this user or root and writable by its owner only.
std::expected<void, std::string> check_private(const std::string& path, mode_t type) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return os_refusal(path);
  if (S_ISLNK(info.st_mode)) return refusal(path, "is a symbolic link");
  if ((info.st_mode & S_IFMT) != type) return refusal(path, type == S_IFDIR ? "is not a folder" : "is not a file");
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    return refusal(path, "belongs to another user (uid " + std::to_string(info.st_uid) + ")");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refusal(path, "may be written by other users");
  return {};
}

// Every entry of `folder`, checked, and whether `file` is one of them.
std::expected<bool, std::string> check_entries(const std::string& folder, std::string_view file) {
  DIR* entries = ::opendir(folder.c_str());
  if (entries == nullptr) return os_refusal(folder);
  bool found = false;
  std::expected<bool, std::string> result;
  errno = 0;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (auto checked = check_private(folder + "/" + std::string(name), S_IFREG); !checked) {
      result = std::unexpected(std::move(checked.error()));
      break;
    }
    found = found || name == file;
  }
  if (result && errno != 0) result = os_refusal(folder);
  ::closedir(entries);
  if (result) result = found;
  return result;
}

}  // namespace

std::expected<std::string, std::string> private_folder_beside(std::string_view program, std::string_view folder,
                                                              std::string_view file) {
  const std::size_t slash = program.rfind('/');
  if (slash == std::string_view::npos) return refusal(std::string(program), "is not an absolute path");
  const std::string program_folder(slash == 0 ? "/" : program.substr(0, slash));
  if (auto checked = check_private(program_folder, S_IFDIR); !checked) return std::unexpected(checked.error());
  const std::string path = std::string(program.substr(0, slash + 1)) + std::string(folder);
  if (auto checked = check_private(path, S_IFDIR); !checked) return std::unexpected(checked.error());
  auto found = check_entries(path, file);
  if (!found) return std::unexpected(found.error());
  if (!*found) return refusal(path, "holds no " + std::string(file));
  return path;
}

std::expected<std::string, std::string> private_folder_beside_program(std::string_view folder,
                                                                      std::string_view file) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return os_refusal("/proc/self/exe");
  return private_folder_beside(std::string_view(target, static_cast<std::size_t>(length)), folder, file);
}

}  // namespace zuvavir::desktop
