#pragma once

#include <QIcon>
#include <QString>
#include <functional>
#include <memory>

namespace quillet {

// The main window's icon in the notification area. Behind an interface so the
// window can be tested where no tray exists.
class IQlTray {
public:
    virtual ~IQlTray() = default;
    // Whether the desktop shows notification-area icons at all; without a tray
    // a hidden window could not be brought back by the user.
    virtual bool Available() const = 0;
    virtual void SetIcon(const QIcon& icon) = 0;
    virtual void SetToolTip(const QString& text) = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual bool Visible() const = 0;
    // Called on a click of the icon.
    std::function<void()> OnClick;
};

// The real icon (QSystemTrayIcon).
std::unique_ptr<IQlTray> CreateSystemTray();

// A tray that records what it was told, for tests.
class TFakeTray : public IQlTray {
public:
    explicit TFakeTray(bool available = true) : m_available(available) {}
    bool Available() const override { return m_available; }
    // A panel that comes or goes while the program runs.
    void SetAvailable(bool available) { m_available = available; }
    void SetIcon(const QIcon& icon) override { Icon = icon; }
    void SetToolTip(const QString& text) override { ToolTip = text; }
    void SetVisible(bool visible) override { m_visible = visible; }
    bool Visible() const override { return m_visible; }
    void Click() {
        if (OnClick)
            OnClick();
    }
    QIcon Icon;
    QString ToolTip;

private:
    bool m_available;
    bool m_visible = false;
};

}  // namespace quillet
