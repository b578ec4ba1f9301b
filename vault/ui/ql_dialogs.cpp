#include "vault/ui/ql_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <algorithm>
#include <utility>

#include "vault/ui/tw_monitor.h"

namespace quillet {
namespace {

constexpr std::pair<TMsgDlgBtn, QMessageBox::StandardButton> kButtons[] = {
    {mbYes, QMessageBox::Yes},       {mbNo, QMessageBox::No},       {mbOK, QMessageBox::Ok},
    {mbCancel, QMessageBox::Cancel}, {mbAbort, QMessageBox::Abort}, {mbRetry, QMessageBox::Retry},
    {mbIgnore, QMessageBox::Ignore},
};

TModalResult ResultOf(QMessageBox::StandardButton button) {
    switch (button) {
        case QMessageBox::Ok:
            return mrOk;
        case QMessageBox::Cancel:
            return mrCancel;
        case QMessageBox::Abort:
            return mrAbort;
        case QMessageBox::Retry:
            return mrRetry;
        case QMessageBox::Ignore:
            return mrIgnore;
        case QMessageBox::Yes:
            return mrYes;
        case QMessageBox::No:
            return mrNo;
        default:
            return mrCancel;
    }
}

QMessageBox::Icon IconOf(TMsgDlgType type) {
    switch (type) {
        case TMsgDlgType::mtWarning:
            return QMessageBox::Warning;
        case TMsgDlgType::mtError:
            return QMessageBox::Critical;
        case TMsgDlgType::mtInformation:
            return QMessageBox::Information;
        case TMsgDlgType::mtConfirmation:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// A closed window may still be named active for a moment (its activation was
// on the way) before it is deleted, taking its child dialogs along.
QWidget* OwnerOrActive(QWidget* owner) {
    if (owner)
        return owner;
    QWidget* active = QApplication::activeWindow();
    return active && active->isVisible() ? active : nullptr;
}

// A dialog over a window that may go while the dialog waits (a lock or the
// browser closes it): the window deletes its children, so the dialog lives on
// the heap and is looked at afterwards only if it is still there.
template <class TDialog>
class TOwnedDialog {
public:
    template <class... TArgs>
    explicit TOwnedDialog(TArgs&&... args) : m_dialog(new TDialog(std::forward<TArgs>(args)...)) {}
    ~TOwnedDialog() { delete m_dialog.data(); }
    TOwnedDialog(const TOwnedDialog&) = delete;
    TOwnedDialog& operator=(const TOwnedDialog&) = delete;

    TDialog* operator->() const { return m_dialog.data(); }
    TDialog& operator*() const { return *m_dialog; }
    // Runs the dialog; false unless it was accepted and is still there.
    bool Run() { return m_dialog->exec() == QDialog::Accepted && m_dialog; }
    bool Gone() const { return !m_dialog; }

private:
    QPointer<TDialog> m_dialog;
};

// The folder picker, centred in the work area of the monitor it opens on.
class TFolderDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

protected:
    void showEvent(QShowEvent* event) override {
        QFileDialog::showEvent(event);
        if (!event->spontaneous()) {
            CentreInWorkArea(this);
            activateWindow();
            raise();
        }
    }
};

// Qt's own dialogs rather than the desktop's: they behave alike everywhere and
// can be placed where the program wants them.
void PrepareFileDialog(QFileDialog& dialog, const TFileDialogRequest& request, const QStringList& filters) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
            dialog.selectNameFilter(filters[request.filterIndex - 1]);
    }
    if (!request.defaultExt.isEmpty())
        dialog.setDefaultSuffix(request.defaultExt);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
}

bool RunFileDialog(QWidget* owner, TFileDialogRequest& request, bool save) {
    const QStringList filters = ToQtNameFilters(request.filter);
    TOwnedDialog<QFileDialog> dialog(OwnerOrActive(owner), request.title, request.initialDir);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (save && !request.overwritePrompt)
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
    PrepareFileDialog(*dialog, request, filters);
    if (!dialog.Run() || dialog->selectedFiles().isEmpty())
        return false;
    request.fileName = dialog->selectedFiles().first();
    if (const auto index = filters.indexOf(dialog->selectedNameFilter()); index >= 0)
        request.filterIndex = static_cast<int>(index) + 1;
    return true;
}

}  // namespace

TModalResult TQlQtDialogs::MessageBox(QWidget* owner, TMsgDlgType type, const QString& caption,
                                      const QString& text, TMsgDlgButtons buttons, TMsgDlgBtn defaultButton) {
    TOwnedDialog<QMessageBox> box(IconOf(type), caption, text, QMessageBox::NoButton, OwnerOrActive(owner));
    // The text often holds names from a vault or a file: never read as markup.
    box->setTextFormat(Qt::PlainText);
    for (const auto& [ours, qt] : kButtons)
        if (buttons & ours)
            box->addButton(qt);
    if (box->buttons().isEmpty())
        box->addButton(QMessageBox::Ok);
    for (const auto& [ours, qt] : kButtons)
        if (defaultButton == ours && box->button(qt))
            box->setDefaultButton(qt);
    box.Run();
    // A box that went with its window was answered by nobody.
    QAbstractButton* clicked = box.Gone() ? nullptr : box->clickedButton();
    return clicked ? ResultOf(box->standardButton(clicked)) : mrCancel;
}

bool TQlQtDialogs::OpenFile(QWidget* owner, TFileDialogRequest& request) {
    return RunFileDialog(owner, request, false);
}

bool TQlQtDialogs::SaveFile(QWidget* owner, TFileDialogRequest& request) {
    return RunFileDialog(owner, request, true);
}

bool TQlQtDialogs::SelectFolder(QWidget* owner, const QString& title, QString& folder) {
    TOwnedDialog<TFolderDialog> dialog(OwnerOrActive(owner), title, folder);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    if (!dialog.Run() || dialog->selectedFiles().isEmpty())
        return false;
    folder = dialog->selectedFiles().first();
    return true;
}

QStringList ToQtNameFilters(const QString& filter) {
    QStringList result;
    const QStringList parts = filter.split(u'|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& p : patterns) {
            p = p.trimmed();
            if (p == u"*.*")  // every file, also those without an extension
                p = QStringLiteral("*");
        }
        const QString shown = u'(' + parts[i + 1].trimmed() + u')';
        const QString wanted = u'(' + patterns.join(u' ') + u')';
        // A description that already shows its patterns keeps its text.
        if (description.endsWith(shown))
            result << description.left(description.size() - shown.size()) + wanted;
        else
            result << description + u' ' + wanted;
    }
    return result;
}

void CloseWindowsForLock(const std::vector<QPointer<QWidget>>& first, const QWidget* keep) {
    std::vector<QPointer<QWidget>> windows = first;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && std::find(windows.begin(), windows.end(), w) == windows.end())
            windows.emplace_back(w);
    CloseWindows(windows, keep);
}

void CloseWindows(const std::vector<QPointer<QWidget>>& windows, const QWidget* keep) {
    for (const QPointer<QWidget>& w : windows) {
        if (!w || w == keep || !w->isVisible() || !w->isWindow())
            continue;
        try {
            if (auto* dialog = qobject_cast<QDialog*>(w.data()))
                dialog->reject();
            else
                w->close();
        } catch (...) {
        }
        if (w && w->isVisible()) {
            if (auto* dialog = qobject_cast<QDialog*>(w.data()))
                dialog->QDialog::done(QDialog::Rejected);
            if (w)
                w->hide();
        }
    }
}

}  // namespace quillet
