/*
 * Owns one descriptor and closes it on destruction or when another is moved in; -1 marks an owner
 * that holds nothing.
 */
#pragma once
// A descriptor this process opened, closed when its owner goes.

#include <unistd.h>

#include <utility>

namespace zuvavir::desktop {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    // Without this test, moving an object onto itself would close the descriptor and keep its
    // number.
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Ownership stays here, so the caller must not close the result.
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace zuvavir::desktop
