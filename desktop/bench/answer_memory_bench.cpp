// Peak memory of one command through the dispatcher for an answer just under
// the 32 MiB body limit, against nlohmann::json::parse of the same body in
// memory: the command's side reads the body through libcurl and the record
// reader and writes the answer text the bridge would send (encode_answer);
// the parse side builds the body itself, as its input has to be somewhere.
// Each side runs in a child process of its own (see bench/peak_memory.hpp).
// Target: at most 1.25 for every case.

#include <curl/curl.h>

#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <zuvavir/core/api.hpp>

#include "bench/peak_memory.hpp"
#include "commands/admin_state.hpp"
#include "commands/call_message.hpp"
#include "commands/dispatcher.hpp"

namespace {

using nlohmann::json;
using zuvavir::desktop::Answer;

constexpr std::size_t kBodyLimit = 32u * 1024 * 1024;
constexpr int kRounds = 3;
constexpr double kTarget = 1.25;

// A pre-login answer whose free "policies" member holds the rest of the body.
std::string prelogin_body() {
  return zuvavir::testing::empty_objects_body(
      kBodyLimit,
      R"({"kdf":{"algorithm":"argon2id","memoryKiB":16384,"iterations":2,"parallelism":1,)"
      R"("salt":"c2FsdHNhbHRzYWx0c2FsdA=="},"policies":)",
      "}");
}

struct Case {
  const char* name;
  std::function<std::string()> make_body;
  std::vector<std::pair<std::string, std::string>> routes;
  const char* command;
  bool signed_in;
  bool answer_ok;  // whether the command answers success
};

// Dispatches `command` and writes its answer as the bridge would; true when
// the answer text says what `c` expects.
bool run_command(const Case& c, const std::string& base_url) {
  zuvavir::desktop::AdminState state;
  if (c.signed_in) {
    zuvavir::desktop::Session session;
    session.client = std::make_unique<zuvavir::core::ApiClient>(base_url);
    session.client->set_token("bench-token");
    session.private_key = zuvavir::core::SecretBytes(32);
    session.refresh_token = zuvavir::core::SecretString::from_text("bench-refresh");
    state.session->store(std::move(session));
  }
  const json args = c.signed_in ? json::object()
                                : json{{"serverUrl", base_url}, {"email", "a@example.com"},
                                       {"masterPassword", "correct horse battery staple"}};
  const json id = 7;
  std::promise<zuvavir::core::SecretString> written;
  auto text = written.get_future();
  const bool handled = zuvavir::desktop::dispatch(state, c.command, args, [&](Answer answer) {
    written.set_value(zuvavir::desktop::encode_answer(std::move(answer), &id));
  });
  if (!handled) return false;
  const zuvavir::core::SecretString answer = text.get();
  const std::string_view expected = c.answer_ok ? R"({"id":7,"ok":true,"value":)" : R"({"id":7,"ok":false,)";
  return answer.view().starts_with(expected);
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::vector<Case> cases = {
      {"list_users, [{},{},...]", [] { return zuvavir::testing::empty_objects_body(kBodyLimit); },
       {{"GET", "/api/v1/admin/users"}}, "list_users", true, true},
      {"list_users, user rows", [] { return zuvavir::testing::list_users_body(kBodyLimit); },
       {{"GET", "/api/v1/admin/users"}}, "list_users", true, true},
      {"admin_login, pre-login [{},{},...]", [] { return zuvavir::testing::empty_objects_body(kBodyLimit); },
       {{"POST", "/api/v1/auth/prelogin"}}, "admin_login", false, false},
      {"admin_login, pre-login policies [{},{},...]", prelogin_body, {{"POST", "/api/v1/auth/prelogin"}},
       "admin_login", false, false},
  };

  std::printf("answer_memory_bench: peak resident growth of one command through the dispatcher (answer text\n"
              "included) against body in memory + nlohmann::json::parse, %zu-byte bodies, median of %d\n",
              kBodyLimit, kRounds);
  bool failed = false;
  bool over = false;
  for (const Case& c : cases) {
    const zuvavir::testing::ServedBody server(c.make_body, c.routes);
    if (!server.running()) {
      std::fprintf(stderr, "answer_memory_bench: the fake server did not start\n");
      return 1;
    }
    const std::string base_url = server.base_url();
    const auto [ours, baseline] = zuvavir::testing::paired_peaks(
        kRounds, [&] { return run_command(c, base_url); },
        [&] {
          const std::string body = c.make_body();
          const json value = json::parse(body);
          return value.is_structured();
        });
    if (ours < 0 || baseline < 0) {
      std::printf("  %-46s failed\n", c.name);
      failed = true;
      continue;
    }
    const double ratio = static_cast<double>(ours) / static_cast<double>(baseline);
    over = over || ratio > kTarget;
    std::printf("  %-46s %8.1f MiB against %8.1f MiB: ratio %.3f (target <= %.2f)%s\n", c.name, ours / 1024.0,
                baseline / 1024.0, ratio, kTarget, ratio <= kTarget ? "" : " -- OVER TARGET");
  }
  curl_global_cleanup();
  return failed ? 1 : 0;
}
