// The folder beside the program that the web processes load code from: used
// only when no other user could have written it or what it holds, or put
// another folder in its place.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "shell/private_folder.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using zuvavir::desktop::private_folder_beside;

void write_file(const fs::path& path) { std::ofstream(path) << "code"; }

struct Layout {
  const char* name;
  std::function<void(const fs::path& program_folder, const fs::path& folder)> change;
  const char* refused_for;  // a piece of the reason; nullptr when the folder is used
  // Where the program is looked for, when not where the layout puts it.
  const char* program = nullptr;
  // Whether the files' group holds no one but the user.
  bool own_group = false;
};

bool no_own_group(gid_t) { return false; }
bool every_group_own(gid_t) { return true; }

// The folder's path once checked, or the reason it was refused.
std::string checked(const fs::path& program, zuvavir::desktop::OwnGroupCheck own_group = no_own_group) {
  auto found = private_folder_beside(program.string(), "extension", "page.so", own_group);
  if (!found) return found.error();
  struct stat opened{}, named{};
  if (::fstat(found->descriptor.get(), &opened) != 0 || ::stat(found->path.c_str(), &named) != 0 ||
      opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
    return "the descriptor is not of " + found->path;
  }
  return found->path;
}

TEST(PrivateFolder, UsesOnlyAFolderNoOtherUserCouldHaveWritten) {
  const Layout layouts[] = {
      {"as built", [](const fs::path&, const fs::path&) {}, nullptr},
      {"a second private file", [](const fs::path&, const fs::path& f) { write_file(f / "other.so"); }, nullptr},
      {"no folder", [](const fs::path&, const fs::path& f) { fs::remove_all(f); }, "No such file"},
      {"no file", [](const fs::path&, const fs::path& f) { fs::remove(f / "page.so"); }, "holds no page.so"},
      {"folder writable by the group",
       [](const fs::path&, const fs::path& f) { ::chmod(f.c_str(), 0775); }, "may be written by other users"},
      {"folder writable by anyone",
       [](const fs::path&, const fs::path& f) { ::chmod(f.c_str(), 01777); }, "may be written by other users"},
      {"file writable by the group",
       [](const fs::path&, const fs::path& f) { ::chmod((f / "page.so").c_str(), 0664); },
       "may be written by other users"},
      {"another file writable by anyone",
       [](const fs::path&, const fs::path& f) {
         write_file(f / "other.so");
         ::chmod((f / "other.so").c_str(), 0666);
       },
       "may be written by other users"},
      {"program's folder writable by anyone",
       [](const fs::path& p, const fs::path&) { ::chmod(p.c_str(), 0777); }, "may be written by other users"},
      {"folder is a link",
       [](const fs::path& p, const fs::path& f) {
         fs::rename(f, p / "elsewhere");
         fs::create_directory_symlink(p / "elsewhere", f);
       },
       "is a symbolic link"},
      {"file is a link",
       [](const fs::path&, const fs::path& f) {
         fs::rename(f / "page.so", f / "real.so");
         fs::create_symlink(f / "real.so", f / "page.so");
       },
       "is a symbolic link"},
      {"a folder inside", [](const fs::path&, const fs::path& f) { fs::create_directory(f / "more"); },
       "is not a file"},
      // Whoever may write a folder above the program's may rename the
      // program's folder away and put one of their own in its place.
      {"folder above writable by anyone",
       [](const fs::path& p, const fs::path&) { ::chmod(p.parent_path().c_str(), 0777); },
       "may be written by other users"},
      {"folder above writable by the group",
       [](const fs::path& p, const fs::path&) { ::chmod(p.parent_path().c_str(), 0775); },
       "may be written by other users"},
      {"folder two above writable by anyone",
       [](const fs::path& p, const fs::path&) { ::chmod(p.parent_path().parent_path().c_str(), 0777); },
       "may be written by other users"},
      {"folder above is a link",
       [](const fs::path& p, const fs::path&) { fs::create_directory_symlink(p.parent_path(), p.parent_path().parent_path() / "link"); },
       "is a symbolic link", "link/bin/program"},
      {"program's folder sticky and writable by anyone",
       [](const fs::path& p, const fs::path&) { ::chmod(p.c_str(), 01777); }, "may be written by other users"},
      // Writable by a group that holds no one but the user, as under umask 002.
      {"folder writable by the user's own group",
       [](const fs::path&, const fs::path& f) { ::chmod(f.c_str(), 0775); }, nullptr, nullptr, true},
      {"file writable by the user's own group",
       [](const fs::path&, const fs::path& f) { ::chmod((f / "page.so").c_str(), 0664); }, nullptr, nullptr, true},
      {"every folder writable by the user's own group",
       [](const fs::path& p, const fs::path& f) {
         for (const fs::path& made : {p.parent_path().parent_path(), p.parent_path(), p, f}) ::chmod(made.c_str(), 0775);
       },
       nullptr, nullptr, true},
      {"folder writable by anyone, the group the user's own",
       [](const fs::path&, const fs::path& f) { ::chmod(f.c_str(), 0777); }, "may be written by other users", nullptr,
       true},
      {"folder above writable by anyone, the group the user's own",
       [](const fs::path& p, const fs::path&) { ::chmod(p.parent_path().c_str(), 0757); },
       "may be written by other users", nullptr, true},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const TempHome home;
    const fs::path top = home.path() / "top";
    const fs::path program_folder = top / "apps" / "bin";
    const fs::path folder = program_folder / "extension";
    fs::create_directories(folder);
    for (const fs::path& made : {top, top / "apps", program_folder, folder}) ::chmod(made.c_str(), 0755);
    write_file(program_folder / "program");
    write_file(folder / "page.so");
    ::chmod((folder / "page.so").c_str(), 0644);
    layout.change(program_folder, folder);

    const std::string found = checked(layout.program ? top / layout.program : program_folder / "program",
                                      layout.own_group ? every_group_own : no_own_group);
    if (layout.refused_for == nullptr) {
      EXPECT_EQ(found, folder.string());
    } else {
      EXPECT_NE(found.find(layout.refused_for), std::string::npos) << found;
    }
  }
}

// The refusal names the folder, why it matters and what to do.
TEST(PrivateFolder, SaysWhatToDoAboutAFolderOthersMayWrite) {
  for (const char* name : {"apps", "my apps", "it's"}) {
    SCOPED_TRACE(name);
    const TempHome home;
    const fs::path shared = home.path() / name;
    const fs::path program_folder = shared / "bin";
    fs::create_directories(program_folder / "extension");
    write_file(program_folder / "extension" / "page.so");
    for (const fs::path& made : {program_folder, program_folder / "extension"}) ::chmod(made.c_str(), 0755);
    ::chmod(shared.c_str(), 0775);
    const std::string quoted = std::string(name) == "apps"      ? shared.string()
                               : std::string(name) == "my apps" ? "'" + shared.string() + "'"
                                                                : "'" + home.path().string() + "/it'\\''s'";
    EXPECT_EQ(checked(program_folder / "program"),
              shared.string() + " may be written by other users, so they could swap in a library of their own; make "
                                "it writable by its owner only (chmod g-w,o-w " + quoted +
                                ") or install the console's package");
  }
}

// A sticky folder of root's above the program's (as /tmp is) is no way in for
// others: they may not rename what they do not own there. One of another
// owner's is.
TEST(PrivateFolder, AcceptsAStickyFolderOfRootsAboveTheProgramsOnly) {
  const TempHome home;
  const fs::path program_folder = home.path() / "shared" / "bin";
  fs::create_directories(program_folder / "extension");
  write_file(program_folder / "extension" / "page.so");
  ::chmod((program_folder / "extension").c_str(), 0755);
  ::chmod(program_folder.c_str(), 0755);
  ::chmod((home.path() / "shared").c_str(), 01777);
  const std::string found = checked(program_folder / "program");
  if (::geteuid() == 0) {
    EXPECT_EQ(found, (program_folder / "extension").string());
  } else {
    // The user's own sticky folder: only root's is accepted.
    EXPECT_NE(found.find("shared may be written by other users"), std::string::npos) << found;
  }
}

// Root may give a file away; another user's folder above the program's, the
// folder beside it or a file in that is refused.
TEST(PrivateFolder, RefusesWhatAnotherUserOwns) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  for (const char* given : {"apps", "apps/bin/extension", "apps/bin/extension/page.so"}) {
    SCOPED_TRACE(given);
    const TempHome home;
    const fs::path program_folder = home.path() / "apps" / "bin";
    fs::create_directories(program_folder / "extension");
    write_file(program_folder / "extension" / "page.so");
    for (const char* made : {"", "apps", "apps/bin", "apps/bin/extension"}) ::chmod((home.path() / made).c_str(), 0755);
    ASSERT_EQ(::chown((home.path() / given).c_str(), 65534, 65534), 0);
    const std::string found = checked(program_folder / "program");
    EXPECT_NE(found.find((home.path() / given).string() + " belongs to another user (uid 65534)"), std::string::npos)
        << found;
  }
}

}  // namespace
