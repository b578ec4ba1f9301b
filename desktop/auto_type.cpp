#include "desktop/auto_type.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "vault/settings.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace {

// Until the X11 layer is in, auto-type is not available anywhere.
class TUnavailableAutoType : public IQlAutoType {
public:
    bool Available(QString* why) override {
        if (why)
            *why = QObject::tr("Auto-Type is not available in this session.");
        return false;
    }
    TWindowHandle FindAutoTypeTarget() override { return 0; }
    int ConfirmAutoType(QWidget*, const QString&, TWindowHandle&) override { return mrCancel; }
    TAutoTypeResult TypeText(TWindowHandle, const QString&) override { return TAutoTypeResult::NotAvailable; }
    TAutoTypeResult TypeLogin(TWindowHandle, const QString&, const QString&, bool) override {
        return TAutoTypeResult::NotAvailable;
    }
};

IQlAutoType* g_installed = nullptr;
QPointer<QWidget> g_mainForm;

}  // namespace

IQlAutoType& AutoType() {
    static TUnavailableAutoType unavailable;
    return g_installed ? *g_installed : unavailable;
}

TScopedAutoType::TScopedAutoType(IQlAutoType& autoType) : m_previous(g_installed) {
    g_installed = &autoType;
}

TScopedAutoType::~TScopedAutoType() {
    g_installed = m_previous;
}

void SetAutoTypeMainForm(QWidget* form) {
    g_mainForm = form;
}

TWindowHandle FindAutoTypeTarget() {
    return AutoType().FindAutoTypeTarget();
}

int ConfirmAutoType(QWidget* owner, const QString& what, TWindowHandle& target) {
    return AutoType().ConfirmAutoType(owner, what, target);
}

TAutoTypeResult TypeText(TWindowHandle target, const QString& text) {
    return AutoType().TypeText(target, text);
}

TAutoTypeResult TypeLogin(TWindowHandle target, const QString& userName, const QString& password,
                          bool pressEnter) {
    return AutoType().TypeLogin(target, userName, password, pressEnter);
}

bool AutoTypeEnter(int autosubmit) {
    if (autosubmit == 1)
        return true;
    if (autosubmit == 2)
        return false;
    return GetSettingBool(kSettingAutoSubmit);
}

void RestoreMainWindow(QWidget* mainForm) {
    if (!mainForm)
        return;
    if (mainForm->isMinimized() || !mainForm->isVisible())
        mainForm->showNormal();
    mainForm->raise();
    mainForm->activateWindow();
}

}  // namespace quillet
