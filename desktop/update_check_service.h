#pragma once
// The check for a newer Quillet, as the main window and the preferences dialog
// run it; each is handed the program's check.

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

}  // namespace quillet
