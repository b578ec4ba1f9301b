#pragma once

#include <QCoreApplication>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QEvent;
class QObject;

namespace quillet {

class TQlSettings;

// Crash reports: what happened, where and on which set-up, as text in sections
// ("Caption:" over a line of "-"), written into a private 0700 folder with 0600
// files. Reports never hold script source lines, secrets or item text.

// One frame of a call stack.
struct TCrashStackEntry {
    std::string moduleFile;   // the program or library the frame is in
    std::string unitName;     // the source file, when known
    std::string routineName;  // the function, when known
};

// What the reporter knows of one failure.
struct TCrashRecord {
    std::exception_ptr exception;  // null for a fatal signal
    std::string className;         // the exception's type, or the signal
    std::string message;
    std::vector<TCrashStackEntry> stack;
    std::string reportText;  // set by BuildReportText, or read back from an earlier run
    bool fromEarlierRun = false;
};

// The record of the exception being handled (call inside a catch block), with
// the call stack as it is at this point.
TCrashRecord RecordFromCurrentException();
// The record of an exception object, without a call stack (diagnostics on request).
TCrashRecord RecordFromException(std::exception_ptr exception);

// The exception of the record is of type E.
template <typename E>
const E* ExceptionAs(const TCrashRecord& record) {
    if (!record.exception)
        return nullptr;
    try {
        std::rethrow_exception(record.exception);
    } catch (const E& e) {
        return &e;  // the object lives as long as record.exception
    } catch (...) {
    }
    return nullptr;
}

// The file of the module (program or library) that holds this code.
std::string OwnModuleFile();
// The program's file name without its folder ("TamberQuillet").
std::string ProgramFileName();

// Whether the failure is reported at all: never an EQlSilent; with a call
// stack, only when some frame lies in ownModule (failures wholly inside other
// modules belong to whoever loaded us).
bool IsReportable(const TCrashRecord& record, const std::string& ownModule = OwnModuleFile());

// --- The report text

// Section captions of the report text, in their order.
extern const char* const kSectionApplication;
extern const char* const kSectionException;
extern const char* const kSectionCustom;
extern const char* const kSectionCallStack;
extern const char* const kSectionSystem;
extern const char* const kSectionHardware;
extern const char* const kSectionModules;

// The report of the record: every section but the custom information.
std::string BuildReportText(const TCrashRecord& record);

// Puts the name-value lines into the report as the custom information section,
// before the call stack section (at the end without one). Nothing for no lines.
void AddCustomDataSection(std::string& report, const std::vector<std::string>& lines);

// Lines are a section header: not empty, ending in ":", and the next line starts with "-".
bool IsReportSectionHeader(const std::vector<std::string>& lines, size_t index);
bool IsSelectedSection(const std::string& header, const std::vector<std::string>& sections);

extern const char* const kReportPrompt;

// The sections of the report chosen by their captions, lines joined by CR LF;
// with the prompt, the text starts with kReportPrompt and a blank line.
void FilterReportText(const std::string& report, const std::vector<std::string>& sections, std::string& text,
                      bool withPrompt);

// --- Diagnostics

// Lines of the browser add-ons ("Name=Value"), added by AddDiagnostics when set.
using TBrowserDiagnostics = std::function<void(std::vector<std::string>& lines)>;
void SetBrowserDiagnostics(TBrowserDiagnostics hook);
// Sets the hook for the life of the object, whose services it may use.
class TBrowserDiagnosticsScope {
public:
    explicit TBrowserDiagnosticsScope(TBrowserDiagnostics hook) { SetBrowserDiagnostics(std::move(hook)); }
    ~TBrowserDiagnosticsScope() { SetBrowserDiagnostics({}); }
    TBrowserDiagnosticsScope(const TBrowserDiagnosticsScope&) = delete;
    TBrowserDiagnosticsScope& operator=(const TBrowserDiagnosticsScope&) = delete;
};

// "Name=Value" lines about the set-up: the vault's place (from the settings),
// Dropbox, the browser add-ons, and for a script error where it happened
// (never the line's text).
void AddDiagnostics(TQlSettings& settings, const TCrashRecord& record, std::vector<std::string>& lines);

// --- Files

// The folder of the report files, made private (0700) when missing.
std::string CrashReportFolder();

// The report file of this program with the extension (".elf", ".txt", ".png",
// ".zip"), any old file of that name deleted.
std::string TempReportFile(const std::string& extension);

// Deletes every report file of this program (not the reports of earlier runs).
void DeleteReportFiles();

// "d" or "-", "r", then "-" for read-only or "w".
std::string FileAttrText(int attr);

// The entries of the folder, one line each, nested folders indented by one Tab
// more; lines joined by CR LF. Entries in name order.
std::string ListFolderTree(int depth, const std::string& folder);

// Writes the files into the zip under their bare names; false for no files or
// when any of them cannot be read (no zip is left then).
bool ZipFiles(const std::string& zipFile, const std::vector<std::string>& files);

// Writes text to a new 0600 file (replacing one of that name); false when it cannot.
bool WriteReportFile(const std::string& path, const std::string& text);

// --- Hooks

// What handles a reported failure; the default writes it as a report of an
// earlier run (programs without windows).
using TCrashHandler = std::function<void(TCrashRecord& record)>;
void SetCrashHandler(TCrashHandler handler);

// Installs, once per process, the hooks of fatal failures: std::terminate and
// the signals SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL. Each writes a report
// for the next start of the desktop program, then the process ends as it
// would have. Call first thing in main.
void InstallCrashHooks();

// Installs the hooks, and hands them for the life of the object the settings
// that name the vault in the reports they write for the next start; while no
// object lives, those reports name no vault. The program's setup makes one as
// soon as it has its settings; one at a time.
class TCrashHookSettings {
public:
    explicit TCrashHookSettings(TQlSettings& settings);
    ~TCrashHookSettings();
    TCrashHookSettings(const TCrashHookSettings&) = delete;
    TCrashHookSettings& operator=(const TCrashHookSettings&) = delete;

private:
    TQlSettings* m_previous;
};

// Hands the exception being handled (inside a catch block) to the crash
// handler, unless it is not to be reported; never throws.
void HandleEventException();

// Writes the record as a report of this run for the next start; false when it
// cannot. The settings name the vault in the report.
bool WritePendingReport(TQlSettings& settings, TCrashRecord& record);

// The reports that earlier runs of any program left (paths, oldest first).
std::vector<std::string> PendingReports();

// Reads and deletes one report of an earlier run; empty when it cannot be read.
std::string TakePendingReport(const std::string& path);

// An application whose event handlers' escaping exceptions go to the crash
// handler; the event loop goes on.
template <typename App>
class TCrashHookedApplication : public App {
public:
    TCrashHookedApplication(int& argc, char** argv) : App(argc, argv) { InstallCrashHooks(); }
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return App::notify(receiver, event);
        } catch (...) {
            HandleEventException();
            return false;
        }
    }
};

}  // namespace quillet
