// ApiClient::get_json against a bare reused libcurl easy handle making the
// same GET, both on the fake server over loopback, one request of each in
// turn. The client should stay within 1.25 of bare libcurl and use one
// connection for all of its requests.

#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "bench/paired_timing.hpp"
#include "fake/fake_vault_server.hpp"
#include "zuvavir/core/api.hpp"

namespace {

// Both sides run against one in-process fake server: main builds the server, a BareCurl and an
// ApiClient, then time_paired calls the two lambdas. They share one failure counter, which covers
// the warm-up as well and alone decides the exit status. The ratio against kTarget is only
// printed.
constexpr int kWarmUp = 100;
constexpr int kRequests = 1000;
constexpr double kTarget = 1.25;

// libcurl may deliver a body in several pieces, hence append; returning anything but the full byte
// count would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

class BareCurl {
 public:
  explicit BareCurl(const std::string& url)
      : easy_(curl_easy_init()), headers_(curl_slist_append(nullptr, "Authorization: Bearer bench-token")) {
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    // libcurl keeps only the pointer to this list, so it must outlive every transfer and is freed
    // in the destructor.
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
  }
  ~BareCurl() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(easy_);
  }
  // The handle holds the address of body_, so a copied or moved object would leave it writing to
  // the wrong string.
  BareCurl(const BareCurl&) = delete;
  BareCurl& operator=(const BareCurl&) = delete;

  bool get() {
    body_.clear();
    return curl_easy_perform(easy_) == CURLE_OK;
  }

 private:
  CURL* easy_;
  curl_slist* headers_;
  std::string body_;
};

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int failures = 0;
  const int cpu = zuvavir::testing::pin_to_one_cpu();
  {
    // This inner block destroys both clients before curl_global_cleanup runs.
    zuvavir::testing::FakeVaultServer server;
    server.handle("GET", "/api/v1/admin/users", [](const auto&) {
      return zuvavir::testing::Answer::text(200, R"([{"id":"u1","email":"a@example.com","role":"admin"}])");
    });
    BareCurl bare(server.base_url() + "/api/v1/admin/users");
    zuvavir::core::ApiClient client(server.base_url());
    client.set_token("bench-token");

    const std::size_t connections_before = server.connection_count();
    // get_json also parses the body, while the bare side only collects bytes.
    auto result = zuvavir::testing::time_paired(
        kWarmUp, kRequests, [&] { failures += client.get_json("/admin/users") ? 0 : 1; },
        [&] { failures += bare.get() ? 0 : 1; });
    // The bare handle opens one connection too.
    const std::size_t client_connections = server.connection_count() - connections_before - 1;

    std::printf("api_bench: %d sequential GETs each side, taken in turn after %d untimed, %s\n", kRequests,
                kWarmUp, cpu >= 0 ? "all threads on one CPU" : "threads unpinned");
    zuvavir::testing::print_paired("ApiClient::get_json", "bare libcurl easy handle", result, kTarget);
    std::printf("  ApiClient used %zu connection(s)%s\n", client_connections,
                failures ? "; some requests failed" : "");
  }
  curl_global_cleanup();
  return failures == 0 ? 0 : 1;
}
