#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "vault/app/window_handle.h"

class QWidget;

namespace quillet {
namespace platform {
class DesktopWindows;
}

class IQlDialogs;
class TQlSettings;

// How a typing request ended.
enum class TAutoTypeResult {
    Typed,         // every key was sent
    NotAvailable,  // no X11 display: nothing can reach other programs' windows
    NoTarget,      // no target, or it is hidden or could not be brought to the front
    TargetLost,    // another window took the focus: typing stopped before the next key
};

// Auto-type enters text into another program's window by synthesizing key
// strokes. Everything that reaches other windows goes through IQlAutoType, so
// tests hand the forms a fake instead. The desktop's works on X11 (and
// XWayland); elsewhere Available() is false and every request answers
// NotAvailable. Synthesized keys are visible to every X client: that is how X
// works, and why typing stops when the target loses the focus.
class IQlAutoType {
public:
    virtual ~IQlAutoType() = default;

    // False, with a reason a user can read, where other programs' windows cannot be reached.
    virtual bool Available(QString* why = nullptr) = 0;

    // The window that lay directly below the main form: the first visible one
    // with a title below it in stacking order; 0 when there is none.
    virtual TWindowHandle FindAutoTypeTarget() = 0;

    // Asks whether to type what ("username and password", "password"...) into
    // target, offering every visible titled window below the main form; the one
    // picked becomes the target. Answers mrOk or mrCancel (TModalResult).
    virtual int ConfirmAutoType(QWidget* owner, const QString& what, TWindowHandle& target) = 0;

    // Brings target to the front and types text. Typing stops, and the user is
    // told, when another window takes the focus. Nothing happens for an empty text.
    virtual TAutoTypeResult TypeText(TWindowHandle target, const QString& text) = 0;

    // The user name, Tab, the password and, when asked, Enter. The target must
    // still have the focus before the password, else nothing more is typed.
    virtual TAutoTypeResult TypeLogin(TWindowHandle target, const QString& userName, const QString& password,
                                      bool pressEnter) = 0;
};

// Auto-type on a windows layer (the X11 one, or a test's fake); settings keep
// the answer of ConfirmAutoType's question when the user turns it off; mainWindow
// gives the window the target lies below. A null layer is not available, for
// the reason given. The question of ConfirmAutoType aside, its boxes (not
// available, typing stopped) show through dialogs, which must outlive it.
std::unique_ptr<IQlAutoType> CreateAutoType(TQlSettings& settings, IQlDialogs& dialogs,
                                            std::unique_ptr<platform::DesktopWindows> windows,
                                            std::function<TWindowHandle()> mainWindow,
                                            const QString& whyNotAvailable = {});

// The desktop's auto-type: the X11 one, or, off X11, one that says why it is
// not available. The target lies below mainForm's window; without one, or
// once it is gone, below the active window.
std::unique_ptr<IQlAutoType> CreateDesktopAutoType(TQlSettings& settings, IQlDialogs& dialogs,
                                                   QWidget* mainForm);

// Whether a login ends with Enter: its autosubmit code 1 yes, 2 no, anything
// else autoSubmitSetting (the AutoSubmit setting).
bool AutoTypeEnter(int autosubmit, bool autoSubmitSetting);

// Brings the main form back from minimized or hidden and to the front.
void RestoreMainWindow(QWidget* mainForm);

}  // namespace quillet
