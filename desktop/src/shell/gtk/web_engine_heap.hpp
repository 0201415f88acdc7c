#pragma once
// The web engine allocates from a heap of its own unless told otherwise, and
// a block freed there keeps its contents: the page's messages and answers,
// a master password among them. Told to use the C heap, its blocks go back
// through the process's wiping free; GLib's slice allocator, told to, hands
// its blocks to the same free instead of keeping them. Both read their
// switch while their libraries load, before main runs, and C library
// start-up resets the environment after any earlier hook: so the program
// starts itself once more with the switches set, exactly as it was started
// (through the dynamic loader with its options too). Its web processes
// inherit the switches; programs started for the user get the environment
// back as the program received it (see user_environment.hpp).

#include <expected>
#include <string>
#include <string_view>

namespace zuvavir::desktop {

// First thing in main. Returns only in a process that has the switches set,
// or with the reason the restart failed, as one line for the refusal to run
// without it. `own_entries` is where the process's own cmdline and exe are.
std::expected<void, std::string> route_web_engine_to_c_heap(std::string_view own_entries = "/proc/self");

}  // namespace zuvavir::desktop
