#include "addon/ui/open_windows.h"

#include <algorithm>

namespace quillet::addon {

void TQlOpenWindows::Add(QWidget* window) {
    // Those that went since the last one was added leave the list.
    std::erase_if(m_windows, [](const QPointer<QWidget>& known) { return known.isNull(); });
    if (window && std::find(m_windows.begin(), m_windows.end(), window) == m_windows.end())
        m_windows.emplace_back(window);
}

bool TQlOpenWindows::AnyShown() const {
    return m_waiting > 0 ||
           std::any_of(m_windows.begin(), m_windows.end(),
                       [](const QPointer<QWidget>& window) { return window && window->isVisible(); });
}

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
