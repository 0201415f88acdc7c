// The folder beside the program that the web processes load code from: used
// only when no other user could have written it or what it holds.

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
};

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
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const TempHome home;
    const fs::path program_folder = home.path() / "bin";
    const fs::path folder = program_folder / "extension";
    fs::create_directories(folder);
    ::chmod(program_folder.c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    write_file(program_folder / "program");
    write_file(folder / "page.so");
    ::chmod((folder / "page.so").c_str(), 0644);
    layout.change(program_folder, folder);

    const auto found = private_folder_beside((program_folder / "program").string(), "extension", "page.so");
    if (layout.refused_for == nullptr) {
      EXPECT_EQ(found.value_or(found.error()), folder.string());
    } else {
      ASSERT_FALSE(found.has_value()) << *found;
      EXPECT_NE(found.error().find(layout.refused_for), std::string::npos) << found.error();
    }
  }
}

// Root may give a file away; another user's folder or file is refused.
TEST(PrivateFolder, RefusesWhatAnotherUserOwns) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  for (const bool file : {false, true}) {
    const TempHome home;
    const fs::path folder = home.path() / "extension";
    fs::create_directories(folder);
    write_file(folder / "page.so");
    ::chmod(home.path().c_str(), 0755);
    ASSERT_EQ(::chown(file ? (folder / "page.so").c_str() : folder.c_str(), 65534, 65534), 0);
    const auto found = private_folder_beside((home.path() / "program").string(), "extension", "page.so");
    ASSERT_FALSE(found.has_value());
    EXPECT_NE(found.error().find("belongs to another user (uid 65534)"), std::string::npos) << found.error();
  }
}

}  // namespace
