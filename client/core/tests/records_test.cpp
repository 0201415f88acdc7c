/*
 * Feeds JSON texts to read_record and checks both what lands in the records and which texts are
 * refused. A record may come as an object or as an array of its members in a fixed order, and
 * members with defaults may be left out, in an array only from the end. Two further steps start
 * from values already read: policies_from_json turns free JSON into limits and falls back to
 * defaults, while decode_salt turns the salt text into bytes or an error. The tests share only the
 * constant kKdf, so they can run in any order.
 */
#include "zuvavir/core/records.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zuvavir/core/json_record.hpp"

namespace zuvavir::core {
namespace {

using nlohmann::json;

// A std::string and not a char pointer, so that the raw literals around it can be joined to it
// with +.
const std::string kKdf = R"({"algorithm":"argon2id","memoryKiB":65536,"iterations":3,"parallelism":4,"salt":"c2FsdA=="})";

TEST(WireKdfRecord, ReadsAllFiveFields) {
  auto kdf = read_record<WireKdf>(kKdf);
  ASSERT_TRUE(kdf);
  EXPECT_EQ(kdf->algorithm, "argon2id");
  EXPECT_EQ(kdf->memory_kib, 65536u);
  EXPECT_EQ(kdf->iterations, 3u);
  EXPECT_EQ(kdf->parallelism, 4u);
  // Still Base64 text: reading a record does not decode the salt, decode_salt does that as a
  // separate step.
  EXPECT_EQ(kdf->salt, "c2FsdA==");
}

// 4294967295 is 2^32 - 1, the largest memory cost accepted. An unfamiliar algorithm name and an
// empty salt pass as well, so a successful read does not yet mean that a key can be derived from
// the record.
TEST(WireKdfRecord, AlgorithmIsNotExaminedAndExtraKeysAreSkipped) {
  auto kdf = read_record<WireKdf>(
      R"({"version":19,"algorithm":"scrypt","memoryKiB":4294967295,"iterations":1,"parallelism":1,"salt":""})");
  ASSERT_TRUE(kdf);
  EXPECT_EQ(kdf->algorithm, "scrypt");
  EXPECT_EQ(kdf->memory_kib, 4294967295u);
}

TEST(WireKdfRecord, RefusesOutOfRangeMemory) {
  // Each text is put into the JSON as it stands, so the third becomes a JSON string and the others
  // numbers: negative, fractional, and 2^32, one past what 32 bits hold. None may be wrapped,
  // rounded or converted into a usable cost.
  for (const char* memory : {"-1", "1.5", "\"65536\"", "4294967296"}) {
    std::string body = std::string(R"({"algorithm":"argon2id","memoryKiB":)") + memory +
                       R"(,"iterations":3,"parallelism":4,"salt":"c2FsdA=="})";
    EXPECT_FALSE(read_record<WireKdf>(body)) << memory;
  }
}

// A missing policies member becomes JSON null rather than an error, and policies_from_json maps
// null to the defaults.
TEST(RespRecord, PoliciesDefaultToNull) {
  auto resp = read_record<Resp>(R"({"kdf":)" + kKdf + "}");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->kdf.memory_kib, 65536u);
  EXPECT_TRUE(resp->policies.is_null());
}

// Here policies stands before kdf, although kdf comes first in the array form: in an object the
// order of keys does not matter. The kept value is compared as parsed JSON, so spacing would not
// count.
TEST(RespRecord, KeepsPoliciesAsFreeJson) {
  auto resp = read_record<Resp>(R"({"policies":{"minMasterPasswordLength":12,"x":[1,{}]},"kdf":)" + kKdf + "}");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->policies, json::parse(R"({"minMasterPasswordLength":12,"x":[1,{}]})"));
}

// The single element fills kdf, the first place, and policies keeps its default. kdf has no
// default, so it may be neither absent nor null.
TEST(RespRecord, ArrayFormAndMissingKdf) {
  auto resp = read_record<Resp>("[" + kKdf + "]");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->kdf.iterations, 3u);
  EXPECT_FALSE(read_record<Resp>(R"({"policies":null})"));
  EXPECT_FALSE(read_record<Resp>(R"({"kdf":null})"));
}

TEST(LoginDataRecord, ReadsEveryFieldAndNeedsAll) {
  const std::string full =
      R"({"userId":"u1","email":"A@x.org","accessToken":"at","refreshToken":"rt","wrappedVaultKey":"wk"})";
  auto login = read_record<LoginData>(full);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->user_id, "u1");
  EXPECT_EQ(login->email, "A@x.org");
  EXPECT_EQ(login->access_token.view(), "at");
  EXPECT_EQ(login->refresh_token.view(), "rt");
  EXPECT_EQ(login->wrapped_vault_key, "wk");
  // The same members without wrappedVaultKey: one missing text refuses the whole record, so no
  // login comes back half filled.
  EXPECT_FALSE(read_record<LoginData>(R"({"userId":"u1","email":"e","accessToken":"at","refreshToken":"rt"})"));
  EXPECT_TRUE(read_record<LoginData>(R"(["u1","e","at","rt","wk"])"));
}

// Only the user id and the email are required, and both forms must give the same defaults. A new
// member without a default would make both of these bodies fail.
TEST(MeDataRecord, MinimalObjectTakesEveryDefault) {
  for (const char* body : {R"({"userId":"u","email":"e"})", R"(["u","e"])"}) {
    auto me = read_record<MeData>(body);
    ASSERT_TRUE(me) << body;
    EXPECT_EQ(me->user_id, "u");
    EXPECT_EQ(me->email, "e");
    EXPECT_FALSE(me->is_admin);
    EXPECT_EQ(me->public_key, std::nullopt);
    EXPECT_EQ(me->enc_private_key, std::nullopt);
    EXPECT_TRUE(me->policies.is_null());
    EXPECT_TRUE(me->shared_folders.empty());
    EXPECT_EQ(me->tenant_id, std::nullopt);
    EXPECT_EQ(me->role, std::nullopt);
    EXPECT_FALSE(me->recovery.enabled);
    // admin_id is plain text and not optional, so an absent id cannot be told from an empty one.
    EXPECT_EQ(me->recovery.admin_id, "");
    EXPECT_EQ(me->recovery.admin_public_key, std::nullopt);
    EXPECT_EQ(me->recovery.escrowed_to, std::nullopt);
    EXPECT_FALSE(me->sso_only_login);
  }
}

// One shared folder is an object and the other an array: each nested record may take either form,
// whatever form its parent has.
TEST(MeDataRecord, FullObject) {
  auto me = read_record<MeData>(R"({
    "userId":"u","email":"e","isAdmin":true,"publicKey":"pk","encPrivateKey":"epk",
    "policies":{"a":[1,2]},"sharedFolders":[{"id":"f1","name":"N","role":"manager","wrappedFolderKey":"k1"},
    ["f2","M","member","k2"]],"tenantId":"t","role":"owner",
    "recovery":{"enabled":true,"adminId":"a","adminPublicKey":"apk","escrowedTo":"x"},"ssoOnlyLogin":true})");
  ASSERT_TRUE(me);
  EXPECT_TRUE(me->is_admin);
  EXPECT_EQ(me->public_key, "pk");
  EXPECT_EQ(me->enc_private_key, "epk");
  EXPECT_EQ(me->policies, json::parse(R"({"a":[1,2]})"));
  ASSERT_EQ(me->shared_folders.size(), 2u);
  EXPECT_EQ(me->shared_folders[0].id, "f1");
  EXPECT_EQ(me->shared_folders[0].name, "N");
  EXPECT_EQ(me->shared_folders[0].role, "manager");
  EXPECT_EQ(me->shared_folders[0].wrapped_folder_key, "k1");
  EXPECT_EQ(me->shared_folders[1].id, "f2");
  EXPECT_EQ(me->shared_folders[1].wrapped_folder_key, "k2");
  EXPECT_EQ(me->tenant_id, "t");
  EXPECT_EQ(me->role, "owner");
  EXPECT_TRUE(me->recovery.enabled);
  EXPECT_EQ(me->recovery.admin_id, "a");
  EXPECT_EQ(me->recovery.admin_public_key, "apk");
  EXPECT_EQ(me->recovery.escrowed_to, "x");
  EXPECT_TRUE(me->sso_only_login);
}

// The array form has eleven places. One element is too few because the email has no default, and
// twelve are too many even when the last is null, whereas unknown keys in an object are skipped.
TEST(MeDataRecord, ArrayFormLengthLimits) {
  EXPECT_FALSE(read_record<MeData>(R"(["u"])"));
  // The closing bracket is left off so that both lengths can be built from the same text. The
  // eighth element, "t", must land in tenant_id; a shift of one place would show there.
  const std::string eleven =
      R"(["u","e",true,null,null,null,[],"t",null,{"enabled":false},false)";
  auto me = read_record<MeData>(eleven + "]");
  ASSERT_TRUE(me);
  EXPECT_EQ(me->tenant_id, "t");
  EXPECT_FALSE(read_record<MeData>(eleven + ",null]"));
}

// An empty text is a value and null is none, so the two must stay distinct after reading.
TEST(MeDataRecord, EmptyPublicKeyIsTextNotNone) {
  auto empty = read_record<MeData>(R"({"userId":"u","email":"e","publicKey":""})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->public_key, std::optional<std::string>(""));
  auto null = read_record<MeData>(R"({"userId":"u","email":"e","publicKey":null,"tenantId":null})");
  ASSERT_TRUE(null);
  EXPECT_EQ(null->public_key, std::nullopt);
  EXPECT_EQ(null->tenant_id, std::nullopt);
}

TEST(MeDataRecord, RefusedAnswers) {
  // A member with a default may be left out, but may be null only where it is optional or free
  // JSON: isAdmin as null is refused, tenantId as null is not. Keys match by exact case and may
  // not repeat, a fault inside one shared folder or in recovery refuses the whole answer, and only
  // white space may follow the value.
  const std::vector<std::string> refused = {
      R"({"userId":"u","email":"e","isAdmin":null})",
      R"({"userId":"u","email":"e","ssoOnlyLogin":null})",
      R"({"userId":"u","email":"e","sharedFolders":null})",
      R"({"userId":"u","email":"e","recovery":null})",
      R"({"userId":"u","email":"e","isAdmin":"true"})",
      R"({"userId":"u","userId":"u","email":"e"})",
      R"({"UserId":"u","email":"e"})",
      R"({"userId":"u","email":null})",
      R"({"userId":"u","email":"e","sharedFolders":{}})",
      R"({"userId":"u","email":"e","sharedFolders":[{"id":"f","name":"n","role":"r"}]})",
      R"({"userId":"u","email":"e","sharedFolders":[["f","n","r"]]})",
      R"({"userId":"u","email":"e","sharedFolders":[["f","n","r","k","x"]]})",
      R"({"userId":"u","email":"e","sharedFolders":[{"id":"f","name":null,"role":"r","wrappedFolderKey":"k"}]})",
      R"({"userId":"u","email":"e","sharedFolders":[{"id":"f","name":"n","role":"r","wrappedFolderKey":"k"},1]})",
      R"({"userId":"u","email":"e","recovery":{"adminId":"a"}})",
      R"({"userId":"u","email":"e","recovery":{"enabled":true,"adminId":null}})",
      R"({"userId":"u","email":"e","role":5})",
      R"({"userId":"u","email":"e","x":[1,]})",
      "",
      "null",
      R"({"userId":"u","email":"e"} {"userId":"u","email":"e"})",
  };
  for (const std::string& body : refused) {
    auto me = read_record<MeData>(body);
    // This stops the test before error() is asked of a body that was read. Malformed JSON and a
    // missing member give the same error, so a caller cannot tell them apart.
    ASSERT_FALSE(me) << body;
    EXPECT_EQ(me.error(), ApiError::undecodable()) << body;
  }
}

// Unknown members stand before, between and after the known ones, and some are nested, so the
// reader must pass over whole values to reach the email. The inner y belongs to another object and
// is no duplicate of the outer one.
TEST(MeDataRecord, SkipsUnknownMembersOfAnyShapeAndAcceptsWhiteSpace) {
  auto me = read_record<MeData>(
      "\n {\"x\":{\"deep\":[{\"y\":null}]},\"userId\":\"u\",\"y\":[[]],\"email\":\"e\",\"z\":false} \t");
  ASSERT_TRUE(me);
  EXPECT_EQ(me->user_id, "u");
}

// Once recovery is present it must say enabled; the rest has defaults. In its array form enabled
// comes first and the admin id second.
TEST(MeDataRecord, RecoveryWithOnlyEnabled) {
  auto me = read_record<MeData>(R"({"userId":"u","email":"e","recovery":{"enabled":true}})");
  ASSERT_TRUE(me);
  EXPECT_TRUE(me->recovery.enabled);
  EXPECT_EQ(me->recovery.admin_id, "");
  EXPECT_EQ(me->recovery.admin_public_key, std::nullopt);
  EXPECT_EQ(me->recovery.escrowed_to, std::nullopt);
  auto array = read_record<MeData>(R"({"userId":"u","email":"e","recovery":[false,"a"]})");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->recovery.admin_id, "a");
}

// Absent, null and a shortened array all end as nullopt, so a caller needs one check for a missing
// vault key or KDF and not three.
TEST(SsoSessionRecord, VaultFieldsAbsentOrNullAreNone) {
  for (const char* body :
       {R"({"userId":"u","email":"e","accessToken":"a","refreshToken":"r","hasVault":false})",
        R"({"userId":"u","email":"e","accessToken":"a","refreshToken":"r","hasVault":false,"wrappedVaultKey":null,"kdf":null})",
        R"(["u","e","a","r",false])"}) {
    auto session = read_record<SsoSession>(body);
    ASSERT_TRUE(session) << body;
    EXPECT_EQ(session->user_id, "u");
    EXPECT_EQ(session->email, "e");
    EXPECT_EQ(session->access_token.view(), "a");
    EXPECT_EQ(session->refresh_token.view(), "r");
    EXPECT_FALSE(session->has_vault);
    EXPECT_EQ(session->wrapped_vault_key, std::nullopt);
    EXPECT_EQ(session->kdf, std::nullopt);
  }
}

TEST(SsoSessionRecord, ExistingVault) {
  auto session = read_record<SsoSession>(
      R"({"userId":"u","email":"e","accessToken":"a","refreshToken":"r","hasVault":true,"wrappedVaultKey":"w","kdf":)" +
      kKdf + "}");
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->has_vault);
  EXPECT_EQ(session->wrapped_vault_key, "w");
  // The next line reads through the optional, which is undefined when it is empty, so the test has
  // to stop here.
  ASSERT_TRUE(session->kdf);
  EXPECT_EQ(session->kdf->parallelism, 4u);
}

// hasVault has no default. A kdf that is present must be complete: one with only an algorithm
// refuses the whole session instead of becoming nullopt, and a vault key given as a number does
// the same.
TEST(SsoSessionRecord, Refusals) {
  EXPECT_FALSE(read_record<SsoSession>(R"({"userId":"u","email":"e","accessToken":"a","refreshToken":"r"})"));
  EXPECT_FALSE(read_record<SsoSession>(
      R"({"userId":"u","email":"e","accessToken":"a","refreshToken":"r","hasVault":true,"kdf":{"algorithm":"a"}})"));
  EXPECT_FALSE(read_record<SsoSession>(
      R"({"userId":"u","email":"e","accessToken":"a","refreshToken":"r","hasVault":true,"wrappedVaultKey":1})"));
}

TEST(SsoAvailabilityRecord, ReadsAndRefuses) {
  auto both = read_record<SsoAvailability>(R"({"enabled":true,"required":true})");
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->enabled);
  EXPECT_TRUE(both->required);
  EXPECT_EQ(both->provider, "");
  auto extra = read_record<SsoAvailability>(
      R"({"issuer":"https://id.example","domains":["a","b"],"enabled":true,"required":false,"provider":"okta"} )");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->provider, "okta");
  EXPECT_TRUE(read_record<SsoAvailability>(R"([true,false,"entra"])"));
  // Both flags must be given and be booleans. provider may be left out, which gives an empty text,
  // but may not be null. An array holds two or three elements, so one is too few and four are too
  // many.
  for (const char* body : {R"({"enabled":true})", R"({"enabled":"true","required":false})",
                           R"({"enabled":true,"required":true,"provider":null})",
                           R"({"enabled":true,"required":true} x)", R"([true])", R"([true,true,"p",1])"}) {
    EXPECT_FALSE(read_record<SsoAvailability>(body)) << body;
  }
  // Built without reading anything: the members must have initial values of their own, so that a
  // default object says SSO is off.
  SsoAvailability none;
  EXPECT_FALSE(none.enabled);
  EXPECT_FALSE(none.required);
  EXPECT_EQ(none.provider, "");
}

// A policies text with the four values expected from it, after defaults and clamping.
struct PolicyCase {
  std::string policies;
  std::uint64_t min_master;
  std::uint64_t generator;
  std::uint64_t auto_lock;
  std::string creation;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PolicyCase. It names a failing case by its JSON text.
void PrintTo(const PolicyCase& c, std::ostream* out) { *out << c.policies; }

class PoliciesTest : public ::testing::TestWithParam<PolicyCase> {};

// All four values are compared for each text, so a case about one member also shows that the
// others kept their defaults.
TEST_P(PoliciesTest, DefaultsAndClamps) {
  const PolicyCase& c = GetParam();
  auto value = read_json_value(c.policies);
  ASSERT_TRUE(value) << c.policies;
  Policies policies = policies_from_json(*value);
  EXPECT_EQ(policies.min_master_password_length, c.min_master);
  EXPECT_EQ(policies.generator_min_length, c.generator);
  EXPECT_EQ(policies.max_auto_lock_minutes, c.auto_lock);
  EXPECT_EQ(policies.shared_folder_creation, c.creation);
}

// A non-negative whole number is clamped: the master password length to 8..128, the generator
// length to 4..128, auto-lock to at most 1440. Other numbers and kinds count as absent and give
// 10, 8 and 0, so a password length of 0 yields 8 while -5, -0, 12.0 and "12" yield 10.
// 18446744073709551615 is the largest unsigned 64-bit value and clamps to 128; one more does not
// fit and yields 10. Folder creation keeps any text, even an empty one.
INSTANTIATE_TEST_SUITE_P(
    Values, PoliciesTest,
    ::testing::Values(
        PolicyCase{"null", 10, 8, 0, "admins"}, PolicyCase{"[1,2]", 10, 8, 0, "admins"},
        PolicyCase{"\"x\"", 10, 8, 0, "admins"}, PolicyCase{"{}", 10, 8, 0, "admins"},
        PolicyCase{R"({"minMasterPasswordLength":0})", 8, 8, 0, "admins"},
        PolicyCase{R"({"minMasterPasswordLength":8})", 8, 8, 0, "admins"},
        PolicyCase{R"({"minMasterPasswordLength":9})", 9, 8, 0, "admins"},
        PolicyCase{R"({"minMasterPasswordLength":128})", 128, 8, 0, "admins"},
        PolicyCase{R"({"minMasterPasswordLength":129})", 128, 8, 0, "admins"},
        PolicyCase{R"({"minMasterPasswordLength":1000000})", 128, 8, 0, "admins"},
        PolicyCase{R"({"minMasterPasswordLength":18446744073709551615})", 128, 8, 0, "admins"},
        PolicyCase{R"({"minMasterPasswordLength":12.0})", 10, 8, 0, "admins"},
        PolicyCase{R"({"minMasterPasswordLength":1e1})", 10, 8, 0, "admins"},
        PolicyCase{R"({"minMasterPasswordLength":-5})", 10, 8, 0, "admins"},
        PolicyCase{R"({"minMasterPasswordLength":-0})", 10, 8, 0, "admins"},
        PolicyCase{R"({"minMasterPasswordLength":"12"})", 10, 8, 0, "admins"},
        PolicyCase{R"({"minMasterPasswordLength":true})", 10, 8, 0, "admins"},
        PolicyCase{R"({"minMasterPasswordLength":18446744073709551616})", 10, 8, 0, "admins"},
        PolicyCase{R"({"MinMasterPasswordLength":20})", 10, 8, 0, "admins"},
        PolicyCase{R"({"generatorMinLength":0})", 10, 4, 0, "admins"},
        PolicyCase{R"({"generatorMinLength":4})", 10, 4, 0, "admins"},
        PolicyCase{R"({"generatorMinLength":5})", 10, 5, 0, "admins"},
        PolicyCase{R"({"generatorMinLength":200})", 10, 128, 0, "admins"},
        PolicyCase{R"({"maxAutoLockMinutes":0})", 10, 8, 0, "admins"},
        PolicyCase{R"({"maxAutoLockMinutes":1440})", 10, 8, 1440, "admins"},
        PolicyCase{R"({"maxAutoLockMinutes":1441})", 10, 8, 1440, "admins"},
        PolicyCase{R"({"maxAutoLockMinutes":-1})", 10, 8, 0, "admins"},
        PolicyCase{R"({"maxAutoLockMinutes":30.5})", 10, 8, 0, "admins"},
        PolicyCase{R"({"sharedFolderCreation":""})", 10, 8, 0, ""},
        PolicyCase{R"({"sharedFolderCreation":"managers"})", 10, 8, 0, "managers"},
        PolicyCase{R"({"sharedFolderCreation":"anyone"})", 10, 8, 0, "anyone"},
        PolicyCase{R"({"sharedFolderCreation":1})", 10, 8, 0, "admins"},
        PolicyCase{R"({"sharedFolderCreation":null})", 10, 8, 0, "admins"},
        PolicyCase{R"({"minMasterPasswordLength":"x","generatorMinLength":20})", 10, 20, 0, "admins"},
        PolicyCase{
            R"({"minMasterPasswordLength":16,"generatorMinLength":12,"maxAutoLockMinutes":15,"sharedFolderCreation":"managers"})",
            16, 12, 15, "managers"}));

// The JSON library stores a C++ int as a signed integer, but a parsed 12 as an unsigned one, so a
// check for the unsigned kind alone would lose this 12. The -3 gives the default 8 and is not
// clamped up to 4.
TEST(Policies, BuiltValuesCountAsIntegers) {
  Policies policies = policies_from_json(json{{"minMasterPasswordLength", 12}, {"generatorMinLength", -3}});
  EXPECT_EQ(policies.min_master_password_length, 12u);
  EXPECT_EQ(policies.generator_min_length, 8u);
}

TEST(DecodeSalt, StrictBase64) {
  auto salt = decode_salt("c2FsdHNhbHQ=");
  ASSERT_TRUE(salt);
  EXPECT_EQ(std::string(salt->begin(), salt->end()), "saltsalt");
  auto empty = decode_salt("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // In turn: padding missing, padding after a complete group, a last letter whose unused low bits
  // are not zero (R where Q is right), a space inside, one padding sign too few, and a character
  // outside the alphabet.
  for (const char* bad : {"c2FsdHNhbHQ", "c2Fs=", "c2FsdHNhbHR=", "c2F sdA==", "c2FsdA=", "*"}) {
    auto refused = decode_salt(bad);
    ASSERT_FALSE(refused) << bad;
    // A bad salt is reported as a server error with its own text, unlike the undecodable error of
    // a refused record.
    EXPECT_EQ(refused.error(), ApiError::server("bad salt encoding")) << bad;
    EXPECT_EQ(api_error_text(refused.error()), "server error: bad salt encoding");
  }
}

}  // namespace
}  // namespace zuvavir::core
