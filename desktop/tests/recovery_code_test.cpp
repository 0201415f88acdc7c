// Recovery codes: what the server receives is rebuilt here with libargon2,
// OpenSSL and libsodium, and must open to the user's vault key.

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>

#include <regex>

#include "command_fixture.hpp"

namespace zuvavir::desktop {
namespace {

using nlohmann::json;

// HKDF with SHA-256 in OpenSSL's default extract-and-expand mode, giving 32 bytes. No salt is
// passed, so for the same input only the info label tells one derived key from another. Success is
// checked with EXPECT because ASSERT cannot return from a function that has a result.
Bytes hkdf_sha256(const Bytes& input, const std::string& info) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
  char digest[] = "SHA256";
  // The parameters hold pointers, not copies, so digest, input and info must live until the derive
  // call. The constructors take non-const pointers, hence the casts. Length 0 for the digest name
  // makes OpenSSL measure the string itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(input.data()), input.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  Bytes out(32);
  const int derived = EVP_KDF_derive(context, out.data(), out.size(), params);
  EVP_KDF_CTX_free(context);
  EVP_KDF_free(kdf);
  EXPECT_EQ(derived, 1);
  return out;
}

// Drops all but letters and digits and raises the case, so "abcde-fghjk" gives "ABCDEFGHJK". Both
// derivations start from this form, not from the dashed code. The cast is needed because
// std::isalnum is undefined for negative char values.
std::string normalised(const std::string& code) {
  std::string out;
  for (char c : code) {
    if (std::isalnum(static_cast<unsigned char>(c))) out.push_back(static_cast<char>(std::toupper(c)));
  }
  return out;
}

class RecoveryCode : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    sign_in();
  }
  // Scripts one answer to the escrow request: the vault key sealed to this administrator. A test
  // that issues two codes has to call it twice.
  void escrow() {
    script_json("GET", "/admin/users/u1/escrow", 200, {{"sealedVaultKey", to_base64(seal(admin.public_key, vault_key))}});
  }
  Bytes vault_key = random_bytes(32);
};

TEST_F(RecoveryCode, ServerGetsTheTicketHashAndTheVaultKeyWrappedUnderTheCode) {
  escrow();
  script_empty("POST", "/admin/users/u1/recovery", 204);

  const CallResult result = call("issue_recovery_code", {{"userId", "u1"}});
  ASSERT_TRUE(result.ok()) << result.error();
  const std::string code = result.value().get<std::string>();
  // Six groups of five make 30 symbols, 35 characters with the dashes. The alphabet leaves out I,
  // L, O, 0 and 1.
  EXPECT_TRUE(std::regex_match(code, std::regex("([A-HJKMNP-Z2-9]{5}-){5}[A-HJKMNP-Z2-9]{5}"))) << code;

  ASSERT_EQ(requests_seen(), (std::vector<std::string>{"GET /api/v1/admin/users/u1/escrow",
                                                       "POST /api/v1/admin/users/u1/recovery"}));
  const auto request = server.requests().back();
  const json body = request.json();
  const json& kdf = body.at("kdf");
  EXPECT_EQ(kdf.at("algorithm"), "argon2id");
  EXPECT_EQ(kdf.at("memoryKiB"), 65536);
  EXPECT_EQ(kdf.at("iterations"), 3);
  EXPECT_EQ(kdf.at("parallelism"), 4);
  // Checked on the raw text because a parsed json object sorts its keys and would hide the order
  // in which the members were sent.
  EXPECT_TRUE(request.body.starts_with(R"({"kdf":{"algorithm":"argon2id","iterations":3,"memoryKiB":65536,)"))
      << request.body;
  const Bytes salt = from_base64(kdf.at("salt").get<std::string>());
  ASSERT_EQ(salt.size(), 16u);

  // Ticket hash: SHA-256 of HKDF(normalised code, ticket label).
  const std::string plain = normalised(code);
  // The ticket comes straight from the code, without Argon2 and without the salt; only the
  // wrapping key below is stretched.
  const Bytes ticket = hkdf_sha256(Bytes(plain.begin(), plain.end()), "zuvavir/recovery/ticket");
  Bytes expected_hash(SHA256_DIGEST_LENGTH);
  SHA256(ticket.data(), ticket.size(), expected_hash.data());
  EXPECT_EQ(from_base64(body.at("ticketHash").get<std::string>()), expected_hash);

  // Wrapping key: HKDF(Argon2id(normalised code), wrap label).
  Bytes stretched(32);
  // Takes iterations, memory in KiB and lanes in that order: 3 passes over 65536 KiB (64 MiB) with
  // 4 lanes. These must stay equal to the values expected in the kdf object above, or the key
  // rebuilt here will not open the wrapped one.
  ASSERT_EQ(argon2id_hash_raw(3, 65536, 4, plain.data(), plain.size(), salt.data(), salt.size(), stretched.data(),
                              stretched.size()),
            ARGON2_OK);
  const Bytes wrapping_key = hkdf_sha256(stretched, "zuvavir/recovery/wrap");
  const Bytes wrapped = from_base64(body.at("wrappedVaultKey").get<std::string>());
  // 24 bytes of nonce, 32 of encrypted key and 16 of tag make 72. Stopping here on another size
  // also keeps the decryption within the 32 bytes of its output buffer.
  ASSERT_EQ(wrapped.size(), 72u);
  Bytes opened(32);
  unsigned long long opened_size = 0;
  const std::string label = "zuvavir/vault-key";
  // The nonce is the first 24 bytes and the rest is ciphertext with its tag. The label goes in as
  // associated data, so a different label, key or nonce fails the tag and gives a result other
  // than 0.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(
                opened.data(), &opened_size, nullptr, wrapped.data() + 24, wrapped.size() - 24,
                reinterpret_cast<const unsigned char*>(label.data()), label.size(), wrapped.data(), wrapping_key.data()),
            0);
  EXPECT_EQ(opened, vault_key);
  // The code itself never leaves the console.
  EXPECT_EQ(request.body.find(code), std::string::npos);
  // The search for the dashed code would miss the same code sent without dashes, so that form is
  // looked for too.
  EXPECT_EQ(request.body.find(plain), std::string::npos);
}

TEST_F(RecoveryCode, EachCallMakesANewCodeSaltAndWrappedKey) {
  for (int i = 0; i < 2; ++i) {
    escrow();
    script_empty("POST", "/admin/users/u1/recovery", 204);
  }
  const std::string first = call("issue_recovery_code", {{"userId", "u1"}}).value().get<std::string>();
  const std::string second = call("issue_recovery_code", {{"userId", "u1"}}).value().get<std::string>();
  EXPECT_NE(first, second);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  // Each call fetches the escrowed key and then posts, so the four requests alternate and the
  // posts are at 1 and 3. The vault key is the same in both, so the differences come from what
  // each call makes afresh.
  const json a = seen[1].json(), b = seen[3].json();
  EXPECT_NE(a.at("kdf").at("salt"), b.at("kdf").at("salt"));
  EXPECT_NE(a.at("ticketHash"), b.at("ticketHash"));
  EXPECT_NE(a.at("wrappedVaultKey"), b.at("wrappedVaultKey"));
}

// The 401 must lead to a token refresh and a repeat of the post alone. Running the whole command
// again would fetch the escrow twice and make another code and salt, which the request list and
// the body comparison would both show.
TEST_F(RecoveryCode, RecoveryRequestRefusedOnceIsRepeatedAloneWithTheSameBody) {
  escrow();
  script_json("POST", "/admin/users/u1/recovery", 401, json::object());
  grant_refresh("at-1", "rt-1");
  script_empty("POST", "/admin/users/u1/recovery", 204);

  const CallResult result = call("issue_recovery_code", {{"userId", "u1"}});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(requests_seen(), (std::vector<std::string>{"GET /api/v1/admin/users/u1/escrow",
                                                       "POST /api/v1/admin/users/u1/recovery",
                                                       "POST /api/v1/auth/refresh",
                                                       "POST /api/v1/admin/users/u1/recovery"}));
  const auto seen = server.requests();
  // Request 1 is the refused post, 2 the refresh and 3 the repeat, which has to carry the newly
  // granted access token.
  EXPECT_EQ(seen[3].body, seen[1].body);
  EXPECT_EQ(seen[3].header("Authorization"), std::optional<std::string>("Bearer at-1"));
  EXPECT_EQ(refresh_token(), "rt-1");
}

TEST_F(RecoveryCode, FailuresAnswerTheirTextAndNoCode) {
  struct Row {
    json escrow;
    std::string text;
    // Requests expected in all: 1 means the escrow was fetched and no recovery request followed.
    std::size_t requests;
  };
  const KeyPair other;
  // The rows are an account with no escrowed key, a key sealed to another key pair, and text that
  // is not base64. In "ab*=" the symbol at zero-based offset 2 is '*', which is 42 in ASCII.
  const Row rows[] = {
      {json{{"sealedVaultKey", nullptr}}, "this account has not escrowed a recovery key", 1},
      {json{{"sealedVaultKey", to_base64(seal(other.public_key, vault_key))}},
       "that escrowed key was sealed to a different administrator", 1},
      {json{{"sealedVaultKey", "ab*="}}, "invalid symbol 42 at offset 2", 1},
  };
  for (const Row& row : rows) {
    // Empties the record so that each row's count starts from zero.
    server.clear_requests();
    script_json("GET", "/admin/users/u1/escrow", 200, row.escrow);
    EXPECT_EQ(call("issue_recovery_code", {{"userId", "u1"}}).error(), row.text);
    EXPECT_EQ(server.request_count(), row.requests);
  }
  // A refused recovery request answers its error, not the code.
  server.clear_requests();
  escrow();
  server.script("POST", api("/admin/users/u1/recovery"), zuvavir::testing::Answer::text(403, "not recovery admin"));
  EXPECT_EQ(call("issue_recovery_code", {{"userId", "u1"}}).error(), "server error: HTTP 403: not recovery admin");
}

}  // namespace
}  // namespace zuvavir::desktop
