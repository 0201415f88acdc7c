#pragma once
// What the console has the web engine load into its web processes runs with
// everything those processes hold, so it comes only from a folder beside the
// program that no other user could have written: the program's folder, that
// folder and each file in it are owned by the user running the console or by
// root and writable by no group and no other user, and none is a symbolic
// link. Another user who could change any of them could as well change what
// runs, so this holds as long as the program itself is the one installed.

#include <expected>
#include <string>
#include <string_view>

namespace zuvavir::desktop {

// The folder `folder` beside `program` (an absolute path without symbolic
// links, as /proc/self/exe names it), holding `file`; the reason it may not
// be used otherwise.
std::expected<std::string, std::string> private_folder_beside(std::string_view program, std::string_view folder,
                                                              std::string_view file);

// The same beside the running program.
std::expected<std::string, std::string> private_folder_beside_program(std::string_view folder,
                                                                      std::string_view file);

}  // namespace zuvavir::desktop
