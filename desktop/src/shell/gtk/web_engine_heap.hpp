#pragma once
// The web engine allocates from a heap of its own unless told otherwise, and
// a block freed there keeps its contents: the page's messages and answers,
// a master password among them. Told to use the C heap, its blocks go back
// through the process's wiping free. The engine reads its switch while its
// libraries load, before main runs, and C library start-up resets the
// environment after any earlier hook: so the program starts itself once more
// with the switch set. Its web processes inherit the switch.

namespace zuvavir::desktop {

// First thing in main. Returns only in a process that has the switch set, or
// when starting again failed (a line on standard error says so).
void route_web_engine_to_c_heap(char** argv);

}  // namespace zuvavir::desktop
