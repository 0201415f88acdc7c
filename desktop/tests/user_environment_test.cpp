// The environment the restart starts the program with, the defaults the
// program gives variables later, and the environment the programs it starts
// for the user get back.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/user_environment.hpp"

using namespace zuvavir::desktop;

namespace {

// The round-trip cases give these variables other values, the same value or none, so both
// replacing and restoring are covered.
constexpr EnvironmentSwitch kSwitches[] = {{"Malloc", "1"}, {"G_SLICE", "always-malloc"}};
// The process number the records are made for. The cases use 77 and kPid + 1 as the number of some
// other process.
constexpr pid_t kPid = 4242;

// A null-ended array of the entries, as environ is.
class Environment {
 public:
  // The pointers refer into the strings of entries_, so they are taken only after the move into
  // the member. They hold while this object lives; a temporary lasts to the end of the full
  // expression, long enough for the call it is passed to.
  explicit Environment(std::vector<std::string> entries) : entries_(std::move(entries)) {
    for (const std::string& entry : entries_) pointers_.push_back(entry.c_str());
    pointers_.push_back(nullptr);
  }
  const char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<const char*> pointers_;
};

// The first entry of that name counts. "<unset>" keeps a missing variable apart from an empty one:
// "Malloc=" gives "", while no Malloc entry gives "<unset>".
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
    // This also covers the case that names Malloc twice: a second Malloc entry left behind would
    // make the check fail, as the last test shows.
    EXPECT_TRUE(switches_in_place(Environment(restarted).get(), kSwitches)) << c.name;
    EXPECT_EQ(value_in(restarted, "Malloc"), "1") << c.name;
    EXPECT_EQ(value_in(restarted, "G_SLICE"), "always-malloc") << c.name;
    // Whole vectors are compared, so the order, the repeated names and entries without "=" must
    // come back too.
    EXPECT_EQ(user_environment(Environment(restarted).get(), kPid), c.received) << c.name;
  }
}

TEST(UserEnvironment, IgnoresARecordOfAnotherProcessOrOneItCannotRead) {
  const std::vector<std::string> restarted =
      environment_with_switches(Environment({"PATH=/usr/bin"}).get(), kSwitches, kPid);
  // For any other process number the environment is returned as it stands, switches and record
  // included.
  EXPECT_EQ(user_environment(Environment(restarted).get(), kPid + 1), restarted);
  // Each record breaks at a different point: no number, text after the number, nothing after the
  // separator, an empty name, or a value that cannot be read. None may be applied in part.
  for (const char* record :
       {"", "x", "4242x", "4242;", "4242;=00", "4242;Malloc=0", "4242;Malloc=zz", "4242;Malloc=4G"}) {
    const std::vector<std::string> entries = {"Malloc=1", std::string("ZUVAVIR_ADMIN_ORIGINAL_ENVIRONMENT=") + record};
    EXPECT_EQ(user_environment(Environment(entries).get(), kPid), entries) << record;
  }
}

TEST(UserEnvironment, LeavesOutTheDefaultsTheConsoleGaveItself) {
  constexpr EnvironmentSwitch kDefaults[] = {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
                                             {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
  struct Case {
    const char* name;
    std::vector<std::string> received;
    // Whether the environment first goes through environment_with_switches. If not, the defaults
    // are added straight to what was received, where no usable record exists yet.
    bool restarted;
  };
  const std::vector<Case> cases = {
      {"after the restart", {"PATH=/usr/bin"}, true},
      {"after the restart, one set by the user", {"WEBKIT_DISABLE_COMPOSITING_MODE=0", "Malloc=0"}, true},
      {"after the restart, an empty value", {"WEBKIT_SKIA_ENABLE_CPU_RENDERING="}, true},
      {"without the restart", {"Malloc=1", "G_SLICE=always-malloc"}, false},
      {"without the restart, both set by the user",
       {"WEBKIT_SKIA_ENABLE_CPU_RENDERING=0", "WEBKIT_DISABLE_COMPOSITING_MODE=0"},
       false},
      {"without the restart, a record from another process",
       {"ZUVAVIR_ADMIN_ORIGINAL_ENVIRONMENT=77;WEBKIT_DISABLE_COMPOSITING_MODE", "Malloc=1"},
       false},
      {"without the restart, a record it cannot read", {"ZUVAVIR_ADMIN_ORIGINAL_ENVIRONMENT=4242;=00"}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> console =
        c.restarted ? environment_with_switches(Environment(c.received).get(), kSwitches, kPid) : c.received;
    // Each result feeds the next call, so the second default has to add to the record the first
    // one left and not replace it.
    for (const EnvironmentSwitch& wanted : kDefaults) {
      console = environment_with_console_default(Environment(console).get(), wanted.name, wanted.value, kPid);
    }
    for (const EnvironmentSwitch& wanted : kDefaults) {
      const std::string name(wanted.name), received = value_in(c.received, name);
      // A value the user set wins, even an empty one: "" differs from "<unset>", so it stays
      // empty, and only a missing variable becomes "1".
      EXPECT_EQ(value_in(console, name), received != "<unset>" ? received : "1") << c.name << ": " << name;
    }
    if (c.restarted) {
      EXPECT_TRUE(switches_in_place(Environment(console).get(), kSwitches)) << c.name;
    }
    EXPECT_EQ(user_environment(Environment(console).get(), kPid), c.received) << c.name;
  }
}

// The record already says that Malloc was "0" when received. The later default finds the variable
// missing, but must not record it as unset.
TEST(UserEnvironment, ADefaultKeepsWhatTheRecordSaysOfItsVariable) {
  // Malloc taken out after the restart, then given a default.
  std::vector<std::string> console = environment_with_switches(Environment({"Malloc=0"}).get(), kSwitches, kPid);
  // This is the exact entry the restart put in. With it gone the default can take effect, as the
  // "2" below shows.
  std::erase(console, "Malloc=1");
  console = environment_with_console_default(Environment(console).get(), "Malloc", "2", kPid);
  EXPECT_EQ(value_in(console, "Malloc"), "2");
  EXPECT_EQ(user_environment(Environment(console).get(), kPid), std::vector<std::string>{"Malloc=0"});
}

// Two rounds of switches run under the same process number, so the second must build on the first
// one's record. Had it started afresh, the user would get the limit "0" back instead of "7" or
// nothing.
TEST(UserEnvironment, AVariableSetBeforeTheRestartComesBackAsReceived) {
  constexpr EnvironmentSwitch kEarly[] = {{"ZUVAVIR_ADMIN_USER_CORE_LIMIT", "0"}};
  const std::vector<std::vector<std::string>> cases = {
      {"PATH=/usr/bin"},
      {"ZUVAVIR_ADMIN_USER_CORE_LIMIT=7", "Malloc=0"},
      {"ZUVAVIR_ADMIN_ORIGINAL_ENVIRONMENT=77;Malloc", "G_SLICE=always-malloc"},
  };
  for (const std::vector<std::string>& received : cases) {
    const std::vector<std::string> early = environment_with_switches(Environment(received).get(), kEarly, kPid);
    const std::vector<std::string> restarted = environment_with_switches(Environment(early).get(), kSwitches, kPid);
    EXPECT_EQ(value_in(restarted, "ZUVAVIR_ADMIN_USER_CORE_LIMIT"), "0");
    EXPECT_TRUE(switches_in_place(Environment(restarted).get(), kSwitches));
    EXPECT_EQ(user_environment(Environment(restarted).get(), kPid), received);
  }
}

TEST(UserEnvironment, SwitchesAreInPlaceOnlyWithTheirValues) {
  EXPECT_TRUE(switches_in_place(Environment({"G_SLICE=always-malloc", "Malloc=1"}).get(), kSwitches));
  EXPECT_FALSE(switches_in_place(Environment({"Malloc=1"}).get(), kSwitches));
  // The value is compared whole: starting with the wanted text is not enough.
  EXPECT_FALSE(switches_in_place(Environment({"Malloc=1", "G_SLICE=always-malloc,debug-blocks"}).get(), kSwitches));
  // A repeated name fails even though one of its entries has the wanted value.
  EXPECT_FALSE(switches_in_place(Environment({"Malloc=0", "Malloc=1", "G_SLICE=always-malloc"}).get(), kSwitches));
}

}  // namespace
