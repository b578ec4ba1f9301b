#pragma once

#include <functional>

namespace quillet {

// The sound a message box makes when it opens.
enum class TBeepType { Error, Question };

void MessageBeep(TBeepType type);

// What rings when a message box opens; handed to the forms that show one.
class IQlBeep {
public:
    virtual ~IQlBeep() = default;
    virtual void Beep(TBeepType type) = 0;
};

// The desktop's bell, one sound for both kinds.
class TQlDesktopBeep : public IQlBeep {
public:
    void Beep(TBeepType type) override;
};

// Replaces the sound for the life of the object (tests), then puts the
// previous one back. User-interface thread only.
class TScopedBeep {
public:
    explicit TScopedBeep(std::function<void(TBeepType)> beep);
    ~TScopedBeep();
    TScopedBeep(const TScopedBeep&) = delete;
    TScopedBeep& operator=(const TScopedBeep&) = delete;

private:
    std::function<void(TBeepType)> m_previous;
};

}  // namespace quillet
