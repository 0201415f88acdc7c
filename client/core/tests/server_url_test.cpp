#include "zuvavir/core/server_url.hpp"

#include <gtest/gtest.h>

namespace zuvavir::core {
namespace {

struct Accepted {
    std::string typed;
    std::string canonical;
    std::string base;
};

TEST(NormalizeServerAddress, CanonicalFormsAndBaseUrls) {
    const Accepted cases[] = {
        {"https://Vault.Example.COM:8443/Team/Path//", "vault.example.com:8443/Team/Path",
         "https://vault.example.com:8443/Team/Path"},
        {"http://Vault.Example.COM:8443/Team/Path//", "http://vault.example.com:8443/Team/Path",
         "http://vault.example.com:8443/Team/Path"},
        {"HTTPS://vault.example.com", "vault.example.com", "https://vault.example.com"},
        {"HtTp://vault.example.com/", "http://vault.example.com", "http://vault.example.com"},
        {"vault.example.com", "vault.example.com", "https://vault.example.com"},
        {"http://LOCALHOST:8080/", "localhost:8080", "http://localhost:8080"},
        {"https://localhost:8443", "localhost:8443", "http://localhost:8443"},
        {"127.0.0.1:9000", "127.0.0.1:9000", "http://127.0.0.1:9000"},
        {"http://127.0.0.2:9000", "http://127.0.0.2:9000", "http://127.0.0.2:9000"},
        {"127.0.0.2", "127.0.0.2", "https://127.0.0.2"},
        {"dev.localhost/x", "dev.localhost/x", "http://dev.localhost/x"},
        {"[::1]", "[::1]", "http://[::1]"},
        {"https://[::1]:8443/", "[::1]:8443", "http://[::1]:8443"},
        {"localhost.example.com", "localhost.example.com", "https://localhost.example.com"},
        {"  \t vault.example.com \n", "vault.example.com", "https://vault.example.com"},
        {"\xe3\x80\x80vault.example.com\xc2\xa0\xe2\x80\xa8", "vault.example.com", "https://vault.example.com"},
        {"\xc2\x85" "vault.example.com\xe2\x80\x8a", "vault.example.com", "https://vault.example.com"},
        {"VAULT.example.com/%2E%2e/Ünï", "vault.example.com/%2E%2e/Ünï", "https://vault.example.com/%2E%2e/Ünï"},
        {"Ünï.EXAMPLE", "Ünï.example", "https://Ünï.example"},  // only ASCII letters are folded
        {"a:b:c", "a:b:c", "https://a:b:c"},                          // nothing else is validated
        {"host\xe2\x80\x8bname", "host\xe2\x80\x8bname", "https://host\xe2\x80\x8bname"},  // U+200B is not white space
    };
    for (const auto& c : cases) {
        auto canonical = normalize_server_address(c.typed);
        ASSERT_TRUE(canonical.has_value()) << c.typed;
        EXPECT_EQ(*canonical, c.canonical) << c.typed;
        EXPECT_EQ(server_base_url(*canonical), c.base) << c.typed;
    }
}

TEST(NormalizeServerAddress, Refusals) {
    struct Refused {
        std::string typed;
        ServerAddressError error;
    };
    const Refused cases[] = {
        {"", ServerAddressError::Empty},
        {" \t\r\n", ServerAddressError::Empty},
        {"\xe3\x80\x80\xe2\x80\xa9\xc2\xa0", ServerAddressError::Empty},
        {"://vault.example.com", ServerAddressError::BadScheme},
        {"ftp://vault.example.com", ServerAddressError::BadScheme},
        {"vault.example.com/go?to=https://x", ServerAddressError::BadScheme},  // first "://" decides
        {"htt ps://vault.example.com", ServerAddressError::BadScheme},
        {"https://", ServerAddressError::NotUrl},
        {"https:///", ServerAddressError::NotUrl},
        {"///", ServerAddressError::NotUrl},
        {"vault.example.com /path", ServerAddressError::NotUrl},
        {"vault.example.com\xe2\x80\x83/path", ServerAddressError::NotUrl},
        {"https:///vault", ServerAddressError::NotUrl},
        {":8443", ServerAddressError::NotUrl},
        {"::1", ServerAddressError::NotUrl},
        {"http://:8443/x", ServerAddressError::NotUrl},
    };
    for (const auto& c : cases) {
        auto canonical = normalize_server_address(c.typed);
        ASSERT_FALSE(canonical.has_value()) << c.typed;
        EXPECT_EQ(canonical.error(), c.error) << c.typed;
    }
}

TEST(NormalizeServerAddress, CanonicalFormIsAFixedPoint) {
    for (const char* typed : {"https://A.example/P/", "http://A.example:81/P", "http://LOCALHOST", "[::1]:80"}) {
        auto once = normalize_server_address(typed);
        ASSERT_TRUE(once.has_value());
        auto twice = normalize_server_address(*once);
        ASSERT_TRUE(twice.has_value());
        EXPECT_EQ(*twice, *once);
        EXPECT_EQ(server_base_url(*once), server_base_url(*twice));
    }
}

TEST(ServerBaseUrl, OddInputs) {
    EXPECT_EQ(server_base_url(""), "https://");
    EXPECT_EQ(server_base_url(" vault.example.com// "), "https://vault.example.com");
    EXPECT_EQ(server_base_url("https://vault.example.com/"), "https://vault.example.com");
    EXPECT_EQ(server_base_url("HTTP://vault.example.com"), "https://HTTP://vault.example.com");
}

TEST(IsLoopbackHost, Table) {
    const std::pair<const char*, bool> cases[] = {
        {"localhost", true},      {"localhost:8080", true},   {"127.0.0.1", true},
        {"127.0.0.1:1", true},    {"::1", true},              {"[::1]", true},
        {"[::1]:8443", true},     {"a.localhost", true},      {".localhost", true},
        {"x.y.localhost:9", true}, {"127.0.0.2", false},      {"localhost.example.com", false},
        {"LOCALHOST", false},     {"localhostx", false},      {"xlocalhost", false},
        {"", false},              {"[::1]:x", false},         {"[::2]", false},
        {"0.0.0.0", false},
    };
    for (const auto& [host, expected] : cases) {
        EXPECT_EQ(is_loopback_host(host), expected) << host;
    }
}

TEST(ServerAddressErrorText, EveryVariant) {
    EXPECT_EQ(server_address_error_text(ServerAddressError::Empty),
              "enter your server address, for example vault.example.com");
    EXPECT_EQ(server_address_error_text(ServerAddressError::NotUrl), "that doesn't look like a server address");
    EXPECT_EQ(server_address_error_text(ServerAddressError::BadScheme),
              "only http and https addresses are supported");
}

}  // namespace
}  // namespace zuvavir::core
