#pragma once

#include "desktop/update_check_service.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet::test {

// Dialogs that answer through the ones installed at the time of each call, so
// a test may install its fake (TScopedDialogs) after the form that uses them
// was made.
class TInstalledDialogs : public IQlDialogs {
public:
    TModalResult MessageBox(QWidget* owner, TMsgDlgType type, const QString& caption, const QString& text,
                            TMsgDlgButtons buttons, TMsgDlgBtn defaultButton = mbNone) override {
        return Dialogs().MessageBox(owner, type, caption, text, buttons, defaultButton);
    }
    bool OpenFile(QWidget* owner, TFileDialogRequest& request) override {
        return Dialogs().OpenFile(owner, request);
    }
    bool SaveFile(QWidget* owner, TFileDialogRequest& request) override {
        return Dialogs().SaveFile(owner, request);
    }
    bool SelectFolder(QWidget* owner, const QString& title, QString& folder) override {
        return Dialogs().SelectFolder(owner, title, folder);
    }
};

// An update check that cannot check: every check fails with Text().
class TUnavailableUpdateCheck : public IQlUpdateCheck {
public:
    static QString Text() { return QStringLiteral("The update check is not available yet."); }
    TUpdateCheckResult CheckForUpdate(QWidget*, const QString&, std::function<void(qint64, qint64)>,
                                      std::function<void()>) override {
        TUpdateCheckResult result;
        result.error = Text();
        return result;
    }
};

}  // namespace quillet::test
