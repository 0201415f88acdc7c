// The headless driver signs in through real TLS peers: a front made for each
// case (its own root, leaf and protocol versions) before the fake vault
// server. A leaf's host names count only in its subjectAltName, and no
// OpenSSL configuration lowers the protocol or security floor: each case runs
// in a driver of its own, because OpenSSL reads OPENSSL_CONF once, when it
// starts.

#include <openssl/ssl.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake/demo_seed.hpp"
#include "fake/fake_vault_server.hpp"
#include "fake/tls_front.hpp"
#include "program_run.hpp"
#include "temp_home.hpp"

namespace {

using nlohmann::json;
using zuvavir::testing::LeafShape;

// What people write to reach old servers, in OpenSSL's own configuration.
constexpr const char* kLoweredFloor =
    "openssl_conf = openssl_init\n"
    "[openssl_init]\n"
    "ssl_conf = ssl_section\n"
    "[ssl_section]\n"
    "system_default = system_default_section\n"
    "[system_default_section]\n"
    "MinProtocol = TLSv1\n"
    "CipherString = DEFAULT@SECLEVEL=0\n";

// A name no resolver knows: the client reaches it through the front's tunnel.
constexpr const char* kDnsHost = "vault.test";

// One row of the case table. The rows fill the fields by position, and the three bools stand side
// by side, so changing their order would still compile and quietly give every row another meaning.
struct Peer {
  const char* name;
  LeafShape leaf;
  // The one protocol version the front is told to speak. The rows that pin no version pass 0.
  int only_version = 0;
  bool dns_host = false;        // the address names kDnsHost, reached through a proxy
  bool lowered_floor = false;   // OPENSSL_CONF names kLoweredFloor
  // True expects a signed-in answer and at least one session at the front. False expects the
  // network error, no session, and no request reaching the vault server.
  bool signs_in = false;
};

// Clearing alt_names is what makes the case: the common name is then the only place that holds the
// host, and a client that fell back to it would sign in.
LeafShape leaf_without_alt_names(const char* common_name) {
  LeafShape shape;
  shape.common_name = common_name;
  shape.alt_names.clear();
  return shape;
}

LeafShape dns_leaf() {
  LeafShape shape;
  shape.common_name = kDnsHost;
  shape.alt_names = std::string("DNS:") + kDnsHost;
  return shape;
}

// Only the key differs from the default leaf, so the RSA-1024 refusal comes down to key size, with
// the RSA-2048 row showing that an RSA leaf as such can sign in.
LeafShape rsa_leaf(LeafShape::Key key) {
  LeafShape shape;
  shape.key = key;
  return shape;
}

LeafShape sha1_leaf() {
  LeafShape shape;
  shape.sha1_signature = true;
  return shape;
}

// The accepted rows with the floor lowered matter as much as the refused ones: they show that the
// driver still works under that configuration, so a refusal beside them is due to the peer.
TEST(TlsPeers, HostNamesComeFromTheAltNamesAndNoConfigurationLowersTheFloor) {
  const std::vector<Peer> peers = {
      {"a good leaf, IP host", LeafShape{}, 0, false, false, true},
      {"a good leaf, IP host, floor lowered", LeafShape{}, 0, false, true, true},
      {"a good RSA-2048 leaf, TLS 1.2 only, floor lowered", rsa_leaf(LeafShape::Key::Rsa2048), TLS1_2_VERSION, false,
       true, true},
      {"a good leaf, DNS host", dns_leaf(), 0, true, false, true},
      {"no subjectAltName, common name the IP host", leaf_without_alt_names("127.0.0.2"), 0, false, false, false},
      {"no subjectAltName, common name the DNS host", leaf_without_alt_names(kDnsHost), 0, true, false, false},
      {"no subjectAltName, common name the IP host, floor lowered", leaf_without_alt_names("127.0.0.2"), 0, false,
       true, false},
      {"TLS 1.0 only, floor lowered", LeafShape{}, TLS1_VERSION, false, true, false},
      {"TLS 1.1 only, floor lowered", LeafShape{}, TLS1_1_VERSION, false, true, false},
      {"an RSA-1024 leaf, floor lowered", rsa_leaf(LeafShape::Key::Rsa1024), 0, false, true, false},
      {"a SHA-1-signed leaf, floor lowered", sha1_leaf(), 0, false, true, false},
  };
  TempHome home;
  zuvavir::testing::FakeVaultServer server;
  zuvavir::testing::DemoVault demo(server, zuvavir::testing::DemoOptions::at_lowest_costs());
  const std::filesystem::path lowered = home.path() / "lowered-floor.cnf";
  // The stream is a temporary, closed at the end of the statement, so the whole file is on disk
  // before a driver reads it.
  std::ofstream(lowered) << kLoweredFloor;

  for (const Peer& peer : peers) {
    SCOPED_TRACE(peer.name);
    const zuvavir::testing::IssuedCertificate certificate = zuvavir::testing::make_issued_certificate(peer.leaf);
    zuvavir::testing::TlsFront front(server.port(), certificate.leaf, {peer.only_version, peer.dns_host});
    const std::filesystem::path root = home.path() / "root.pem";
    // Opening the file again empties it, so each driver is given the root of its own case and not
    // that of an earlier one.
    std::ofstream(root) << certificate.root_pem;

    std::vector<std::string> environment = current_environment();
    // Entries inherited from the shell running the tests go first. Otherwise a developer's own
    // OPENSSL_CONF or proxy would decide the cases that set neither.
    std::erase_if(environment, [](const std::string& entry) {
      return entry.starts_with("OPENSSL_CONF=") || entry.starts_with("HTTPS_PROXY=");
    });
    std::string address = front.base_url();
    if (peer.dns_host) {
      // Port 443 is only part of the name asked for. The connection goes to the front's real port,
      // which the proxy variable gives.
      address = std::string("https://") + kDnsHost + ":443";
      environment.push_back("HTTPS_PROXY=http://127.0.0.2:" + std::to_string(front.port()));
    }
    if (peer.lowered_floor) environment.push_back("OPENSSL_CONF=" + lowered.string());

    // One server serves all the cases and its count carries over from the sign-ins before, so a
    // refused case compares with this number and not with zero.
    const std::size_t requests_before = server.request_count();
    const std::string input = json{{"id", 1},
                                   {"cmd", "admin_login"},
                                   {"args",
                                    {{"serverUrl", address},
                                     {"email", demo.sign_in.email},
                                     {"masterPassword", demo.sign_in.password}}}}
                                  .dump() +
                              "\n";
    const ProgramRun run = run_program({ZUVAVIR_INVOKE_PROGRAM, "--trust-certificate-for-testing", root.string()},
                                       environment, home.path(), input);
    // A refused sign-in must also exit with 0, because the refusal is in the answer. Any other end
    // is a broken run, and ASSERT then stops the remaining cases too.
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << " " << run.err;
    // With exceptions off, output that is not JSON gives a discarded value, which the next check
    // reports along with the text.
    const json answer = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << run.out;
    if (peer.signs_in) {
      EXPECT_EQ(answer.value(json::json_pointer("/value/signedIn"), false), true) << answer.dump();
      EXPECT_GT(front.sessions(), 0u);
    } else {
      // The default is true so that an answer without "ok" fails here.
      EXPECT_EQ(answer.value("ok", true), false) << answer.dump();
      EXPECT_EQ(answer.value("error", ""),
                "network error: error sending request for url (" + address + "/api/v1/auth/prelogin)")
          << answer.dump();
      EXPECT_EQ(front.sessions(), 0u);
      EXPECT_EQ(server.request_count(), requests_before);
    }
  }
}

}  // namespace
