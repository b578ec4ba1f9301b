/*
 * Wraps a QSystemTrayIcon behind IQlTray: each setter and query passes straight to the icon it
 * owns, and a single click or double click on the icon calls OnClick when one is set;
 * CreateSystemTray hands the wrapper out as an owned IQlTray.
 */
#include "desktop/tray.h"

#include <QSystemTrayIcon>

namespace quillet {

namespace {

class TSystemTray : public IQlTray {
public:
    TSystemTray() {
        QObject::connect(
            &m_icon, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
                // Other activation reasons, such as the context menu or a middle click, are
                // ignored; OnClick may be empty, so it is tested first.
                if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && OnClick)
                    OnClick();
            });
    }
    bool Available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void SetIcon(const QIcon& icon) override { m_icon.setIcon(icon); }
    void SetToolTip(const QString& text) override { m_icon.setToolTip(text); }
    void SetVisible(bool visible) override { m_icon.setVisible(visible); }
    bool Visible() const override { return m_icon.isVisible(); }

private:
    QSystemTrayIcon m_icon;
};

}  // namespace

std::unique_ptr<IQlTray> CreateSystemTray() {
    return std::make_unique<TSystemTray>();
}

}  // namespace quillet
