#include "shell/private_group.hpp"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zuvavir::desktop {

namespace {

// Calls `lookup(buffer, size)` (a getpwuid_r-like call) with a buffer grown
// until the record fits; its error number, 0 for none.
template <typename Lookup>
int with_record_buffer(std::vector<char>& buffer, Lookup lookup) {
  buffer.resize(1024);
  for (;;) {
    const int error = lookup(buffer.data(), buffer.size());
    if (error != ERANGE || buffer.size() >= (1u << 24)) return error;
    buffer.resize(buffer.size() * 2);
  }
}

// Whether every user whose own group is `group` is `user`; false when the
// user database cannot be read through.
bool only_user_has_as_own_group(gid_t group, uid_t user) {
  std::vector<char> buffer;
  bool only = true;
  ::setpwent();
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = with_record_buffer(buffer, [&](char* data, std::size_t size) {
      return ::getpwent_r(&entry, data, size, &found);
    });
    if (error != 0 || found == nullptr) {
      // The end of the list is ENOENT; anything else leaves it unread.
      only = error == ENOENT;
      break;
    }
    if (found->pw_gid == group && found->pw_uid != user) {
      only = false;
      break;
    }
  }
  ::endpwent();
  return only;
}

}  // namespace

bool group_holds_only(gid_t group, uid_t user) {
  std::vector<char> user_buffer;
  passwd user_entry{};
  passwd* own = nullptr;
  if (with_record_buffer(user_buffer, [&](char* data, std::size_t size) {
        return ::getpwuid_r(user, &user_entry, data, size, &own);
      }) != 0 ||
      own == nullptr) {
    return false;
  }
  std::vector<char> group_buffer;
  struct group group_entry{};
  struct group* found = nullptr;
  if (with_record_buffer(group_buffer, [&](char* data, std::size_t size) {
        return ::getgrgid_r(group, &group_entry, data, size, &found);
      }) != 0 ||
      found == nullptr) {
    return false;
  }
  bool listed = false;
  for (char** member = found->gr_mem; *member != nullptr; ++member) {
    if (std::strcmp(*member, own->pw_name) != 0) return false;
    listed = true;
  }
  return (listed || own->pw_gid == group) && only_user_has_as_own_group(group, user);
}

}  // namespace zuvavir::desktop
