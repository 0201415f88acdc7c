// The arguments read back from a process's recorded command line, which the
// restart executes again.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "shell/command_line.hpp"

using zuvavir::desktop::arguments_of_command_line;

namespace {

using namespace std::string_view_literals;

TEST(CommandLine, EveryRecordedArgumentInOrder) {
  struct Case {
    const char* name;
    std::string_view recorded;
    std::vector<std::string> arguments;
  };
  // Each zero byte ends one argument, so the record "zuvavir-admin\0\0x\0\0" gives four: the name,
  // an empty one, "x" and another empty one. The sv suffix keeps the embedded zeros, at which a
  // plain C string would stop.
  const std::vector<Case> cases = {
      {"the program alone", "./zuvavir-admin\0"sv, {"./zuvavir-admin"}},
      {"the loader with its options",
       "/lib64/ld-linux-x86-64.so.2\0--argv0\0console\0--library-path\0/opt\0zuvavir-admin\0--automation\0"sv,
       {"/lib64/ld-linux-x86-64.so.2", "--argv0", "console", "--library-path", "/opt", "zuvavir-admin",
        "--automation"}},
      {"empty arguments", "zuvavir-admin\0\0x\0\0"sv, {"zuvavir-admin", "", "x", ""}},
      {"an empty name, as after an exec without arguments", "\0"sv, {""}},
  };
  for (const Case& c : cases) {
    const auto arguments = arguments_of_command_line(c.recorded);
    ASSERT_TRUE(arguments) << c.name << ": " << arguments.error();
    EXPECT_EQ(*arguments, c.arguments) << c.name;
  }
}

// A whole record holds at least one argument and ends in a zero byte. "zuvavir-admin\0--autom"
// breaks off inside its second argument, so the call fails as a whole and does not hand back the
// first argument alone.
TEST(CommandLine, RefusesWhatIsNoWholeRecord) {
  EXPECT_EQ(arguments_of_command_line(""sv).error(), "no arguments recorded");
  EXPECT_EQ(arguments_of_command_line("zuvavir-admin\0--autom"sv).error(), "the arguments were written over");
}

}  // namespace
