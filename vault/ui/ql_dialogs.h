#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

namespace quillet {

// Every message box and file dialog of the program goes through IQlDialogs,
// handed to whatever asks, so tests can answer them headless with their own (a
// GMock one is in tests/support/mock_dialogs.h). Each program makes one
// TQlQtDialogs in its setup. A null owner means the active window.

// Modal results, with the class library's values (OK 1, Cancel 2 ...).
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
};

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };

// Buttons of a message box, combined with "|".
enum TMsgDlgBtn : unsigned {
    mbNone = 0,
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
};
using TMsgDlgButtons = unsigned;

// An open or save dialog. The filter is written as the forms give it:
// "Description|*.ext;*.other|All Files (*.*)|*.*".
struct TFileDialogRequest {
    QString title;
    QString filter;
    int filterIndex = 1;  // 1-based; on OK the filter the user picked
    QString defaultExt;   // "zip": added to a name typed without an extension
    QString initialDir;
    QString fileName;              // the name offered; on OK the chosen file's full path
    bool overwritePrompt = false;  // save: ask before replacing a file
};

class IQlDialogs {
public:
    virtual ~IQlDialogs() = default;

    // The answer: the result of the button pressed; closing the box counts as
    // its Cancel (or No, or the only button).
    virtual TModalResult MessageBox(QWidget* owner, TMsgDlgType type, const QString& caption,
                                    const QString& text, TMsgDlgButtons buttons,
                                    TMsgDlgBtn defaultButton = mbNone) = 0;

    // True on OK, with the request's fileName and filterIndex set. Open asks for
    // an existing file.
    virtual bool OpenFile(QWidget* owner, TFileDialogRequest& request) = 0;
    virtual bool SaveFile(QWidget* owner, TFileDialogRequest& request) = 0;

    // A folder picker opening on folder (folders only); true on OK with folder set
    // to the chosen one. Shown centred in the work area of its monitor.
    virtual bool SelectFolder(QWidget* owner, const QString& title, QString& folder) = 0;
};

// The Qt dialogs, modal over their owner. User-interface thread only.
class TQlQtDialogs : public IQlDialogs {
public:
    TModalResult MessageBox(QWidget* owner, TMsgDlgType type, const QString& caption, const QString& text,
                            TMsgDlgButtons buttons, TMsgDlgBtn defaultButton = mbNone) override;
    bool OpenFile(QWidget* owner, TFileDialogRequest& request) override;
    bool SaveFile(QWidget* owner, TFileDialogRequest& request) override;
    bool SelectFolder(QWidget* owner, const QString& title, QString& folder) override;
};

// "Description|patterns|..." as Qt name filters ("Description (patterns)").
QStringList ToQtNameFilters(const QString& filter);

// Before the vault locks by itself: closes every visible window except keep,
// the windows of first before the others; a window that refuses to close is
// hidden, so none stays open on a locked vault.
void CloseWindowsForLock(const std::vector<QPointer<QWidget>>& first = {}, const QWidget* keep = nullptr);
// Closes those windows only, in their order, as CloseWindowsForLock does.
void CloseWindows(const std::vector<QPointer<QWidget>>& windows, const QWidget* keep = nullptr);

}  // namespace quillet
