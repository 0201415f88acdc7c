// The demo vault as `./dev run --demo` starts it, the program itself: its
// sign-in side agrees with its own directory, and the address its banner
// names for single sign-on signs in through the page it shows in the browser
// and the master password it prints, with the headless driver as the console.

#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "child_pipes.hpp"
#include "fake/fake_browser.hpp"
#include "temp_home.hpp"

namespace {

using nlohmann::json;
using zuvavir::testing::http_get;

// What the banner says, read up to its last line.
struct Banner {
  std::string url, email, sso_email, password;
};

class DemoVaultProgram {
 public:
  DemoVaultProgram() : child_(ZUVAVIR_FAKE_VAULT_PROGRAM, {"--demo"}) {
    std::map<std::string, std::string> fields;
    while (const auto line = child_.next_line()) {
      if (line->starts_with("Serving on")) break;
      const auto colon = line->find(':');
      const auto value = line->find_first_not_of(' ', colon + 1);
      if (line->starts_with("  ") && colon != std::string::npos && value != std::string::npos) {
        fields[line->substr(2, colon - 2)] = line->substr(value);
      }
    }
    banner_ = {fields["Server address"], fields["Email"], fields["Single sign-on"], fields["Master password"]};
    // The address comes first on its line; what follows tells a person what to do.
    banner_.sso_email = banner_.sso_email.substr(0, banner_.sso_email.find(' '));
  }

  const Banner& banner() const { return banner_; }

 private:
  PipedChild child_;
  Banner banner_;
};

std::string form_encode(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

std::string html_unescape(std::string text) {
  for (const auto& [entity, plain] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
    for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + plain.size())) {
      text.replace(at, entity.size(), plain);
    }
  }
  return text;
}

// What a browser asks for when a person presses the page's button with this
// value: the form's action with its hidden fields and the button's own.
std::optional<std::string> press(const std::string& server_url, const std::string& page, const std::string& value) {
  std::smatch form;
  if (!std::regex_search(page, form, std::regex(R"re(<form method="get" action="([^"]*)">)re"))) return std::nullopt;
  std::string address = server_url + html_unescape(form[1]) + "?";
  const std::regex hidden(R"re(<input type="hidden" name="([^"]*)" value="([^"]*)">)re");
  for (std::sregex_iterator it(page.begin(), page.end(), hidden), end; it != end; ++it) {
    address += form_encode(html_unescape((*it)[1])) + "=" + form_encode(html_unescape((*it)[2])) + "&";
  }
  std::smatch button;
  const std::regex pressed(R"re(<button type="submit" name="([^"]*)" value=")re" + value + "\"");
  if (!std::regex_search(page, button, pressed)) return std::nullopt;
  return address + form_encode(html_unescape(button[1])) + "=" + value;
}

TEST(DemoVault, OffersSingleSignOnWhereItsDirectoryEnablesIt) {
  DemoVaultProgram demo;
  const Banner& banner = demo.banner();
  ASSERT_TRUE(banner.url.starts_with("http://127.0.0.1:")) << banner.url;
  ASSERT_FALSE(banner.password.empty());
  // The banner's administrator, whose organisation offers sign-on alongside the password.
  EXPECT_EQ(banner.sso_email, banner.email);

  struct Case {
    std::string email;
    json answer;
  };
  const std::vector<Case> cases = {
      {banner.sso_email, {{"enabled", true}, {"required", false}, {"provider", "entra"}}},
      // Sales enforces it.
      {"sam.taylor@sales.demo.example", {{"enabled", true}, {"required", true}, {"provider", "okta"}}},
      // Engineering has it off; an address of no one gets nothing.
      {"dev.lead@eng.demo.example", {{"enabled", false}, {"required", false}}},
      {"nobody@demo.example", {{"enabled", false}, {"required", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    const auto page = http_get(banner.url + "/api/v1/auth/sso/config?email=" + form_encode(c.email));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(json::parse(page->body), c.answer);
  }
}

// The start page is one a person clicks through; each button leads back to
// the loopback callback the console named, and nowhere else.
TEST(DemoVault, SignOnPageLeadsBackToTheConsolesLoopbackAddress) {
  DemoVaultProgram demo;
  const Banner& banner = demo.banner();
  const std::string callback = "http://127.0.0.1:45678/cb";
  const std::string start = banner.url + "/api/v1/auth/sso/start?redirect=" + form_encode(callback) +
                            "&email=" + form_encode(banner.sso_email);

  struct Press {
    const char* button;
    std::string callback_query_start;
  };
  for (const Press& p : {Press{"approve", "exchange=code-"}, Press{"cancel", "error=access_denied"}}) {
    SCOPED_TRACE(p.button);
    const auto page = http_get(start);
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->status, 200) << page->body;
    EXPECT_NE(page->body.find("<strong>" + banner.sso_email + "</strong>"), std::string::npos) << page->body;
    const auto pressed = press(banner.url, page->body, p.button);
    ASSERT_TRUE(pressed.has_value()) << page->body;
    std::string location;
    const auto answer = http_get(*pressed, &location);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 302) << answer->body;
    EXPECT_TRUE(location.starts_with(callback + "?" + p.callback_query_start)) << location;
  }

  // A browser shows it as a page, not as text.
  const std::string head = zuvavir::testing::raw_exchange(
      static_cast<std::uint16_t>(std::stoi(banner.url.substr(banner.url.rfind(':') + 1))),
      "GET " + start.substr(banner.url.size()) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(head.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << head;

  for (const std::string elsewhere : {"http://127.0.0.1:45678@example.com/cb", "http://example.com:45678/cb",
                                      "https://127.0.0.1:45678/cb", "http://127.0.0.1:/cb"}) {
    SCOPED_TRACE(elsewhere);
    const auto page = http_get(banner.url + "/api/v1/auth/sso/start?redirect=" + form_encode(elsewhere) +
                               "&email=" + form_encode(banner.sso_email));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->status, 400);
  }
}

// The whole sign-in a newcomer makes: the console's probe offers sign-on, the
// browser shows the page, the person signs in there, and the master password
// from the banner unlocks the console.
TEST(DemoVault, BannersAddressSignsOnThroughTheBrowserAndItsMasterPasswordUnlocks) {
  DemoVaultProgram demo;
  const Banner& banner = demo.banner();
  TempHome home;
  BrowserStandIn browser(home.path());
  DriverProcess driver({}, {browser.path_variable()});

  const json offer =
      driver.value_of("admin_sso_availability", {{"serverUrl", banner.url}, {"email", banner.sso_email}});
  EXPECT_EQ(offer, json({{"enabled", true}, {"required", false}, {"provider", "entra"}}));

  const int sign_on = driver.send("admin_sso_login", {{"serverUrl", banner.url}, {"email", banner.sso_email}});
  const std::string start = browser.next_address();
  ASSERT_TRUE(start.starts_with(banner.url + "/api/v1/auth/sso/start?")) << start;
  const auto page = http_get(start);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->status, 200) << page->body;
  const auto pressed = press(banner.url, page->body, "approve");
  ASSERT_TRUE(pressed.has_value()) << page->body;
  std::string location;
  ASSERT_TRUE(http_get(*pressed, &location).has_value());
  const auto returned = http_get(location);
  ASSERT_TRUE(returned.has_value()) << location;
  EXPECT_NE(returned->body.find("Signed in. You can close this window and return to Zuvavir."), std::string::npos)
      << returned->body;

  const json pending = driver.answer_to(sign_on);
  ASSERT_EQ(pending.value("ok", false), true) << pending;
  EXPECT_EQ(pending["value"], json({{"state", "needs_unlock"}, {"email", banner.sso_email}}));
  const json status = driver.value_of("admin_sso_complete", {{"masterPassword", banner.password}});
  EXPECT_EQ(status.value("signedIn", false), true) << status;
  EXPECT_EQ(status.value("email", ""), banner.sso_email);
}

}  // namespace
