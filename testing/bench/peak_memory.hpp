#pragma once
// Peak memory of one piece of work, each run in a child process of its own:
// how far the child's resident set rose (VmHWM) above where it started (VmRSS,
// the peak reset first), so libcurl's and the allocator's own memory count
// too. The parent that forks the children should hold almost nothing, or a
// child could reuse free heap it inherited without growing. Large answers
// come from a fake server in a process of its own that makes its own copy.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fake/fake_vault_server.hpp"

namespace zuvavir::testing {

inline long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}

// Runs `work` (returning whether it did what it should) in a child and gives
// how far the child's resident set rose in KiB, or -1 when it failed.
template <class Work>
long peak_growth_kib(Work work) {
  int channel[2];
  if (::pipe(channel) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::close(channel[0]);
    {
      // Sets the peak back to the resident set now.
      std::ofstream clear("/proc/self/clear_refs");
      clear << "5";
    }
    const long start = status_kib("VmRSS");
    long grown = -1;
    if (work()) grown = status_kib("VmHWM") - start;
    [[maybe_unused]] auto written = ::write(channel[1], &grown, sizeof grown);
    std::_Exit(0);
  }
  ::close(channel[1]);
  long grown = -1;
  if (::read(channel[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  ::close(channel[0]);
  ::waitpid(child, nullptr, 0);
  return grown;
}

inline long median(std::vector<long> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// Peaks of two sides, `rounds` each, alternating which goes first; the
// medians, or -1 for a side that failed in any round.
template <class Ours, class Baseline>
std::pair<long, long> paired_peaks(int rounds, Ours ours, Baseline baseline) {
  std::vector<long> our_kib, baseline_kib;
  bool failed = false;
  for (int round = 0; round < rounds; ++round) {
    long our_peak = -1, baseline_peak = -1;
    if (round % 2 == 0) {
      our_peak = peak_growth_kib(ours);
      baseline_peak = peak_growth_kib(baseline);
    } else {
      baseline_peak = peak_growth_kib(baseline);
      our_peak = peak_growth_kib(ours);
    }
    failed = failed || our_peak < 0 || baseline_peak < 0;
    our_kib.push_back(our_peak);
    baseline_kib.push_back(baseline_peak);
  }
  if (failed) return {-1, -1};
  return {median(our_kib), median(baseline_kib)};
}

// A fake server in a child process answering `routes` (method, path prefix)
// with the body `make_body` builds there, as JSON, until this object goes.
class ServedBody {
 public:
  ServedBody(std::function<std::string()> make_body, std::vector<std::pair<std::string, std::string>> routes) {
    int ports[2];
    int stop[2];
    if (::pipe(ports) != 0 || ::pipe(stop) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ports[0]);
      ::close(stop[1]);
      {
        const std::string body = make_body();
        FakeVaultServer server;
        for (const auto& [method, path] : routes) {
          server.handle(method, path, [&body](const RecordedRequest&) {
            return Answer::text(200, body).with_header("Content-Type", "application/json");
          });
        }
        const int port = server.port();
        [[maybe_unused]] auto written = ::write(ports[1], &port, sizeof port);
        char byte;
        while (::read(stop[0], &byte, 1) > 0) {
        }
      }
      std::_Exit(0);
    }
    ::close(ports[1]);
    ::close(stop[0]);
    if (child_ < 0 || ::read(ports[0], &port_, sizeof port_) != sizeof port_) port_ = -1;
    ::close(ports[0]);
    stop_ = stop[1];
  }
  ~ServedBody() {
    if (stop_ >= 0) ::close(stop_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  ServedBody(const ServedBody&) = delete;
  ServedBody& operator=(const ServedBody&) = delete;

  bool running() const { return port_ > 0; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t child_ = -1;
  int port_ = -1;
  int stop_ = -1;
};

// A users list the way the server answers it, as many rows as fit `limit` bytes.
inline std::string list_users_body(std::size_t limit) {
  std::string body;
  body.reserve(limit);
  body += '[';
  char row[512];
  for (unsigned i = 0;; ++i) {
    const int length = std::snprintf(
        row, sizeof row,
        R"(%s{"id":"6f1c2a4e-%08x-4b7d-9e21-0c5a7f3d%04x","email":"user.%u@corp.example.com","tenantId":"tenant-%u",)"
        R"("role":"%s","active":%s,"isAdmin":false,"hasKeys":true,"publicKey":"k%08xAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",)"
        R"("permissions":{"manageUsers":%s,"manageGroups":false},"pendingDevices":%u})",
        i == 0 ? "" : ",", i, i & 0xffff, i, i % 7, i % 50 == 0 ? "admin" : "user", i % 9 == 0 ? "false" : "true", i,
        i % 13 == 0 ? "true" : "false", i % 3);
    if (body.size() + static_cast<std::size_t>(length) + 1 > limit) break;
    body.append(row, static_cast<std::size_t>(length));
  }
  body += ']';
  return body;
}

// `before` [{},{},...] `after` in `limit` bytes: the most nodes a body of that
// size can hold.
inline std::string empty_objects_body(std::size_t limit, std::string_view before = "",
                                      std::string_view after = "") {
  std::string body;
  body.reserve(limit);
  body.append(before);
  body += "[{}";
  while (body.size() + 3 + 1 + after.size() <= limit) body += ",{}";
  body += ']';
  body.append(after);
  return body;
}

}  // namespace zuvavir::testing
