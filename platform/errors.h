#pragma once

#include <stdexcept>
#include <string>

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
