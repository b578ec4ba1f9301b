#pragma once

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QString>
#include <string>
#include <vector>

#include "crash/crash_report.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace quillet {

class IQlBeep;
class IQlDialogs;
class IQlUrlOpener;
class TQlDialogHeader;
class TQlSettings;

// What the crash reports use: the settings naming the vault of a report, the
// dialogs, the error sound and the opener that starts the mail program.
struct TCrashReportServices {
    TQlSettings& Settings;
    IQlDialogs& Dialogs;
    IQlBeep& Beep;
    IQlUrlOpener& UrlOpener;
};

// The crash dialog: says a report was made, lets the user read it, and asks
// whether to send it. "Send Error Report" ends it with mrOk, "Don't Send" with
// mrCancel; Escape and closing it count as "Don't Send".
class TFrmExceptionDlg : public QDialog {
    Q_OBJECT
public:
    // urlOpener: what opens the report the link shows.
    explicit TFrmExceptionDlg(IQlUrlOpener& urlOpener, QWidget* owner = nullptr);

    // The report the link shows.
    std::string ReportText;

    // Writes the report to the ".txt" report file and opens it.
    void lblClickHereClick();

    bool IncludeScreenshot() const;
    // Reports of an earlier run have no screenshot to offer.
    void SetScreenshotAvailable(bool available);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    IQlUrlOpener& m_urlOpener;
    TQlDialogHeader* m_header;
    QLabel* m_imgErr;
    QLabel* m_lblPlease;
    QLabel* m_lblGenerated;
    QLabel* m_lblClickHere;
    QCheckBox* m_chkScreenshot;
    QPushButton* m_btnSend;
    QPushButton* m_btnDontSend;
};

// The maker's support address, the recipient of mailed reports.
extern const char* const kSupportAddress;

// Handles a reported failure: nothing for what is not to be reported; the
// diagnostics report on request (EQlErrorReport: mailed or saved as a zip);
// any other failure shows TFrmExceptionDlg and mails the report when the user
// agrees. Report files are removed once saved or handed over.
void ShowCrashReport(const TCrashReportServices& services, TCrashRecord& record);

// Shows, one after another, the reports that earlier runs of the programs
// left (crashes of this program, the broker, the browser host).
void ShowPendingCrashReports(const TCrashReportServices& services);

// Makes ShowCrashReport, with the services, the crash handler of this process
// for the life of the object (the hooks of fatal failures are installed too).
class TCrashReportDialogScope {
public:
    explicit TCrashReportDialogScope(TCrashReportServices services);
    ~TCrashReportDialogScope();
    TCrashReportDialogScope(const TCrashReportDialogScope&) = delete;
    TCrashReportDialogScope& operator=(const TCrashReportDialogScope&) = delete;
};

// The desktop program's application: exceptions escaping an event handler
// are reported, and the program goes on.
using TQlApplication = TCrashHookedApplication<QApplication>;

// Pictures of this program's visible windows, laid out as on the screen;
// other programs' windows are never in it. Null when none is visible.
QImage GrabOwnWindows();

}  // namespace quillet
