/*
 * Tests the crash reporting hooks, dialog, report text and report files. The first group spawns
 * the crash_child helper once per failure mode and checks both how the child ends and the single
 * private pending report it leaves, or that it leaves none. Dialog tests queue a click with
 * ClickWhenModal before the call that opens the modal dialog, and install FakeUrlOpener so mail
 * and link actions are recorded instead of started. Python's zipfile reads every zip the code
 * writes. The fixtures take their settings, vault and form services from test::DesktopTest.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDate>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <thread>

#include "crash/crash_report.h"
#include "desktop/forms/exception_dlg.h"
#include "desktop/hyperlink.h"
#include "platform/errors.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/support/event_loop.h"
#include "tests/support/mock_dialogs.h"
#include "tests/support/peer_tools.h"
#include "vault/app/settings.h"
#include "vault/files/file_procs.h"
#include "vault/files/tw_file_version.h"
#include "vault/keychain/dropbox.h"
#include "vault/script/vault_engine.h"

// Passed to posix_spawn so the child inherits this process's environment, which carries the test's
// private folders.
extern char** environ;

namespace quillet {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::HasSubstr;
using ::testing::NiceMock;
using ::testing::Not;

// Typed into a password field so the mail tests can check that it turns up nowhere in the body or
// the zip.
constexpr const char* kTyped = "Typed-Secret-42";

// Throws and catches so RecordFromCurrentException runs inside a real catch block and records a
// stack captured from an actual throw.
template <typename E>
TCrashRecord Thrown(const E& exception) {
    try {
        throw exception;
    } catch (...) {
        return RecordFromCurrentException();
    }
}

// lstat gives a symlink its own mode. The mask keeps the permission and setuid/setgid/sticky bits
// and drops the file type. A failed lstat leaves st zeroed, so the result is 0.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Sorted, so comparisons with expected vectors do not depend on directory order.
// fs::directory_iterator throws if the folder does not exist.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// "name=text|name=text" of a zip file as Python's zipfile reads it.
std::string ZipContents(const std::string& zip) {
    // The 'replace' decoding keeps the binary PNG entry from raising. Entries come in stored order
    // and are joined by '|', so a test can match "name=text|" exactly.
    return test::Python(
        "(lambda z: '|'.join(i.filename + '=' + z.read(i).decode('utf-8', 'replace') for i in z.infolist()))"
        "(__import__('zipfile').ZipFile(sys.argv[1]))",
        {zip});
}

// Comma-separated entry names in the order they are stored in the zip.
std::string ZipNames(const std::string& zip) {
    return test::Python("','.join(__import__('zipfile').ZipFile(sys.argv[1]).namelist())", {zip});
}

// One section, without the prompt. As FilterKeepsTheChosenSections shows, the caption matches as a
// prefix and the result includes the section's header lines.
std::string Section(const std::string& report, const std::string& caption) {
    std::string text;
    FilterReportText(report, {caption}, text, false);
    return text;
}

// --- Hooks in a process of their own

struct ChildCase {
    // Passed to the child as its only argument.
    const char* mode;
    int signal;            // the signal that ends the child; 0: it exits with 7
    const char* reported;  // text of the report; null: no report at all
};

// Parameterized over ChildCase. m_pid is kept after each run so the child's reports can be picked
// out by their file name.
class ChildFailure : public test::DesktopTest, public ::testing::WithParamInterface<ChildCase> {
protected:
    // Runs the child to its end; its wait status.
    int RunChild(const std::string& mode) {
        // argv[0] is the child's own path. posix_spawn needs the array to end with a null pointer.
        std::vector<char*> argv = {const_cast<char*>(QUILLET_CRASH_CHILD), const_cast<char*>(mode.c_str()),
                                   nullptr};
        pid_t pid = 0;
        // On a spawn failure, returns -1 and leaves m_pid unchanged.
        if (::posix_spawn(&pid, QUILLET_CRASH_CHILD, nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        m_pid = pid;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }
    // rfind(tag, 0) == 0 is a starts-with test; pending reports from other processes are ignored.
    std::vector<std::string> ReportsOfChild() {
        std::vector<std::string> mine;
        // For example, pid 4242 gives the prefix "crash_child-4242".
        const std::string tag = "crash_child-" + std::to_string(m_pid);
        for (const auto& path : PendingReports())
            if (fs::path(path).filename().string().rfind(tag, 0) == 0)
                mine.push_back(path);
        return mine;
    }
    pid_t m_pid = 0;
};

// A reported case must leave exactly one report, mode 0600 in a 0700 folder. Its sections must
// name the failure, the program, a stack frame in the child and the machine, and taking the report
// removes its file.
TEST_P(ChildFailure, LeavesAPrivateReportForTheNextStart) {
    const ChildCase& c = GetParam();
    const int status = RunChild(c.mode);
    if (c.signal) {
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);  // ends as it would have without the hooks
    } else {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 7);  // the event loop went on after the failure
    }
    const auto reports = ReportsOfChild();
    if (!c.reported) {
        EXPECT_TRUE(reports.empty());
        return;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(ModeOf(reports[0]), 0600u);
    EXPECT_EQ(ModeOf(fs::path(reports[0]).parent_path().string()), 0700u);
    // TakePendingReport returns the text; the exists check below shows it also deletes the file.
    const std::string report = TakePendingReport(reports[0]);
    EXPECT_THAT(Section(report, kSectionException), HasSubstr(c.reported));
    EXPECT_THAT(Section(report, kSectionApplication), HasSubstr("crash_child"));
    // The stack reaches into the program's own code.
    EXPECT_THAT(Section(report, kSectionCallStack), HasSubstr("crash_child"));
    EXPECT_THAT(Section(report, kSectionSystem), HasSubstr("Machine="));
    EXPECT_FALSE(fs::exists(reports[0]));
}

// An uncaught exception goes through std::terminate and ends the child with SIGABRT, so "throw"
// and "silent" both expect that signal. Both silent modes expect no report, and "silent-event"
// still exits with 7.
INSTANTIATE_TEST_SUITE_P(
    Modes, ChildFailure,
    ::testing::Values(ChildCase{"segv", SIGSEGV, "SIGSEGV"}, ChildCase{"abort", SIGABRT, "SIGABRT"},
                      ChildCase{"fpe", SIGFPE, "SIGFPE"}, ChildCase{"throw", SIGABRT, "Nobody catches this."},
                      ChildCase{"event", 0, "An event handler failed."},
                      ChildCase{"silent", SIGABRT, nullptr}, ChildCase{"silent-event", 0, nullptr}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "silent-event" becomes
        // "silent_event".
        std::string name = info.param.mode;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// Records what would have left the process.
// The crash reports' part of a fixture's services.
TCrashReportServices CrashServicesOf(const TQlFormServices& forms) {
    // The four services the crash report code takes, picked out of the fixture's form services in
    // this order.
    return {forms.Settings, forms.Dialogs, forms.Beep, forms.UrlOpener};
}

// StartProgram flattens the program and its arguments into one list, so started[0] is the program
// and each option is followed by its value.
class FakeUrlOpener : public IQlUrlOpener {
public:
    bool StartProgram(const std::string& program, const std::vector<std::string>& arguments) override {
        started.push_back(program);
        started.insert(started.end(), arguments.begin(), arguments.end());
        // Set to false to act as if no mail program could be started; the mail fallback test does
        // this.
        return startSucceeds;
    }
    bool OpenUrl(const QUrl& url) override {
        opened.push_back(url);
        // Each URL is recorded and every open reports success.
        return true;
    }
    // The value after an option, or empty when the option is absent or comes last. Example:
    // {"xdg-email", "--subject", "S", "--body", "B", addr} gives "B" for "--body".
    std::string Argument(const std::string& option) const {
        auto it = std::find(started.begin(), started.end(), option);
        return it == started.end() || it + 1 == started.end() ? std::string() : *(it + 1);
    }
    std::vector<std::string> started;
    std::vector<QUrl> opened;
    bool startSucceeds = true;
};

// Points the Location setting at the fixture's vault, so diagnostics report "Quillet Data=<vault
// path>". Routes every program start and URL open to m_opener.
class CrashDialog : public test::DesktopTest {
protected:
    CrashDialog() {
        Settings().Set(setting::Location, Vault().Path());
        UseUrlOpener(m_opener);
    }
    std::string Folder() const { return CrashReportFolder(); }
    // For example, ReportFile(".zip") is the program's file name plus ".zip" inside the report
    // folder.
    std::string ReportFile(const char* ext) const { return Folder() + "/" + ProgramFileName() + ext; }

    FakeUrlOpener m_opener;
};

// A segv child leaves one report. The next start shows it once and consumes it; Don't Send then
// leaves no files and starts no program.
TEST_F(CrashDialog, NextStartOffersTheReportOfACrashedRunOnce) {
    // The child shares this test's private folders through the environment.
    std::vector<char*> argv = {const_cast<char*>(QUILLET_CRASH_CHILD), const_cast<char*>("segv"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, QUILLET_CRASH_CHILD, nullptr, nullptr, argv.data(), environ), 0);
    ::waitpid(pid, nullptr, 0);
    ASSERT_EQ(PendingReports().size(), 1u);

    std::string shown;
    bool screenshotOffered = true;
    // Queued before ShowPendingCrashReports because that call runs the dialog modally. The
    // callback reads the dialog's state before the button is pressed.
    test::ClickWhenModal<TFrmExceptionDlg>("btnDontSend", [&](TFrmExceptionDlg* dlg) {
        shown = dlg->ReportText;
        screenshotOffered = test::Control<QCheckBox>(*dlg, "chkScreenshot")->isEnabled();
    });
    ShowPendingCrashReports(CrashServicesOf(FormServices()));
    EXPECT_THAT(shown, HasSubstr("SIGSEGV"));
    // The diagnostics the crashed process could not gather are added now.
    EXPECT_THAT(Section(shown, kSectionCustom), HasSubstr("Quillet Data=" + Vault().Path()));
    EXPECT_FALSE(screenshotOffered);  // a picture of now says nothing about then
    EXPECT_TRUE(PendingReports().empty());
    EXPECT_TRUE(FilesIn(Folder()).empty());
    EXPECT_TRUE(m_opener.started.empty());
}

// A shown password field holds typed text. Sending beeps once with the error sound and starts
// xdg-email with a subject, a full body and a zip attachment. Neither the body nor the zip may
// contain the typed text.
TEST_F(CrashDialog, SendMailsAZipOfReportListingAndScreenshotWithoutTypedPasswords) {
    QWidget window;
    window.setWindowTitle("Quillet");
    auto* edit = new QLineEdit(&window);
    edit->setEchoMode(QLineEdit::Password);
    window.resize(300, 80);
    window.show();
    QTest::keyClicks(edit, kTyped);
    ASSERT_EQ(edit->text(), kTyped);

    TCrashRecord record = Thrown(EQuillet("Saving the item failed."));
    bool boxCheckedAtFirst = true;
    // The screenshot box starts unchecked; it is checked here so the zip gets the PNG entry.
    test::ClickWhenModal<TFrmExceptionDlg>("btnSend", [&](TFrmExceptionDlg* dlg) {
        test::SaveScreenshot(dlg, "exception_dlg");
        auto* box = test::Control<QCheckBox>(*dlg, "chkScreenshot");
        boxCheckedAtFirst = box->isChecked();
        box->setChecked(true);
    });
    ShowCrashReport(CrashServicesOf(FormServices()), record);

    EXPECT_FALSE(boxCheckedAtFirst);
    EXPECT_EQ(Beeps(), std::vector<TBeepType>{TBeepType::Error});
    ASSERT_FALSE(m_opener.started.empty());
    EXPECT_EQ(m_opener.started[0], "xdg-email");
    // The recipient is the last argument, after every option and its value.
    EXPECT_EQ(m_opener.started.back(), kSupportAddress);
    EXPECT_EQ(m_opener.Argument("--subject"), "Quillet " + GetModuleVersion(nullptr) + " error report");
    const std::string body = m_opener.Argument("--body");
    for (const char* caption : {"Application:", "Exception:", "Custom information:", "Call stack:",
                                "Operating system:", "Hardware:", "Modules:"})
        EXPECT_THAT(body, HasSubstr(caption));
    EXPECT_THAT(body, HasSubstr("Saving the item failed."));

    const std::string zip = m_opener.Argument("--attach");
    EXPECT_EQ(zip, ReportFile(".zip"));
    const std::string p = ProgramFileName();
    // The entries are stored in order: report, folder listing, screenshot.
    EXPECT_EQ(ZipNames(zip), p + ".elf," + p + ".txt," + p + ".png");
    const std::string contents = ZipContents(zip);
    // The trailing '|' shows another entry follows, so the whole report text must match the entry.
    EXPECT_THAT(contents, HasSubstr(p + ".elf=" + record.reportText + "|"));
    // The listing covers the vault's data/default folder, starting at depth 0.
    EXPECT_THAT(contents, HasSubstr(p + ".txt=" + ListFolderTree(0, Vault().Path() + "/data/default") + "|"));
    // Checks that the screenshot entry begins with the PNG signature.
    EXPECT_EQ(test::Python(
                  "str(__import__('zipfile').ZipFile(sys.argv[1]).read('" + p + ".png')[:4] == b'\\x89PNG')",
                  {zip}),
              "True");
    EXPECT_THAT(contents, Not(HasSubstr(kTyped)));
    EXPECT_THAT(body, Not(HasSubstr(kTyped)));
    // Only the attachment is left, private, for the mail program to read.
    EXPECT_EQ(FilesIn(Folder()), std::vector<std::string>{p + ".zip"});
    EXPECT_EQ(ModeOf(zip), 0600u);
    EXPECT_EQ(ModeOf(Folder()), 0700u);
    // ... and goes with the program.
    test::RunApplicationToItsEnd();
    EXPECT_TRUE(FilesIn(Folder()).empty());
}

// With the screenshot box left unchecked, Send zips only the report and the listing.
TEST_F(CrashDialog, WithoutTheScreenshotTheZipHoldsTwoFiles) {
    QWidget window;
    window.show();
    TCrashRecord record = Thrown(std::runtime_error("Out of range."));
    test::ClickWhenModal<TFrmExceptionDlg>("btnSend");
    ShowCrashReport(CrashServicesOf(FormServices()), record);
    const std::string p = ProgramFileName();
    EXPECT_EQ(ZipNames(m_opener.Argument("--attach")), p + ".elf," + p + ".txt");
}

// The link opens a local file through the URL opener. That file holds the record's report text
// with mode 0600, and after Don't Send the report folder is empty.
TEST_F(CrashDialog, TheLinkShowsTheReportAndDontSendLeavesNothing) {
    TCrashRecord record = Thrown(EQuillet("Broken."));
    std::string linked;
    test::ClickWhenModal<TFrmExceptionDlg>("btnDontSend", [&](TFrmExceptionDlg* dlg) {
        QTest::mouseClick(test::Control<QLabel>(*dlg, "lblClickHere"), Qt::LeftButton);
        ASSERT_EQ(m_opener.opened.size(), 1u);
        // Read while the dialog is still open, since no file remains once it closes.
        linked = test::ReadFile(m_opener.opened[0].toLocalFile().toStdString());
        EXPECT_EQ(ModeOf(m_opener.opened[0].toLocalFile().toStdString()), 0600u);
    });
    ShowCrashReport(CrashServicesOf(FormServices()), record);
    EXPECT_EQ(linked, record.reportText);
    EXPECT_THAT(linked, HasSubstr("Broken."));
    EXPECT_TRUE(m_opener.started.empty());
    EXPECT_TRUE(FilesIn(Folder()).empty());
}

// qWait gives any dialog time to open; the watch must record no window titles.
TEST_F(CrashDialog, SilentFailuresAreNeverReported) {
    test::TModalWatch watch;
    TCrashRecord record = Thrown(EQlSilent("Already told."));
    ShowCrashReport(CrashServicesOf(FormServices()), record);
    QTest::qWait(50);
    EXPECT_TRUE(watch.Titles().isEmpty());
    EXPECT_TRUE(m_opener.started.empty());
    EXPECT_TRUE(FilesIn(Folder()).empty());
}

// A report requested by SaveReport asks SaveFile once with the proposed request. It writes the zip
// to the path the mock returns and opens no crash dialog.
TEST_F(CrashDialog, ExportToFileSavesTheZipWhereTheUserChose) {
    NiceMock<test::MockDialogs> dialogs;
    test::TempDir target;
    const std::string chosen = target / "report.zip";
    TFileDialogRequest asked;
    // The request is copied before fileName is changed, so asked keeps what the code proposed.
    EXPECT_CALL(dialogs, SaveFile(_, _)).WillOnce([&](QWidget*, TFileDialogRequest& request) {
        asked = request;
        request.fileName = QString::fromStdString(chosen);
        return true;
    });
    test::TModalWatch watch;
    TCrashRecord record =
        RecordFromException(std::make_exception_ptr(EQlErrorReport("", EQlErrorReport::SaveReport)));
    ShowCrashReport(CrashServicesOf(FormServicesWith(dialogs)), record);

    EXPECT_EQ(asked.title.toStdString(), "Quillet " + GetModuleVersion(nullptr) + " error report");
    EXPECT_EQ(asked.filter, "Quillet Diagnostics Report (*.zip)|*.zip");
    EXPECT_EQ(asked.defaultExt, "zip");
    EXPECT_EQ(asked.initialDir.toStdString(), GetDesktopFolder());
    EXPECT_EQ(asked.fileName.toStdString(), ProgramFileName() + ".zip");
    EXPECT_TRUE(asked.overwritePrompt);
    const std::string p = ProgramFileName();
    EXPECT_EQ(ZipNames(chosen), p + ".elf," + p + ".txt");
    EXPECT_THAT(ZipContents(chosen), HasSubstr("Quillet Data=" + Vault().Path()));
    EXPECT_TRUE(watch.Titles().isEmpty());  // no crash dialog for a report on request
    EXPECT_TRUE(FilesIn(Folder()).empty());
}

// The chosen path is a non-empty folder, so it cannot be replaced. An error box must name it, and
// its contents must stay as they were.
TEST_F(CrashDialog, ExportOverATargetThatCannotBeDeletedCopiesNothingAndSaysSo) {
    NiceMock<test::MockDialogs> dialogs;
    test::TempDir target;
    // A folder with something in it: unlink cannot remove it, whoever runs the test.
    const std::string chosen = target / "taken.zip";
    fs::create_directory(chosen);
    test::WriteFile(fs::path(chosen) / "keep", "kept");
    EXPECT_CALL(dialogs, SaveFile(_, _)).WillOnce([&](QWidget*, TFileDialogRequest& request) {
        request.fileName = QString::fromStdString(chosen);
        return true;
    });
    // Truly matches any message text that contains the chosen file name.
    EXPECT_CALL(
        dialogs,
        MessageBox(_, TMsgDlgType::mtError, _,
                   ::testing::Truly([](const QString& t) { return t.contains("taken.zip"); }), mbOK, _));
    TCrashRecord record =
        RecordFromException(std::make_exception_ptr(EQlErrorReport("", EQlErrorReport::SaveReport)));
    ShowCrashReport(CrashServicesOf(FormServicesWith(dialogs)), record);
    EXPECT_EQ(test::ReadFile(fs::path(chosen) / "keep"), "kept");
    EXPECT_TRUE(FilesIn(Folder()).empty());
}

// A MailReport body starts with the prompt, a blank line and the Application section. It includes
// custom and system information but leaves out the call stack and modules. When the mail program
// cannot start, the code falls back to a save dialog; here it is cancelled, and no files remain.
TEST_F(CrashDialog, MailToTheMakerAsksForDetailsAndFallsBackToSaving) {
    TCrashRecord record =
        RecordFromException(std::make_exception_ptr(EQlErrorReport("", EQlErrorReport::MailReport)));
    ShowCrashReport(CrashServicesOf(FormServices()), record);
    const std::string body = m_opener.Argument("--body");
    // rfind(x, 0) == 0 checks that the body starts with x.
    EXPECT_EQ(body.rfind(std::string(kReportPrompt) + "\r\n\r\nApplication:", 0), 0u) << body;
    EXPECT_THAT(body, HasSubstr("Custom information:"));
    EXPECT_THAT(body, HasSubstr("Operating system:"));
    EXPECT_THAT(body, Not(HasSubstr("Call stack:")));
    EXPECT_THAT(body, Not(HasSubstr("Modules:")));
    EXPECT_EQ(m_opener.Argument("--attach"), ReportFile(".zip"));

    // Without a mail program the report can still be kept.
    NiceMock<test::MockDialogs> dialogs;
    m_opener.startSucceeds = false;
    EXPECT_CALL(dialogs, SaveFile(_, _)).WillOnce(::testing::Return(false));
    TCrashRecord again =
        RecordFromException(std::make_exception_ptr(EQlErrorReport("", EQlErrorReport::MailReport)));
    ShowCrashReport(CrashServicesOf(FormServicesWith(dialogs)), again);
    EXPECT_TRUE(FilesIn(Folder()).empty());
}

// --- The event hook

class EventHook : public test::DesktopTest {
protected:
    // Clears the handler so a lambda that captures a test's locals is never called after the test
    // ends.
    ~EventHook() override { SetCrashHandler({}); }
};

// The silent failure never reaches the handler. A failure thrown inside the handler becomes a
// pending report instead of being passed back to the handler.
TEST_F(EventHook, HandsReportableFailuresToTheHandlerAndFailuresInsideItToTheNextStart) {
    std::vector<std::string> handled;
    SetCrashHandler([&](TCrashRecord& record) {
        handled.push_back(record.className + ": " + record.message);
        try {
            throw std::logic_error("The report itself failed.");
        } catch (...) {
            HandleEventException();
        }
    });
    // The silent thrower runs first, so handled ends up with only the EQuillet entry.
    for (const auto& thrower : std::vector<std::function<void()>>{[] { throw EQlSilent("Already told."); },
                                                                  [] { throw EQuillet("Real trouble."); }}) {
        try {
            thrower();
        } catch (...) {
            HandleEventException();
        }
    }
    EXPECT_EQ(handled, std::vector<std::string>{"quillet::EQuillet: Real trouble."});
    const auto pending = PendingReports();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_THAT(TakePendingReport(pending[0]), HasSubstr("The report itself failed."));
}

// While crashDialog lives, a failure on the interface thread opens the dialog and leaves no
// pending report. A failure on another thread opens no dialog and leaves a pending report.
TEST_F(EventHook, TheDialogShowsFailuresOfTheInterfaceThreadAndDefersOtherThreads) {
    const TCrashReportDialogScope crashDialog(CrashServicesOf(FormServices()));
    std::string shown;
    test::ClickWhenModal<TFrmExceptionDlg>("btnDontSend",
                                           [&](TFrmExceptionDlg* dlg) { shown = dlg->ReportText; });
    try {
        throw EQuillet("A click failed.");
    } catch (...) {
        HandleEventException();
    }
    EXPECT_THAT(shown, HasSubstr("A click failed."));
    EXPECT_TRUE(PendingReports().empty());

    test::TModalWatch watch;
    std::thread worker([] {
        try {
            throw EQuillet("A worker failed.");
        } catch (...) {
            HandleEventException();
        }
    });
    // The worker is joined before waiting, so its report is already written when the short wait
    // checks that no dialog opened.
    worker.join();
    QTest::qWait(30);
    EXPECT_TRUE(watch.Titles().isEmpty());
    const auto pending = PendingReports();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_THAT(TakePendingReport(pending[0]), HasSubstr("A worker failed."));
}

// --- Deciding what to report

struct FilterCase {
    const char* name;
    std::vector<const char*> modules;  // the call stack's modules
    bool silent;
    bool reported;
};

class ReportFilter : public ::testing::TestWithParam<FilterCase> {};

// The record's stack is replaced by frames from the given modules. A record is reportable only
// when it is not silent and its stack is empty or holds a frame of the module passed as the second
// argument.
TEST_P(ReportFilter, ReportsOnlyFailuresThatPassThroughOurModule) {
    const FilterCase& c = GetParam();
    TCrashRecord record = c.silent ? Thrown(EQlSilent("x")) : Thrown(EQuillet("x"));
    record.stack.clear();
    for (const char* module : c.modules)
        record.stack.push_back({module, "", "Routine"});
    EXPECT_EQ(IsReportable(record, "/opt/quillet/libquillet_addon.so"), c.reported);
}

INSTANTIATE_TEST_SUITE_P(
    Stacks, ReportFilter,
    ::testing::Values(
        FilterCase{
            "OwnFrame", {"/usr/lib/firefox/libxul.so", "/opt/quillet/libquillet_addon.so"}, false, true},
        FilterCase{"OnlyOtherModules", {"/usr/lib/firefox/libxul.so", "/usr/lib/libc.so.6"}, false, false},
        FilterCase{"NoStack", {}, false, true},
        FilterCase{"SilentInOwnFrame", {"/opt/quillet/libquillet_addon.so"}, true, false},
        FilterCase{"SilentWithoutStack", {}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// OwnModuleFile names this test executable, as /proc/self/exe resolves it. A real throw records a
// stack, and IsReportable with its default module accepts that record.
TEST(ReportFilterHere, OurModuleIsTheOneHoldingThisCode) {
    const TCrashRecord record = Thrown(EQuillet("x"));
    EXPECT_FALSE(record.stack.empty());
    EXPECT_EQ(OwnModuleFile(), fs::read_symlink("/proc/self/exe").string());
    EXPECT_TRUE(IsReportable(record));
}

// --- Report text

TEST(ReportText, FilterKeepsTheChosenSections) {
    // "Not a header:" has no dashed line under it, so it is not a caption and stays inside the
    // Application section. The preamble before the first caption belongs to no section.
    const std::string report =
        "preamble\r\nApplication:\r\n------------\r\nProgram=x\r\n\r\nNot a header:\r\nplain\r\n"
        "Exception:\r\n----------\r\nClass=E\r\n\r\nCall stack:\r\n-----------\r\nf\r\n";
    struct Case {
        std::vector<std::string> sections;
        bool prompt;
        std::string want;
    };
    // Each section ends just before the line break that comes before the next caption. Application
    // therefore ends at "plain", and Exception alone ends at "Class=E\r\n". The last section runs
    // to the end of the report, and "Call" matches "Call stack" as a prefix.
    const std::vector<Case> cases = {
        {{"Application"}, false, "Application:\r\n------------\r\nProgram=x\r\n\r\nNot a header:\r\nplain"},
        {{"Exception", "Call stack"},
         false,
         "Exception:\r\n----------\r\nClass=E\r\n\r\nCall stack:\r\n-----------\r\nf\r\n"},
        {{"Call"}, false, "Call stack:\r\n-----------\r\nf\r\n"},
        {{}, false, ""},
        {{"Exception"}, true, std::string(kReportPrompt) + "\r\n\r\nException:\r\n----------\r\nClass=E\r\n"},
    };
    for (const auto& c : cases) {
        // Starts as "old" to show that the result replaces the text rather than being appended to
        // it.
        std::string text = "old";
        FilterReportText(report, c.sections, text, c.prompt);
        EXPECT_EQ(text, c.want) << (c.sections.empty() ? "" : c.sections[0]);
    }
}

class Diagnostics : public test::DesktopTest {};

// The custom lines come in a fixed order: data location, three Dropbox lines, then the browser
// lines. The custom section goes between Exception and Call stack.
TEST_F(Diagnostics, NameTheSetUpInOrderWithCustomDataBeforeTheCallStack) {
    Settings().Set(setting::Location, std::string("/srv/vaults/Quillet.vault"));
    // A fixed browser hook keeps the last line predictable; it is cleared right after use so other
    // tests do not see it.
    SetBrowserDiagnostics([](std::vector<std::string>& lines) { lines.push_back("Firefox=not installed"); });
    std::vector<std::string> lines;
    TCrashRecord record = Thrown(EQuillet("Plain failure."));
    AddDiagnostics(Settings(), record, lines);
    SetBrowserDiagnostics({});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Quillet Data=/srv/vaults/Quillet.vault");
    EXPECT_THAT(lines[1], ::testing::MatchesRegex("Dropbox installed=(Yes|No)"));
    EXPECT_EQ(lines[2], "Dropbox directory=" + GetDropboxFolder());
    EXPECT_EQ(lines[3], DropboxPointerName() + "=does not exist.");
    EXPECT_EQ(lines[4], "Firefox=not installed");  // no script fields for other failures

    fs::create_directories(GetDropboxFolder());
    // The pointer file ends in a newline, and the diagnostic line shows its content without that
    // newline.
    test::WriteFile(GetDropboxFolder() + DropboxPointerName(), "Vaults/Quillet.vault\n");
    lines.clear();
    AddDiagnostics(Settings(), record, lines);
    EXPECT_EQ(lines[3], DropboxPointerName() + "=Vaults/Quillet.vault");

    std::string report = BuildReportText(record);
    AddCustomDataSection(report, lines);
    EXPECT_THAT(Section(report, kSectionCustom), HasSubstr("Quillet Data=/srv/vaults/Quillet.vault"));
    // Searching with the surrounding line breaks matches the captions, not the same words inside
    // the text.
    const size_t exception = report.find("\r\nException:\r\n");
    const size_t custom = report.find("\r\nCustom information:\r\n");
    const size_t stack = report.find("\r\nCall stack:\r\n");
    EXPECT_LT(exception, custom);
    EXPECT_LT(custom, stack);
    // npos is the largest size_t, so a missing stack would still pass the comparisons above; this
    // check catches it.
    EXPECT_NE(stack, std::string::npos);
}

// A script error adds its file name, line number and message to the diagnostics. The report
// contains neither the secret nor any other text of the script's lines.
TEST_F(Diagnostics, AScriptErrorTellsWhereButNeverTheLinesText) {
    std::string report;
    std::vector<std::string> lines;
    auto engine = NewVaultEngine();
    try {
        engine->Execute("var card = {password: 'Hunter2-Secret'};\nvar broken = card.password +;",
                        "keychain.js");
        FAIL() << "the script ran";
    } catch (const EQlJavaScript&) {
        TCrashRecord record = RecordFromCurrentException();
        AddDiagnostics(Settings(), record, lines);
        report = BuildReportText(record);
        AddCustomDataSection(report, lines);
    }
    EXPECT_THAT(lines, ::testing::Contains("filename=keychain.js"));
    EXPECT_THAT(lines, ::testing::Contains("lineno=2"));
    EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith("ucmessage=")));
    EXPECT_THAT(report, Not(HasSubstr("Hunter2")));
    EXPECT_THAT(report, Not(HasSubstr("broken")));

    // Even an error that carries its line keeps it out of the report.
    lines.clear();
    // Even when the error is built with the text of its line, no diagnostic line repeats that
    // text, while the line number stays.
    AddDiagnostics(Settings(),
                   Thrown(EQlJavaScript("SyntaxError", {"keychain.js", 3, "pw = 'Hunter2-Secret' +", 0})),
                   lines);
    for (const auto& line : lines)
        EXPECT_THAT(line, Not(HasSubstr("Hunter2")));
    EXPECT_THAT(lines, ::testing::Contains("lineno=3"));
}

// --- Files

class ReportFiles : public test::DesktopTest {};

// Each line holds tabs for depth, then the entry type and the owner's read and write flags. Files
// add the time and the size in Kb rounded up: 0 bytes give 0, 1024 give 1, 1025 give 2, 3000 give
// 3. Entries are in name order, with each folder's contents listed right after it.
TEST_F(ReportFiles, ListFolderTreeListsEveryEntryOnceInNameOrder) {
    test::TempDir dir;
    const fs::path root = dir.Path() / "default";
    fs::create_directories(root / "sub" / "deeper");
    test::WriteFile(root / ".lock", "");
    test::WriteFile(root / "a.txt", "1");
    test::WriteFile(root / "b.js", std::string(1025, 'b'));
    test::WriteFile(root / "c.key", std::string(1024, 'c'));
    test::WriteFile(root / "sub" / "x", std::string(10, 'x'));
    test::WriteFile(root / "sub" / "deeper" / "y", std::string(3000, 'y'));
    // A symlink to its own folder; it is listed as a folder but not descended into.
    fs::create_directory_symlink(".", root / "loop");  // listed, never followed round and round
    const auto stamp = [](const fs::path& path, QDateTime when) {
        // AT_SYMLINK_NOFOLLOW sets the times of the named entry itself.
        const timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    const QDateTime early(QDate(2020, 1, 2), QTime(3, 4, 5));
    const QDateTime late(QDate(2021, 6, 30), QTime(23, 59, 58));
    for (const char* name : {".lock", "a.txt", "b.js", "c.key", "sub/x"})
        stamp(root / name, early);
    stamp(root / "sub" / "deeper" / "y", late);
    // Group read is set as well, yet the listing shows only the owner's bits: "-r-".
    fs::permissions(root / "c.key", fs::perms::owner_read | fs::perms::group_read);
    // Read and execute only, so the folder can still be listed but shows as "dr-". Full access is
    // restored at the end so the temporary folder can be removed.
    fs::permissions(root / "sub" / "deeper", fs::perms::owner_read | fs::perms::owner_exec);

    EXPECT_EQ(ListFolderTree(0, root.string()),
              "-rw\t2020-01-02 03:04:05\t     0 Kb\t.lock\r\n"
              "-rw\t2020-01-02 03:04:05\t     1 Kb\ta.txt\r\n"
              "-rw\t2020-01-02 03:04:05\t     2 Kb\tb.js\r\n"
              "-r-\t2020-01-02 03:04:05\t     1 Kb\tc.key\r\n"
              "drw\tloop\r\n"
              "drw\tsub\r\n"
              "\tdr-\tdeeper\r\n"
              "\t\t-rw\t2021-06-30 23:59:58\t     3 Kb\ty\r\n"
              "\t-rw\t2020-01-02 03:04:05\t     1 Kb\tx");
    // The first argument sets the starting depth, so depth 2 indents every line by two tabs.
    EXPECT_EQ(ListFolderTree(2, (root / "sub" / "deeper").string()),
              "\t\t-rw\t2021-06-30 23:59:58\t     3 Kb\ty");
    EXPECT_EQ(ListFolderTree(0, (dir.Path() / "missing").string()), "");
    fs::permissions(root / "sub" / "deeper", fs::perms::owner_all);
}

// ZipFiles replaces an existing file, writes it with mode 0600, and produces a zip whose checksums
// testzip accepts and whose entries match their sources byte for byte. An empty list or an
// unreadable member fails and leaves no zip.
TEST_F(ReportFiles, ZipFilesWritesAZipThatPythonReads) {
    test::TempDir dir;
    const std::string elf = dir / "Quillet.elf";
    const std::string png = dir / "Quillet.png";
    test::WriteFile(elf, "Application:\r\n------------\r\nProgram=ü\r\n");
    // The length constructor keeps the embedded NUL bytes that a plain C string would cut off.
    test::WriteFile(png, std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    const std::string zip = dir / "Quillet.zip";
    test::WriteFile(zip, "an old zip");
    ASSERT_TRUE(ZipFiles(zip, {elf, png}));
    EXPECT_EQ(ModeOf(zip), 0600u);
    EXPECT_EQ(test::Python("str(__import__('zipfile').ZipFile(sys.argv[1]).testzip())", {zip}), "None");
    // The bytes are compared as hex, and Python reads the expected bytes from each source file.
    EXPECT_EQ(test::Python("(lambda z: '|'.join(i.filename + '=' + z.read(i).hex() for i in z.infolist()))"
                           "(__import__('zipfile').ZipFile(sys.argv[1]))",
                           {zip}),
              "Quillet.elf=" + test::Python("a[0].hex()", {elf}) +
                  "|Quillet.png=" + test::Python("a[0].hex()", {png}));

    EXPECT_FALSE(ZipFiles(dir / "none.zip", {}));
    EXPECT_FALSE(fs::exists(dir / "none.zip"));
    // A file that cannot be read fails the zip and leaves none behind.
    EXPECT_FALSE(ZipFiles(zip, {elf, dir / "missing.txt"}));
    EXPECT_FALSE(fs::exists(zip));
}

// TempReportFile names the file after the program in a 0700 folder and removes any existing file
// of that name. WriteReportFile replaces the content and leaves mode 0600, and DeleteReportFiles
// removes the file.
TEST_F(ReportFiles, ReportFilesArePrivateAndReplaceOlderOnes) {
    const std::string path = TempReportFile(".elf");
    EXPECT_EQ(fs::path(path).filename().string(), ProgramFileName() + ".elf");
    EXPECT_EQ(ModeOf(fs::path(path).parent_path().string()), 0700u);
    // The first content is longer than the second, so a write that did not truncate would leave
    // extra bytes behind.
    ASSERT_TRUE(WriteReportFile(path, "first report, longer"));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(TempReportFile(".elf")));  // an old report of that name goes first
    ASSERT_TRUE(WriteReportFile(path, "second"));
    EXPECT_EQ(test::ReadFile(path), "second");
    EXPECT_EQ(ModeOf(path), 0600u);
    DeleteReportFiles();
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace quillet
