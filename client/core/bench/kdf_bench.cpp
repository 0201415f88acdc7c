// Key derivation with the console's own parameters against libargon2 called
// directly with the same inputs, interleaved so both see the same machine state.

#include <argon2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "zuvavir/core/crypto.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using zuvavir::core::kConsoleKdfParams;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fastest run: other load on the machine only ever adds time.
double best(const std::vector<double>& values) { return std::ranges::min(values); }

}  // namespace

int main() {
    constexpr int kRepetitions = 8;
    constexpr double kTarget = 1.10;
    const std::string password = "correct horse battery staple";
    const std::vector<std::uint8_t> salt = zuvavir::core::random_salt();
    const auto& p = kConsoleKdfParams;

    const auto run_ours = [&] {
        const auto start = Clock::now();
        const bool ok = zuvavir::core::derive_master_key(password, salt, p).has_value();
        return ok ? seconds_since(start) : -1.0;
    };
    const auto run_direct = [&] {
        std::array<std::uint8_t, 32> out{};
        const auto start = Clock::now();
        const int rc = argon2id_hash_raw(p.iterations, p.memory_kib, p.parallelism, password.data(), password.size(),
                                         salt.data(), salt.size(), out.data(), out.size());
        return rc == ARGON2_OK ? seconds_since(start) : -1.0;
    };

    std::vector<double> ours, direct;
    for (int i = 0; i < kRepetitions; ++i) {
        // Alternate which runs first so neither always pays for a cold allocator.
        if (i % 2 == 0) {
            ours.push_back(run_ours());
            direct.push_back(run_direct());
        } else {
            direct.push_back(run_direct());
            ours.push_back(run_ours());
        }
        if (ours.back() < 0 || direct.back() < 0) {
            std::fprintf(stderr, "key derivation failed\n");
            return 1;
        }
    }

    const double ratio = best(ours) / best(direct);
    std::printf("derive_master_key (%u KiB, %u iterations, parallelism %u): %.1f ms, libargon2 direct: %.1f ms\n",
                p.memory_kib, p.iterations, p.parallelism, best(ours) * 1e3, best(direct) * 1e3);
    std::printf("kdf ratio %.3f (target <= %.2f): %s\n", ratio, kTarget, ratio <= kTarget ? "ok" : "over target");
    return 0;
}
