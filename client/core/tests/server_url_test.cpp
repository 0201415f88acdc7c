#include "zuvavir/core/server_url.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>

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
        {"HTTPS://vault.example.com", "vault.example.com", "https://vault.example.com"},
        {"vault.example.com", "vault.example.com", "https://vault.example.com"},
        {"http://LOCALHOST:8080/", "localhost:8080", "http://localhost:8080"},
        {"https://localhost:8443", "localhost:8443", "http://localhost:8443"},
        {"127.0.0.1:9000", "127.0.0.1:9000", "http://127.0.0.1:9000"},
        {"HtTp://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
        {"127.0.0.2", "127.0.0.2", "https://127.0.0.2"},
        {"dev.localhost/x", "dev.localhost/x", "http://dev.localhost/x"},
        {"[::1]", "[::1]", "http://[::1]"},
        {"https://[::1]:8443/", "[::1]:8443", "http://[::1]:8443"},
        // Loopback as libcurl reads the host, not as the text spells it.
        {"http://127.1:8080", "127.1:8080", "http://127.1:8080"},
        {"http://[0:0::1]", "[0:0::1]", "http://[0:0::1]"},
        {"http://%6cocalhost", "%6cocalhost", "http://%6cocalhost"},
        {"localhost#x", "localhost#x", "http://localhost#x"},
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
        {"vault.example.com\t/path", ServerAddressError::NotUrl},  // white space keeps its text
    };
    for (const auto& c : cases) {
        auto canonical = normalize_server_address(c.typed);
        ASSERT_FALSE(canonical.has_value()) << c.typed;
        EXPECT_EQ(canonical.error(), c.error) << c.typed;
    }
}

// Each of these would send the sign-in somewhere other than the canonical form
// suggests, or over plain http to another machine.
TEST(NormalizeServerAddress, HostileAddressesAreRefused) {
    struct Refused {
        std::string typed;
        ServerAddressError error;
    };
    using E = ServerAddressError;
    const Refused cases[] = {
        {"http://localhost:1@vault.corp.example", E::UserInfo},
        {"localhost:@vault.corp.example", E::UserInfo},
        {"127.0.0.1:443@vault.corp.example/", E::UserInfo},
        {"https://admin:secret@vault.example.com/", E::UserInfo},
        {"localhost#@vault.corp.example", E::UserInfo},
        {"https://localhost\\@vault.corp.example", E::UserInfo},
        {"@vault.example.com", E::UserInfo},
        {"https://http://vault.corp.example", E::SecondScheme},
        {"https://a://b", E::SecondScheme},
        {"http://https://localhost", E::SecondScheme},
        {"localhost/x?to=http://vault.corp.example", E::BadScheme},  // the first "://" still decides
        {std::string("vault.corp.example\0.localhost", 29), E::ControlCharacter},
        {std::string("http://localhost\0", 17), E::ControlCharacter},
        {"local\x7fhost", E::ControlCharacter},
        {"\x1b[2Jvault.example.com", E::ControlCharacter},
        {"vault.example.com/\x01", E::ControlCharacter},
        {"ftp://x\x08", E::ControlCharacter},
        {"http://vault.corp.example", E::PlainHttp},
        {"HTTP://Vault.Example.COM:8443/Team/Path//", E::PlainHttp},
        {"http://127.0.0.2:9000", E::PlainHttp},
        {"http://localhost.example.com", E::PlainHttp},
        {"http://x.localhost.", E::PlainHttp},  // a name libcurl would look up
        {"http://%6cocalhost.corp.example", E::PlainHttp},
        {"http://[::1", E::PlainHttp},  // libcurl cannot read it: not a loopback host either
    };
    for (const auto& c : cases) {
        auto canonical = normalize_server_address(c.typed);
        ASSERT_FALSE(canonical.has_value()) << c.typed << " -> " << *canonical;
        EXPECT_EQ(canonical.error(), c.error) << c.typed;
    }
}

// What libcurl itself makes of a base URL: scheme and host, or nothing.
std::optional<std::pair<std::string, std::string>> curl_scheme_and_host(const std::string& url) {
    CURLU* handle = curl_url();
    std::optional<std::pair<std::string, std::string>> out;
    char* scheme = nullptr;
    char* host = nullptr;
    char* user = nullptr;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        EXPECT_NE(curl_url_get(handle, CURLUPART_USER, &user, 0), CURLUE_OK) << url;
        out.emplace(scheme, host);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(user);
    curl_url_cleanup(handle);
    return out;
}

TEST(NormalizeServerAddress, CanonicalFormsHoldUnderRetypingAndKeepTheirScheme) {
    const char* typed_addresses[] = {
        "https://A.example/P/", "HTTPS://Vault.Example.COM:8443/Team/Path//", "vault.example.com", "http://LOCALHOST",
        "[::1]:80", "https://localhost:8443", "http://127.1", "https://dev.localhost/x", "localhost#x", "a:b:c",
        "https://http:/x", "https:/x", "vault.example.com/%2E%2e/Ünï", "Ünï.EXAMPLE", "http://%6cocalhost",
        "https://vault.example.com/a;b?c=d", "https://127.0.0.2", "https://0x7f.1",
    };
    for (const char* typed : typed_addresses) {
        SCOPED_TRACE(typed);
        auto once = normalize_server_address(typed);
        ASSERT_TRUE(once.has_value());
        auto twice = normalize_server_address(*once);
        ASSERT_TRUE(twice.has_value());
        EXPECT_EQ(*twice, *once);
        const std::string base = server_base_url(*once);
        EXPECT_EQ(server_base_url(*twice), base);

        const auto seen = curl_scheme_and_host(base);
        // Plain http only where libcurl itself will connect to this machine;
        // so typed https stays https for every other host.
        if (base.starts_with("http://")) {
            ASSERT_TRUE(seen.has_value());
            EXPECT_EQ(seen->first, "http");
            EXPECT_TRUE(is_loopback_host(seen->second)) << seen->second;
        } else {
            EXPECT_TRUE(base.starts_with("https://"));
            if (seen) {
                EXPECT_EQ(seen->first, "https");
            }
        }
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
    EXPECT_EQ(server_address_error_text(ServerAddressError::ControlCharacter),
              "a server address cannot contain control characters");
    EXPECT_EQ(server_address_error_text(ServerAddressError::SecondScheme), "a server address can have only one scheme");
    EXPECT_EQ(server_address_error_text(ServerAddressError::UserInfo),
              "a server address cannot contain a user name or password");
    EXPECT_EQ(server_address_error_text(ServerAddressError::PlainHttp),
              "plain http is allowed only for this computer (localhost); use https");
}

}  // namespace
}  // namespace zuvavir::core
