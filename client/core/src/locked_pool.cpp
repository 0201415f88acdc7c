#include "locked_pool.hpp"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <bitset>
#include <cerrno>
#include <mutex>
#include <new>
#include <string>

#include "zuvavir/core/sso.hpp"

namespace zuvavir::core::detail {

namespace {

// The pool hands out runs of 64-byte units, first fit. A free unit is all
// zeros: fresh pages are, and every block is wiped before it comes back.
constexpr std::size_t kUnit = 64;
constexpr std::size_t kUnits = kLockedPoolBytes / kUnit;

std::size_t units_for(std::size_t size) { return (size + kUnit - 1) / kUnit; }

void say(const std::string& line) { (void)!::write(STDERR_FILENO, line.data(), line.size()); }

// Once, for the process: the keys stay usable, only unprotected.
void say_not_locked(int code) {
    say("the memory for the session's keys could not be locked against swap: " + os_error_text(code) +
        ", so they may be written to disk\n");
}

// Once, for the process, the first time a block that fits finds no room.
void say_full() {
    static std::atomic_flag said = ATOMIC_FLAG_INIT;
    if (said.test_and_set()) return;
    say("the memory locked for the session's keys is full (" + std::to_string(kLockedPoolBytes / 1024) +
        " KiB), so further keys and tokens may be written to disk\n");
}

class LockedPool {
public:
    LockedPool() {
        void* area = ::mmap(nullptr, kLockedPoolBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) {
            say_not_locked(errno);
            return;
        }
        base_ = static_cast<std::uint8_t*>(area);
        // A core file would hold them as well (the console writes none, but
        // this holds for any program that keeps secrets here).
        ::madvise(base_, kLockedPoolBytes, MADV_DONTDUMP);
        // As the system call: the sanitizers make mlock a no-op that succeeds
        // (they will not lock their shadow memory), which would hide a
        // failure in their builds and keep the pool unlocked there.
        if (::syscall(SYS_mlock, base_, kLockedPoolBytes) != 0) {
            say_not_locked(errno);
        } else {
            locked_ = true;
        }
    }

    std::uint8_t* take(std::size_t size) {
        if (base_ == nullptr || size > kLargestLockedBlock) return nullptr;
        const std::size_t wanted = units_for(size);
        std::lock_guard lock(mutex_);
        std::size_t run = 0;
        for (std::size_t unit = 0; unit < kUnits; ++unit) {
            run = used_[unit] ? 0 : run + 1;
            if (run < wanted) continue;
            const std::size_t first = unit + 1 - wanted;
            for (std::size_t i = first; i <= unit; ++i) used_[i] = true;
            return base_ + first * kUnit;
        }
        // Unlocked memory was said already.
        if (locked_) say_full();
        return nullptr;
    }

    // False for a block that is not the pool's.
    bool give_back(std::uint8_t* block, std::size_t size) noexcept {
        if (base_ == nullptr || block < base_ || block >= base_ + kLockedPoolBytes) return false;
        const std::size_t first = static_cast<std::size_t>(block - base_) / kUnit;
        std::lock_guard lock(mutex_);
        for (std::size_t i = first; i < first + units_for(size); ++i) used_[i] = false;
        return true;
    }

private:
    std::uint8_t* base_ = nullptr;
    bool locked_ = false;
    std::mutex mutex_;
    std::bitset<kUnits> used_;
};

// Made on first use and never destroyed: a secret may outlive every static
// object (one held by another static, say).
LockedPool& pool() {
    static LockedPool* const instance = new LockedPool();
    return *instance;
}

}  // namespace

std::uint8_t* allocate_secret(std::size_t size) {
    if (std::uint8_t* block = pool().take(size)) return block;
    return new std::uint8_t[size]();
}

void release_secret(std::uint8_t* block, std::size_t size) noexcept {
    if (!pool().give_back(block, size)) delete[] block;
}

}  // namespace zuvavir::core::detail
