/*
 * Keeps one connection's list of add-on windows, together with a count of dialogs the code is
 * waiting on. TWaiting raises that count for as long as it lives and installs an application-wide
 * event filter that adds the first top-level window shown meanwhile. TQlWaitedDialogs wraps each
 * dialog call in a TWaiting. The list holds QPointers, so a deleted window reads as null: Add
 * removes such entries, and the other methods skip them. AnyShown, BringToFront and CloseForLock
 * only read the list. CloseForLock gathers the windows in closing order and hands them to
 * CloseWindows.
 */
#include "addon/ui/open_windows.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

namespace quillet::addon {

// The filter is installed on the application object, so it sees the Show events of every object.
// This lets it catch a dialog made by code that never hands the window over.
class TQlOpenWindows::TWaiting::TShownCatcher : public QObject {
public:
    explicit TShownCatcher(TQlOpenWindows& windows) : m_windows(windows) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~TShownCatcher() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    // Only the first Show of a top-level widget is taken; later windows shown while the same
    // TWaiting lives are not added by it. Returning false lets every event go on to its target
    // unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_caught && event->type() == QEvent::Show && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            m_caught = true;
            m_windows.Add(static_cast<QWidget*>(watched));
        }
        return false;
    }

private:
    TQlOpenWindows& m_windows;
    bool m_caught = false;
};

// The count rises when the object is made, before the dialog shows, and falls in the destructor.
// So AnyShown is true for the whole wait.
TQlOpenWindows::TWaiting::TWaiting(TQlOpenWindows& windows)
    : m_windows(windows), m_catcher(std::make_unique<TShownCatcher>(windows)) {
    ++m_windows.m_waiting;
}

TQlOpenWindows::TWaiting::~TWaiting() {
    --m_windows.m_waiting;
}

// A null argument only prunes the list.
void TQlOpenWindows::Add(QWidget* window) {
    // Those that went since the last one was added leave the list.
    std::erase_if(m_windows, [](const QPointer<QWidget>& known) { return known.isNull(); });
    // A window added twice, for example one that a catcher finds after it was already added, stays
    // listed once, in the place it was first added.
    if (window && std::find(m_windows.begin(), m_windows.end(), window) == m_windows.end())
        m_windows.emplace_back(window);
}

// The waiting count alone makes this true, even when no listed window is visible yet.
bool TQlOpenWindows::AnyShown() const {
    return m_waiting > 0 ||
           std::any_of(m_windows.begin(), m_windows.end(),
                       [](const QPointer<QWidget>& window) { return window && window->isVisible(); });
}

// The TWaiting lives until the wrapped call returns, which for a modal box means until the box has
// ended. The same holds for the three file and folder wrappers below.
TModalResult TQlWaitedDialogs::MessageBox(QWidget* owner, TMsgDlgType type, const QString& caption,
                                          const QString& text, TMsgDlgButtons buttons,
                                          TMsgDlgBtn defaultButton) {
    const TQlOpenWindows::TWaiting waiting(m_windows);
    return m_dialogs.MessageBox(owner, type, caption, text, buttons, defaultButton);
}

bool TQlWaitedDialogs::OpenFile(QWidget* owner, TFileDialogRequest& request) {
    const TQlOpenWindows::TWaiting waiting(m_windows);
    return m_dialogs.OpenFile(owner, request);
}

bool TQlWaitedDialogs::SaveFile(QWidget* owner, TFileDialogRequest& request) {
    const TQlOpenWindows::TWaiting waiting(m_windows);
    return m_dialogs.SaveFile(owner, request);
}

bool TQlWaitedDialogs::SelectFolder(QWidget* owner, const QString& title, QString& folder) {
    const TQlOpenWindows::TWaiting waiting(m_windows);
    return m_dialogs.SelectFolder(owner, title, folder);
}

}  // namespace quillet::addon

namespace quillet::addon {

bool TQlOpenWindows::BringToFront() const {
    // Newest first: the search walks the list from the back, and the first visible window wins.
    for (auto known = m_windows.rbegin(); known != m_windows.rend(); ++known) {
        QWidget* window = known->data();
        if (!window || !window->isVisible())
            continue;
        // A minimized window is restored first; raising and activating it alone would leave it as
        // an icon.
        if (window->isMinimized())
            window->showNormal();
        window->raise();
        window->activateWindow();
        return true;
    }
    return false;
}

void TQlOpenWindows::CloseForLock() {
    // Closing order is gathered into a separate vector before anything closes. The vector holds
    // QPointers, so a window that an earlier close deleted reads as null there.
    std::vector<QPointer<QWidget>> windows;
    const auto add = [&](QWidget* window) {
        if (window && std::find(windows.begin(), windows.end(), window) == windows.end())
            windows.emplace_back(window);
    };
    for (auto known = m_windows.rbegin(); known != m_windows.rend(); ++known) {
        if (!*known)
            continue;
        // A message or file dialog over it goes first.
        const QList<QWidget*> children = (*known)->findChildren<QWidget*>();
        // findChildren searches recursively. Visible top-level children, such as boxes owned by
        // the window, are taken in reverse child order, and always ahead of the window itself.
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            if ((*child)->isWindow() && (*child)->isVisible())
                add(*child);
        // The add lambda refuses a window it already has, so a dialog that is both a child and a
        // listed window closes once, at its first place.
        add(known->data());
    }
    CloseWindows(windows);
}

}  // namespace quillet::addon
