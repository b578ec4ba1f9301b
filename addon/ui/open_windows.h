#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "vault/ui/ql_dialogs.h"

namespace quillet::addon {

// The add-on's windows open for one browser connection: its popups, save
// dialogs, unlock dialog and messages, and the dialogs its code waits on.
// Each is known from when it is added until it goes; another connection in
// the same process never sees them.
class TQlOpenWindows {
public:
    TQlOpenWindows() = default;
    TQlOpenWindows(const TQlOpenWindows&) = delete;
    TQlOpenWindows& operator=(const TQlOpenWindows&) = delete;

    // A dialog of ours the code waits on while this lives (a question, an
    // error box), made where no window of the list can be handed over.
    // The first window shown while it lives is that dialog (a dialog shows
    // before its loop runs anything else): it joins the list, so a lock
    // closes it with the others.
    class TWaiting {
    public:
        explicit TWaiting(TQlOpenWindows& windows);
        ~TWaiting();
        TWaiting(const TWaiting&) = delete;
        TWaiting& operator=(const TWaiting&) = delete;

    private:
        class TShownCatcher;
        TQlOpenWindows& m_windows;
        std::unique_ptr<TShownCatcher> m_catcher;
    };

    void Add(QWidget* window);

    // The live windows of the kind, in the order they were added.
    template <class TWindow>
    std::vector<TWindow*> Of() const {
        std::vector<TWindow*> found;
        for (const QPointer<QWidget>& window : m_windows)
            if (auto* kind = qobject_cast<TWindow*>(window.data()))
                found.push_back(kind);
        return found;
    }

    // One of them is on the screen, or a dialog of ours is waited on: the
    // person is at one of our windows already.
    bool AnyShown() const;

    // The one the person came to last (the newest shown) to the front, as
    // the hot key does while the person has one open; false when none shows.
    bool BringToFront() const;

    // Before the vault locks: closes them all, the last opened first and the
    // windows each one owns before it; one that refuses is hidden. Windows
    // of other connections stay.
    void CloseForLock();

private:
    std::vector<QPointer<QWidget>> m_windows;
    int m_waiting = 0;
};

// The dialogs a connection hands its windows and its controller: those given,
// each counted among the connection's windows while it is up.
class TQlWaitedDialogs : public IQlDialogs {
public:
    TQlWaitedDialogs(IQlDialogs& dialogs, TQlOpenWindows& windows) : m_dialogs(dialogs), m_windows(windows) {}

    TModalResult MessageBox(QWidget* owner, TMsgDlgType type, const QString& caption, const QString& text,
                            TMsgDlgButtons buttons, TMsgDlgBtn defaultButton = mbNone) override;
    bool OpenFile(QWidget* owner, TFileDialogRequest& request) override;
    bool SaveFile(QWidget* owner, TFileDialogRequest& request) override;
    bool SelectFolder(QWidget* owner, const QString& title, QString& folder) override;

private:
    IQlDialogs& m_dialogs;
    TQlOpenWindows& m_windows;
};

}  // namespace quillet::addon
