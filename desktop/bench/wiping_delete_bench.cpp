// What the wiping operator delete and the wiping C heap cost on the worst
// work for them: a body of just under 32 MiB of empty objects ("[{},{},...]",
// ten million small blocks), read through the record reader, turned into the
// command's answer and written by encode_answer, and everything freed; then
// the C heap as the web engine and GLib use it: ten million small blocks
// taken and freed, and a text grown by realloc to 32 MiB. The same source is
// built twice, with the wiping operator new, delete and free and without them
// (the twin in bench-support/); each side runs in fresh child processes,
// alternating, and the medians of their CPU times are compared. Target: at
// most 1.25.

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <zuvavir/core/json_record.hpp>

#include "commands/call_message.hpp"
#include "commands/signed_in_call.hpp"

namespace {

constexpr std::size_t kBodyBytes = 32u * 1024 * 1024 - 16;
constexpr int kRounds = 3;     // children per side
constexpr int kTimedRuns = 2;  // runs per child after one untimed
constexpr double kTarget = 1.25;

std::string empty_objects_body() {
  std::string body;
  body.reserve(kBodyBytes);
  body += "[{}";
  while (body.size() + 4 <= kBodyBytes) body += ",{}";
  body += ']';
  return body;
}

double cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Times {
  double cpu = 0;
  double wall = 0;
};

// One read, answer and write of `body`, the frees included.
bool read_and_answer(const std::string& body) {
  auto document = zuvavir::core::JsonDocument::parse(body);
  if (!document) return false;
  zuvavir::desktop::Answer answer =
      zuvavir::desktop::to_answer(zuvavir::desktop::Outcome<nlohmann::json>(std::move(*document).take_root()));
  const nlohmann::json id = 1;
  const zuvavir::core::SecretString text = zuvavir::desktop::encode_answer(std::move(answer), &id);
  return text.size() > body.size();
}

// Small strings taken and freed, a few alive at a time, and a text that
// grows a little at a time, as the engine's string builders grow theirs.
bool churn_c_heap() {
  constexpr std::size_t kBlocks = 10'000'000;
  void* alive[64] = {};
  for (std::size_t i = 0; i < kBlocks; ++i) {
    void*& slot = alive[i % 64];
    std::free(slot);
    slot = std::malloc(16 + i % 48);
    if (slot == nullptr) return false;
    std::memset(slot, 'x', 16);
  }
  for (void* block : alive) std::free(block);
  char* text = nullptr;
  for (std::size_t size = 4096; size <= kBodyBytes; size += size / 8) {
    char* grown = static_cast<char*>(std::realloc(text, size));
    if (grown == nullptr) {
      std::free(text);
      return false;
    }
    text = grown;
    text[size - 1] = 'x';
  }
  std::free(text);
  return true;
}

// The child's side: the fastest of its timed runs.
int run_side() {
  const std::string body = empty_objects_body();
  Times best{1e9, 1e9};
  for (int run = 0; run <= kTimedRuns; ++run) {
    const double cpu = cpu_seconds();
    const auto wall = std::chrono::steady_clock::now();
    if (!read_and_answer(body) || !churn_c_heap()) return 1;
    if (run == 0) continue;  // the heap's first growth
    best.cpu = std::min(best.cpu, cpu_seconds() - cpu);
    best.wall = std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count());
  }
  return ::write(STDOUT_FILENO, &best, sizeof best) == sizeof best ? 0 : 1;
}

#ifdef ZUVAVIR_PLAIN_HEAP_TWIN
bool run_child(const char* program, Times& out) {
  int channel[2];
  if (::pipe(channel) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::dup2(channel[1], STDOUT_FILENO);
    ::close(channel[0]);
    ::close(channel[1]);
    ::execl(program, program, "--side", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(channel[1]);
  const bool read = ::read(channel[0], &out, sizeof out) == sizeof out;
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--side") == 0) return run_side();
#ifdef ZUVAVIR_PLAIN_HEAP_TWIN
  std::vector<double> wiping_cpu, plain_cpu, wiping_wall, plain_wall;
  for (int round = 0; round < kRounds; ++round) {
    Times wiping, plain;
    // Alternating which side goes first.
    const bool ok = round % 2 == 0
                        ? run_child("/proc/self/exe", wiping) && run_child(ZUVAVIR_PLAIN_HEAP_TWIN, plain)
                        : run_child(ZUVAVIR_PLAIN_HEAP_TWIN, plain) && run_child("/proc/self/exe", wiping);
    if (!ok) {
      std::fprintf(stderr, "wiping_delete_bench: a side failed\n");
      return 1;
    }
    wiping_cpu.push_back(wiping.cpu);
    plain_cpu.push_back(plain.cpu);
    wiping_wall.push_back(wiping.wall);
    plain_wall.push_back(plain.wall);
  }
  const double ratio = median(wiping_cpu) / median(plain_cpu);
  std::printf("wiping_delete_bench: [{},{},...] of %zu bytes read, answered and written, median of %d children "
              "(fastest of %d runs each)\n",
              kBodyBytes, kRounds, kTimedRuns);
  std::printf("  %-36s cpu %6.3f s  wall %6.3f s\n", "wiping operator delete", median(wiping_cpu), median(wiping_wall));
  std::printf("  %-36s cpu %6.3f s  wall %6.3f s\n", "the standard one", median(plain_cpu), median(plain_wall));
  std::printf("  cpu time ratio %.3f (target <= %.2f)%s; wall time ratio %.3f\n", ratio, kTarget,
              ratio <= kTarget ? "" : " -- OVER TARGET", median(wiping_wall) / median(plain_wall));
  return 0;
#else
  std::fprintf(stderr, "the twin without the wiping heap only runs sides (--side)\n");
  return 2;
#endif
}
