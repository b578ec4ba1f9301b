#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "vault/files/lock_wait.h"

namespace quillet::test {

// The in-use wait of the vault's writers, driven by the test: a wait takes no
// time, is counted, and runs the test's step (given the wait's number, from 1)
// before it returns, so a holder can let go at a chosen wait.
class InUseClock {
public:
    using Spans = std::vector<std::chrono::milliseconds>;

    std::function<void(int wait)> onWait;

    TVaultLockWait Wait() {
        return [this](std::chrono::milliseconds span) {
            m_spans.push_back(span);
            if (onWait)
                onWait(static_cast<int>(m_spans.size()));
            return true;
        };
    }
    const Spans& Waited() const { return m_spans; }
    // What the given number of writers waited that gave up: ten waits of 500 ms each.
    static Spans GaveUp(int writers = 1) { return Spans(10 * writers, std::chrono::milliseconds(500)); }

private:
    Spans m_spans;
};

}  // namespace quillet::test
