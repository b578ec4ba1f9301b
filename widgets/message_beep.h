#pragma once

namespace quillet {

// The sound a message box makes when it opens.
enum class TBeepType { Error, Question };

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

}  // namespace quillet
