#include "desktop/forms/update_available_form.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QStringDecoder>
#include <QStyle>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <optional>

#include "desktop/hyperlink.h"
#include "vault/net/http.h"
#include "vault/ui/cursors.h"

namespace quillet {
namespace {

constexpr int kUpdateClientWidth = 428;
constexpr int kUpdateClientHeight = 282;
constexpr int kUpdateMargin = 12;
constexpr int kUpdateButtonWidth = 75;
constexpr int kUpdateButtonHeight = 25;
constexpr std::size_t kMaxNotesSize = 1 << 20;
constexpr int kNotesTimeoutMs = 30000;

QString DecodeHtml(const QByteArray& body) {
    const auto encoding = QStringConverter::encodingForHtml(body);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    return decoder.decode(body);
}

}  // namespace

// --- The browser

TQlNotesBrowser::TQlNotesBrowser(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
}

QVariant TQlNotesBrowser::loadResource(int type, const QUrl&) {
    if (type == QTextDocument::ImageResource) {
        // An empty picture rather than a broken-picture sign.
        QImage blank(1, 1, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        return blank;
    }
    return {};
}

// --- The form

TFrmUpdateAvailable::TFrmUpdateAvailable(QWidget* owner, const QString& releaseNotesURL,
                                         const QString& versionName, TQlUpdateServiceConfig config,
                                         std::shared_ptr<IQlProxySettings> proxySettings,
                                         const TQlLinkServices& links)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      ReleaseNotesURL(releaseNotesURL),
      m_config(std::move(config)),
      m_proxySettings(std::move(proxySettings)),
      m_links(links) {
    setObjectName(QStringLiteral("FrmUpdateAvailable"));
    setWindowTitle(QStringLiteral("New version is available!"));

    lblVersion = new QLabel(this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setTextFormat(Qt::PlainText);
    lblVersion->setWordWrap(true);
    lblVersion->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblVersion->setText(
        QStringLiteral("Version %1 is available! Do you want to download and install it?").arg(versionName));

    btnMoreInfo = new QPushButton(QStringLiteral("More Info"), this);
    btnMoreInfo->setObjectName(QStringLiteral("btnMoreInfo"));
    btnMoreInfo->setAutoDefault(false);
    btnMoreInfo->setLayoutDirection(Qt::RightToLeft);  // the arrow after the text

    btnYes = new QPushButton(QStringLiteral("Yes"), this);
    btnYes->setObjectName(QStringLiteral("btnYes"));
    btnYes->setDefault(true);
    btnNo = new QPushButton(QStringLiteral("No"), this);
    btnNo->setObjectName(QStringLiteral("btnNo"));
    btnNo->setAutoDefault(false);

    WB = new TQlNotesBrowser(this);
    WB->setObjectName(QStringLiteral("WB"));

    connect(btnMoreInfo, &QPushButton::clicked, this, [this] { btnMoreInfoClick(); });
    connect(btnYes, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnNo, &QPushButton::clicked, this, &QDialog::reject);
    connect(WB, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        if (link.isRelative() && link.path().isEmpty() && link.hasFragment()) {
            WB->scrollToAnchor(link.fragment());
            return;
        }
        // Links of the notes open in the user's browser, web addresses only.
        OpenURL(m_links, QUrl(ReleaseNotesURL).resolved(link).toString(), TUrlOrigin::VaultData);
    });

    resize(kUpdateClientWidth, kUpdateClientHeight);
    ArrangeControls();
    m_browserHeight = std::max(kUpdateButtonHeight, kUpdateClientHeight - 8 - BrowserTop());
    setMinimumWidth(kUpdateClientWidth);
    SetExpanded(false);
}

TFrmUpdateAvailable::~TFrmUpdateAvailable() {
    if (m_loader) {
        m_loader->Cancel();
        m_loader->Wait();
    }
    EndLoading();
}

int TFrmUpdateAvailable::BrowserTop() const {
    return btnMoreInfo->geometry().bottom() + 1 + 8;
}

void TFrmUpdateAvailable::ArrangeControls() {
    const int w = width();
    const int textWidth = w - 2 * kUpdateMargin;
    // A long version name wraps, and everything below moves down with it.
    lblVersion->setGeometry(kUpdateMargin, kUpdateMargin, textWidth,
                            std::max(32, lblVersion->heightForWidth(textWidth)));
    const int row = lblVersion->geometry().bottom() + 1 + 10;
    btnMoreInfo->setGeometry(kUpdateMargin, row, 100, kUpdateButtonHeight);
    btnNo->setGeometry(w - kUpdateMargin - kUpdateButtonWidth, row, kUpdateButtonWidth, kUpdateButtonHeight);
    btnYes->setGeometry(btnNo->x() - 6 - kUpdateButtonWidth, row, kUpdateButtonWidth, kUpdateButtonHeight);
    const int top = BrowserTop();
    const int browserHeight = m_expanded ? std::max(0, height() - top - 8) : m_browserHeight;
    WB->setGeometry(kUpdateMargin, top, textWidth, browserHeight);
}

void TFrmUpdateAvailable::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    ArrangeControls();
}

void TFrmUpdateAvailable::SetExpanded(bool on) {
    if (on == m_expanded)
        return;
    m_expanded = on;
    if (on) {
        setMinimumSize(kUpdateClientWidth, BrowserTop());
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        WB->show();
        resize(width(), BrowserTop() + m_browserHeight + 8);
        btnMoreInfo->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
        ShowReleaseNotes();
    } else {
        if (WB->isVisible())
            m_browserHeight = WB->height();
        WB->hide();
        // Folded, the form cannot be resized.
        setFixedSize(width(), BrowserTop());
        btnMoreInfo->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    }
}

void TFrmUpdateAvailable::btnMoreInfoClick() {
    SetExpanded(!m_expanded);
}

void TFrmUpdateAvailable::ShowReleaseNotes() {
    if (m_notesShown)
        return;
    m_notesShown = true;
    if (ReleaseNotesURL.isEmpty()) {
        emit ReleaseNotesShown(false);
        return;
    }
    std::shared_ptr<TQlHTTP> http;
    try {
        http = std::make_shared<TQlHTTP>(m_proxySettings);
        UseUpdateTransport(*http, m_config, kMaxNotesSize);
        http->SetTimeout(kNotesTimeoutMs);
    } catch (const std::exception&) {
        NotesLoaded(false, {});
        return;
    }
    m_busy = std::make_unique<TBusyCursor>();
    m_loader = platform::RunInBackgroundFor<std::optional<QByteArray>>(
        "release notes", this,
        [http, url = ReleaseNotesURL.toStdString()](platform::BackgroundJob& job) mutable {
            job.SetCancelHook([http] { http->Abort(); });
            const bool ok = http->Get(url);
            job.SetCancelHook({});
            return ok ? std::optional(QByteArray::fromStdString(http->Document())) : std::nullopt;
        },
        [this](std::optional<QByteArray> body) {
            NotesLoaded(body.has_value(), body.value_or(QByteArray()));
        });
}

void TFrmUpdateAvailable::EndLoading() {
    m_busy.reset();
}

void TFrmUpdateAvailable::NotesLoaded(bool ok, const QByteArray& body) {
    EndLoading();
    if (ok)
        WB->setHtml(DecodeHtml(body));
    else
        WB->setPlainText(
            QStringLiteral("The release notes could not be loaded from \"%1\".").arg(ReleaseNotesURL));
    emit ReleaseNotesShown(ok);
}

}  // namespace quillet
