// Peak memory of reading a list_users answer just under the 32 MiB body limit
// through ApiClient and the record reader, against nlohmann::json::parse of
// the same body. Each side runs in a child process of its own (see
// bench/peak_memory.hpp).
// The parse side makes its own copy of the body first, as its input has to
// be somewhere: both sides hold the body text and the tree at their peak.

#include <curl/curl.h>

#include <cstdio>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "bench/peak_memory.hpp"
#include "zuvavir/core/api.hpp"

namespace {

constexpr std::size_t kBodyLimit = 32u * 1024 * 1024;
constexpr int kRounds = 3;
constexpr double kTarget = 1.5;

std::string list_users_body() { return zuvavir::testing::list_users_body(kBodyLimit); }

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::size_t body_bytes = 0;
  std::size_t rows = 0;
  long ours = -1, baseline = -1;
  {
    const zuvavir::testing::ServedBody server(list_users_body, {{"GET", "/api/v1/admin/users"}});
    if (!server.running()) {
      std::fprintf(stderr, "body_memory_bench: the fake server did not start\n");
      return 1;
    }
    const std::string base = server.base_url();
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
    std::tie(ours, baseline) = zuvavir::testing::paired_peaks(kRounds, through_client, through_parse);
  }
  {
    const std::string body = list_users_body();
    body_bytes = body.size();
    for (std::size_t at = body.find(R"({"id")"); at != std::string::npos; at = body.find(R"({"id")", at + 1)) ++rows;
  }
  curl_global_cleanup();
  if (ours < 0 || baseline < 0) {
    std::fprintf(stderr, "body_memory_bench: a side failed to read the body\n");
    return 1;
  }

  const double ratio = static_cast<double>(ours) / static_cast<double>(baseline);
  std::printf("body_memory_bench: list_users answer of %zu bytes (%zu rows), peak resident growth, median of %d\n",
              body_bytes, rows, kRounds);
  std::printf("  %-44s %8.1f MiB\n", "ApiClient::get_json (curl, record reader)", ours / 1024.0);
  std::printf("  %-44s %8.1f MiB\n", "body in memory + nlohmann::json::parse", baseline / 1024.0);
  std::printf("  peak memory ratio %.3f (target <= %.2f)%s\n", ratio, kTarget, ratio <= kTarget ? "" : " -- OVER TARGET");
  return 0;
}
