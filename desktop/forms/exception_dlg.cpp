#include "desktop/forms/exception_dlg.h"

#include <sys/stat.h>

#include <QBuffer>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QThread>
#include <QUrl>
#include <filesystem>

#include "desktop/hyperlink.h"
#include "platform/errors.h"
#include "vault/app/settings.h"
#include "vault/files/broker.h"
#include "vault/files/file_procs.h"
#include "vault/files/tw_file_version.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/desktop_pictures.h"
#include "widgets/dialog_header.h"
#include "widgets/error_dlg.h"
#include "widgets/message_beep.h"

namespace quillet {

const char* const kSupportAddress = "support@tamberworks.com";

namespace {

constexpr int kReportWidth = 415;
constexpr int kReportHeight = 230;
constexpr int kReportLeft = 16;

QLabel* NewLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString ReportTitle() {
    return QStringLiteral("%1 %2 error report")
        .arg(QStringLiteral("Quillet"), QString::fromStdString(GetModuleVersion(nullptr)));
}

std::string VaultDataFolder(const std::string& vault) {
    return vault.empty() ? std::string() : vault + "/data/default";
}

std::string CurrentVault(TQlSettings& settings) {
    try {
        return settings.Get(setting::Location);
    } catch (const std::exception&) {
        return {};
    }
}

// The mail program gets the report as an argument vector; no shell sees it.
bool MailReport(IQlUrlOpener& opener, const QString& subject, const std::string& body,
                const std::vector<std::string>& attachments) {
    std::vector<std::string> args = {"--utf8", "--subject", subject.toStdString(), "--body", body};
    for (const auto& file : attachments) {
        args.push_back("--attach");
        args.push_back(file);
    }
    args.push_back(kSupportAddress);
    return opener.StartProgram("xdg-email", args);
}

// The save dialog of the zip; whether it was copied to the file chosen.
bool SaveReportAs(IQlDialogs& dialogs, const std::string& zip) {
    TFileDialogRequest request;
    request.title = ReportTitle();
    request.filter =
        QStringLiteral("%1 (*.%2)|*.%3")
            .arg(QStringLiteral("Quillet Diagnostics Report"), QStringLiteral("zip"), QStringLiteral("zip"));
    request.defaultExt = QStringLiteral("zip");
    request.initialDir = QString::fromStdString(GetDesktopFolder());
    request.fileName = QString::fromStdString(std::filesystem::path(zip).filename().string());
    request.overwritePrompt = true;
    if (!dialogs.SaveFile(nullptr, request))
        return false;
    const std::string target = request.fileName.toStdString();
    struct stat st {};
    const bool copied =
        (::lstat(target.c_str(), &st) != 0 || BrokerDeleteFile(target)) && BrokerCopyFile(zip, target);
    if (!copied)
        dialogs.MessageBox(nullptr, TMsgDlgType::mtError, QStringLiteral("Quillet"),
                           QStringLiteral("Cannot save the error report as \"%1\".").arg(request.fileName),
                           mbOK);
    return copied;
}

// The attachment goes to the mail program, which may read it only when the
// user sends the mail: it stays (in the private folder) until this program ends.
void DeleteAttachmentsAtExit() {
    static bool connected = false;
    if (connected || !QCoreApplication::instance())
        return;
    connected = true;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     [] { DeleteReportFiles(); });
}

bool WritePng(const std::string& path, const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, "PNG") && WriteReportFile(path, bytes.toStdString());
}

// The report text and the vault's folder listing as report files; the ones
// written.
std::vector<std::string> WriteReportAndListing(const TCrashRecord& record, const std::string& vault) {
    std::vector<std::string> files;
    const std::string elf = TempReportFile(".elf");
    if (WriteReportFile(elf, record.reportText))
        files.push_back(elf);
    const std::string txt = TempReportFile(".txt");
    const std::string folder = VaultDataFolder(vault);
    if (WriteReportFile(txt, folder.empty() ? std::string() : ListFolderTree(0, folder)))
        files.push_back(txt);
    return files;
}

// The zip when the files went into it (the loose files are then gone), else the files.
std::vector<std::string> PackAttachments(std::vector<std::string> files) {
    const std::string zip = TempReportFile(".zip");
    if (!ZipFiles(zip, files))
        return files;
    for (const auto& file : files)
        ::unlink(file.c_str());
    return {zip};
}

// No mail program could be started: the zip can still be kept as a file.
void KeepUnsentReport(IQlDialogs& dialogs, const std::vector<std::string>& attachments) {
    if (attachments.size() == 1 && attachments[0].ends_with(".zip"))
        SaveReportAs(dialogs, attachments[0]);
    else
        dialogs.MessageBox(nullptr, TMsgDlgType::mtError, QStringLiteral("Quillet"),
                           QStringLiteral("The error report could not be handed to an e-mail program."),
                           mbOK);
    DeleteReportFiles();
}

void DiagnosticsReport(const TCrashReportServices& services, const TCrashRecord& record,
                       const EQlErrorReport& request) {
    const std::string vault =
        request.what()[0] ? std::string(request.what()) : CurrentVault(services.Settings);
    const std::vector<std::string> attachments = PackAttachments(WriteReportAndListing(record, vault));
    const bool zipped = attachments.size() == 1 && attachments[0].ends_with(".zip");
    if (request.ReportKind() != EQlErrorReport::MailReport) {
        if (zipped)
            SaveReportAs(services.Dialogs, attachments[0]);
        else
            services.Dialogs.MessageBox(nullptr, TMsgDlgType::mtError, QStringLiteral("Quillet"),
                                        QStringLiteral("The error report could not be written."), mbOK);
        DeleteReportFiles();
        return;
    }
    std::string body;
    FilterReportText(record.reportText,
                     {kSectionApplication, kSectionCustom, kSectionSystem, kSectionHardware}, body, true);
    if (MailReport(services.UrlOpener, ReportTitle(), body, attachments)) {
        DeleteAttachmentsAtExit();
        return;
    }
    KeepUnsentReport(services.Dialogs, attachments);
}

void SendCrashReport(const TCrashReportServices& services, const TCrashRecord& record,
                     const QImage& screenshot) {
    std::vector<std::string> files = WriteReportAndListing(record, CurrentVault(services.Settings));
    if (!screenshot.isNull()) {
        const std::string png = TempReportFile(".png");
        if (WritePng(png, screenshot))
            files.push_back(png);
    }
    const std::vector<std::string> attachments = PackAttachments(files);
    std::string body;
    FilterReportText(record.reportText,
                     {kSectionApplication, kSectionException, kSectionCustom, kSectionCallStack,
                      kSectionSystem, kSectionHardware, kSectionModules},
                     body, false);
    if (MailReport(services.UrlOpener, ReportTitle(), body, attachments)) {
        DeleteAttachmentsAtExit();
        return;
    }
    KeepUnsentReport(services.Dialogs, attachments);
}

bool HasCustomSection(const std::string& report) {
    std::string text;
    FilterReportText(report, {kSectionCustom}, text, false);
    return !text.empty();
}

}  // namespace

TFrmExceptionDlg::TFrmExceptionDlg(IQlUrlOpener& urlOpener, QWidget* owner)
    : QDialog(owner), m_urlOpener(urlOpener) {
    m_header = SetUpErrorBox(*this, m_imgErr);
    m_header->SetWidth(kReportWidth);

    const int room = kReportWidth - 2 * kReportLeft;
    m_lblPlease = NewLabel(this, "lblPlease", tr("Please tell us about this problem."));
    QFont bold = m_lblPlease->font();
    bold.setBold(true);
    m_lblPlease->setFont(bold);
    m_lblPlease->setGeometry(kReportLeft, 80, room, m_lblPlease->sizeHint().height());
    m_lblGenerated =
        NewLabel(this, "lblGenerated", tr("An error report has been generated that can be sent to us."));
    m_lblGenerated->setGeometry(kReportLeft, 104, room, m_lblGenerated->sizeHint().height());

    m_lblClickHere =
        NewLabel(this, "lblClickHere", tr("To see what data this error report contains, click here."));
    QPalette palette = m_lblClickHere->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    m_lblClickHere->setPalette(palette);
    QFont underlined = m_lblClickHere->font();
    underlined.setUnderline(true);
    m_lblClickHere->setFont(underlined);
    m_lblClickHere->setCursor(Qt::PointingHandCursor);
    m_lblClickHere->setGeometry(kReportLeft, 128, m_lblClickHere->sizeHint().width(),
                                m_lblClickHere->sizeHint().height());
    m_lblClickHere->installEventFilter(this);

    // Off unless the user asks: the screen may show things that are nobody else's business.
    m_chkScreenshot = new QCheckBox(tr("Include screenshot with error report"), this);
    m_chkScreenshot->setObjectName("chkScreenshot");
    m_chkScreenshot->setChecked(false);
    m_chkScreenshot->setGeometry(kReportLeft, 154, room, m_chkScreenshot->sizeHint().height());

    m_btnSend = new QPushButton(tr("Send Error Report"), this);
    m_btnSend->setObjectName("btnSend");
    m_btnSend->setDefault(true);
    m_btnDontSend = new QPushButton(tr("Don't Send"), this);
    m_btnDontSend->setObjectName("btnDontSend");
    connect(m_btnSend, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(m_btnDontSend, &QPushButton::clicked, this, [this] { done(mrCancel); });
    const QSize send = m_btnSend->sizeHint().expandedTo(QSize(75, 25));
    const QSize dontSend = m_btnDontSend->sizeHint().expandedTo(QSize(75, 25));
    const int top = kReportHeight - 12 - send.height();
    m_btnDontSend->setGeometry(kReportWidth - 12 - dontSend.width(), top, dontSend.width(),
                               dontSend.height());
    m_btnSend->setGeometry(m_btnDontSend->x() - 8 - send.width(), top, send.width(), send.height());

    setFixedSize(kReportWidth, kReportHeight);
}

bool TFrmExceptionDlg::IncludeScreenshot() const {
    return m_chkScreenshot->isEnabled() && m_chkScreenshot->isChecked();
}

void TFrmExceptionDlg::SetScreenshotAvailable(bool available) {
    m_chkScreenshot->setEnabled(available);
    if (!available)
        m_chkScreenshot->setChecked(false);
}

bool TFrmExceptionDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_lblClickHere && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        lblClickHereClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TFrmExceptionDlg::lblClickHereClick() {
    std::string path;
    try {
        path = TempReportFile(".txt");
    } catch (const std::exception&) {
        return;
    }
    if (WriteReportFile(path, ReportText))
        m_urlOpener.OpenUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

QImage GrabOwnWindows() {
    QList<QWidget*> windows;
    QRect area;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->isMinimized() || qobject_cast<TFrmExceptionDlg*>(window) ||
            window->windowType() == Qt::ToolTip)
            continue;
        windows << window;
        area |= window->geometry();
    }
    if (windows.isEmpty() || area.isEmpty())
        return {};
    QImage image(area.size(), QImage::Format_RGB32);
    image.fill(Qt::darkGray);
    QPainter painter(&image);
    for (QWidget* window : windows)
        painter.drawPixmap(window->geometry().topLeft() - area.topLeft(), window->grab());
    return image;
}

void ShowCrashReport(const TCrashReportServices& services, TCrashRecord& record) {
    if (!record.fromEarlierRun) {
        if (!IsReportable(record))
            return;
        record.reportText = BuildReportText(record);
    }
    if (!HasCustomSection(record.reportText)) {
        std::vector<std::string> lines;
        AddDiagnostics(services.Settings, record, lines);
        AddCustomDataSection(record.reportText, lines);
    }
    if (const auto* request = ExceptionAs<EQlErrorReport>(record)) {
        DiagnosticsReport(services, record, *request);
        return;
    }
    // Taken before the dialog shows, so it shows what the user was looking at.
    const QImage screenshot = record.fromEarlierRun ? QImage() : GrabOwnWindows();
    TFrmExceptionDlg dlg(services.UrlOpener, nullptr);
    dlg.ReportText = record.reportText;
    dlg.SetScreenshotAvailable(!screenshot.isNull());
    services.Beep.Beep(TBeepType::Error);
    if (dlg.exec() == mrOk)
        SendCrashReport(services, record, dlg.IncludeScreenshot() ? screenshot : QImage());
    else
        DeleteReportFiles();
}

void ShowPendingCrashReports(const TCrashReportServices& services) {
    DeleteReportFiles();
    for (const std::string& path : PendingReports()) {
        TCrashRecord record;
        record.reportText = TakePendingReport(path);
        record.fromEarlierRun = true;
        if (!record.reportText.empty())
            ShowCrashReport(services, record);
    }
}

TCrashReportDialogScope::TCrashReportDialogScope(TCrashReportServices services) {
    InstallCrashHooks();
    SetCrashHandler([services](TCrashRecord& record) {
        // Windows belong to the user-interface thread; other threads' failures wait for the next start.
        if (QCoreApplication::instance() &&
            QThread::currentThread() == QCoreApplication::instance()->thread())
            ShowCrashReport(services, record);
        else
            WritePendingReport(services.Settings, record);
    });
}

TCrashReportDialogScope::~TCrashReportDialogScope() {
    // The services go with their owner: later failures wait for the next start.
    SetCrashHandler({});
}

}  // namespace quillet
