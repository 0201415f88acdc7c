#pragma once
// The last-server file: the canonical address of the last server a sign-in
// succeeded with, under HOME. The only thing the console keeps on disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zuvavir::desktop {

// HOME/"Library/Application Support/com.corvix.zuvavir-admin"/"last-server".
// Creates the folder (with its parents) as a side effect; none when HOME is not
// set or the folder cannot be made.
std::optional<std::filesystem::path> last_server_path();

// The remembered address trimmed of white space; none when missing,
// unreadable, not UTF-8 or blank.
std::optional<std::string> read_last_server();

// Writes the address exactly, with no line end. Failures are ignored.
void save_last_server(std::string_view server_url);

}  // namespace zuvavir::desktop
