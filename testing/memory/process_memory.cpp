#include "memory/process_memory.hpp"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace zuvavir::testing {

namespace {

struct Mapping {
  std::uintptr_t start = 0, end = 0;
  std::string name;
  bool locked = false;
};

// Where each thread's stack pointer is: its blocked system call shows it
// (the next to last field of /proc/<pid>/task/<tid>/syscall).
std::vector<std::uintptr_t> thread_stack_pointers(pid_t pid) {
  std::vector<std::uintptr_t> pointers;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream syscall(task.path() / "syscall");
    std::vector<std::string> fields;
    for (std::string field; syscall >> field;) fields.push_back(field);
    if (fields.size() >= 3) pointers.push_back(std::stoull(fields[fields.size() - 2], nullptr, 16));
  }
  return pointers;
}

// The writable mappings, a thread's stack named "[thread stack]", each with
// whether it is locked (VmFlags "lo" in /proc/<pid>/smaps, whose lines for
// a mapping follow its line as /proc/<pid>/maps writes it).
std::vector<Mapping> writable_mappings(pid_t pid) {
  const std::vector<std::uintptr_t> stack_pointers = thread_stack_pointers(pid);
  std::vector<Mapping> mappings;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  bool writable = false;
  for (std::string line; std::getline(smaps, line);) {
    if (line.starts_with("VmFlags:")) {
      if (writable) mappings.back().locked = (line + " ").find(" lo ") != std::string::npos;
      continue;
    }
    std::istringstream fields(line);
    std::string range, permissions, offset, device, inode, name;
    fields >> range >> permissions >> offset >> device >> inode;
    const auto dash = range.find('-');
    // A field's line ("Rss:   4 kB") has no range.
    if (dash == std::string::npos || range.find(':') != std::string::npos) continue;
    std::getline(fields >> std::ws, name);
    writable = permissions.size() >= 2 && permissions[0] == 'r' && permissions[1] == 'w';
    if (!writable) continue;
    Mapping mapping{std::stoull(range.substr(0, dash), nullptr, 16), std::stoull(range.substr(dash + 1), nullptr, 16), name};
    const bool stack = std::ranges::any_of(stack_pointers, [&](std::uintptr_t sp) { return sp >= mapping.start && sp < mapping.end; });
    if (mapping.name.empty()) mapping.name = stack ? "[thread stack]" : "[anonymous]";
    mappings.push_back(std::move(mapping));
  }
  return mappings;
}

// The parts of [start, end) whose pages are in memory or swapped out; the
// rest was never written and reads as zeros. A web engine reserves tens of
// gigabytes it never touches, too many to read.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> resident_ranges(int pagemap, std::uintptr_t start,
                                                                       std::uintptr_t end) {
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::uint64_t kPresent = std::uint64_t{1} << 63, kSwapped = std::uint64_t{1} << 62;
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
  if (pagemap < 0) {
    ranges.emplace_back(start, end);
    return ranges;
  }
  std::vector<std::uint64_t> entries(65536);
  for (std::uintptr_t at = start; at < end;) {
    const std::size_t pages = std::min<std::size_t>(entries.size(), (end - at) / page);
    const ssize_t got = ::pread(pagemap, entries.data(), pages * sizeof(std::uint64_t),
                                static_cast<off_t>(at / page * sizeof(std::uint64_t)));
    if (got <= 0) {
      ranges.emplace_back(at, end);  // unknown: read it all
      break;
    }
    const std::size_t read = static_cast<std::size_t>(got) / sizeof(std::uint64_t);
    for (std::size_t i = 0; i < read; ++i) {
      if ((entries[i] & (kPresent | kSwapped)) == 0) continue;
      const std::uintptr_t address = at + i * page;
      if (!ranges.empty() && ranges.back().second == address) {
        ranges.back().second += page;
      } else {
        ranges.emplace_back(address, address + page);
      }
    }
    at += read * page;
  }
  return ranges;
}

std::string escaped(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}


// What to search for: a secret shorter than 16 bytes whole; a longer one as
// its pieces of 16 bytes that start at a multiple of 8. The allocator writes
// its own pointers over the first 16 bytes of a block it takes back, so a
// string freed unwiped shows only from its 17th byte on; whole occurrences
// show as all their pieces. Pieces are looked up at every offset through their
// first eight bytes, so memory is read once whatever the number of secrets.
class Needles {
 public:
  explicit Needles(const std::vector<Secret>& secrets) : secrets_(secrets) {
    for (std::size_t s = 0; s < secrets_.size(); ++s) {
      const std::string& text = secrets_[s].text;
      if (text.size() < kPiece) continue;
      for (std::size_t at = 0; at + kPiece <= text.size(); at += 8) {
        const std::uint64_t head = load(text.data() + at);
        pieces_.emplace(head, Piece{s, at});
        filter_[bucket(head) / 64] |= std::uint64_t{1} << (bucket(head) % 64);
      }
    }
  }

  // Calls found(secret, first byte of the secret, last byte + 1, offset in bytes).
  template <class Found>
  void search(std::string_view bytes, Found&& found) const {
    for (std::size_t s = 0; s < secrets_.size(); ++s) {
      const std::string& text = secrets_[s].text;
      if (text.empty() || text.size() >= kPiece) continue;
      for (const char* at = static_cast<const char*>(::memmem(bytes.data(), bytes.size(), text.data(), text.size()));
           at != nullptr;) {
        const std::size_t offset = static_cast<std::size_t>(at - bytes.data());
        found(s, 0, text.size(), offset);
        const std::size_t next = offset + 1;
        at = static_cast<const char*>(::memmem(bytes.data() + next, bytes.size() - next, text.data(), text.size()));
      }
    }
    if (pieces_.empty() || bytes.size() < kPiece) return;
    for (std::size_t offset = 0; offset + kPiece <= bytes.size(); ++offset) {
      const std::uint64_t head = load(bytes.data() + offset);
      if ((filter_[bucket(head) / 64] >> (bucket(head) % 64) & 1) == 0) continue;
      const auto [first, last] = pieces_.equal_range(head);
      for (auto it = first; it != last; ++it) {
        const Piece& piece = it->second;
        if (std::memcmp(bytes.data() + offset, secrets_[piece.secret].text.data() + piece.at, kPiece) == 0) {
          found(piece.secret, piece.at, piece.at + kPiece, offset);
        }
      }
    }
  }

  const Secret& secret(std::size_t index) const { return secrets_[index]; }

 private:
  static constexpr std::size_t kPiece = 16;
  struct Piece {
    std::size_t secret;
    std::size_t at;
  };
  static std::uint64_t load(const char* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  static std::size_t bucket(std::uint64_t head) { return static_cast<std::size_t>((head * 0x9E3779B97F4A7C15u) >> 48); }

  std::vector<Secret> secrets_;
  std::unordered_multimap<std::uint64_t, Piece> pieces_;
  std::vector<std::uint64_t> filter_ = std::vector<std::uint64_t>(65536 / 64);
};

}  // namespace

MemoryScan::MemoryScan(pid_t pid) : pid_(pid) {
  // Without tracing, a parent may still read its child's memory; the read
  // itself reports when it may not.
  if (::ptrace(PTRACE_SEIZE, pid_, nullptr, nullptr) != 0) return;
  traced_ = true;
  if (::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) != 0) return;
  int status = 0;
  while (::waitpid(pid_, &status, __WALL) < 0 && errno == EINTR) {
  }
}

MemoryScan::~MemoryScan() {
  if (traced_) ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
}

std::vector<Finding> MemoryScan::find(const std::vector<Secret>& secrets, std::size_t& bytes_read) {
  const Needles needles(secrets);
  std::size_t longest = 0;
  for (const Secret& secret : secrets) longest = std::max(longest, secret.text.size());
  std::vector<Finding> findings;
  bytes_read = 0;
  const int memory = ::open(("/proc/" + std::to_string(pid_) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (memory < 0) {
    error_ = std::string("cannot open the process's memory: ") + std::strerror(errno);
    return findings;
  }
  const auto read_at = [memory](std::string& bytes, std::uintptr_t address, std::size_t size) {
    bytes.resize(size);
    const ssize_t got = ::pread(memory, bytes.data(), size, static_cast<off_t>(address));
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return got;
  };
  // A web engine maps large heaps: read in windows that overlap by the
  // longest secret, so no copy falls between two of them.
  constexpr std::size_t kWindow = 64u << 20;
  // Bytes shown on each side of a finding: enough to tell who left it.
  constexpr std::uintptr_t kContext = 192;
  const std::size_t overlap = longest;
  const int pagemap = ::open(("/proc/" + std::to_string(pid_) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  std::string bytes;
  for (const Mapping& mapping : writable_mappings(pid_)) {
    // One copy of a secret: its start address and the bytes of it seen there.
    std::map<std::pair<std::size_t, std::uintptr_t>, std::pair<std::size_t, std::size_t>> copies;
    for (const auto& [start, end] : resident_ranges(pagemap, mapping.start, mapping.end)) {
      for (std::uintptr_t at = start; at < end;) {
        const std::size_t size = std::min<std::size_t>(kWindow, end - at);
        const ssize_t got = read_at(bytes, at, size);
        if (got < 0 && (errno == EPERM || errno == EACCES)) {
          error_ = std::string("cannot read the process's memory: ") + std::strerror(errno);
          if (pagemap >= 0) ::close(pagemap);
          ::close(memory);
          return findings;
        }
        if (got <= 0) break;  // e.g. a guard page
        bytes_read += bytes.size();
        needles.search(bytes, [&](std::size_t secret, std::size_t from, std::size_t to, std::size_t offset) {
          const auto key = std::pair{secret, at + offset - from};
          const auto [it, added] = copies.try_emplace(key, from, to);
          if (!added) it->second = {std::min(it->second.first, from), std::max(it->second.second, to)};
        });
        if (bytes.size() < size || at + size >= end) break;
        at += size - std::min(overlap, size - 1);
      }
    }
    std::string around;
    for (const auto& [key, range] : copies) {
      const std::uintptr_t first = key.second + range.first;
      const std::uintptr_t from = std::max(mapping.start, first - std::min<std::uintptr_t>(first, kContext));
      read_at(around, from, first - from + (range.second - range.first) + kContext);
      findings.push_back({needles.secret(key.first).name, range.first, range.second, mapping.name, mapping.locked,
                          first, escaped(around)});
    }
  }
  if (pagemap >= 0) ::close(pagemap);
  ::close(memory);
  return findings;
}

}  // namespace zuvavir::testing
