#include "shell/private_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "shell/own_program.hpp"
#include "shell/private_group.hpp"
#include "shell/whole_file.hpp"

namespace zuvavir::desktop {

namespace {

std::unexpected<std::string> refusal(const std::string& path, std::string_view why) {
  return std::unexpected(path + " " + std::string(why));
}

std::unexpected<std::string> os_refusal(const std::string& path) { return std::unexpected(os_error_text(path, errno)); }

// `path` as one word of a shell command.
std::string shell_word(const std::string& path) {
  if (path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-:,@%") ==
      std::string::npos) {
    return path;
  }
  std::string quoted = "'";
  for (const char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::unexpected<std::string> writable_refusal(const std::string& path) {
  return refusal(path, "may be written by other users, so they could swap in a library of their own; make it "
                       "writable by its owner only (chmod g-w,o-w " + shell_word(path) +
                       ") or install the console's package");
}

// Where a group or other users may write a folder.
enum class OthersWriting {
  refused,
  // A sticky folder of root's: they may add entries but not rename or remove
  // any but their own, and the entry below it is the user's or root's.
  allowed_when_sticky,
};

// Nothing when `info` (of `path`) is of `type` (S_IFDIR, S_IFREG), not a
// symbolic link, owned by this user or root and writable by its owner only
// (or by a group of this user's alone as well).
std::expected<void, std::string> check_private(const std::string& path, const struct stat& info, mode_t type,
                                               OwnGroupCheck own_group,
                                               OthersWriting others = OthersWriting::refused) {
  if (S_ISLNK(info.st_mode)) return refusal(path, "is a symbolic link");
  if ((info.st_mode & S_IFMT) != type) return refusal(path, type == S_IFDIR ? "is not a folder" : "is not a file");
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    return refusal(path, "belongs to another user (uid " + std::to_string(info.st_uid) + ")");
  }
  const bool sticky_of_root = (info.st_mode & S_ISVTX) != 0 && info.st_uid == 0;
  const bool others_write = (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && !own_group(info.st_gid));
  if (others_write && !(others == OthersWriting::allowed_when_sticky && sticky_of_root)) return writable_refusal(path);
  return {};
}

// `name` in the open folder `parent` (at `path`), opened as it is (a link
// is not followed) and checked as a folder.
std::expected<FileDescriptor, std::string> open_checked_folder(int parent, const std::string& name,
                                                               const std::string& path, OwnGroupCheck own_group,
                                                               OthersWriting others) {
  FileDescriptor folder(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info{};
  if (!folder.valid() || ::fstat(folder.get(), &info) != 0) return os_refusal(path);
  if (auto checked = check_private(path, info, S_IFDIR, own_group, others); !checked) {
    return std::unexpected(checked.error());
  }
  return folder;
}

// Every entry of the open folder (at `path`), checked as a file, and
// whether `file` is one of them.
std::expected<bool, std::string> check_entries(int folder, const std::string& path, std::string_view file,
                                               OwnGroupCheck own_group) {
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return os_refusal(path);
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    auto refused = os_refusal(path);
    ::close(listing);
    return refused;
  }
  bool found = false;
  std::expected<bool, std::string> result;
  errno = 0;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat info{};
    const std::string entry_path = path + "/" + name;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      result = os_refusal(entry_path);
      break;
    }
    if (auto checked = check_private(entry_path, info, S_IFREG, own_group); !checked) {
      result = std::unexpected(std::move(checked.error()));
      break;
    }
    found = found || name == file;
    errno = 0;
  }
  if (result && errno != 0) result = os_refusal(path);
  ::closedir(entries);
  if (result) result = found;
  return result;
}

}  // namespace

bool is_own_private_group(gid_t group) { return group_holds_only(group, ::geteuid()); }

std::expected<CheckedFolder, std::string> private_folder_beside(std::string_view program, std::string_view folder,
                                                                std::string_view file, OwnGroupCheck own_group) {
  if (!program.starts_with('/')) return refusal(std::string(program), "is not an absolute path");
  // The program's folder's names from /, each opened in the one checked
  // before it, so each check is of the folder the next name is looked up in.
  std::vector<std::string> names;
  for (std::string_view rest = program.substr(1, program.rfind('/'));;) {
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) break;
    if (slash > 0) names.emplace_back(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
  }
  std::string path = "/";
  FileDescriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat info{};
  if (!current.valid() || ::fstat(current.get(), &info) != 0) return os_refusal(path);
  const auto others_above = [&names](std::size_t depth) {
    return depth < names.size() ? OthersWriting::allowed_when_sticky : OthersWriting::refused;
  };
  if (auto checked = check_private(path, info, S_IFDIR, own_group, others_above(0)); !checked) {
    return std::unexpected(checked.error());
  }
  for (std::size_t depth = 0; depth < names.size(); ++depth) {
    path += (depth == 0 ? "" : "/") + names[depth];
    auto next = open_checked_folder(current.get(), names[depth], path, own_group, others_above(depth + 1));
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
  }
  path += (names.empty() ? "" : "/") + std::string(folder);
  auto beside = open_checked_folder(current.get(), std::string(folder), path, own_group, OthersWriting::refused);
  if (!beside) return std::unexpected(beside.error());
  auto found = check_entries(beside->get(), path, file, own_group);
  if (!found) return std::unexpected(found.error());
  if (!*found) return refusal(path, "holds no " + std::string(file));
  return CheckedFolder{std::move(path), std::move(*beside)};
}

std::expected<CheckedFolder, std::string> private_folder_beside_program(std::string_view folder,
                                                                        std::string_view file) {
  auto program = own_program_file();
  if (!program) return std::unexpected(program.error());
  return private_folder_beside(*program, folder, file);
}

}  // namespace zuvavir::desktop
