// The policy header of an HTML page and where its fresh nonces go.
#include <gtest/gtest.h>

#include <vector>

#include "app/content_security.hpp"

namespace {

using namespace zuvavir::desktop;

// Stands in for the random source so that nonces can be predicted: counting_from(1) gives 1, 2, 3.
// The lambda is mutable because it advances its own captured counter.
NonceSource counting_from(std::uint64_t first) {
  return [next = first]() mutable { return next++; };
}

// The single quotes belong to the CSP source expression and must reach the policy unchanged.
constexpr std::string_view script_hash = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";

TEST(ContentSecurity, BootDocumentGetsFourDirectives) {
  const std::string html = "<style nonce=\"__ZUVAVIR_STYLE_NONCE__\">html{}</style>";
  const std::vector<std::string_view> hashes{script_hash};
  // Starting at the largest 64-bit value checks that a nonce is written as an unsigned decimal in
  // full. With no script placeholder, script-src gains the hash but no nonce.
  const auto page = secure_html_page(html, content_security_policy, hashes, {}, counting_from(18446744073709551615ULL));
  EXPECT_EQ(page.html, "<style nonce=\"18446744073709551615\">html{}</style>");
  EXPECT_EQ(page.policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-18446744073709551615'; "
            "img-src 'self' data:; script-src 'self' " + std::string(script_hash));
}

// Numbers are drawn for all script placeholders before any style one, so the scripts get 1 and 2
// although a style comes first in the page.
TEST(ContentSecurity, EachPlaceholderGetsItsOwnNumberScriptsFirst) {
  const std::string html =
      "<style nonce=\"__ZUVAVIR_STYLE_NONCE__\"></style><script nonce=\"__ZUVAVIR_SCRIPT_NONCE__\"></script>"
      "<style nonce=\"__ZUVAVIR_STYLE_NONCE__\"></style><script nonce=\"__ZUVAVIR_SCRIPT_NONCE__\"></script>";
  const std::vector<std::string_view> page_hashes{"'sha256-page'"};
  const std::vector<std::string_view> global{"'sha256-global'"};
  const auto page = secure_html_page(html, content_security_policy, global, page_hashes, counting_from(1));
  EXPECT_EQ(page.html,
            "<style nonce=\"3\"></style><script nonce=\"1\"></script>"
            "<style nonce=\"4\"></style><script nonce=\"2\"></script>");
  // Within script-src the order is nonces, global hashes, then page hashes.
  EXPECT_EQ(page.policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-3' 'nonce-4'; img-src 'self' data:; "
            "script-src 'self' 'nonce-1' 'nonce-2' 'sha256-global' 'sha256-page'");
}

TEST(ContentSecurity, DirectivesWithNothingToAddStayAsWritten) {
  const auto page = secure_html_page("<p>no placeholders</p>", content_security_policy, {}, {}, counting_from(1));
  EXPECT_EQ(page.html, "<p>no placeholders</p>");
  EXPECT_EQ(page.policy, content_security_policy);
}

// Spacing is normalised and the given directives keep their order. The absent style-src is
// appended with 'self' before its nonce, while script-src already has 'self' and gains only the
// hash.
TEST(ContentSecurity, SelfIsAddedOnceAndMissingDirectivesAreCreated) {
  const std::vector<std::string_view> hashes{"'sha256-x'"};
  const auto page = secure_html_page("__ZUVAVIR_STYLE_NONCE__", "  script-src   'self' ;default-src 'none'",
                                     hashes, {}, counting_from(9));
  EXPECT_EQ(page.html, "9");
  EXPECT_EQ(page.policy, "script-src 'self' 'sha256-x'; default-src 'none'; style-src 'self' 'nonce-9'");
}

TEST(ContentSecurity, SystemNoncesDiffer) {
  // 64 random bits twice in a row: equal only by a broken source.
  EXPECT_NE(system_random_nonce(), system_random_nonce());
}

}  // namespace
