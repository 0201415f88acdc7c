// Peak memory of reading a list_users answer just under the 32 MiB body limit
// through ApiClient and the record reader, against nlohmann::json::parse of
// the same body. Each side runs in a child process of its own and counts
// what its resident set grew to above where it started (VmHWM against VmRSS,
// the peak reset at the start), so libcurl's and the allocator's own memory
// count too. The fake server runs in a process of its own with its copy of
// the body; the parent that forks the measured children holds almost nothing.
// The parse side makes its own copy of the body first, as its input has to
// be somewhere: both sides hold the body text and the tree at their peak.

#include <curl/curl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake/fake_vault_server.hpp"
#include "zuvavir/core/api.hpp"

namespace {

constexpr std::size_t kBodyLimit = 32u * 1024 * 1024;
constexpr int kRounds = 3;
constexpr double kTarget = 1.5;

// A users list the way the server answers it, as many rows as fit the limit.
std::string list_users_body() {
  std::string body;
  body.reserve(kBodyLimit);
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
    if (body.size() + static_cast<std::size_t>(length) + 1 > kBodyLimit) break;
    body.append(row, static_cast<std::size_t>(length));
  }
  body += ']';
  return body;
}

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}

// Sets the peak back to the resident set now; a fresh child starts there anyway.
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct Measure {
  long grown_kib = -1;  // peak minus start; -1 when the side failed
};

// Runs `side` in a child and returns how far its resident set rose.
template <class Side>
Measure in_child(Side side) {
  int channel[2];
  if (::pipe(channel) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    ::close(channel[0]);
    reset_peak();
    const long start = status_kib("VmRSS");
    Measure measured;
    if (side()) measured.grown_kib = status_kib("VmHWM") - start;
    [[maybe_unused]] auto written = ::write(channel[1], &measured, sizeof measured);
    std::_Exit(0);
  }
  ::close(channel[1]);
  Measure measured;
  if (::read(channel[0], &measured, sizeof measured) != sizeof measured) measured = {};
  ::close(channel[0]);
  ::waitpid(child, nullptr, 0);
  return measured;
}

// The server process: serves the body until the parent closes `stop`.
pid_t start_server(int& port_out, int& stop_write) {
  int ports[2];
  int stop[2];
  if (::pipe(ports) != 0 || ::pipe(stop) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ports[0]);
    ::close(stop[1]);
    {
      const std::string body = list_users_body();
      zuvavir::testing::FakeVaultServer server;
      server.handle("GET", "/api/v1/admin/users", [&body](const auto&) {
        return zuvavir::testing::Answer::text(200, body).with_header("Content-Type", "application/json");
      });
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
  if (::read(ports[0], &port_out, sizeof port_out) != sizeof port_out) port_out = -1;
  ::close(ports[0]);
  stop_write = stop[1];
  return child;
}

long median(std::vector<long> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int port = -1;
  int stop = -1;
  const pid_t server = start_server(port, stop);
  if (server < 0 || port < 0) {
    std::fprintf(stderr, "body_memory_bench: the fake server did not start\n");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::size_t body_bytes = 0;
  std::size_t rows = 0;

  auto through_client = [&] {
    zuvavir::core::ApiClient client(base);
    auto users = client.get_json("/admin/users");
    return users.has_value() && users->is_array() && !users->empty();
  };
  auto through_parse = [&] {
    const std::string body = list_users_body();
    const auto users = nlohmann::json::parse(body);
    return users.is_array() && !users.empty();
  };

  std::vector<long> client_kib, parse_kib;
  bool failed = false;
  for (int round = 0; round < kRounds; ++round) {
    // Alternating which side goes first.
    const Measure first = round % 2 == 0 ? in_child(through_client) : in_child(through_parse);
    const Measure second = round % 2 == 0 ? in_child(through_parse) : in_child(through_client);
    const Measure& client = round % 2 == 0 ? first : second;
    const Measure& parse = round % 2 == 0 ? second : first;
    if (client.grown_kib < 0 || parse.grown_kib < 0) failed = true;
    client_kib.push_back(client.grown_kib);
    parse_kib.push_back(parse.grown_kib);
  }
  {
    const std::string body = list_users_body();
    body_bytes = body.size();
    for (std::size_t at = body.find(R"({"id")"); at != std::string::npos; at = body.find(R"({"id")", at + 1)) ++rows;
  }
  ::close(stop);
  ::waitpid(server, nullptr, 0);
  curl_global_cleanup();
  if (failed) {
    std::fprintf(stderr, "body_memory_bench: a side failed to read the body\n");
    return 1;
  }

  const long ours = median(client_kib);
  const long baseline = median(parse_kib);
  const double ratio = static_cast<double>(ours) / static_cast<double>(baseline);
  std::printf("body_memory_bench: list_users answer of %zu bytes (%zu rows), peak resident growth, median of %d\n",
              body_bytes, rows, kRounds);
  std::printf("  %-44s %8.1f MiB\n", "ApiClient::get_json (curl, record reader)", ours / 1024.0);
  std::printf("  %-44s %8.1f MiB\n", "body in memory + nlohmann::json::parse", baseline / 1024.0);
  std::printf("  peak memory ratio %.3f (target <= %.2f)%s\n", ratio, kTarget, ratio <= kTarget ? "" : " -- OVER TARGET");
  return 0;
}
