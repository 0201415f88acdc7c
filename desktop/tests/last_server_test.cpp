/*
 * Checks how the address of the last server is kept in one file below the home folder and how the
 * signed-in status is reported. The tests write the file's bytes directly, call the read, save,
 * status or logout command, and compare the bytes or the exact JSON afterwards. The path depends
 * on HOME, so a test that touches the disk makes its TempHome before anything else, and two tests
 * then spoil HOME on purpose.
 */
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "commands/admin_state.hpp"
#include "commands/last_server.hpp"
#include "commands/signin_commands.hpp"
#include "temp_home.hpp"

using namespace zuvavir::desktop;

namespace {

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the caller reads it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Gives the raw bytes, or an empty string when the file cannot be opened.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(LastServer, SignedOutStatusCreatesTheFolderButNoFile) {
  TempHome home;
  AdminState state;
  EXPECT_EQ(admin_status(state).dump(),
            R"({"signedIn":false,"userId":null,"email":null,"serverUrl":null,"tenantId":null,"role":null})");
  EXPECT_TRUE(std::filesystem::is_directory(home.folder()));
  EXPECT_FALSE(std::filesystem::exists(home.file()));
}

TEST(LastServer, ReadsTheAddressTrimmedOfWhiteSpace) {
  struct Case {
    std::string content;
    std::optional<std::string> expected;
  };
  // White space includes the Unicode kinds, and bytes that are not UTF-8 make the whole content
  // count as no address.
  const Case cases[] = {
      {"vault.example.com", "vault.example.com"},
      {"  vault.example.com \r\n", "vault.example.com"},
      {"\xE2\x80\x83vault.example.com\xC2\xA0", "vault.example.com"},  // em space, no-break space
      {" \t\n ", std::nullopt},
      {"", std::nullopt},
      {"vault\xFF.example.com", std::nullopt},
  };
  for (const Case& c : cases) {
    TempHome home;
    write_file(home.file(), c.content);
    EXPECT_EQ(read_last_server(), c.expected) << c.content;
    EXPECT_EQ(read_file(home.file()), c.content) << "reading never changes the file";
  }
}

TEST(LastServer, SaveWritesExactlyTheAddressAndReplacesOldContent) {
  TempHome home;
  // The old line is longer than the new address, so a save that did not truncate would leave its
  // tail behind.
  write_file(home.file(), "old.example.com and a much longer line\n");
  save_last_server("127.0.0.1:8443/vault");
  EXPECT_EQ(read_file(home.file()), "127.0.0.1:8443/vault");
  AdminState state;
  EXPECT_EQ(admin_status(state)["serverUrl"], "127.0.0.1:8443/vault");
}

TEST(LastServer, WithoutHomeNothingIsReadOrWritten) {
  TempHome home;
  ::unsetenv("HOME");
  EXPECT_FALSE(last_server_path().has_value());
  save_last_server("vault.example.com");
  EXPECT_FALSE(read_last_server().has_value());
  EXPECT_FALSE(std::filesystem::exists(home.folder()));
}

TEST(LastServer, HomeThatIsAFileGivesNoPath) {
  TempHome home;
  write_file(home.path() / "plain", "x");
  ::setenv("HOME", (home.path() / "plain").c_str(), 1);
  EXPECT_FALSE(last_server_path().has_value());
  save_last_server("vault.example.com");  // ignored, no crash
  AdminState state;
  EXPECT_TRUE(admin_status(state)["serverUrl"].is_null());
}

TEST(AdminStatusRecord, KeysInFixedOrderAndEmptyStringsWhenSignedIn) {
  AdminStatus status{true, "u1", "a@example.com", "vault.example.com", "", ""};
  EXPECT_EQ(serialize_admin_status(status),
            R"({"signedIn":true,"userId":"u1","email":"a@example.com","serverUrl":"vault.example.com","tenantId":"","role":""})");
  // Parsed back instead of compared as text: the quote must come through escaping unchanged.
  AdminStatus quoted{true, "u\"1", "a\\b", "s", "t", "r"};
  EXPECT_EQ(nlohmann::json::parse(serialize_admin_status(quoted))["userId"], "u\"1");
}

TEST(AdminLogout, SignedOutTwiceAnswersLikeStatus) {
  TempHome home;
  save_last_server("vault.example.com");
  AdminState state;
  // Taken before the first logout, so the comparison also shows that logging out keeps the saved
  // address.
  const auto status = admin_status(state);
  EXPECT_EQ(admin_logout(state), status);
  EXPECT_EQ(admin_logout(state), status);
}
