// zuvavir-invoke: the whole native side without a window. Reads one request a
// line, {"id", "cmd", "args"}, and writes one line per answer,
// {"id", "ok": true, "value"} or {"id", "ok": false, "error"}; asynchronous
// answers are written as they complete. Ends at the end of its input once
// every pending answer has been written.

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include <zuvavir/core/json_record.hpp>

#include "commands/admin_state.hpp"
#include "commands/dispatcher.hpp"
#include "shell/immediate_exit.hpp"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using zuvavir::desktop::Answer;

class Output {
 public:
  void write(const json& id, const Answer& answer) {
    ordered_json line;
    line["id"] = id;
    line["ok"] = answer.has_value();
    if (answer) {
      line["value"] = *answer;
    } else {
      line["error"] = answer.error();
    }
    std::lock_guard lock(mutex_);
    std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
  }

 private:
  std::mutex mutex_;
};

// Counts calls whose answer has not been written yet.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) drained_.notify_all();
  }
  void wait_until_drained() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable drained_;
  std::size_t count_ = 0;
};

// The request line as one JSON value, or a discarded value when it is none
// (or nests deeper than server JSON may).
json read_request(const std::string& line) {
  auto value = zuvavir::core::read_json_value(line);
  return value ? std::move(*value) : json(json::value_t::discarded);
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);

  zuvavir::desktop::AdminState state;
  Output output;
  Pending pending;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // Depth-limited like the bridge: copying or writing a value nested without
    // bound would recurse off the stack.
    const json request = read_request(line);
    if (!request.is_object()) {
      output.write(nullptr, std::unexpected(std::string("request is not a JSON object")));
      continue;
    }
    const json id = request.value("id", json(nullptr));
    const auto command = request.find("cmd");
    if (command == request.end() || !command->is_string()) {
      output.write(id, std::unexpected(std::string("request has no command name")));
      continue;
    }
    const std::string name = command->get<std::string>();
    const json args = request.value("args", json::object());

    pending.add();
    const bool handled = zuvavir::desktop::dispatch(state, name, args, [&output, &pending, id](Answer answer) {
      output.write(id, answer);
      pending.done();
    });
    if (!handled) {
      output.write(id, std::unexpected("Command " + name + " not found"));
      pending.done();
    }
  }
  pending.wait_until_drained();
  std::cout.flush();
  // Pool threads are never joined; leave without running their destructors.
  zuvavir::desktop::exit_immediately(0);
}
