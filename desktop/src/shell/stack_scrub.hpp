#pragma once
// Zeroing what a finished call left on its thread: the stack below the
// caller's frame, and the vector registers.
//
// What a call leaves on its thread's stack stays there until a later call
// happens to overwrite it: message bytes in the locals of the JSON reader,
// and the vector registers that the loader's lazy-binding resolver saves
// whenever a library built without immediate binding calls one of its
// functions for the first time (glibc's string functions move text through
// those registers). The registers themselves keep that text until they are
// reused, and the resolver may save them again later: a thread that goes idle
// waits through its first call of pthread_cond_wait from the C++ library, and
// a new thread starts with a copy of its creator's registers. The shell and
// the runtime scrub once a command's part on a thread is over; the runtime's
// threads clear the registers they were started with.

#include <cstddef>

namespace zuvavir::desktop {

// Bytes zeroed below the caller's frame; far deeper than any command's calls
// reach, and a few microseconds to write.
inline constexpr std::size_t stack_scrub_bytes = 256u * 1024u;
// Left untouched at the low end of a thread's stack, so the zeroing never
// reaches the guard page and a signal arriving meanwhile still has room.
inline constexpr std::size_t stack_scrub_floor = 32u * 1024u;

// Zeroes up to stack_scrub_bytes of the calling thread's stack below the
// caller's frame, never closer than stack_scrub_floor to the stack's low end,
// then clears the vector registers. Writes no memory on a thread whose stack
// bounds cannot be read, nor when the caller's frame lies outside them (a
// signal handler on an alternate stack). The bounds are read at a thread's
// first call, which takes locks and memory: a handler may call it only on a
// thread that has called it before.
void scrub_stack() noexcept;

// Zeroes every vector register the processor has (x86-64; elsewhere nothing).
void clear_vector_registers() noexcept;

}  // namespace zuvavir::desktop
