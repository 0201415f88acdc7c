// 1,000 sequential GETs through one ApiClient against the same 1,000 through a
// bare reused libcurl easy handle, both on the fake server over loopback.
// Prints the ratio; the client should stay within 1.25 of bare libcurl and
// use one connection for all of its requests.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "fake/fake_vault_server.hpp"
#include "zuvavir/core/api.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRequests = 1000;
constexpr int kRounds = 5;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

double bare_curl_seconds(const std::string& url) {
  CURL* easy = curl_easy_init();
  std::string body;
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer bench-token");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  const auto started = Clock::now();
  for (int i = 0; i < kRequests; ++i) {
    body.clear();
    if (curl_easy_perform(easy) != CURLE_OK) std::fprintf(stderr, "bare request failed\n");
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return seconds;
}

double client_seconds(const std::string& base) {
  zuvavir::core::ApiClient client(base);
  client.set_token("bench-token");
  const auto started = Clock::now();
  for (int i = 0; i < kRequests; ++i)
    if (!client.get_json("/admin/users")) std::fprintf(stderr, "client request failed\n");
  return std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  zuvavir::testing::FakeVaultServer server;
  server.handle("GET", "/api/v1/admin/users", [](const auto&) {
    return zuvavir::testing::Answer::text(200, R"([{"id":"u1","email":"a@example.com","role":"admin"}])");
  });
  const std::string url = server.base_url() + "/api/v1/admin/users";

  // Warm-up, then alternating rounds; the fastest round of each side is the
  // one least disturbed by whatever else the machine is doing.
  bare_curl_seconds(url);
  client_seconds(server.base_url());
  double bare = 1e9;
  double ours = 1e9;
  std::size_t client_connections = 0;
  for (int round = 0; round < kRounds; ++round) {
    bare = std::min(bare, bare_curl_seconds(url));
    const std::size_t before = server.connection_count();
    ours = std::min(ours, client_seconds(server.base_url()));
    client_connections = server.connection_count() - before;
  }

  std::printf("api_bench: %d sequential GETs, best of %d rounds\n", kRequests, kRounds);
  std::printf("  bare libcurl easy handle: %.3f s (%.1f us/request)\n", bare, bare * 1e6 / kRequests);
  std::printf("  ApiClient::get_json:      %.3f s (%.1f us/request), %zu connection(s)\n", ours,
              ours * 1e6 / kRequests, client_connections);
  std::printf("  ratio ApiClient / bare: %.3f (target <= 1.25)\n", ours / bare);
  curl_global_cleanup();
  return 0;
}
