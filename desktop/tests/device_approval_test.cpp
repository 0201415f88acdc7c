// Device approval: the escrowed vault key is opened with the administrator's
// private key and sealed to the device; checked by opening it with libsodium.

#include "command_fixture.hpp"

namespace zuvavir::desktop {
namespace {

using nlohmann::json;

class DeviceApproval : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    sign_in();
  }
  void escrow(const json& answer) { script_json("GET", "/admin/users/u1/escrow", 200, answer); }
  void devices(const json& answer) { script_json("GET", "/admin/users/u1/devices", 200, answer); }
  CallResult approve(const std::string& device = "d1") {
    return call("approve_user_device", {{"userId", "u1"}, {"deviceId", device}});
  }

  Bytes vault_key = random_bytes(32);
  KeyPair device;
};

TEST_F(DeviceApproval, SealsTheVaultKeyToTheDevice) {
  escrow({{"sealedVaultKey", to_base64(seal(admin.public_key, vault_key))}, {"other", 1}});
  devices(json::array({"junk",
                       {{"id", 5}},
                       {{"id", "d0"}, {"publicKey", to_base64(KeyPair().public_key)}},
                       {{"id", "d1"}, {"publicKey", to_base64(device.public_key)}, {"approved", true}}}));
  script_empty("POST", "/admin/devices/d1/approve", 204);

  ASSERT_EQ(approve().value(), json(nullptr));
  EXPECT_EQ(requests_seen(), (std::vector<std::string>{"GET /api/v1/admin/users/u1/escrow",
                                                       "GET /api/v1/admin/users/u1/devices",
                                                       "POST /api/v1/admin/devices/d1/approve"}));
  const json body = server.requests().back().json();
  ASSERT_EQ(body.size(), 1u);
  const Bytes sealed = from_base64(body.at("sealedVaultKey").get<std::string>());
  EXPECT_EQ(sealed.size(), 80u);
  EXPECT_EQ(open_sealed_box(device, sealed), vault_key);
}

TEST_F(DeviceApproval, ApprovalRefusedOnceIsRepeatedAloneWithTheSameSealedKey) {
  escrow({{"sealedVaultKey", to_base64(seal(admin.public_key, vault_key))}});
  devices(json::array({{{"id", "d1"}, {"publicKey", to_base64(device.public_key)}}}));
  script_json("POST", "/admin/devices/d1/approve", 401, json::object());
  grant_refresh();
  script_empty("POST", "/admin/devices/d1/approve", 204);

  ASSERT_TRUE(approve().ok());
  EXPECT_EQ(requests_seen(), (std::vector<std::string>{"GET /api/v1/admin/users/u1/escrow",
                                                       "GET /api/v1/admin/users/u1/devices",
                                                       "POST /api/v1/admin/devices/d1/approve",
                                                       "POST /api/v1/auth/refresh",
                                                       "POST /api/v1/admin/devices/d1/approve"}));
  const auto seen = server.requests();
  EXPECT_EQ(seen[2].body, seen[4].body);
}

TEST_F(DeviceApproval, EscrowProblemsStopBeforeTheDeviceList) {
  const KeyPair other_admin;
  struct Row {
    json escrow;
    std::string text;
  };
  const std::string no_escrow = "this account has not escrowed a recovery key, so its device cannot be approved";
  const std::string other = "that escrowed key was sealed to a different administrator";
  const Row rows[] = {
      {json::object(), no_escrow},
      {json{{"sealedVaultKey", nullptr}}, no_escrow},
      {json{{"sealedVaultKey", 12}}, no_escrow},
      {json::array({"x"}), no_escrow},
      {json{{"sealedVaultKey", ""}}, other},
      {json{{"sealedVaultKey", to_base64(seal(other_admin.public_key, vault_key))}}, other},
      {json{{"sealedVaultKey", to_base64(seal(admin.public_key, random_bytes(31)))}}, other},
      {json{{"sealedVaultKey", "abc"}}, "invalid padding"},
      {json{{"sealedVaultKey", "ab*="}}, "invalid symbol 42 at offset 2"},
  };
  for (const Row& row : rows) {
    server.clear_requests();
    escrow(row.escrow);
    EXPECT_EQ(approve().error(), row.text) << row.escrow.dump();
    EXPECT_EQ(server.request_count(), 1u);
  }
}

TEST_F(DeviceApproval, DeviceProblemsStopBeforeTheApproval) {
  const std::string not_waiting = "that device is no longer waiting for approval";
  struct Row {
    json devices;
    std::string text;
  };
  const Row rows[] = {
      {json{{"id", "d1"}, {"publicKey", to_base64(device.public_key)}}, not_waiting},
      {json::array(), not_waiting},
      {json::array({{{"id", "d2"}, {"publicKey", to_base64(device.public_key)}}}), not_waiting},
      // The first element with the id decides, even when a later one has a key.
      {json::array({{{"id", "d1"}}, {{"id", "d1"}, {"publicKey", to_base64(device.public_key)}}}), not_waiting},
      {json::array({{{"id", "d1"}, {"publicKey", nullptr}}}), not_waiting},
      {json::array({{{"id", "d1"}, {"publicKey", to_base64(random_bytes(31))}}}),
       "invalid input: public key must be 32 bytes"},
      {json::array({{{"id", "d1"}, {"publicKey", ""}}}), "invalid input: public key must be 32 bytes"},
      {json::array({{{"id", "d1"}, {"publicKey", "not base64!"}}}), "invalid symbol 32 at offset 3"},
      // A low-order point, which the sealed box refuses.
      {json::array({{{"id", "d1"}, {"publicKey", to_base64(Bytes(32, 0))}}}), "encryption failed"},
  };
  for (const Row& row : rows) {
    server.clear_requests();
    escrow({{"sealedVaultKey", to_base64(seal(admin.public_key, vault_key))}});
    devices(row.devices);
    EXPECT_EQ(approve().error(), row.text) << row.devices.dump();
    EXPECT_EQ(server.request_count(), 2u);
  }
}

TEST_F(DeviceApproval, DeviceListFailureAnswersItsError) {
  escrow({{"sealedVaultKey", to_base64(seal(admin.public_key, vault_key))}});
  server.script("GET", api("/admin/users/u1/devices"), zuvavir::testing::Answer::text(500, "down"));
  EXPECT_EQ(approve().error(), "server error: HTTP 500: down");
}

}  // namespace
}  // namespace zuvavir::desktop
