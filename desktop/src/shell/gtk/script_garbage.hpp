#pragma once
// A full garbage collection of a JavaScript context of this process. The
// script messages and their answers become JavaScript strings here before
// they reach the command handler or the page; a dead string keeps its text
// until the collector frees it (through the wiping free), and nothing else
// makes it run.

#include <webkit2/webkit2.h>

namespace zuvavir::desktop {

// Does nothing when this engine offers no way to collect on request (its
// exported collector entry point is looked up at run time, not linked).
void collect_script_garbage(JSCContext* context);

}  // namespace zuvavir::desktop
