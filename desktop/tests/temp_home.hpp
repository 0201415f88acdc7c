#pragma once
// Points HOME at a fresh temporary folder for one test (set before the test
// starts any thread) and restores it afterwards.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

class TempHome {
 public:
  TempHome() {
    if (const char* old = std::getenv("HOME")) old_ = old;
    std::string pattern = (std::filesystem::temp_directory_path() / "zuvavir-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    ::setenv("HOME", path_.c_str(), 1);
  }
  ~TempHome() {
    if (old_) ::setenv("HOME", old_->c_str(), 1);
    else ::unsetenv("HOME");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path folder() const { return path_ / "Library/Application Support/com.corvix.zuvavir-admin"; }
  std::filesystem::path file() const { return folder() / "last-server"; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> old_;
};
