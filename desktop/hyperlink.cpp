#include "desktop/hyperlink.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QUrl>

#include "platform/start_program.h"
#include "platform/text.h"
#include "vault/app/settings.h"
#include "vault/net/domain.h"
#include "vault/text/tw_text.h"
#include "vault/ui/elide_url.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace {

QString SchemeOf(const QString& address) {
    const int colon = address.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return {};
    const QString scheme = address.left(colon);
    for (QChar c : scheme)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') ||
              c == QLatin1Char('.')) ||
            c.unicode() > 127)
            return {};
    return scheme.toLower();
}

bool UserAgrees(IQlDialogs& dialogs, const QString& address) {
    // The fixed first line keeps the box from reading the address as markup.
    const QString text = QStringLiteral(
                             "This address is not a web or e-mail address. Opening it may start a program or "
                             "open a file on this computer.\n\n%1\n\nOpen it anyway?")
                             .arg(address);
    return dialogs.MessageBox(nullptr, TMsgDlgType::mtWarning, QStringLiteral("Quillet"), text, mbYes | mbNo,
                              mbNo) == mrYes;
}

}  // namespace

bool TQlDesktopUrlOpener::StartProgram(const std::string& program,
                                       const std::vector<std::string>& arguments) {
    return platform::StartProgram(program, arguments).has_value();
}

bool TQlDesktopUrlOpener::OpenUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

bool IsWebAddress(const QString& address) {
    const QString scheme = SchemeOf(address.trimmed());
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("ftp") || scheme == QLatin1String("mailto");
}

void OpenURL(const TQlLinkServices& services, const QString& address, TUrlOrigin origin) {
    if (address.trimmed().isEmpty())
        return;
    if (origin == TUrlOrigin::VaultData && !IsWebAddress(address) && !UserAgrees(services.Dialogs, address))
        return;
    const QString browser = QString::fromStdString(services.Settings.Get(setting::WebBrowser)).trimmed();
    if (!browser.isEmpty() && QFileInfo(browser).isFile()) {
        // A browser takes a leading "-" as one of its options, whatever the user said.
        if (address.startsWith(QLatin1Char('-')))
            return;
        std::vector<std::string> arguments;
        if (QFileInfo(browser).fileName().toLower().contains(QLatin1String("safari")))
            arguments.push_back("-url");
        arguments.push_back(address.toStdString());
        services.Opener.StartProgram(browser.toStdString(), arguments);
        return;
    }
    const QUrl url(address, QUrl::TolerantMode);
    if (!services.Opener.OpenUrl(url) &&
        platform::SameTextUnicodeFolded(address.left(7), QStringLiteral("mailto:")))
        services.Dialogs.MessageBox(nullptr, TMsgDlgType::mtError, QStringLiteral("Quillet"),
                                    QStringLiteral("No e-mail program is set up to open this address."),
                                    mbOK);
}

QString DoubleAmpersands(const QString& text) {
    QString result = text;
    result.replace(QLatin1Char('&'), QLatin1String("&&"));
    return result;
}

// --- TQlLabel

TQlLabel::TQlLabel(const TQlLinkServices& services, QWidget* parent) : QLabel(parent), m_services(services) {
    setTextFormat(Qt::PlainText);
}

void TQlLabel::SetURL(const QString& address, TUrlOrigin origin) {
    m_origin = origin;
    if (address == m_url)
        return;
    m_url = address;
    m_link = HasURLScheme(address.toStdString());
    QPalette palette = this->palette();
    if (m_link) {
        palette.setColor(QPalette::WindowText, Qt::blue);
        setCursor(Qt::PointingHandCursor);
    } else {
        palette.setColor(QPalette::WindowText, QPalette().color(QPalette::WindowText));
        unsetCursor();
        Underline(false);
    }
    setPalette(palette);
    UpdateCaption();
}

void TQlLabel::UpdateCaption() {
    // An international host reads in its own letters; the link opens the address as stored.
    const QString shown = platform::ToQString(AddressForDisplay(platform::ToU16String(m_url)));
    setText(m_link ? ElideURL(shown, fontMetrics(), contentsRect().width()) : m_url);
}

void TQlLabel::Underline(bool on) {
    QFont f = font();
    if (f.underline() == on)
        return;
    f.setUnderline(on);
    setFont(f);
}

void TQlLabel::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    if (m_link)
        Underline(true);
}

void TQlLabel::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    if (m_link)
        Underline(false);
}

void TQlLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    if (m_link)
        UpdateCaption();
}

void TQlLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (m_link && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        OpenURL(m_services, m_url, m_origin);
}

// --- TQlStaticText

TQlStaticText::TQlStaticText(const TQlLinkServices& services, QWidget* parent) : TQlLabel(services, parent) {
    setAutoFillBackground(true);
    setFrameShape(QFrame::NoFrame);
}

}  // namespace quillet
