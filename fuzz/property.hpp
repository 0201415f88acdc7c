#pragma once
// A property a fuzz target checks: when it does not hold, its name goes to
// standard error and the process aborts, which libFuzzer reports with the input.

#include <cstdio>
#include <cstdlib>

inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}
