#pragma once
// Every symbol of every loaded library bound when the program starts.
//
// glibc binds a library's functions lazily: the first call of each one goes
// through the loader's resolver, which saves all vector registers on the
// calling thread's stack. glibc's string functions move text through those
// registers, so a master password or a token just copied stays behind in a
// thread's stack long after every buffer that held it was wiped. The loader
// takes "bind everything now" from the environment only (LD_BIND_NOW), so the
// program starts itself once more with it set; the variable is then taken
// away again, and the programs this one starts load as they always do.

namespace zuvavir::desktop {

// Call first thing in main, before any thread exists and before anything
// reads a secret. Returns at once when the loader already bound everything;
// otherwise replaces the process image (and returns only if that fails, in
// which case the program runs on with lazy binding).
void bind_all_symbols_at_start(char** argv) noexcept;

}  // namespace zuvavir::desktop
