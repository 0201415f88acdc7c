/*
 * Splits a record of NUL-ended arguments into strings, and turns strings into the null-ended
 * pointer array that exec calls take.
 */
#include "shell/command_line.hpp"

namespace zuvavir::desktop {

std::expected<std::vector<std::string>, std::string> arguments_of_command_line(std::string_view recorded) {
  if (recorded.empty()) return std::unexpected(std::string("no arguments recorded"));
  if (recorded.back() != '\0') return std::unexpected(std::string("the arguments were written over"));
  std::vector<std::string> arguments;
  while (!recorded.empty()) {
    // The record is known to end in a NUL, so one is found on each pass; two NULs in a row yield
    // an empty argument.
    const std::size_t end = recorded.find('\0');
    arguments.emplace_back(recorded.substr(0, end));
    recorded.remove_prefix(end + 1);
  }
  return arguments;
}

std::vector<char*> exec_pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace zuvavir::desktop
