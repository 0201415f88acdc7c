// The environment the restart starts the program with, and the one the
// programs it starts for the user get back.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/user_environment.hpp"

using namespace zuvavir::desktop;

namespace {

constexpr EnvironmentSwitch kSwitches[] = {{"Malloc", "1"}, {"G_SLICE", "always-malloc"}};
constexpr pid_t kPid = 4242;

// A null-ended array of the entries, as environ is.
class Environment {
 public:
  explicit Environment(std::vector<std::string> entries) : entries_(std::move(entries)) {
    for (const std::string& entry : entries_) pointers_.push_back(entry.c_str());
    pointers_.push_back(nullptr);
  }
  const char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<const char*> pointers_;
};

std::string value_in(const std::vector<std::string>& entries, const std::string& name) {
  for (const std::string& entry : entries) {
    if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
  }
  return "<unset>";
}

TEST(UserEnvironment, IsTheEnvironmentTheRestartWasGiven) {
  struct Case {
    const char* name;
    std::vector<std::string> received;
  };
  const std::vector<Case> cases = {
      {"switches unset", {"PATH=/usr/bin", "HOME=/home/a"}},
      {"switches set otherwise", {"Malloc=0", "PATH=/usr/bin", "G_SLICE=debug-blocks"}},
      {"one switch in place already", {"G_SLICE=always-malloc", "HOME=/home/a"}},
      {"empty values", {"Malloc=", "G_SLICE="}},
      {"values with the record's separators and any byte", {"G_SLICE=a;b=c;\xff\x01", "Malloc=;"}},
      {"a record from another process", {"ZUVAVIR_ADMIN_ORIGINAL_ENVIRONMENT=77;Malloc", "Malloc=1"}},
      {"a switch named twice", {"Malloc=0", "Malloc=2"}},
      {"an entry without a value", {"JUNK", "Malloc=0"}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> restarted =
        environment_with_switches(Environment(c.received).get(), kSwitches, kPid);
    EXPECT_TRUE(switches_in_place(Environment(restarted).get(), kSwitches)) << c.name;
    EXPECT_EQ(value_in(restarted, "Malloc"), "1") << c.name;
    EXPECT_EQ(value_in(restarted, "G_SLICE"), "always-malloc") << c.name;
    EXPECT_EQ(user_environment(Environment(restarted).get(), kPid), c.received) << c.name;
  }
}

TEST(UserEnvironment, IgnoresARecordOfAnotherProcessOrOneItCannotRead) {
  const std::vector<std::string> restarted =
      environment_with_switches(Environment({"PATH=/usr/bin"}).get(), kSwitches, kPid);
  EXPECT_EQ(user_environment(Environment(restarted).get(), kPid + 1), restarted);
  for (const char* record :
       {"", "x", "4242x", "4242;", "4242;=00", "4242;Malloc=0", "4242;Malloc=zz", "4242;Malloc=4G"}) {
    const std::vector<std::string> entries = {"Malloc=1", std::string("ZUVAVIR_ADMIN_ORIGINAL_ENVIRONMENT=") + record};
    EXPECT_EQ(user_environment(Environment(entries).get(), kPid), entries) << record;
  }
}

TEST(UserEnvironment, SwitchesAreInPlaceOnlyWithTheirValues) {
  EXPECT_TRUE(switches_in_place(Environment({"G_SLICE=always-malloc", "Malloc=1"}).get(), kSwitches));
  EXPECT_FALSE(switches_in_place(Environment({"Malloc=1"}).get(), kSwitches));
  EXPECT_FALSE(switches_in_place(Environment({"Malloc=1", "G_SLICE=always-malloc,debug-blocks"}).get(), kSwitches));
  EXPECT_FALSE(switches_in_place(Environment({"Malloc=0", "Malloc=1", "G_SLICE=always-malloc"}).get(), kSwitches));
}

}  // namespace
