#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quillet::platform {

// The objects of one kind that serve while they live: the one added last
// serves until it is removed, then the one before it again. Where none lives,
// one made on first use serves for the rest of the process. Current() hands
// out shared ownership, so a caller keeps what it works on even when its
// owner removes it meanwhile.
template <typename T>
class LiveObjects {
public:
    explicit LiveObjects(std::function<std::shared_ptr<T>()> makeFallback)
        : m_makeFallback(std::move(makeFallback)) {}

    void Add(std::shared_ptr<T> object) {
        std::lock_guard lock(m_lock);
        m_live.push_back(std::move(object));
    }
    void Remove(const T* object) {
        std::lock_guard lock(m_lock);
        std::erase_if(m_live, [object](const std::shared_ptr<T>& live) { return live.get() == object; });
    }
    std::shared_ptr<T> Current() {
        std::lock_guard lock(m_lock);
        if (!m_live.empty())
            return m_live.back();
        if (!m_fallback)
            m_fallback = m_makeFallback();
        return m_fallback;
    }

private:
    std::mutex m_lock;
    std::function<std::shared_ptr<T>()> m_makeFallback;
    std::vector<std::shared_ptr<T>> m_live;
    std::shared_ptr<T> m_fallback;
};

}  // namespace quillet::platform
