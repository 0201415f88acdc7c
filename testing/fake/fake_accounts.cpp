/*
 * Plays the account side of a vault server in memory, doing the key work straight on the crypto
 * libraries. The constructor registers routes on the server, and each finds or changes accounts in
 * one shared State under its mutex. Keys form a chain: the password gives an encryption key and a
 * login key, the encryption key wraps the vault key, and the vault key wraps the sharing private
 * key. Single sign-on goes from start, by way of approve when the page is on, to a one-time code
 * that exchange trades for tokens; an account without a vault then sets one up. Slow derivation
 * and the sign-on offer lookup come before the lock.
 */
#include "fake/fake_accounts.hpp"

#include "fake/url_decoding.hpp"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <cctype>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>

namespace zuvavir::testing {

std::string b64(const Bytes& bytes) {
  // The length macro counts a terminating zero, which libsodium writes too: 32 bytes need 44
  // characters plus the zero, so the buffer is 45 and is cut back to 44.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

Bytes unb64(const std::string& text) {
  // Base64 text is never shorter than what it decodes to, so its own length is enough room; 44
  // characters holding a 32-byte key start as 44 bytes and are cut to 32.
  Bytes out(text.size());
  std::size_t length = 0;
  // With no characters to ignore and no end pointer, a stray newline or other foreign character
  // fails the whole decode rather than giving a partial result. Callers cannot tell a failure from
  // empty text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(length);
  return out;
}

namespace {

void init_sodium() {
  // Calling sodium_init again is harmless: it returns 1 when already started, and only a negative
  // result is a failure. This is why each helper can call it first without tracking who was there
  // before.
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
}

// Gives 32 bytes that depend on both the input and `info`, so one master key yields unrelated keys
// for different labels.
Bytes hkdf_expand(const Bytes& input, const std::string& info) {
  Bytes out(32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  std::size_t length = out.size();
  // The chain stops at the first call that fails, so later calls never see a null or half-prepared
  // context.
  const bool ok = ctx != nullptr && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
                  EVP_PKEY_CTX_set1_hkdf_key(ctx, input.data(), static_cast<int>(input.size())) > 0 &&
                  EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(info.data()),
                                              static_cast<int>(info.size())) > 0 &&
                  EVP_PKEY_derive(ctx, out.data(), &length) > 0;
  // Freed before the throw so that a failure does not leak the context; OpenSSL accepts null here.
  EVP_PKEY_CTX_free(ctx);
  if (!ok) throw std::runtime_error("HKDF failed");
  return out;
}

// `prefix` and random hexadecimal digits, `length` characters in all (the
// prefix and 32 digits when 0).
std::string random_token(std::string_view prefix, std::size_t length = 0) {
  // A length that leaves no room after the prefix counts as unset, not only 0. With "at-" and a
  // length of 40 this gives 37 digits.
  const std::size_t digits = length > prefix.size() ? length - prefix.size() : 32;
  // Two digits come from a byte, and the extra byte covers odd counts: 37 digits draw 19 bytes,
  // whose 38 digits are cut to 37 below.
  const Bytes bytes = fake_random(digits / 2 + 1);
  // The added character is for the terminating zero that sodium_bin2hex writes; the resize drops
  // it again.
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.resize(digits);
  return std::string(prefix) + hex;
}

}  // namespace

// The master key is only a step on the way: wrapping uses the encryption key and login compares
// the authentication key. As they come from different labels, knowing what the login sends does
// not give the key that opens the vault key. The same inputs give the same keys, which lets
// State::derive cache the result.
FakeKeys fake_derive(const std::string& password, const Bytes& salt, std::uint32_t memory_kib,
                     std::uint32_t iterations, std::uint32_t parallelism) {
  FakeKeys keys;
  keys.master_key.resize(32);
  // libargon2 refuses costs or salts outside its limits, for instance a salt under 8 bytes, and
  // that ends in the exception below.
  if (argon2id_hash_raw(iterations, memory_kib, parallelism, password.data(), password.size(), salt.data(),
                        salt.size(), keys.master_key.data(), keys.master_key.size()) != ARGON2_OK) {
    throw std::runtime_error("argon2id failed");
  }
  keys.encryption_key = hkdf_expand(keys.master_key, "zuvavir/enc");
  keys.authentication_key = hkdf_expand(keys.master_key, "zuvavir/auth");
  return keys;
}

Bytes fake_random(std::size_t size) {
  init_sodium();
  Bytes out(size);
  randombytes_buf(out.data(), out.size());
  return out;
}

Bytes fake_wrap(const Bytes& key, const std::string& label, const Bytes& plaintext) {
  init_sodium();
  // The sizes are 24 for the nonce and 16 for the tag, so a wrapped 32-byte key takes 72 bytes.
  // The key must be 32 bytes long, since libsodium reads that many without being told the length.
  Bytes out(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  // A fresh nonce is drawn for each call, so wrapping the same key twice gives different bytes. At
  // 24 bytes it can be random without a counter to prevent repeats.
  randombytes_buf(out.data(), crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  unsigned long long length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &length,
                                             plaintext.data(), plaintext.size(),
                                             reinterpret_cast<const unsigned char*>(label.data()), label.size(),
                                             nullptr, out.data(), key.data());
  return out;
}

std::optional<Bytes> fake_unwrap(const Bytes& key, const std::string& label, const Bytes& wrapped) {
  init_sodium();
  constexpr std::size_t nonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
  // The length test must come before the subtraction below, which is unsigned and would wrap round
  // to a huge size for input under 40 bytes. Exactly 40 bytes can still be valid and opens to an
  // empty plaintext. The key length is tested because the decryption always reads 32 bytes.
  if (wrapped.size() < nonce + crypto_aead_xchacha20poly1305_ietf_ABYTES || key.size() != 32) return std::nullopt;
  Bytes out(wrapped.size() - nonce - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long length = 0;
  // The tag covers the label as well as the ciphertext, so a value wrapped under one label does
  // not open under another even with the right key.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &length, nullptr, wrapped.data() + nonce,
                                                 wrapped.size() - nonce,
                                                 reinterpret_cast<const unsigned char*>(label.data()), label.size(),
                                                 wrapped.data(), key.data()) != 0) {
    return std::nullopt;
  }
  return out;
}

Bytes fake_seal(const Bytes& public_key, const Bytes& plaintext) {
  init_sodium();
  // A seal adds 48 bytes, a one-time public key and a tag, so a 32-byte key becomes 80 bytes. The
  // one-time key is new in each call, so sealing the same bytes twice gives different results.
  Bytes out(crypto_box_SEALBYTES + plaintext.size());
  if (crypto_box_seal(out.data(), plaintext.data(), plaintext.size(), public_key.data()) != 0) {
    throw std::runtime_error("crypto_box_seal failed");
  }
  return out;
}

std::optional<Bytes> fake_open_sealed(const Bytes& public_key, const Bytes& private_key, const Bytes& sealed) {
  init_sodium();
  // Both halves of the pair are needed, because the nonce is derived from the recipient's public
  // key as well as the one-time one. The size test also keeps the subtraction below from wrapping
  // round.
  if (sealed.size() < crypto_box_SEALBYTES || public_key.size() != 32 || private_key.size() != 32) return std::nullopt;
  Bytes out(sealed.size() - crypto_box_SEALBYTES);
  if (crypto_box_seal_open(out.data(), sealed.data(), sealed.size(), public_key.data(), private_key.data()) != 0) {
    return std::nullopt;
  }
  return out;
}

Bytes fake_public_key(const Bytes& private_key) {
  init_sodium();
  Bytes out(32);
  // This is X25519, which adjusts the scalar internally, so any 32 random bytes from fake_random
  // serve as a private key. It reads 32 bytes whatever the vector's size.
  crypto_scalarmult_base(out.data(), private_key.data());
  return out;
}

// What the routes and the public methods share, guarded by `mutex`. derive and offer_for take the
// lock themselves and must be called without it, since a std::mutex cannot be taken twice by one
// thread. by_email, callback_query and by_access expect it to be held already, and the pointers
// they return are good only until it is released, because adding an account may move the vector's
// elements.
struct FakeAccounts::State {
  mutable std::mutex mutex;
  std::vector<FakeAccount> accounts;
  std::map<std::string, std::string> sso_codes;  // code -> email
  // Used up by the next callback that is sent, after which codes are issued as before.
  std::optional<std::string> next_callback_query;
  SsoOffers offers;
  bool sign_on_page = false;
  IssuedLengths lengths;
  // One counter serves users and folders alike: a first account with two folders takes user-1,
  // folder-2 and folder-3, and the next account is user-4.
  std::size_t next_id = 1;
  // The salt is part of the key, so in practice only accounts given the same explicit salt,
  // password and costs share an entry.
  std::map<std::tuple<std::string, Bytes, std::uint32_t, std::uint32_t, std::uint32_t>, FakeKeys> derivations;

  // Argon2 runs outside the lock, so the server keeps answering meanwhile.
  FakeKeys derive(const std::string& password, const Bytes& salt, const FakeAccountOptions& costs) {
    auto inputs = std::make_tuple(password, salt, costs.memory_kib, costs.iterations, costs.parallelism);
    {
      std::lock_guard lock(mutex);
      if (const auto found = derivations.find(inputs); found != derivations.end()) return found->second;
    }
    FakeKeys keys = fake_derive(password, salt, costs.memory_kib, costs.iterations, costs.parallelism);
    std::lock_guard lock(mutex);
    // Two threads may both miss and derive the same inputs. The result is identical, so emplace
    // keeping the first entry does no harm.
    derivations.emplace(std::move(inputs), keys);
    return keys;
  }

  // Emails match without regard to ASCII case, as servers usually do.
  FakeAccount* by_email(const std::string& email) {
    const auto lower = [](std::string text) {
      // The cast to unsigned char is required, as std::tolower is undefined for negative values,
      // which bytes above 127 can be where char is signed.
      for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return text;
    };
    for (auto& account : accounts) {
      // The scan stops at the first match, and add does not refuse an address already in use, so
      // the earliest account with an address is the one found.
      if (lower(account.email) == lower(email)) return &account;
    }
    return nullptr;
  }
  // Asked before the lock is taken for the route: the installed offers may
  // take locks that are held while an account is changed.
  std::optional<SsoOffer> offer_for(const std::string& email) {
    // The function is copied under the lock and called after it is released, so set_sso_offers can
    // replace it meanwhile without disturbing this call.
    SsoOffers installed;
    {
      std::lock_guard lock(mutex);
      // Without installed offers the account's own flags decide. Once offers are installed those
      // flags are not consulted here, and an address need not even belong to an account.
      if (!offers) {
        const auto* account = by_email(email);
        if (account == nullptr || !account->sso) return std::nullopt;
        return SsoOffer{account->sso_required, account->sso_provider};
      }
      installed = offers;
    }
    return installed(email);
  }

  // What the callback carries: the scripted query, else a fresh one-time code
  // for an address that may sign on; none when it may not.
  std::optional<std::string> callback_query(const std::string& email, bool offered) {
    // The scripted query wins even when the address has no offer, which lets a test play a refusal
    // for any address. std::exchange on the member leaves it empty, so it is sent once.
    if (next_callback_query) return *std::exchange(next_callback_query, std::nullopt);
    if (!offered) return std::nullopt;
    const std::string code = random_token("code-", lengths.sso_code);
    // The code remembers the address rather than the account, so exchange looks up the account as
    // it stands at that later moment.
    sso_codes[code] = email;
    return "exchange=" + code;
  }

  FakeAccount* by_access(const RecordedRequest& request) {
    const auto header = request.header("Authorization");
    // The scheme must match exactly, case and single space included; 7 is the length of "Bearer ".
    if (!header || !header->starts_with("Bearer ")) return nullptr;
    const std::string token = header->substr(7);
    for (auto& account : accounts) {
      // An account that has not signed in has an empty access token, so without the empty test a
      // bare "Bearer " header would match it.
      if (!token.empty() && account.access_token == token) return &account;
    }
    return nullptr;
  }
};

namespace {

Answer unauthorized() { return Answer::json(401, {{"error", "unauthorized"}}); }

nlohmann::json kdf_json(const FakeAccount& account) {
  return {{"algorithm", "argon2id"},
          {"memoryKiB", account.memory_kib},
          {"iterations", account.iterations},
          {"parallelism", account.parallelism},
          {"salt", b64(account.salt)}};
}

// Replaces both tokens at once. Lookups compare with the current values only, so a new login,
// refresh or exchange ends the session the account had before.
void issue_tokens(FakeAccount& account, const IssuedLengths& lengths) {
  account.access_token = random_token("at-", lengths.access_token);
  account.refresh_token = random_token("rt-", lengths.refresh_token);
}

nlohmann::json profile_json(const FakeAccount& account) {
  nlohmann::json folders = nlohmann::json::array();
  for (const auto& folder : account.folders) {
    folders.push_back({{"id", folder.id},
                       {"name", folder.name},
                       {"role", folder.role},
                       {"wrappedFolderKey", folder.wrapped_folder_key}});
  }
  nlohmann::json me = {{"userId", account.user_id},
                       {"email", account.email},
                       {"isAdmin", account.is_admin},
                       {"policies", account.policies},
                       {"sharedFolders", folders},
                       {"ssoOnlyLogin", account.sso_required}};
  // Keys, tenant and role are left out when unset rather than sent empty, so a reader of the
  // profile must test for their presence.
  if (!account.public_key_b64.empty()) me["publicKey"] = account.public_key_b64;
  if (!account.enc_private_key.empty()) me["encPrivateKey"] = account.enc_private_key;
  if (account.tenant_id) me["tenantId"] = *account.tenant_id;
  if (account.role) me["role"] = *account.role;
  return me;
}

std::string query_value(const std::string& query, const std::string& key) {
  const auto values = parse_query(query);
  const auto found = values.find(key);
  // A missing key and an empty value look the same to callers, which treat both as not given.
  return found == values.end() ? std::string() : found->second;
}

// "http://127.0.0.1:" and a port, then a path: where the console listens. A
// user part ("127.0.0.1:1@elsewhere") or another host does not pass.
bool is_loopback_callback(const std::string& redirect) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!redirect.starts_with(prefix)) return false;
  std::size_t i = prefix.size();
  const std::size_t digits = i;
  while (i < redirect.size() && std::isdigit(static_cast<unsigned char>(redirect[i]))) ++i;
  return i > digits && i - digits <= 5 && i < redirect.size() && redirect[i] == '/';
}

// Works for text and for attribute values in either kind of quote. Going character by character,
// it never escapes an ampersand it has just written.
std::string html_escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The identity provider's page, as a person sees it in the system browser:
// both buttons go to the approve route, which redirects to the callback.
Answer sign_on_page(const std::string& redirect, const std::string& email) {
  // Address and redirect come from the query, so they are escaped wherever they enter the page.
  // Submitting the GET form sends the two hidden fields and the `choice` of the button pressed,
  // which are the values the approve route reads.
  const std::string page =
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width\">\n<title>Demo sign-on</title>\n<style>\n"
      "body{margin:0;padding-top:12vh;display:flex;justify-content:center;background:#f3efe6;color:#222;"
      "font:16px/1.45 system-ui,sans-serif}\n"
      "main{max-width:440px;padding:28px 32px;background:#fff;border-radius:10px;box-shadow:0 2px 14px #0003}\n"
      "h1{margin:0 0 12px;font-size:20px}\n"
      "button{margin:8px 8px 0 0;padding:8px 18px;font:inherit;border:1px solid #888;border-radius:6px;"
      "background:#fff;cursor:pointer}\n"
      "button[value=approve]{background:#b7791f;border-color:#b7791f;color:#fff}\n"
      "</style>\n</head>\n<body>\n<main>\n<h1>Demo sign-on</h1>\n"
      "<p>This page stands in for the organisation's identity provider. It checks nothing and signs you on as "
      "<strong>" +
      html_escape(email) +
      "</strong>.</p>\n"
      "<p>The console then asks for the master password to unlock the vault.</p>\n"
      "<form method=\"get\" action=\"/api/v1/auth/sso/approve\">\n"
      "<input type=\"hidden\" name=\"redirect\" value=\"" +
      html_escape(redirect) +
      "\">\n"
      "<input type=\"hidden\" name=\"email\" value=\"" +
      html_escape(email) +
      "\">\n"
      "<button type=\"submit\" name=\"choice\" value=\"approve\" autofocus>Sign in</button>\n"
      "<button type=\"submit\" name=\"choice\" value=\"cancel\">Cancel</button>\n"
      "</form>\n</main>\n</body>\n</html>\n";
  Answer answer = Answer::text(200, page);
  // Sets the type to HTML so that a browser renders the page, and keeps it from being cached,
  // since it depends on the request's address and redirect.
  answer.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
  return answer;
}

}  // namespace

FakeAccounts::FakeAccounts(FakeVaultServer& server) : state_(std::make_shared<State>()) {
  init_sodium();
  // The handlers hold the state weakly because the server may outlive this object; a request that
  // comes afterwards gets a 503.
  std::weak_ptr<State> weak = state_;
  // A sign-on route also gets the offer for its "email" query value, asked
  // before the state's lock is taken.
  using SignOnBody = std::function<Answer(State&, const RecordedRequest&, const std::optional<SsoOffer>&)>;
  auto serve = [&server, weak](std::string method, std::string path, bool sign_on, SignOnBody body) {
    server.handle(std::move(method), std::move(path), [weak, sign_on, body](const RecordedRequest& request) {
      auto state = weak.lock();
      if (!state) return Answer::empty(503);
      std::optional<SsoOffer> offer;
      // This must stay above the lock: offer_for takes the same mutex and may call a function that
      // takes others.
      if (sign_on) offer = state->offer_for(query_value(request.query, "email"));
      // Held for the whole body, so a request sees no half-made change. It is declared after
      // `state` and therefore released first, while the mutex it refers to is still alive.
      std::lock_guard lock(state->mutex);
      return body(*state, request, offer);
    });
  };
  auto route = [&serve](std::string method, std::string path,
                        std::function<Answer(State&, const RecordedRequest&)> body) {
    serve(std::move(method), std::move(path), false,
          [body](State& state, const RecordedRequest& request, const std::optional<SsoOffer>&) {
            return body(state, request);
          });
  };

  route("POST", "/api/v1/auth/prelogin", [](State& state, const RecordedRequest& request) {
    const auto* account = state.by_email(request.json().value("email", std::string()));
    // An account that has yet to set up its vault has no salt or costs to give, so it answers just
    // like an unknown address.
    if (account == nullptr || !account->has_vault) return Answer::json(404, {{"error", "unknown account"}});
    return Answer::json(200, {{"kdf", kdf_json(*account)}, {"policies", account->policies}});
  });

  route("POST", "/api/v1/auth/login", [](State& state, const RecordedRequest& request) {
    const nlohmann::json body = request.json();
    auto* account = state.by_email(body.value("email", std::string()));
    // has_vault is tested before the keys because an account without a vault has an empty
    // auth_key, which would equal the empty bytes that a missing or malformed authKey decodes to.
    if (account == nullptr || !account->has_vault || unb64(body.value("authKey", std::string())) != account->auth_key) {
      return unauthorized();
    }
    issue_tokens(*account, state.lengths);
    return Answer::json(200, {{"userId", account->user_id},
                              {"email", account->email},
                              {"accessToken", account->access_token},
                              {"refreshToken", account->refresh_token},
                              {"wrappedVaultKey", account->wrapped_vault_key}});
  });

  route("POST", "/api/v1/auth/refresh", [](State& state, const RecordedRequest& request) {
    const std::string token = request.json().value("refreshToken", std::string());
    for (auto& account : state.accounts) {
      // Accounts that have not signed in have empty refresh tokens, so an empty token must not be
      // compared with them.
      if (!token.empty() && account.refresh_token == token) {
        issue_tokens(account, state.lengths);  // the old pair stops working
        return Answer::json(200, {{"accessToken", account.access_token}, {"refreshToken", account.refresh_token}});
      }
    }
    return unauthorized();
  });

  route("GET", "/api/v1/me", [](State& state, const RecordedRequest& request) {
    const auto* account = state.by_access(request);
    if (account == nullptr) return unauthorized();
    return Answer::json(200, profile_json(*account));
  });

  route("POST", "/api/v1/me/keys", [](State& state, const RecordedRequest& request) {
    auto* account = state.by_access(request);
    if (account == nullptr) return unauthorized();
    const nlohmann::json body = request.json();
    // A missing field becomes an empty string, which profile_json then leaves out of the profile.
    account->enc_private_key = body.value("encPrivateKey", std::string());
    account->public_key_b64 = body.value("publicKey", std::string());
    account->public_key = unb64(account->public_key_b64);
    // What the console sent is only known wrapped; open it to keep the pair whole.
    if (auto opened = fake_unwrap(account->vault_key, "zuvavir/private-key", unb64(account->enc_private_key))) {
      account->private_key = *opened;
    }
    return Answer::empty(204);
  });

  serve("GET", "/api/v1/auth/sso/config", true,
        [](State&, const RecordedRequest&, const std::optional<SsoOffer>& offer) {
          if (!offer) return Answer::json(200, {{"enabled", false}, {"required", false}});
          return Answer::json(200, {{"enabled", true}, {"required", offer->required}, {"provider", offer->provider}});
        });

  serve("GET", "/api/v1/auth/sso/start", true,
        [](State& state, const RecordedRequest& request, const std::optional<SsoOffer>& offer) {
          const std::string redirect = query_value(request.query, "redirect");
          const std::string email = query_value(request.query, "email");
          if (redirect.empty()) return Answer::text(400, "missing redirect");
          // With the page on, this route only shows it and issues no code; the code is made when
          // the person approves. With the page off, the redirect carries the code at once.
          if (state.sign_on_page) {
            if (!is_loopback_callback(redirect)) return Answer::text(400, "the redirect is not a loopback callback");
            // The scripted query is only looked at here, not used up, so that it is still there
            // for the approve route to send.
            if (!offer && !state.next_callback_query) return Answer::text(403, "single sign-on is not set up");
            return sign_on_page(redirect, email);
          }
          const auto query = state.callback_query(email, offer.has_value());
          if (!query) return Answer::text(403, "single sign-on is not set up");
          return Answer::redirect(redirect + "?" + *query);
        });

  // Where the sign-on page's buttons lead.
  serve("GET", "/api/v1/auth/sso/approve", true,
        [](State& state, const RecordedRequest& request, const std::optional<SsoOffer>& offer) {
          // The route is registered in the constructor whatever the setting, so that the page can
          // be switched on later; until then it answers as if absent.
          if (!state.sign_on_page) return Answer::text(404, "not found");
          const std::string redirect = query_value(request.query, "redirect");
          // Tested again because the values come back through the browser and the route can be
          // called without the page.
          if (!is_loopback_callback(redirect)) return Answer::text(400, "the redirect is not a loopback callback");
          // Cancelling returns before callback_query, so no code is issued and a scripted query
          // stays in place for the next attempt.
          if (query_value(request.query, "choice") == "cancel") return Answer::redirect(redirect + "?error=access_denied");
          const auto query = state.callback_query(query_value(request.query, "email"), offer.has_value());
          if (!query) return Answer::text(403, "single sign-on is not set up");
          return Answer::redirect(redirect + "?" + *query);
        });

  route("POST", "/api/v1/auth/sso/exchange", [](State& state, const RecordedRequest& request) {
    const auto code = state.sso_codes.find(request.json().value("code", std::string()));
    if (code == state.sso_codes.end()) return unauthorized();
    // Looked up before the erase, which destroys the address the iterator points to. The code is
    // spent even if no account has that address.
    auto* account = state.by_email(code->second);
    state.sso_codes.erase(code);  // one use only
    if (account == nullptr) return unauthorized();
    issue_tokens(*account, state.lengths);
    // hasVault tells the client which way to go on: with a vault it gets the wrapped key and the
    // costs to unlock it, without one it uses the new access token to call the set-up route.
    nlohmann::json session = {{"userId", account->user_id},
                              {"email", account->email},
                              {"accessToken", account->access_token},
                              {"refreshToken", account->refresh_token},
                              {"hasVault", account->has_vault}};
    if (account->has_vault) {
      session["wrappedVaultKey"] = account->wrapped_vault_key;
      session["kdf"] = kdf_json(*account);
    }
    return Answer::json(200, session);
  });

  route("POST", "/api/v1/auth/sso/vault", [](State& state, const RecordedRequest& request) {
    auto* account = state.by_access(request);
    if (account == nullptr) return unauthorized();
    const nlohmann::json body = request.json();
    const nlohmann::json kdf = body.value("kdf", nlohmann::json::object());
    // From here on prelogin and login accept the account, using the key, salt and costs stored
    // below.
    account->has_vault = true;
    account->auth_key = unb64(body.value("authKey", std::string()));
    account->wrapped_vault_key = body.value("wrappedVaultKey", std::string());
    // The unsigned default makes value() return an unsigned number, matching the field; a missing
    // cost is stored as 0.
    account->memory_kib = kdf.value("memoryKiB", 0u);
    account->iterations = kdf.value("iterations", 0u);
    account->parallelism = kdf.value("parallelism", 0u);
    account->salt = unb64(kdf.value("salt", std::string()));
    // The server never sees the vault key; tests that need it open the
    // wrapped key with a derivation of their own.
    account->vault_key.clear();
    return Answer::empty(204);
  });
}

// Drops the lasting reference to the state. A request already running holds its own, so it can
// finish.
FakeAccounts::~FakeAccounts() = default;

// The account is built as a local value without the lock, and the lock is taken only to number and
// store it, so key generation does not hold up requests.
FakeAccount FakeAccounts::add(const FakeAccountOptions& options) {
  FakeAccount account;
  account.email = options.email;
  account.password = options.password;
  account.is_admin = options.is_admin;
  account.tenant_id = options.tenant_id;
  account.role = options.role;
  account.policies = options.policies;
  account.sso = options.sso;
  account.sso_required = options.sso_required;
  account.sso_provider = options.sso_provider;
  account.has_vault = options.has_vault;
  // Without a vault the account gets no key pair either, whatever has_key_pair says, as there is
  // no vault key to wrap the private key with.
  if (options.has_vault) {
    account.memory_kib = options.memory_kib;
    account.iterations = options.iterations;
    account.parallelism = options.parallelism;
    account.salt = options.salt ? *options.salt : fake_random(16);
    // Takes the state's lock itself, so it has to come before the lock further down.
    const FakeKeys keys = state_->derive(options.password, account.salt, options);
    account.auth_key = keys.authentication_key;
    account.vault_key = fake_random(32);
    account.wrapped_vault_key = b64(fake_wrap(keys.encryption_key, "zuvavir/vault-key", account.vault_key));
    if (options.has_key_pair) {
      account.private_key = fake_random(32);
      account.public_key = fake_public_key(account.private_key);
      account.public_key_b64 = b64(account.public_key);
      account.enc_private_key = b64(fake_wrap(account.vault_key, "zuvavir/private-key", account.private_key));
    }
  }
  for (std::size_t i = 0; i < options.devices; ++i) {
    FakeDevice device;
    device.private_key = fake_random(32);
    device.public_key = fake_public_key(device.private_key);
    account.devices.push_back(std::move(device));
  }
  // Ids are handed out under the lock, as the counter is shared. Device ids build on the user id,
  // for example "user-1-device-1", which is why they are filled in only now.
  std::lock_guard lock(state_->mutex);
  account.user_id = "user-" + std::to_string(state_->next_id++);
  for (std::size_t i = 0; i < account.devices.size(); ++i) {
    account.devices[i].id = account.user_id + "-device-" + std::to_string(i + 1);
  }
  for (std::size_t i = 0; i < options.shared_folders; ++i) {
    FakeFolder folder;
    folder.id = "folder-" + std::to_string(state_->next_id++);
    folder.name = "Folder " + std::to_string(i + 1);
    folder.folder_key = fake_random(32);
    // Without a public key there is nothing to seal to, so the wrapped key stays empty while the
    // folder still keeps its plain key for tests.
    if (!account.public_key.empty()) folder.wrapped_folder_key = b64(fake_seal(account.public_key, folder.folder_key));
    account.folders.push_back(std::move(folder));
  }
  state_->accounts.push_back(account);
  return account;
}

std::optional<FakeAccount> FakeAccounts::find(const std::string& email) const {
  std::lock_guard lock(state_->mutex);
  // Copied while the lock is held, so the caller can read it freely, but later changes do not show
  // in it.
  if (const auto* account = state_->by_email(email)) return *account;
  return std::nullopt;
}

std::optional<FakeAccount> FakeAccounts::by_token(const std::string& access_token) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& account : state_->accounts) {
    // As in by_access, the empty test keeps accounts that have not signed in from matching an
    // empty token.
    if (!access_token.empty() && account.access_token == access_token) return account;
  }
  return std::nullopt;
}

void FakeAccounts::add_escrow(const std::string& user_email, const std::string& admin_email) {
  std::lock_guard lock(state_->mutex);
  auto* user = state_->by_email(user_email);
  auto* admin = state_->by_email(admin_email);
  if (user == nullptr || admin == nullptr || admin->public_key.empty()) {
    throw std::runtime_error("escrow needs both accounts and the administrator's key pair");
  }
  // Kept under the administrator's user id, so sealing again for the same administrator replaces
  // the earlier escrow, while other administrators' escrows stay.
  user->escrows[admin->user_id] = fake_seal(admin->public_key, user->vault_key);
}

void FakeAccounts::update(const std::string& email, const std::function<void(FakeAccount&)>& change) {
  std::lock_guard lock(state_->mutex);
  auto* account = state_->by_email(email);
  if (account == nullptr) throw std::runtime_error("no such account: " + email);
  // Runs with the lock held, so `change` must not call back into this object, which would
  // deadlock, nor keep the reference after it returns.
  change(*account);
}

void FakeAccounts::set_issued_lengths(IssuedLengths lengths) {
  std::lock_guard lock(state_->mutex);
  // Tokens and codes already issued keep their length and go on working.
  state_->lengths = lengths;
}

void FakeAccounts::set_sso_offers(SsoOffers offers) {
  std::lock_guard lock(state_->mutex);
  // An empty function brings back the accounts' own flags, since offer_for tests for it.
  state_->offers = std::move(offers);
}

void FakeAccounts::set_sso_sign_on_page(bool shown) {
  std::lock_guard lock(state_->mutex);
  state_->sign_on_page = shown;
}

void FakeAccounts::set_next_sso_callback_query(std::string query) {
  std::lock_guard lock(state_->mutex);
  // Replaces a query that is still waiting, so only the latest one is sent.
  state_->next_callback_query = std::move(query);
}

}  // namespace zuvavir::testing
