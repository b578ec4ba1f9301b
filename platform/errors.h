#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace quillet {

// Any failure of the program's own logic; the user interface shows its message.
class EQuillet : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure the user has already been told about; the crash report lets it pass.
class EQlSilent : public EQuillet {
public:
    using EQuillet::EQuillet;
};

// A file could not be written or made; Cause() says why, in the system's words
// where the system gave one ("No space left on device").
class EQlFileError : public EQuillet {
public:
    EQlFileError(const std::string& message, std::string cause)
        : EQuillet(message), m_cause(std::move(cause)) {}
    const std::string& Cause() const { return m_cause; }

private:
    std::string m_cause;
};

// What the script engine reported with an error. The line text stays empty on
// purpose: statements may hold vault data that must not reach a report.
struct TQlJSErrorReport {
    std::string fileName;
    unsigned lineNumber = 0;
    std::string lineText;
    int errorNumber = 0;
};

class EQlJavaScript : public EQuillet {
public:
    EQlJavaScript(const std::string& message, TQlJSErrorReport report)
        : EQuillet(message), m_report(std::move(report)) {}
    explicit EQlJavaScript(const std::string& message) : EQuillet(message) {}
    const TQlJSErrorReport& Report() const { return m_report; }

private:
    TQlJSErrorReport m_report;
};

// The user cancelled an unlock request.
class EQlLoginCancel : public EQuillet {
public:
    EQlLoginCancel() : EQuillet("Login cancelled.") {}
};

// Built, never raised, by the diagnostics commands and handed to the crash-report dialog.
class EQlErrorReport : public EQuillet {
public:
    enum Kind { MailReport = 0, SaveReport = 1 };
    EQlErrorReport(const std::string& vaultPath, Kind kind) : EQuillet(vaultPath), m_kind(kind) {}
    Kind ReportKind() const { return m_kind; }

private:
    Kind m_kind;
};

}  // namespace quillet
