#pragma once
// A signed-in administrator for command tests: a Session built directly on a
// client of the fake vault server, with a sharing key pair made by libsodium,
// and calls through the real dispatcher.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "commands/admin_state.hpp"
#include "commands/dispatcher.hpp"
#include "fake/fake_accounts.hpp"
#include "fake/fake_vault_server.hpp"

namespace zuvavir::desktop {

using Bytes = std::vector<std::uint8_t>;

// Key material made with libsodium directly, never with the console's code.
inline std::string to_base64(const Bytes& bytes) { return zuvavir::testing::b64(bytes); }
inline Bytes from_base64(const std::string& text) { return zuvavir::testing::unb64(text); }
inline Bytes random_bytes(std::size_t size) { return zuvavir::testing::fake_random(size); }
inline Bytes seal(const Bytes& public_key, const Bytes& plaintext) {
  return zuvavir::testing::fake_seal(public_key, plaintext);
}

struct KeyPair {
  Bytes public_key = Bytes(crypto_box_PUBLICKEYBYTES);
  Bytes secret_key = Bytes(crypto_box_SECRETKEYBYTES);
  KeyPair() { crypto_box_keypair(public_key.data(), secret_key.data()); }
};

// Empty when the box does not open.
inline Bytes open_sealed_box(const KeyPair& keys, const Bytes& sealed) {
  return zuvavir::testing::fake_open_sealed(keys.public_key, keys.secret_key, sealed).value_or(Bytes());
}

// What one call answered: a value, an error text, or not handled at all.
struct CallResult {
  bool handled = false;
  Answer answer;

  bool ok() const { return handled && answer.has_value(); }
  std::string error() const { return handled && !answer ? answer.error() : std::string("<no error>"); }
  nlohmann::json value() const { return ok() ? nlohmann::json(*answer) : nlohmann::json("<no value>"); }
};

// Signed-out status reads (and creates the folder of) the last-server file
// under HOME; without HOME that stays inert, so tests leave no trace.
struct WithoutHome {
  WithoutHome() { unsetenv("HOME"); }
};

// A server answer held back until release() (or the end of the holder's
// scope), so that "the call is still waiting" is a fact rather than a race
// against a delay. The handler owns its state: it may outlive the holder.
class HeldAnswer {
 public:
  explicit HeldAnswer(zuvavir::testing::Answer answer) : state_(std::make_shared<State>()) {
    state_->answer = std::move(answer);
  }
  ~HeldAnswer() { release(); }
  HeldAnswer(const HeldAnswer&) = delete;
  HeldAnswer& operator=(const HeldAnswer&) = delete;

  zuvavir::testing::Handler handler() const {
    return [state = state_](const zuvavir::testing::RecordedRequest&) {
      std::unique_lock lock(state->mutex);
      state->released_changed.wait(lock, [&] { return state->released; });
      return state->answer;
    };
  }
  void release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->released_changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable released_changed;
    bool released = false;
    zuvavir::testing::Answer answer;
  };
  std::shared_ptr<State> state_;
};

// The answer of a call dispatched without waiting, owned by the reply as much
// as by the test, so a reply that comes after a failed check lands safely.
struct PendingAnswer {
  std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future = promise->get_future();

  Reply reply() const {
    return [promise = promise](Answer answer) { promise->set_value(std::move(answer)); };
  }
  bool ready_within(std::chrono::milliseconds wait) const {
    return future.wait_for(wait) == std::future_status::ready;
  }
};

class CommandTest : public ::testing::Test {
 protected:
  static constexpr const char* kAccessToken = "at-0";
  static constexpr const char* kRefreshToken = "rt-0";

  void SetUp() override { ASSERT_GE(sodium_init(), 0); }

  // Stores a Session as a sign-in would leave it.
  void sign_in() {
    Session session;
    session.client = std::make_unique<core::ApiClient>(server.base_url());
    session.client->set_token(kAccessToken);
    session.client->set_timeouts_for_testing(std::chrono::seconds(10), std::chrono::seconds(10));
    session.user_id = "admin-1";
    session.email = "admin@example.com";
    session.server_url = server.base_url();
    session.private_key = core::SecretBytes(admin.secret_key);
    session.tenant_id = "tenant-root";
    session.role = "owner";
    session.refresh_token = core::SecretString::from_text(kRefreshToken);
    state.session->store(std::move(session));
  }

  // A folder whose key the Session holds, sealed to the administrator.
  Bytes add_keyed_folder(const std::string& id) {
    Bytes folder_key = random_bytes(32);
    Bytes sealed = seal(admin.public_key, folder_key);
    state.session->with_lock([&](std::optional<Session>& session) { session->folder_keys[id] = sealed; });
    return folder_key;
  }

  std::string refresh_token() {
    return state.session->with_lock([](std::optional<Session>& s) { return s ? std::string(s->refresh_token.view()) : std::string(); });
  }

  // Dispatches and waits for the answer (asynchronous commands answer later).
  CallResult call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    PendingAnswer pending;
    CallResult reply;
    reply.handled = dispatch(state, name, args, pending.reply());
    if (!reply.handled) return reply;
    if (!pending.ready_within(std::chrono::seconds(20))) {
      ADD_FAILURE() << name << " never answered";
      reply.handled = false;
      return reply;
    }
    reply.answer = pending.future.get();
    return reply;
  }

  // Requests below the API base, as "METHOD /path?query".
  std::vector<std::string> requests_seen() const {
    std::vector<std::string> seen;
    for (const auto& request : server.requests()) seen.push_back(request.method + " " + request.target);
    return seen;
  }

  static std::string api(const std::string& path) { return "/api/v1" + path; }

  void script_json(const std::string& method, const std::string& path, int status, const nlohmann::json& body) {
    server.script(method, api(path), zuvavir::testing::Answer::json(status, body));
  }
  void script_empty(const std::string& method, const std::string& path, int status) {
    server.script(method, api(path), zuvavir::testing::Answer::empty(status));
  }
  // A refresh the server grants with a new pair.
  void grant_refresh(const std::string& access = "at-1", const std::string& refresh = "rt-1") {
    script_json("POST", "/auth/refresh", 200, {{"accessToken", access}, {"refreshToken", refresh}});
  }

  WithoutHome without_home;
  zuvavir::testing::FakeVaultServer server;
  AdminState state;
  KeyPair admin;
};

}  // namespace zuvavir::desktop
