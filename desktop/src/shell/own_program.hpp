#pragma once
// The file this program was started from, however it was started. Started
// by the dynamic loader by hand (`ld.so --argv0 NAME PROGRAM`, as the restart
// keeps such a start), /proc/self/exe names the loader; the kernel's list of
// the process's mappings names the file the program's own code was mapped
// from either way.

#include <expected>
#include <string>

namespace zuvavir::desktop {

// The absolute path, without symbolic links, of the running program's file;
// the reason when the kernel names none (the file was removed or replaced
// since the start, say).
std::expected<std::string, std::string> own_program_file();

}  // namespace zuvavir::desktop
