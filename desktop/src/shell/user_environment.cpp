/*
 * Changes environment variables for the console while remembering what they were, so that programs
 * started for the user can get the environment as it was received. The changes are worked out on
 * copied "NAME=value" lists, and a record of the originals is kept in one more variable of the
 * same list. The record starts with a process id: it holds across an exec, but a child process
 * that inherits it does not take it for its own. The setters write the record and then the
 * variable to the real environment; user_environment reads the record and undoes what it names.
 */
#include "shell/user_environment.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>

extern char** environ;

namespace zuvavir::desktop {

namespace {

// A variable as the record keeps it: no value when it was unset.
struct Original {
  std::string name;
  std::optional<std::string> value;
};

using Entries = std::vector<std::string>;

Entries entries_of(const char* const* environment) {
  Entries entries;
  for (const char* const* entry = environment; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

// The character after the name must be '=', so PATH does not match "PATHS=x", while "PATH=" is
// found with an empty value. The first match counts.
Entries::iterator entry_named(Entries& entries, std::string_view name) {
  return std::ranges::find_if(entries, [name](std::string_view entry) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
  });
}

// `entry` must be one that entry_named found for this name; the 1 skips the '='.
std::string_view value_of(std::string_view entry, std::string_view name) { return entry.substr(name.size() + 1); }

// The view points into the entry's own string, so it must be used before that entry is replaced or
// the list grows.
std::optional<std::string_view> value_named(Entries& entries, std::string_view name) {
  const auto at = entry_named(entries, name);
  if (at == entries.end()) return std::nullopt;
  return value_of(*at, name);
}

// Values are hex in the record, so any byte may be in them and ';' and '='
// keep their meaning.
constexpr std::string_view kDigits = "0123456789abcdef";

std::string to_hex(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // unsigned char keeps the shifted index within 0 to 15 for bytes from 0x80 up as well.
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

// Takes only what to_hex writes: an odd length or an uppercase digit gives nothing. Empty text
// gives an empty string, which stands for a variable set to nothing, not an unset one.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const std::size_t high = kDigits.find(hex[i]), low = kDigits.find(hex[i + 1]);
    if (high == std::string_view::npos || low == std::string_view::npos) return std::nullopt;
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

// The record: the process id, then ";NAME" for each variable that was unset
// and ";NAME=hex" for each that had a value.
void note(std::string& record, std::string_view name, std::optional<std::string_view> value) {
  // With the value "hi" this adds ";NAME=6869", with an empty value ";NAME=", and with none
  // ";NAME".
  record += ';';
  record += name;
  if (value) {
    record += '=';
    record += to_hex(*value);
  }
}

// For pid 42, "42;A;B=6869" gives A as unset and B as "hi". Another process's id, or a single
// damaged item, rejects the whole record, so nothing is restored from half of one.
std::optional<std::vector<Original>> originals_in(std::string_view record, pid_t pid) {
  const std::string_view number = record.substr(0, record.find(';'));
  pid_t recorded = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), recorded);
  if (error != std::errc() || end != number.data() + number.size() || recorded != pid) return std::nullopt;
  record.remove_prefix(number.size());
  std::vector<Original> originals;
  while (!record.empty()) {
    // What is left starts with ';' here, because the number and each item are cut just before one
    // or at the end.
    record.remove_prefix(1);
    const std::string_view item = record.substr(0, record.find(';'));
    record.remove_prefix(item.size());
    const std::size_t equals = item.find('=');
    Original original{std::string(item.substr(0, equals)), std::nullopt};
    if (original.name.empty()) return std::nullopt;
    if (equals != std::string_view::npos) {
      original.value = from_hex(item.substr(equals + 1));
      if (!original.value) return std::nullopt;
    }
    originals.push_back(std::move(original));
  }
  return originals;
}

std::string entry(std::string_view name, std::string_view value) {
  std::string text(name);
  text += '=';
  text += value;
  return text;
}

// `at` must come from entry_named on the list as it stands now; the end iterator means the name is
// absent and is appended.
void put(Entries& entries, Entries::iterator at, std::string_view name, std::string_view value) {
  if (at == entries.end()) {
    entries.push_back(entry(name, value));
  } else {
    *at = entry(name, value);
  }
}

bool names(const std::vector<Original>& originals, std::string_view name) {
  return std::ranges::any_of(originals, [name](const Original& o) { return o.name == name; });
}

// What process `pid`'s record says so far: the one in `entries`, or one
// begun here, naming the record variable itself as the process received it.
struct Record {
  // Both members say the same thing: the text goes into the environment, the list answers which
  // names it holds already.
  std::string text;
  std::vector<Original> originals;

  void note_unless_named(std::string_view name, std::optional<std::string_view> value) {
    // The first note stands. On a later change the variable holds the console's value, which must
    // not be recorded as the user's.
    if (names(originals, name)) return;
    note(text, name, value);
    originals.push_back({std::string(name), value ? std::optional<std::string>(*value) : std::nullopt});
  }
};

Record record_of(Entries& entries, pid_t pid) {
  const std::optional<std::string_view> found = value_named(entries, kOriginalsVariable);
  if (found) {
    // A record with another id, such as one inherited from a parent console, falls through and is
    // kept below as an ordinary original value.
    if (auto originals = originals_in(*found, pid)) return {std::string(*found), std::move(*originals)};
  }
  Record record{std::to_string(pid), {}};
  // Since the record names its own variable, undoing it also removes that variable or puts the
  // earlier text back.
  record.note_unless_named(kOriginalsVariable, found);
  return record;
}

}  // namespace

bool switches_in_place(const char* const* environment, std::span<const EnvironmentSwitch> switches) {
  Entries entries = entries_of(environment);
  return std::ranges::all_of(switches, [&entries](const EnvironmentSwitch& wanted) {
    const auto at = entry_named(entries, wanted.name);
    return at != entries.end() && value_of(*at, wanted.name) == wanted.value;
  });
}

std::vector<std::string> environment_with_switches(const char* const* environment,
                                                   std::span<const EnvironmentSwitch> switches, pid_t pid) {
  Entries entries = entries_of(environment);
  Record record = record_of(entries, pid);
  for (const EnvironmentSwitch& wanted : switches) {
    // Noted before put, which overwrites the entry that the noted view points into.
    record.note_unless_named(wanted.name, value_named(entries, wanted.name));
    put(entries, entry_named(entries, wanted.name), wanted.name, wanted.value);
  }
  // Written after the loop, once the text names every switch.
  put(entries, entry_named(entries, kOriginalsVariable), kOriginalsVariable, record.text);
  return entries;
}

std::vector<std::string> environment_with_console_default(const char* const* environment, std::string_view name,
                                                          std::string_view value, pid_t pid) {
  Entries entries = entries_of(environment);
  // A variable set to nothing counts as present too; the list then goes back unchanged, possibly
  // without a record.
  if (entry_named(entries, name) != entries.end()) return entries;
  Record record = record_of(entries, pid);
  // A variable the record names already was the user's as it says.
  record.note_unless_named(name, std::nullopt);
  put(entries, entry_named(entries, kOriginalsVariable), kOriginalsVariable, record.text);
  entries.push_back(entry(name, value));
  return entries;
}

namespace {

// Sets this process's record and then `name` as `entries` have them; glibc
// keeps the record's earlier text, and nothing secret is in it.
void apply(Entries& entries, std::string_view name) {
  // Both lookups here are dereferenced unchecked, so `entries` must hold the record and `name`.
  const std::string record(*value_named(entries, kOriginalsVariable));
  // The record goes first: if it cannot be stored, the variable stays as it was rather than
  // changing with no way back.
  if (::setenv(std::string(kOriginalsVariable).c_str(), record.c_str(), 1) != 0) return;
  ::setenv(std::string(name).c_str(), std::string(*value_named(entries, name)).c_str(), 1);
}

}  // namespace

void set_console_default(std::string_view name, std::string_view value) {
  // Needed although the call below checks as well: for a variable already set, that call may
  // return no record, which apply relies on.
  if (std::getenv(std::string(name).c_str()) != nullptr) return;
  Entries entries = environment_with_console_default(environ, name, value, ::getpid());
  apply(entries, name);
}

void set_console_variable(std::string_view name, std::string_view value) {
  const EnvironmentSwitch wanted[] = {{name, value}};
  Entries entries = environment_with_switches(environ, wanted, ::getpid());
  apply(entries, name);
}

std::optional<std::string> console_variable(std::string_view name) {
  Entries entries = entries_of(environ);
  const std::optional<std::string_view> record = value_named(entries, kOriginalsVariable);
  const auto originals = record ? originals_in(*record, ::getpid()) : std::nullopt;
  // A value this process's record does not name was not set by the console, so it is not reported.
  if (!originals || !names(*originals, name)) return std::nullopt;
  const std::optional<std::string_view> value = value_named(entries, name);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

std::vector<std::string> user_environment(const char* const* environment, pid_t pid) {
  Entries entries = entries_of(environment);
  const auto record = entry_named(entries, kOriginalsVariable);
  if (record == entries.end()) return entries;
  const auto originals = originals_in(value_of(*record, kOriginalsVariable), pid);
  if (!originals) return entries;
  // The originals are copies, so erasing the record's own entry during the loop does not disturb
  // them.
  for (const Original& original : *originals) {
    const auto at = entry_named(entries, original.name);
    if (original.value) {
      put(entries, at, original.name, *original.value);
    } else if (at != entries.end()) {
      entries.erase(at);
    }
  }
  return entries;
}

// After a fork the child's id no longer matches the record and nothing would be undone, so this
// belongs before the fork.
std::vector<std::string> user_environment() { return user_environment(environ, ::getpid()); }

}  // namespace zuvavir::desktop
