#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "platform/monotonic_clock.h"

class QMimeData;
class QWidget;

namespace quillet {

// Copies field values to the clipboard (the CLIPBOARD selection) and clears
// them again after a while. Everything it copies is marked as a secret for
// clipboard managers. A clear only removes what is still ours: when the user
// copied something else meanwhile, in any program, that stays. Each program's
// set-up makes one, after the application object, and hands it down.
class TQlClipboard : public QObject {
public:
    // The MIME entry that asks clipboard managers not to keep the value.
    static constexpr const char* kSecretHintFormat = "x-kde-passwordManagerHint";
    static constexpr int kDefaultClearTimeMs = 90000;

    // A null clock takes the boot clock (a suspend counts towards the clear).
    explicit TQlClipboard(std::shared_ptr<platform::MonotonicClock> clock = nullptr,
                          QObject* parent = nullptr);
    ~TQlClipboard() override;  // does not clear

    // Puts the text on the clipboard; with AutoClear the clear time starts again.
    void CopyText(std::u16string_view text);
    // Empties the clipboard when it still holds our copy; Pending is false after.
    // A copy the person made since, in any program, stays. Both programs call
    // it when the vault locks (by hand, automatically, or as the program ends).
    void Clear();

    bool Pending() const { return m_pending; }
    bool GetAutoClear() const { return m_autoClear; }
    void SetAutoClear(bool value) { m_autoClear = value; }
    bool GetMinimizeOnCopy() const { return m_minimizeOnCopy; }
    void SetMinimizeOnCopy(bool value) { m_minimizeOnCopy = value; }
    int GetClearTime() const { return m_clearTimeMs; }  // milliseconds
    void SetClearTime(int seconds);

    std::u16string GetText() const;
    bool HasFormat(std::string_view mimeType) const;
    // Whether the clipboard still holds what we copied last.
    bool HoldsOurCopy() const;

    // What the one-second timer does while it runs; tests call it with a clock of their own.
    void TimerTick();

private:
    friend class TQlClipboardWindowScope;

    std::shared_ptr<platform::MonotonicClock> m_clock;
    QTimer m_timer;
    QPointer<QMimeData> m_ours;
    QPointer<QWidget> m_mainForm;
    std::int64_t m_copiedAt = 0;
    int m_clearTimeMs = kDefaultClearTimeMs;
    bool m_pending = false;
    bool m_autoClear = true;
    bool m_minimizeOnCopy = false;
};

// Makes a window the one that MinimizeOnCopy minimises, for the scope's
// lifetime; without one, no window is minimised.
class TQlClipboardWindowScope {
public:
    TQlClipboardWindowScope(TQlClipboard& clipboard, QWidget& window);
    ~TQlClipboardWindowScope();
    TQlClipboardWindowScope(const TQlClipboardWindowScope&) = delete;
    TQlClipboardWindowScope& operator=(const TQlClipboardWindowScope&) = delete;

private:
    TQlClipboard& m_clipboard;
};

}  // namespace quillet
