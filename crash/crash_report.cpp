/*
 * Builds crash reports as CRLF text made of captioned sections, saves them as pending ".crash"
 * files in a private cache folder, and hands them back on a later start through PendingReports and
 * TakePendingReport. An exception caught during event handling goes through HandleEventException,
 * either to the registered crash handler or to a pending file, while std::terminate and fatal
 * signals write pending files directly. InstallCrashHooks must run before a fatal signal can be
 * reported: it builds in advance the text, file prefix and alternate stack that the signal handler
 * needs, because the handler may only make async-signal-safe calls. While a TCrashHookSettings
 * object lives, the hooks take its settings to name the vault in the diagnostics lines. Report
 * text can then be cut down to chosen sections and zipped together with other files.
 */
#include "crash/crash_report.h"

#include <archive.h>
#include <archive_entry.h>
#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QDateTime>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "platform/errors.h"
#include "platform/temp_files.h"
#include "platform/user_dirs.h"
#include "vault/app/settings.h"
#include "vault/files/broker.h"
#include "vault/files/tw_file_version.h"
#include "vault/keychain/dropbox.h"

namespace quillet {

// Section captions. SectionHeader writes each one as "Caption:" above a row of dashes, and
// FilterReportText selects sections by matching these captions as prefixes of header lines.
const char* const kSectionApplication = "Application";
const char* const kSectionException = "Exception";
const char* const kSectionCustom = "Custom information";
const char* const kSectionCallStack = "Call stack";
const char* const kSectionSystem = "Operating system";
const char* const kSectionHardware = "Hardware";
const char* const kSectionModules = "Modules";

// FilterReportText puts this in front of the kept text, followed by a blank line, when withPrompt
// is set.
const char* const kReportPrompt =
    "If you can provide any additional information about what Quillet was doing when the problem occurred, "
    "please type it here (replacing this sentence).";

namespace {

// Every report line ends in CR LF. SplitLines removes the CR again when a report is read back.
const std::string kCrLf = "\r\n";
// Marks a pending report. PendingReports lists only files with this extension, and the signal
// handler appends it to the prefix by hand.
constexpr const char* kPendingExtension = ".crash";

// Returns the readable C++ name, or the raw symbol when demangling fails (status not 0), as it
// does for a plain C name. A null name gives an empty string. The unique_ptr frees the buffer that
// __cxa_demangle allocates.
std::string Demangle(const char* name) {
    if (!name)
        return {};
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                      &std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

// Gets the program's own file from the /proc/self/exe link. When the link cannot be read the
// result is empty, and the Program line is then left blank.
std::string ProgramPath() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

// The file of the loaded module that holds the address; empty when none does.
std::string ModuleOfAddress(const void* address) {
    // State passed through dl_iterate_phdr's void pointer: the address being looked up and, once a
    // loadable segment contains it, that module's name.
    struct Search {
        std::uintptr_t address;
        bool found = false;
        std::string name;
    } search{reinterpret_cast<std::uintptr_t>(address), false, {}};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD)
                    continue;
                // Segment addresses are relative to the module's load base. For example, base
                // 0x7f0000000000 plus p_vaddr 0x1000 gives start 0x7f0000001000, and the segment
                // covers p_memsz bytes from there.
                const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
                if (s->address >= start && s->address < start + ph.p_memsz) {
                    s->found = true;
                    s->name = info->dlpi_name ? info->dlpi_name : "";
                    // A nonzero return stops dl_iterate_phdr at the first module that contains the
                    // address.
                    return 1;
                }
            }
            return 0;
        },
        &search);
    if (!search.found)
        return {};
    // The program itself has no name in the list of loaded modules.
    return search.name.empty() ? ProgramPath() : search.name;
}

// Captures at most 64 frames. Each frame is reported as its module file plus the demangled symbol,
// or as an offset when dladdr gives no symbol name.
std::vector<TCrashStackEntry> CaptureStack() {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    std::vector<TCrashStackEntry> stack;
    // The first frames are the reporter's own.
    for (int i = 1; i < count; ++i) {
        TCrashStackEntry entry;
        entry.moduleFile = ModuleOfAddress(frames[i]);
        Dl_info info{};
        if (::dladdr(frames[i], &info) != 0 && info.dli_sname)
            entry.routineName = Demangle(info.dli_sname);
        else {
            // The offset is the frame address minus dli_fbase. For example, frame 0x55550000a123
            // in a module based at 0x555500000000 prints as +0xa123.
            char offset[32];
            std::snprintf(offset, sizeof offset, "+0x%zx",
                          static_cast<size_t>(reinterpret_cast<std::uintptr_t>(frames[i]) -
                                              reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
            entry.routineName = offset;
        }
        stack.push_back(std::move(entry));
    }
    return stack;
}

// Writes the caption with a colon, then a row of dashes one longer than the caption. For example,
// "Modules" gives "Modules:" above eight dashes. IsReportSectionHeader recognises exactly this
// pair of lines.
std::string SectionHeader(const std::string& caption) {
    return caption + ":" + kCrLf + std::string(caption.size() + 1, '-') + kCrLf;
}

// Holds the program path, the version from GetModuleVersion(nullptr) and the process id.
// BuildReportText adds a Time line after it; the signal path uses it without one.
std::string ApplicationSection() {
    return SectionHeader(kSectionApplication) + "Program=" + ProgramPath() + kCrLf +
           "Version=" + GetModuleVersion(nullptr) + kCrLf + "Process=" + std::to_string(::getpid()) + kCrLf;
}

// What the report says of the system: no host or user names.
std::string SystemSections() {
    std::string text = SectionHeader(kSectionSystem);
    utsname u{};
    // Only sysname, release, version and machine are taken from uname. The nodename field is never
    // written.
    if (::uname(&u) == 0)
        text += std::string("System=") + u.sysname + " " + u.release + " " + u.version + kCrLf +
                "Machine=" + u.machine + kCrLf;
    text += std::string("Qt=") + qVersion() + kCrLf + kCrLf;
    text += SectionHeader(kSectionHardware);
    text += "Processors=" + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + kCrLf;
    struct sysinfo si {};
    if (::sysinfo(&si) == 0)
        text += "Memory=" + std::to_string(static_cast<unsigned long long>(si.totalram) * si.mem_unit >> 20) +
                " MB" + kCrLf + "Free memory=" +
                std::to_string(static_cast<unsigned long long>(si.freeram) * si.mem_unit >> 20) + " MB" +
                kCrLf;
    return text;
}

// Lists every loaded module that has a name. The program itself has an empty name in that list, so
// its path is written first from ProgramPath instead.
std::string ModulesSection() {
    std::vector<std::string> names;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            if (info->dlpi_name && info->dlpi_name[0])
                static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
            return 0;
        },
        &names);
    std::string text = SectionHeader(kSectionModules) + ProgramPath() + kCrLf;
    for (const auto& name : names)
        text += name + kCrLf;
    return text;
}

// Splits at LF and drops one trailing CR per line, so CRLF and LF text split the same way. Because
// the loop runs while start is at most the size, a trailing newline yields a final empty line. For
// example, "a\r\nb\r\n" gives "a", "b", "".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// Turns every CR and LF into a space, so a value can neither start a new report line nor form a
// header and dash pair of its own.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// --- State of the hooks. The fatal paths may only use what is set up here
// beforehand: the signal handler calls async-signal-safe functions alone.

TCrashHandler g_handler;
// Set by SetBrowserDiagnostics to append more diagnostics lines. AddDiagnosticsOf ignores any
// exception it throws.
TBrowserDiagnostics g_browserDiagnostics;
// The settings the hooks name the vault by (TCrashHookSettings); null: none.
std::atomic<TQlSettings*> g_hookSettings{nullptr};
// Set by whichever of OnFatalSignal and OnTerminate runs first. The exchange lets only one fatal
// path write a report, so the SIGABRT raised by OnTerminate adds no second file.
std::atomic<bool> g_fatalReported{false};
// Per thread. It is true while g_handler runs, so a failure raised inside the handler is written
// as a pending report instead of entering the handler again.
thread_local bool g_handling = false;

// Filled once by InstallCrashHooks. An empty first byte tells OnFatalSignal there is nowhere to
// write.
char g_pendingPrefix[4096];  // "<folder>/<program>-"
// Both strings are built on the heap by InstallCrashHooks and never freed. The handler therefore
// only copies bytes already in memory and does not allocate.
std::string* g_signalHead;   // the application section
std::string* g_signalTail;   // the system sections
// Alternate signal stack of 64 KiB, aligned to 16 bytes, so a handler started by a stack overflow
// still has room to run.
alignas(16) char g_altStack[64 * 1024];

// Writes until every byte is out, retrying after EINTR and after partial writes. Any other error,
// or a write of zero bytes, stops it without a result.
void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void WriteText(int fd, const char* text) {
    WriteAll(fd, text, std::strlen(text));
}

// Appends the decimal digits of value to the buffer at pos.
size_t AppendNumber(char* buffer, size_t pos, size_t size, unsigned long value) {
    // Digits are produced lowest first and then copied in reverse: 4321 fills digits with "1234"
    // and writes "4321". Copying stops one byte short of size to leave room for the terminating
    // zero. The return value is the new end position.
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && n < 24);
    while (n > 0 && pos + 1 < size)
        buffer[pos++] = digits[--n];
    buffer[pos] = 0;
    return pos;
}

// Returns fixed strings only, because the name is written from inside the signal handler.
const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV (invalid memory reference)";
        case SIGABRT:
            return "SIGABRT (abort)";
        case SIGBUS:
            return "SIGBUS (bus error)";
        case SIGFPE:
            return "SIGFPE (arithmetic error)";
        case SIGILL:
            return "SIGILL (illegal instruction)";
        default:
            return "fatal signal";
    }
}

// Writes a pending report from prebuilt parts. The path is assembled by hand as prefix, process id
// and ".crash", without allocating. Then the head, the signal name, the raw backtrace and the tail
// are written. errno is saved and restored around these calls.
void OnFatalSignal(int sig, siginfo_t*, void*) {
    const int savedErrno = errno;
    if (!g_fatalReported.exchange(true) && g_pendingPrefix[0]) {
        // Room for the prefix plus the digits of the process id and the extension.
        char path[sizeof g_pendingPrefix + 32];
        size_t pos = 0;
        while (g_pendingPrefix[pos] && pos + 1 < sizeof path) {
            path[pos] = g_pendingPrefix[pos];
            ++pos;
        }
        pos = AppendNumber(path, pos, sizeof path, static_cast<unsigned long>(::getpid()));
        for (const char* p = kPendingExtension; *p && pos + 1 < sizeof path; ++p)
            path[pos++] = *p;
        path[pos] = 0;
        // O_NOFOLLOW refuses a symbolic link at the report's name, and mode 0600 makes the file
        // readable by this user only.
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            WriteAll(fd, g_signalHead->data(), g_signalHead->size());
            WriteText(fd, "\r\nException:\r\n----------\r\nClass=Signal\r\nMessage=");
            WriteText(fd, SignalName(sig));
            WriteText(fd, "\r\n\r\nCall stack:\r\n-----------\r\n");
            void* frames[64];
            // The stack is captured here, inside the handler, so its first frames are the
            // handler's own. backtrace_symbols_fd writes them straight to the file without using
            // the heap.
            const int count = ::backtrace(frames, 64);
            ::backtrace_symbols_fd(frames, count, fd);
            WriteText(fd, "\r\n");
            WriteAll(fd, g_signalTail->data(), g_signalTail->size());
            ::close(fd);
        }
    }
    // Ends as it would have without us: the default action of the signal.
    ::signal(sig, SIG_DFL);
    errno = savedErrno;
    ::raise(sig);
}

// Each diagnostics line becomes one report line under the Custom information header.
std::string CustomSection(const std::vector<std::string>& lines) {
    std::string text = SectionHeader(kSectionCustom);
    for (const auto& line : lines)
        text += OneLine(line) + kCrLf;
    return text;
}

// Converts nanoseconds since the epoch to local time, dropping anything below a millisecond. For
// example, 1500000000 ns becomes 1500 ms.
std::string LocalTime(std::int64_t ns) {
    return QDateTime::fromMSecsSinceEpoch(ns / 1000000).toString("yyyy-MM-dd hh:mm:ss").toStdString();
}

// A real folder, not a link to one: a link back up the tree would list forever.
bool IsRealFolder(const std::string& path) {
    // Uses lstat, not stat, so a link is judged as a link and never counts as a folder.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Appends one line per entry, found through the broker's find calls and sorted by name, indented
// by one tab per depth level. Folders show their attributes and name and are then descended into.
// Files also show their time and size. Lines are joined by CRLF, with none before the first.
void ListFolderInto(std::string& out, int depth, const std::string& folder) {
    std::vector<TSearchRec> entries;
    TSearchRec rec;
    if (BrokerFindFirst(folder + "/*.*", faAnyFile, rec) == 0) {
        do
            entries.push_back(rec);
        while (BrokerFindNext(GetBrokerWindow(), rec) == 0);
        // The search is closed only when BrokerFindFirst succeeded, the one case in which a search
        // was opened.
        BrokerFindClose(rec);
    }
    std::sort(entries.begin(), entries.end(),
              [](const TSearchRec& a, const TSearchRec& b) { return a.Name < b.Name; });
    const std::string indent(static_cast<size_t>(depth), '\t');
    for (const auto& entry : entries) {
        if (!out.empty())
            out += kCrLf;
        if (entry.Attr & faDirectory) {
            out += indent + FileAttrText(entry.Attr) + "\t" + entry.Name;
            const std::string sub = folder + "/" + entry.Name;
            if (IsRealFolder(sub))
                ListFolderInto(out, depth + 1, sub);
        } else {
            char size[32];
            // Size is rounded up to whole kilobytes and right-aligned in six columns. For example,
            // 1 byte shows as 1 Kb, 1025 bytes as 2 Kb and an empty file as 0 Kb.
            std::snprintf(size, sizeof size, "%6lld Kb", static_cast<long long>((entry.Size + 1023) / 1024));
            out += indent + FileAttrText(entry.Attr) + "\t" + LocalTime(entry.TimeNs) + "\t" + size + "\t" +
                   entry.Name;
        }
    }
}

// Reads the file in 64 KiB chunks. It returns true only when reading stopped at end of file; after
// a failed read, bytes may hold part of the file. O_NOFOLLOW refuses a link as the last part of
// the path.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bytes.clear();
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return n == 0;
}

}  // namespace

// --- Records

TCrashRecord RecordFromCurrentException() {
    // Must be called inside a catch block. It rethrows the exception being handled to read what()
    // from std::exception types, and leaves the message empty for other types. The stack is
    // captured where this function is called, not where the exception was thrown.
    TCrashRecord record;
    record.exception = std::current_exception();
    if (const std::type_info* type = abi::__cxa_current_exception_type())
        record.className = Demangle(type->name());
    try {
        throw;
    } catch (const std::exception& e) {
        record.message = e.what();
    } catch (...) {
    }
    record.stack = CaptureStack();
    return record;
}

// Builds the same record from a stored exception_ptr, but with no stack. The class name comes from
// the dynamic type of a std::exception, or from the ABI's current exception type for anything
// else.
TCrashRecord RecordFromException(std::exception_ptr exception) {
    TCrashRecord record;
    record.exception = exception;
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        record.className = Demangle(typeid(e).name());
        record.message = e.what();
    } catch (...) {
        if (const std::type_info* type = abi::__cxa_current_exception_type())
            record.className = Demangle(type->name());
    }
    return record;
}

// Finds the module that contains this function by looking up the function's own address. When that
// module is the main program, the result is the program path.
std::string OwnModuleFile() {
    return ModuleOfAddress(reinterpret_cast<const void*>(&OwnModuleFile));
}

// Returns the last part of the program path, or an empty string when the link cannot be read.
std::string ProgramFileName() {
    return std::filesystem::path(ProgramPath()).filename().string();
}

// EQlSilent exceptions are never reported. Any other record is reported when its stack passes
// through ownModule, or when either the module or the stack is unknown.
bool IsReportable(const TCrashRecord& record, const std::string& ownModule) {
    if (ExceptionAs<EQlSilent>(record))
        return false;
    if (ownModule.empty() || record.stack.empty())
        return true;
    return std::any_of(record.stack.begin(), record.stack.end(),
                       [&](const TCrashStackEntry& e) { return e.moduleFile == ownModule; });
}

// --- Report text

std::string BuildReportText(const TCrashRecord& record) {
    // Assembles the sections in a fixed order. The application section comes first with the
    // current time, then the exception with its message folded onto one line, then the call stack
    // with one tab-separated entry per line. The system, hardware and modules sections come last.
    std::string text = ApplicationSection();
    text +=
        "Time=" + QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss").toStdString() + kCrLf + kCrLf;
    text += SectionHeader(kSectionException);
    text += "Class=" + record.className + kCrLf + "Message=" + OneLine(record.message) + kCrLf + kCrLf;
    text += SectionHeader(kSectionCallStack);
    for (const auto& entry : record.stack) {
        text += entry.moduleFile;
        if (!entry.unitName.empty())
            text += "\t" + entry.unitName;
        text += "\t" + entry.routineName + kCrLf;
    }
    text += kCrLf + SystemSections() + kCrLf + ModulesSection();
    return text;
}

// Inserts the custom section just before the Call stack header. Without that header, the section
// is appended after a blank line. No lines means nothing is added.
void AddCustomDataSection(std::string& report, const std::vector<std::string>& lines) {
    if (lines.empty())
        return;
    const std::string section = CustomSection(lines) + kCrLf;
    const std::string anchor = SectionHeader(kSectionCallStack);
    if (report.rfind(anchor, 0) == 0) {
        report.insert(0, section);
        return;
    }
    const size_t at = report.find(kCrLf + anchor);
    if (at != std::string::npos) {
        // at + 2 skips the CRLF found before the header, so the section starts where the header's
        // line began.
        report.insert(at + 2, section);
        return;
    }
    // Ends the report's last line before the blank separator, unless the report already ends in
    // CRLF.
    if (!report.empty() && report.compare(report.size() - std::min<size_t>(2, report.size()), 2, kCrLf) != 0)
        report += kCrLf;
    if (!report.empty())
        report += kCrLf;
    report += section;
}

// A header is a line ending in a colon followed by a line starting with a dash, as SectionHeader
// writes it. The last line can never be a header.
bool IsReportSectionHeader(const std::vector<std::string>& lines, size_t index) {
    if (index + 1 >= lines.size())
        return false;
    const std::string& line = lines[index];
    return !line.empty() && line.back() == ':' && !lines[index + 1].empty() && lines[index + 1][0] == '-';
}

// Matches by prefix, so the caption "Modules" selects the header "Modules:".
bool IsSelectedSection(const std::string& header, const std::vector<std::string>& sections) {
    return std::any_of(sections.begin(), sections.end(),
                       [&](const std::string& caption) { return header.rfind(caption, 0) == 0; });
}

// Keeps only the lines of selected sections. Each header turns selection on or off until the next
// header, so lines before the first header are dropped. Kept lines are joined with CRLF, with the
// prompt and a blank line in front when withPrompt is set.
void FilterReportText(const std::string& report, const std::vector<std::string>& sections, std::string& text,
                      bool withPrompt) {
    const auto lines = SplitLines(report);
    std::string kept;
    bool selected = false;
    bool first = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (IsReportSectionHeader(lines, i))
            selected = IsSelectedSection(lines[i], sections);
        if (!selected)
            continue;
        if (!first)
            kept += kCrLf;
        kept += lines[i];
        first = false;
    }
    text = withPrompt ? std::string(kReportPrompt) + kCrLf + kCrLf + kept : kept;
}

// --- Diagnostics

void SetBrowserDiagnostics(TBrowserDiagnostics hook) {
    g_browserDiagnostics = std::move(hook);
}

namespace {

// The diagnostics lines; no settings: the vault is not named.
void AddDiagnosticsOf(TQlSettings* settings, const TCrashRecord& record, std::vector<std::string>& lines) {
    std::string location;
    // A failing settings read leaves the location empty instead of stopping the report.
    try {
        if (settings)
            location = settings->Get(setting::Location);
    } catch (const std::exception&) {
    }
    lines.push_back("Quillet Data=" + location);
    lines.push_back(std::string("Dropbox installed=") + (IsDropboxInstalled() ? "Yes" : "No"));
    const std::string dropbox = GetDropboxFolder();
    lines.push_back("Dropbox directory=" + dropbox);
    std::string pointer;
    // The pointer file's path is the Dropbox folder with DropboxPointerName appended. Its trailing
    // line ends are stripped, and the rest is folded onto one line.
    const std::string pointerFile = dropbox + DropboxPointerName();
    if (::access(pointerFile.c_str(), F_OK) == 0 && ReadWholeFile(pointerFile, pointer)) {
        while (!pointer.empty() && (pointer.back() == '\n' || pointer.back() == '\r'))
            pointer.pop_back();
        lines.push_back(DropboxPointerName() + "=" + OneLine(pointer));
    } else
        lines.push_back(DropboxPointerName() + "=does not exist.");
    // The browser hook may add its own lines. Any exception from it is ignored so the report is
    // still written.
    if (g_browserDiagnostics) {
        try {
            g_browserDiagnostics(lines);
        } catch (...) {
        }
    }
    // Where a script failed, never the failing line's text: the vault's
    // statements carry item data and secrets.
    if (const auto* js = ExceptionAs<EQlJavaScript>(record)) {
        const TQlJSErrorReport& report = js->Report();
        lines.push_back("filename=" + report.fileName);
        lines.push_back("lineno=" + std::to_string(report.lineNumber));
        lines.push_back("errorNumber=" + std::to_string(report.errorNumber));
        lines.push_back("ucmessage=" + OneLine(js->what()));
    }
}

// Builds the report text only if the record has none yet, so text already present is kept. Files
// are named program-pid-sequence.crash; the process-wide counter keeps reports of one process
// apart, e.g. app-4242-1.crash then app-4242-2.crash. Any std::exception gives false.
bool WritePendingReportOf(TQlSettings* settings, TCrashRecord& record) {
    try {
        if (record.reportText.empty()) {
            record.reportText = BuildReportText(record);
            std::vector<std::string> lines;
            AddDiagnosticsOf(settings, record, lines);
            AddCustomDataSection(record.reportText, lines);
        }
        static std::atomic<unsigned> sequence{0};
        const std::string path = CrashReportFolder() + "/" + ProgramFileName() + "-" +
                                 std::to_string(::getpid()) + "-" + std::to_string(++sequence) +
                                 kPendingExtension;
        return WriteReportFile(path, record.reportText);
    } catch (const std::exception&) {
        return false;
    }
}

// Writes a pending report for an uncaught exception or a bare terminate, unless a fatal signal
// already wrote one. It then ends the process with SIGABRT's default action. Rethrowing inside a
// try gives RecordFromCurrentException the catch context it needs.
void OnTerminate() {
    if (!g_fatalReported.exchange(true)) {
        try {
            TCrashRecord record;
            if (std::current_exception()) {
                try {
                    throw;
                } catch (...) {
                    record = RecordFromCurrentException();
                }
            } else {
                record.className = "std::terminate";
                record.message = "The program ended without an exception.";
                record.stack = CaptureStack();
            }
            if (!ExceptionAs<EQlSilent>(record))
                WritePendingReportOf(g_hookSettings.load(), record);
        } catch (...) {
        }
    }
    // Not abort(): the script engine's library replaces it with a deliberate fault.
    ::signal(SIGABRT, SIG_DFL);
    ::raise(SIGABRT);
    // Reached only if the raised signal did not end the process. 134 is 128 plus SIGABRT's number
    // 6, the status a shell shows for that death.
    std::_Exit(134);
}

}  // namespace

void AddDiagnostics(TQlSettings& settings, const TCrashRecord& record, std::vector<std::string>& lines) {
    AddDiagnosticsOf(&settings, record, lines);
}

// --- Files

std::string CrashReportFolder() {
    // Reports wait here for the next start, so not in this process's temporary folder.
    const std::string folder = platform::CacheFolder() + "/crash-reports";
    // Runs on every call, so the folder is created again if it was removed between reports.
    // Callers catch std::exception around this function.
    platform::EnsurePrivateFolder(folder);
    return folder;
}

// Gives a fixed per-program name in the report folder, e.g. app.zip for ".zip". Any existing entry
// of that name, including a link, is first deleted through the broker. The path is returned either
// way.
std::string TempReportFile(const std::string& extension) {
    const std::string path = CrashReportFolder() + "/" + ProgramFileName() + extension;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        BrokerDeleteFile(path);
    return path;
}

// Removes the fixed-name work files for these four extensions. Pending .crash files are left
// alone, and a missing folder ends the call quietly.
void DeleteReportFiles() {
    std::string folder;
    try {
        folder = CrashReportFolder();
    } catch (const std::exception&) {
        return;
    }
    for (const char* ext : {".elf", ".txt", ".png", ".zip"})
        ::unlink((folder + "/" + ProgramFileName() + ext).c_str());
}

// Returns three letters in the style of ls: d or -, always r, then w unless the entry is
// read-only. A writable folder gives "drw".
std::string FileAttrText(int attr) {
    std::string text = (attr & faDirectory) ? "d" : "-";
    text += "r";
    text += (attr & faReadOnly) ? "-" : "w";
    return text;
}

std::string ListFolderTree(int depth, const std::string& folder) {
    std::string out;
    ListFolderInto(out, depth, folder);
    return out;
}

// Unlinks the path first, then creates the file with O_EXCL and O_NOFOLLOW, so the text never goes
// through a file or link left at that name. A short write or a failed close deletes the partial
// file and returns false.
bool WriteReportFile(const std::string& path, const std::string& text) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    const bool ok = ::close(fd) == 0 && done == text.size();
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

// Packs each file under its bare file name into a new zip. An empty list fails, and so does any
// file that is not a regular file or cannot be read whole; the archive is then deleted. Entries
// get permission 0600 and the file's modification time in whole seconds.
bool ZipFiles(const std::string& zipFile, const std::vector<std::string>& files) {
    if (files.empty())
        return false;
    ::unlink(zipFile.c_str());
    const int fd = ::open(zipFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::unique_ptr<archive, decltype(&archive_write_free)> zip(archive_write_new(), &archive_write_free);
    bool ok = zip && archive_write_set_format_zip(zip.get()) == ARCHIVE_OK &&
              archive_write_open_fd(zip.get(), fd) == ARCHIVE_OK;
    for (size_t i = 0; ok && i < files.size(); ++i) {
        std::string bytes;
        struct stat st {};
        if (::stat(files[i].c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !ReadWholeFile(files[i], bytes)) {
            ok = false;
            break;
        }
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            &archive_entry_free);
        archive_entry_set_pathname_utf8(entry.get(),
                                        std::filesystem::path(files[i]).filename().string().c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0600);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
        archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, 0);
        ok = archive_write_header(zip.get(), entry.get()) == ARCHIVE_OK &&
             (bytes.empty() || archive_write_data(zip.get(), bytes.data(), bytes.size()) ==
                                   static_cast<la_ssize_t>(bytes.size()));
    }
    // Closing the archive finishes the zip, so a failure here also fails the result.
    if (zip && archive_write_close(zip.get()) != ARCHIVE_OK)
        ok = false;
    // The archive is released before fd is closed, so nothing writes to the descriptor afterwards.
    zip.reset();
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(zipFile.c_str());
    return ok;
}

// --- Hooks

void SetCrashHandler(TCrashHandler handler) {
    g_handler = std::move(handler);
}

// Runs once per process; later calls return at once. Everything the signal handler reads is built
// here, before any signal can arrive.
void InstallCrashHooks() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;

    g_signalHead = new std::string(ApplicationSection());
    g_signalTail = new std::string(std::string(kCrLf) + SystemSections() + kCrLf + ModulesSection());
    try {
        const std::string prefix = CrashReportFolder() + "/" + ProgramFileName() + "-";
        // A prefix too long for the buffer leaves the buffer empty, and fatal signals then write
        // no report.
        if (prefix.size() < sizeof g_pendingPrefix)
            std::memcpy(g_pendingPrefix, prefix.c_str(), prefix.size() + 1);
    } catch (const std::exception&) {
        // No private folder: fatal failures then end without a report.
    }
    // backtrace loads its unwinder on first use, which a signal handler must not do.
    void* frame[1];
    ::backtrace(frame, 1);

    // SA_ONSTACK below makes the handlers run on this stack, so they still work after a stack
    // overflow.
    stack_t alt{};
    alt.ss_sp = g_altStack;
    alt.ss_size = sizeof g_altStack;
    ::sigaltstack(&alt, nullptr);
    struct sigaction action {};
    action.sa_sigaction = &OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // All five signals share one handler, and set_terminate sends uncaught exceptions to
    // OnTerminate.
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        ::sigaction(sig, &action, nullptr);
    std::set_terminate(&OnTerminate);
}

// Called from a catch block. It records the current exception, drops unreportable ones and hands
// the rest to the crash handler. With no handler, with one already running on this thread, or with
// a handler that throws, the record becomes a pending report. g_handling is cleared on every exit
// after being set.
void HandleEventException() {
    try {
        TCrashRecord record = RecordFromCurrentException();
        if (!IsReportable(record))
            return;
        // A failure while a report is being shown goes to the next start.
        if (!g_handler || g_handling) {
            WritePendingReportOf(g_hookSettings.load(), record);
            return;
        }
        g_handling = true;
        try {
            g_handler(record);
        } catch (...) {
            WritePendingReportOf(g_hookSettings.load(), record);
        }
        g_handling = false;
    } catch (...) {
        g_handling = false;
    }
}

// Publishes these settings to the hooks, remembers the previous ones and makes sure the hooks are
// installed.
TCrashHookSettings::TCrashHookSettings(TQlSettings& settings)
    : m_previous(g_hookSettings.exchange(&settings)) {
    InstallCrashHooks();
}

// Restores the previous settings, so nested instances must end in reverse order of creation.
TCrashHookSettings::~TCrashHookSettings() {
    g_hookSettings.store(m_previous);
}

bool WritePendingReport(TQlSettings& settings, TCrashRecord& record) {
    return WritePendingReportOf(&settings, record);
}

// Lists the .crash regular files in the report folder, ordered by nanosecond modification time and
// then by path, oldest first. A folder that cannot be used gives an empty list.
std::vector<std::string> PendingReports() {
    std::vector<std::pair<std::int64_t, std::string>> found;
    std::string folder;
    try {
        folder = CrashReportFolder();
    } catch (const std::exception&) {
        return {};
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() != kPendingExtension || !entry.is_regular_file(ec))
            continue;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0)
            found.emplace_back(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                               entry.path().string());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& f : found)
        paths.push_back(std::move(f.second));
    return paths;
}

// Returns the file's text, or an empty string when it cannot be read whole.
std::string TakePendingReport(const std::string& path) {
    std::string text;
    if (!ReadWholeFile(path, text))
        text.clear();
    // Gone before it is shown, so a report that fails again is not offered forever.
    ::unlink(path.c_str());
    return text;
}

}  // namespace quillet
