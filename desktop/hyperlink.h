#pragma once

#include <QLabel>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QUrl;

namespace quillet {

// What opening an address needs from outside the process: starting a program
// with an argument vector, and the desktop's own opener.
class IQlUrlOpener {
public:
    virtual ~IQlUrlOpener() = default;
    virtual bool StartProgram(const std::string& program, const std::vector<std::string>& arguments) = 0;
    virtual bool OpenUrl(const QUrl& url) = 0;
};

// The desktop's: programs started as they are, addresses given to the desktop's opener.
class TQlDesktopUrlOpener : public IQlUrlOpener {
public:
    bool StartProgram(const std::string& program, const std::vector<std::string>& arguments) override;
    bool OpenUrl(const QUrl& url) override;
};

class IQlDialogs;
class TQlSettings;

// What opening an address is given: the settings naming the user's browser,
// the boxes that ask before an unusual address and tell of a failed mailto:,
// and what starts the browser or hands the address to the desktop.
struct TQlLinkServices {
    TQlSettings& Settings;
    IQlDialogs& Dialogs;
    IQlUrlOpener& Opener;
};

// Where an address comes from. Vault data (items, imports, captured pages,
// other installations) opens without asking only as http, https, ftp or mailto.
enum class TUrlOrigin { Program, VaultData };

// True for the schemes vault data may open without asking.
bool IsWebAddress(const QString& address);

// Opens the address in the browser of setting 4 when it names a program that
// exists (the address one argument of its own; "-url" first for Safari), else
// with the desktop's opener. Nothing is shown when that fails, except for
// mailto: addresses. An address from vault data of any other scheme is opened
// only when the user agrees.
void OpenURL(const TQlLinkServices& services, const QString& address,
             TUrlOrigin origin = TUrlOrigin::VaultData);

// The text with every "&" doubled, for captions that would take one as a
// mnemonic (buttons, check boxes, group boxes, actions, labels with a buddy).
QString DoubleAmpersands(const QString& text);

// A label that shows a web address as a link: blue, a hand cursor, underlined
// under the mouse, shortened to its width, opened on a click. An address
// without "://" is shown as plain text and a click does nothing. The text is
// always plain text, never markup.
class TQlLabel : public QLabel {
    Q_OBJECT
public:
    explicit TQlLabel(const TQlLinkServices& services, QWidget* parent = nullptr);

    const QString& GetURL() const { return m_url; }
    void SetURL(const QString& address, TUrlOrigin origin = TUrlOrigin::VaultData);
    bool IsLink() const { return m_link; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Underline(bool on);
    void UpdateCaption();

    TQlLinkServices m_services;
    QString m_url;
    TUrlOrigin m_origin = TUrlOrigin::VaultData;
    bool m_link = false;
};

// The static text of the same kind, as the read-only field editors use it:
// opaque, not sized to its text.
class TQlStaticText : public TQlLabel {
    Q_OBJECT
public:
    explicit TQlStaticText(const TQlLinkServices& services, QWidget* parent = nullptr);
};

}  // namespace quillet
