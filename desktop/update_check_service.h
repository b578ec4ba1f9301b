#pragma once
// The check for a newer Quillet, as the preferences dialog runs it on demand.

#include <QString>
#include <functional>

class QWidget;

namespace quillet {

struct TUpdateCheckResult {
    bool offered = false;           // a newer version was offered to the user
    bool installerStarted = false;  // its installer runs: the program is to end
    bool cancelled = false;         // the user cancelled the check or the download
    QString error;                  // why the check failed, or empty
};

class IQlUpdateCheck {
public:
    virtual ~IQlUpdateCheck() = default;

    // Checks now, with the owner's window and the caption for its questions;
    // downloadProgress(maximum, position) runs while an installer downloads and
    // downloadDone once it ends.
    virtual TUpdateCheckResult CheckForUpdate(QWidget* owner, const QString& caption,
                                              std::function<void(qint64, qint64)> downloadProgress,
                                              std::function<void()> downloadDone) = 0;
};

// The check in use: the installed one, else the built-in one, which answers
// with UpdateCheckUnavailableText() as its error.
IQlUpdateCheck& UpdateCheck();
QString UpdateCheckUnavailableText();

// Installs another check for the life of the object, then puts the previous one
// back. User-interface thread only.
class TScopedUpdateCheck {
public:
    explicit TScopedUpdateCheck(IQlUpdateCheck& check);
    ~TScopedUpdateCheck();
    TScopedUpdateCheck(const TScopedUpdateCheck&) = delete;
    TScopedUpdateCheck& operator=(const TScopedUpdateCheck&) = delete;

private:
    IQlUpdateCheck* m_previous;
};

}  // namespace quillet
