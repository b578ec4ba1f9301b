#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/monotonic_clock.h"

namespace quillet {

// The slow-down after wrong master passwords of one vault: three free tries,
// then a wait that doubles from 1 s up to 30 s; a right password ends it.
//
// The count belongs to the vault, not to a process: browsers start a new host
// process for every connection, and each must not bring three more free tries.
// It is kept in a small file of the user's runtime folder (one per vault),
// read and changed under an advisory lock by every process of the user. The
// file must be a plain file of ours (not a link), mode 0600; anything else in
// its place is removed and made again. A file whose text is damaged counts as
// the free tries used up. When no file can be used at all, the count is kept
// in this object, so the slow-down still holds within the process.
class TQlUnlockThrottle {
public:
    static constexpr int kFreeTries = 3;
    static constexpr std::int64_t kMaxDelayMilliseconds = 30'000;

    explicit TQlUnlockThrottle(const std::string& vaultPath,
                               std::shared_ptr<platform::MonotonicClock> clock = platform::CreateBootClock());

    // The wait after that many wrong tries in a row.
    static std::int64_t DelayAfter(int failures);

    // Starts a try: false, counting nothing, while the slow-down says wait.
    // Otherwise the try is counted as wrong at once, so that tries made at the
    // same time by several processes, or by one that ends during the try, all
    // count, and the wait holds back other tries while this one runs;
    // Succeeded takes it back.
    bool BeginTry();
    // The try was right: the count starts again.
    void Succeeded();
    // The try was wrong: the wait runs from now, the moment the answer is
    // given, however long the try took (a slow key derivation, a busy machine).
    void Failed();

    // What the slow-down holds now: wrong tries in a row, and the
    // milliseconds until the next try (0: now).
    int Failures();
    std::int64_t WaitMilliseconds();

    // The state file of the vault (for tests and diagnostics).
    const std::string& StateFile() const { return m_file; }

private:
    struct TState {
        int failures = 0;
        std::int64_t notBefore = 0;  // boot-clock milliseconds
    };
    template <class F>
    void Update(F change);  // runs change on the state, under the lock; writes it back when it returns true

    std::string m_file;
    std::shared_ptr<platform::MonotonicClock> m_clock;
    TState m_memory;  // when no state file can be used
};

}  // namespace quillet
