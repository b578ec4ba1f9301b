#pragma once

#include <QPointer>
#include <QWidget>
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
    class TWaiting {
    public:
        explicit TWaiting(TQlOpenWindows& windows) : m_windows(windows) { ++m_windows.m_waiting; }
        ~TWaiting() { --m_windows.m_waiting; }
        TWaiting(const TWaiting&) = delete;
        TWaiting& operator=(const TWaiting&) = delete;

    private:
        TQlOpenWindows& m_windows;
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
