// What the wiping operator delete and the wiping C heap cost against glibc
// alone, on two pieces of work:
//
// Large blocks: untouched 256 MiB blocks (one byte written) freed, taken by
// malloc and by calloc, and one grown by a page through realloc. glibc gives
// such a block back to the kernel whole; the time of one such cycle and the
// child's peak resident set.
//
// The worst work for the wipe: a body of just under 32 MiB of empty objects
// ("[{},{},...]", ten million small blocks), read through the record reader,
// turned into the command's answer and written by encode_answer, and
// everything freed; then the C heap as the web engine and GLib use it: ten
// million small blocks taken and freed, and a text grown by realloc to
// 32 MiB.
//
// The same source is built twice, with the wiping operator new, delete and
// free and without them (the twin in bench-support/). A pair of fresh
// children, one of each, takes turns at the work, one run each per turn,
// alternating which goes first; several pairs one after the other. Each
// ratio is the median of the turns' own ratios: a turn's two runs are close
// in time, so load that comes and goes on the machine falls on both (the
// ratio of each side's own median moved by 0.15 from one run of the
// benchmark to the next). The children share one CPU and run without address
// randomization: with it, two children of the same program differed by a
// tenth. Target: at most 1.25 for every ratio.

#include <sys/personality.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <zuvavir/core/json_record.hpp>

#include "bench/paired_timing.hpp"
#include "bench/peak_memory.hpp"
#include "commands/call_message.hpp"
#include "commands/signed_in_call.hpp"

namespace {

constexpr std::size_t kBodyBytes = 32u * 1024 * 1024 - 16;
constexpr std::size_t kLargeBlock = std::size_t{256} << 20;
constexpr double kTarget = 1.25;

constexpr std::string_view kLargeBlocksMode = "--large-blocks";
constexpr std::string_view kHeapWorkMode = "--heap-work";

// One run of a side, as its child measured it.
struct Sample {
  double cpu = 0;
  double wall = 0;
  long peak_kib = 0;  // the child's peak resident set so far
};

double cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Through pointers the compiler cannot see into: it drops a block taken and
// freed again unread.
void* (*volatile c_malloc)(std::size_t) = &std::malloc;
void* (*volatile c_calloc)(std::size_t, std::size_t) = &std::calloc;
void* (*volatile c_realloc)(void*, std::size_t) = &std::realloc;
void (*volatile c_free)(void*) = &std::free;

// False when a block was not there or lost its byte.
bool large_blocks_cycle() {
  for (void* block : {c_malloc(kLargeBlock), c_calloc(1, kLargeBlock)}) {
    if (block == nullptr) return false;
    *static_cast<volatile char*>(block) = 'x';
    c_free(block);
  }
  void* block = c_malloc(kLargeBlock);
  if (block == nullptr) return false;
  *static_cast<volatile char*>(block) = 'x';
  void* grown = c_realloc(block, kLargeBlock + 4096);
  if (grown == nullptr) {
    c_free(block);
    return false;
  }
  const bool kept = *static_cast<volatile char*>(grown) == 'x';
  c_free(grown);
  return kept;
}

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

// The child's side: a run and its sample for every byte that comes on
// standard input, until it closes.
int run_side(std::string_view mode) {
  const bool large = mode == kLargeBlocksMode;
  const std::string body = large ? std::string() : zuvavir::testing::empty_objects_body(kBodyBytes);
  char request = 0;
  while (::read(STDIN_FILENO, &request, 1) == 1) {
    const double cpu = cpu_seconds();
    const double wall = wall_seconds();
    if (large ? !large_blocks_cycle() : !read_and_answer(body) || !churn_c_heap()) return 1;
    const Sample sample{cpu_seconds() - cpu, wall_seconds() - wall, zuvavir::testing::status_kib("VmHWM")};
    if (::write(STDOUT_FILENO, &sample, sizeof sample) != sizeof sample) return 1;
  }
  return 0;
}

#ifdef ZUVAVIR_PLAIN_HEAP_TWIN
// A child running one side, a run for each request; it ends when this
// object goes.
class Side {
 public:
  Side(bool wiping, std::string_view mode) {
    const char* program = wiping ? "/proc/self/exe" : ZUVAVIR_PLAIN_HEAP_TWIN;
    const std::string argument(mode);
    int requests[2];
    int samples[2];
    if (::pipe(requests) != 0) return;
    if (::pipe(samples) != 0) {
      ::close(requests[0]);
      ::close(requests[1]);
      return;
    }
    child_ = ::fork();
    if (child_ == 0) {
      ::dup2(requests[0], STDIN_FILENO);
      ::dup2(samples[1], STDOUT_FILENO);
      for (const int fd : {requests[0], requests[1], samples[0], samples[1]}) ::close(fd);
      ::personality(static_cast<unsigned long>(::personality(0xffffffff)) | ADDR_NO_RANDOMIZE);
      ::execl(program, program, argument.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(requests[0]);
    ::close(samples[1]);
    requests_ = requests[1];
    samples_ = samples[0];
  }
  ~Side() {
    if (requests_ >= 0) ::close(requests_);
    if (samples_ >= 0) ::close(samples_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;

  bool run(Sample& out) {
    const char request = 'r';
    return child_ > 0 && ::write(requests_, &request, 1) == 1 && ::read(samples_, &out, sizeof out) == sizeof out;
  }

 private:
  pid_t child_ = -1;
  int requests_ = -1;
  int samples_ = -1;
};

struct Turn {
  Sample wiping;
  Sample plain;
};

// `pairs` pairs of fresh children doing `mode`: one untimed run each (the
// heap's first growth), then `turns` turns, or as many as fit in `seconds`
// (one at least), so a slow side still finishes.
bool take_turns(std::string_view mode, int pairs, int turns, double seconds, std::vector<Turn>& taken) {
  for (int pair = 0; pair < pairs; ++pair) {
    const double started = wall_seconds();
    Side wiping(true, mode);
    Side plain(false, mode);
    Sample first;
    if (!wiping.run(first) || !plain.run(first)) return false;
    for (int turn = 0; turn < turns && (turn == 0 || wall_seconds() - started < seconds); ++turn) {
      Turn t;
      const bool ok = (pair + turn) % 2 == 0 ? wiping.run(t.wiping) && plain.run(t.plain)
                                             : plain.run(t.plain) && wiping.run(t.wiping);
      if (!ok) return false;
      taken.push_back(t);
    }
  }
  return true;
}

double median_of(const std::vector<Turn>& turns, const std::function<double(const Turn&)>& figure) {
  std::vector<double> values;
  for (const Turn& turn : turns) values.push_back(figure(turn));
  std::ranges::sort(values);
  return values[values.size() / 2];
}

double mib(long kib) { return static_cast<double>(kib) / 1024; }

const char* verdict(double ratio) { return ratio <= kTarget ? "" : " -- OVER TARGET"; }

// One side's medians; the peak only where it tells something of the work
// (a child holding little else).
void print_side(const char* name, const std::vector<Turn>& turns, const Sample Turn::* side, double scale,
                const char* unit, bool peak) {
  std::printf("  %-12s cpu %8.3f %s  wall %8.3f %s", name,
              median_of(turns, [&](const Turn& t) { return (t.*side).cpu; }) * scale, unit,
              median_of(turns, [&](const Turn& t) { return (t.*side).wall; }) * scale, unit);
  if (peak) std::printf("  peak %7.1f MiB", median_of(turns, [&](const Turn& t) { return mib((t.*side).peak_kib); }));
  std::printf("\n");
}

// The medians of the turns' own ratios.
void print_ratios(const std::vector<Turn>& turns, bool peak) {
  const double cpu = median_of(turns, [](const Turn& t) { return t.wiping.cpu / t.plain.cpu; });
  const double wall = median_of(turns, [](const Turn& t) { return t.wiping.wall / t.plain.wall; });
  std::printf("  cpu time ratio %.3f (target <= %.2f)%s", cpu, kTarget, verdict(cpu));
  if (peak) {
    const double memory =
        median_of(turns, [](const Turn& t) { return mib(t.wiping.peak_kib) / mib(t.plain.peak_kib); });
    std::printf("; peak memory ratio %.3f (target <= %.2f)%s", memory, kTarget, verdict(memory));
  }
  std::printf("; wall time ratio %.3f\n", wall);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (argv[1] == kLargeBlocksMode || argv[1] == kHeapWorkMode)) return run_side(argv[1]);
#ifdef ZUVAVIR_PLAIN_HEAP_TWIN
  // A cycle of large blocks takes about a millisecond, its figures vary by
  // a third from one to the next: many turns. The heap work takes seconds.
  constexpr int kLargePairs = 16;
  constexpr int kLargeTurns = 50;
  constexpr double kLargeSeconds = 5;  // a pair's limit, for when freeing faults in the blocks' pages
  constexpr int kHeapPairs = 5;
  constexpr int kHeapTurns = 3;
  zuvavir::testing::pin_to_one_cpu();  // before the children, which keep it

  std::vector<Turn> large, heap;
  if (!take_turns(kLargeBlocksMode, kLargePairs, kLargeTurns, kLargeSeconds, large) ||
      !take_turns(kHeapWorkMode, kHeapPairs, kHeapTurns, std::numeric_limits<double>::infinity(), heap)) {
    std::fprintf(stderr, "wiping_delete_bench: a side failed\n");
    return 1;
  }
  std::printf("wiping_delete_bench: untouched %zu MiB blocks freed and grown by a page, %d pairs of children, "
              "%zu turns in all\n",
              kLargeBlock >> 20, kLargePairs, large.size());
  print_side("wiping heap", large, &Turn::wiping, 1e3, "ms", true);
  print_side("glibc alone", large, &Turn::plain, 1e3, "ms", true);
  print_ratios(large, true);
  std::printf("wiping_delete_bench: [{},{},...] of %zu bytes read, answered and written, and the C heap churned, "
              "%d pairs of children, %d turns each\n",
              kBodyBytes, kHeapPairs, kHeapTurns);
  print_side("wiping heap", heap, &Turn::wiping, 1, "s", false);
  print_side("glibc alone", heap, &Turn::plain, 1, "s", false);
  print_ratios(heap, false);
  return 0;
#else
  std::fprintf(stderr, "the twin without the wiping heap only runs sides (%s, %s)\n", kLargeBlocksMode.data(),
               kHeapWorkMode.data());
  return 2;
#endif
}
