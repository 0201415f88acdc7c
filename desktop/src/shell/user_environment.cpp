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

Entries::iterator entry_named(Entries& entries, std::string_view name) {
  return std::ranges::find_if(entries, [name](std::string_view entry) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
  });
}

std::string_view value_of(std::string_view entry, std::string_view name) { return entry.substr(name.size() + 1); }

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
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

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
  record += ';';
  record += name;
  if (value) {
    record += '=';
    record += to_hex(*value);
  }
}

std::optional<std::vector<Original>> originals_in(std::string_view record, pid_t pid) {
  const std::string_view number = record.substr(0, record.find(';'));
  pid_t recorded = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), recorded);
  if (error != std::errc() || end != number.data() + number.size() || recorded != pid) return std::nullopt;
  record.remove_prefix(number.size());
  std::vector<Original> originals;
  while (!record.empty()) {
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

void put(Entries& entries, Entries::iterator at, std::string_view name, std::string_view value) {
  if (at == entries.end()) {
    entries.push_back(entry(name, value));
  } else {
    *at = entry(name, value);
  }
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
  std::string record = std::to_string(pid);
  // Notes what the variable is now; its entry, or the end.
  const auto note_now = [&entries, &record](std::string_view name) {
    note(record, name, value_named(entries, name));
    return entry_named(entries, name);
  };
  for (const EnvironmentSwitch& wanted : switches) put(entries, note_now(wanted.name), wanted.name, wanted.value);
  // The record names itself too, for a variable of that name the program received.
  const auto own = note_now(kOriginalsVariable);
  put(entries, own, kOriginalsVariable, record);
  return entries;
}

std::vector<std::string> environment_with_console_default(const char* const* environment, std::string_view name,
                                                          std::string_view value, pid_t pid) {
  Entries entries = entries_of(environment);
  if (entry_named(entries, name) != entries.end()) return entries;
  const std::optional<std::string_view> found = value_named(entries, kOriginalsVariable);
  const auto originals = found ? originals_in(*found, pid) : std::nullopt;
  std::string record;
  if (originals) {
    record = *found;
  } else {
    // Begun here, it names itself as the restart's does.
    record = std::to_string(pid);
    note(record, kOriginalsVariable, found);
  }
  // A variable the record names already was the user's as it says.
  if (!originals || std::ranges::none_of(*originals, [name](const Original& o) { return o.name == name; })) {
    note(record, name, std::nullopt);
  }
  put(entries, entry_named(entries, kOriginalsVariable), kOriginalsVariable, record);
  entries.push_back(entry(name, value));
  return entries;
}

void set_console_default(std::string_view name, std::string_view value) {
  const std::string own_name(name);
  if (std::getenv(own_name.c_str()) != nullptr) return;
  Entries entries = environment_with_console_default(environ, name, value, ::getpid());
  // glibc keeps the record's earlier text; nothing secret is in it.
  const std::string record(*value_named(entries, kOriginalsVariable));
  if (::setenv(std::string(kOriginalsVariable).c_str(), record.c_str(), 1) != 0) return;
  ::setenv(own_name.c_str(), std::string(value).c_str(), 0);
}

std::vector<std::string> user_environment(const char* const* environment, pid_t pid) {
  Entries entries = entries_of(environment);
  const auto record = entry_named(entries, kOriginalsVariable);
  if (record == entries.end()) return entries;
  const auto originals = originals_in(value_of(*record, kOriginalsVariable), pid);
  if (!originals) return entries;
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

std::vector<std::string> user_environment() { return user_environment(environ, ::getpid()); }

}  // namespace zuvavir::desktop
