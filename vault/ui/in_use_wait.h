#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "vault/files/lock_wait.h"
#include "vault/ui/cursors.h"
#include "vault/ui/progress_dlg_form.h"

class QEventLoop;

namespace quillet {

// The in-use wait of a program with windows. While another program finishes
// its saves, the event loop of the windows' thread runs: windows repaint,
// timers fire and input is read, so a lock still comes at once. The busy
// cursor shows from the start; after a moment a small window says what is
// awaited and offers Cancel, and until it shows the person's input waits.
// Cancel and End make the writer give up, having written nothing. On any
// other thread (a site icon's download) the wait sleeps.
//
//     TQlInUseWait inUseWait;
//     services.InUseWait = inUseWait.Wait();
//     services.EndInUseWait = [&inUseWait] { inUseWait.End(); };
class TQlInUseWait {
public:
    TQlInUseWait();
    ~TQlInUseWait();
    TQlInUseWait(const TQlInUseWait&) = delete;
    TQlInUseWait& operator=(const TQlInUseWait&) = delete;

    // The wait to hand the vault's services; this object outlives them.
    TVaultLockWait Wait();
    // Ends the waits under way, as Cancel does; nothing when none runs.
    void End();
    // A writer is waiting now.
    bool Waiting() const { return !m_loops.empty(); }
    // The window with Cancel, while it shows; null before the moment has passed.
    TFrmProgressDlg* Window() const { return m_window; }

    // How long a writer waits before the window shows.
    std::chrono::milliseconds ShowAfter{500};

private:
    bool WaitSpan(std::chrono::milliseconds span);
    void ShowWindow();
    void FinishIfIdle();

    std::vector<QEventLoop*> m_loops;  // the waits under way, innermost last
    // Made over the active window, which may go first and take it along.
    QPointer<TFrmProgressDlg> m_window;
    std::optional<TBusyCursor> m_busy;
    QElapsedTimer m_waited;  // since the writer's first try failed
    // Once the writer is back in the event loop (it got the lock or gave up)
    // the window and the cursor go; a writer that tries again stops it first.
    QTimer m_finish;
    bool m_given = false;  // cancelled or ended: every writer until then gives up
};

}  // namespace quillet
