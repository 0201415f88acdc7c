// The main of every GoogleTest suite. A write to a connection the other side
// has closed fails with EPIPE here, as it does in the console, instead of
// ending the whole suite with SIGPIPE: fixtures and the code under test write
// to peers that tests cut off on purpose.
#include <csignal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
