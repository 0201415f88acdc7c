// zuvavir-invoke: the whole native side without a window. Reads one request a
// line, {"id", "cmd", "args"}, and writes one line per answer,
// {"id", "ok": true, "value"} or {"id", "ok": false, "error"}; asynchronous
// answers are written as they complete. Ends at the end of its input once
// every pending answer has been written.
//
// Test-only switch: "--trust-certificate-for-testing FILE" makes its API
// clients trust the certificates in FILE (a fake server's own) beside the
// built-in roots. The shipped program has no such switch nor the code behind
// it. No other argument is taken.
//
// Requests carry master passwords and answers recovery codes and tokens, so
// neither goes through iostreams (whose buffers keep the text): input is read
// into storage that is wiped as each line is used, answers are written from
// self-wiping buffers straight to the descriptor.

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <zuvavir/core/process_start.hpp>
#include <zuvavir/core/secret_bytes.hpp>
#include <zuvavir/core/test_certificate_trust.hpp>

#include "commands/admin_state.hpp"
#include "commands/call_message.hpp"
#include "commands/dispatcher.hpp"
#include "shell/immediate_exit.hpp"
#include "shell/stack_scrub.hpp"

namespace {

using nlohmann::json;
using zuvavir::desktop::Answer;

class Output {
 public:
  void write(const json& id, Answer answer) {
    const zuvavir::core::SecretString text = zuvavir::desktop::encode_answer(std::move(answer), &id);
    std::lock_guard lock(mutex_);
    write_all(text.view());
    write_all("\n");
  }

 private:
  static void write_all(std::string_view text) {
    while (!text.empty()) {
      const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;  // the reader is gone; answers have nowhere to go
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }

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

// Standard input, line by line, in storage that never keeps a used line.
class InputLines {
 public:
  ~InputLines() { zuvavir::core::secure_wipe(buffer_); }

  // The next line without its newline (the last may have none), valid until
  // the next call; none at the end of the input.
  std::optional<std::string_view> next() {
    consume_line();
    for (;;) {
      if (const auto newline = buffer_.find('\n', scanned_); newline != std::string::npos) {
        line_size_ = newline + 1;
        return std::string_view(buffer_.data(), newline);
      }
      scanned_ = buffer_.size();
      if (!read_more()) break;
    }
    if (buffer_.empty()) return std::nullopt;
    line_size_ = buffer_.size();
    return std::string_view(buffer_);
  }

 private:
  bool read_more() {
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      zuvavir::core::secure_append(buffer_, std::string_view(chunk, static_cast<std::size_t>(got)));
      zuvavir::core::secure_wipe(std::span(reinterpret_cast<std::uint8_t*>(chunk), static_cast<std::size_t>(got)));
      return true;
    }
  }

  // Drops the line handed out last; the bytes that move down leave no copy.
  void consume_line() {
    if (line_size_ == 0) return;
    const std::size_t rest = buffer_.size() - line_size_;
    std::memmove(buffer_.data(), buffer_.data() + line_size_, rest);
    zuvavir::core::secure_wipe(std::span(reinterpret_cast<std::uint8_t*>(buffer_.data()) + rest, line_size_));
    buffer_.resize(rest);
    line_size_ = 0;
    scanned_ = 0;
  }

  std::string buffer_;
  std::size_t line_size_ = 0;  // of the line handed out, with its newline
  std::size_t scanned_ = 0;    // bytes known to hold no newline
};

// The command line: nothing, or the test-only trust switch with its file.
bool apply_arguments(int argc, char** argv) {
  if (argc == 1) return true;
  if (argc != 3 || std::string_view(argv[1]) != "--trust-certificate-for-testing") {
    std::fputs("usage: zuvavir-invoke [--trust-certificate-for-testing FILE]\n", stderr);
    return false;
  }
  std::ifstream file(argv[2], std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!zuvavir::core::trust_certificate_for_testing(pem)) {
    std::fprintf(stderr, "no certificate in %s\n", argv[2]);
    return false;
  }
  return true;
}

void handle_line(std::string_view line, const zuvavir::desktop::CallHandler& handler, Output& output,
                 Pending& pending) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  auto call = zuvavir::desktop::decode_call_message(line);
  if (!call) {
    output.write(call.error().id.get(), std::unexpected(zuvavir::desktop::refusal_text(call.error().fault)));
    return;
  }
  pending.add();
  const json id = call->id.get();
  zuvavir::desktop::deliver_call(*call, handler, [&output, &pending, id](Answer answer) {
    output.write(id, std::move(answer));
    pending.done();
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (!zuvavir::core::start_libraries()) {
    std::fputs("OpenSSL was in use before start-up, so its memory would not be wiped\n", stderr);
    return 101;
  }
  std::signal(SIGPIPE, SIG_IGN);
  if (!apply_arguments(argc, argv)) return 2;

  zuvavir::desktop::AdminState state;
  Output output;
  Pending pending;
  InputLines input;
  const zuvavir::desktop::CallHandler handler = [&state](std::string_view name, const json& args,
                                                         zuvavir::desktop::Reply reply) {
    return zuvavir::desktop::dispatch(state, name, args, std::move(reply));
  };

  while (const auto line = input.next()) {
    handle_line(*line, handler, output, pending);
    // The request, and a synchronous answer, passed through this stack.
    zuvavir::desktop::scrub_stack();
  }
  pending.wait_until_drained();
  // Pool threads are never joined; leave without running their destructors.
  zuvavir::desktop::exit_immediately(0);
}
