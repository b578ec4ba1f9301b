/*
 * Implements FolderWatch with inotify. Start opens a non-blocking descriptor with one watch built
 * from the chosen kinds and hands it to a QSocketNotifier. On each activation ReadEvents drains
 * the queue and, when any event counts, restarts a single-shot timer, so OnChange runs once after
 * foldMs of quiet. SetFolder swaps the watch on the open descriptor, and Stop drops timer,
 * notifier and descriptor.
 */
#include "platform/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>

namespace quillet::platform {
namespace {

class InotifyFolderWatch : public FolderWatch {
public:
    explicit InotifyFolderWatch(int foldMs) {
        m_fold.setSingleShot(true);
        m_fold.setInterval(foldMs);
        QObject::connect(&m_fold, &QTimer::timeout, [this] {
            if (OnChange)
                OnChange();
        });
    }
    ~InotifyFolderWatch() override { Stop(); }

    void SetChanges(unsigned changes) override { m_changes = changes; }

    // Before Start only the path is kept. While running, events still queued for the old watch
    // carry its wd, and Counts ignores them.
    bool SetFolder(const std::string& folder) override {
        m_folder = folder;
        if (m_fd < 0)
            return true;
        if (m_wd >= 0)
            ::inotify_rm_watch(m_fd, m_wd);
        m_wd = AddWatch();
        return m_wd >= 0;
    }

    bool Start() override {
        if (m_fd >= 0)
            return true;
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            return false;
        m_wd = AddWatch();
        if (m_wd < 0) {
            ::close(m_fd);
            m_fd = -1;
            return false;
        }
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { ReadEvents(); });
        return true;
    }

    void Stop() override {
        // Whatever the kernel queued is dropped with the descriptor.
        m_fold.stop();
        // The notifier goes before the descriptor it polls is closed.
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_wd = -1;
    }

    bool Active() const override { return m_fd >= 0; }

private:
    // IN_MOVED_TO serves LastWrite too, since a file replaced by a rename arrives as a move into
    // the folder; IN_ONLYDIR makes the add fail for anything but a folder.
    int AddWatch() {
        uint32_t mask = IN_ONLYDIR;
        if (m_changes & (FileName | FolderName))
            mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
        if (m_changes & (Attributes | Security))
            mask |= IN_ATTRIB;
        if (m_changes & (Size | LastWrite))
            mask |= IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO;
        return ::inotify_add_watch(m_fd, m_folder.c_str(), mask);
    }

    bool Counts(const inotify_event& e) const {
        // An overflow event carries no watch of its own, so it is tested before the wd check.
        if (e.mask & IN_Q_OVERFLOW)
            return true;  // changes were lost: report that something changed
        if (e.wd != m_wd)
            return false;  // left over from a folder we no longer watch
        if (e.len > 0 && std::strcmp(e.name, ".lock") == 0)
            return false;
        // IN_ISDIR decides whether a name change falls under FolderName or FileName.
        const unsigned nameKind = (e.mask & IN_ISDIR) ? FolderName : FileName;
        if ((e.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) && (m_changes & nameKind))
            return true;
        if ((e.mask & IN_MOVED_TO) && (m_changes & LastWrite))
            return true;
        if ((e.mask & (IN_MODIFY | IN_CLOSE_WRITE)) && (m_changes & (Size | LastWrite)))
            return true;
        return (e.mask & IN_ATTRIB) && (m_changes & (Attributes | Security));
    }

    void ReadEvents() {
        alignas(inotify_event) char buffer[16384];
        bool changed = false;
        for (;;) {
            // Reads until the non-blocking descriptor is empty, so one activation consumes the
            // whole queue.
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                break;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                // With m_wd at -1, later events fail the wd check until SetFolder adds a new
                // watch.
                if (e->mask & IN_IGNORED && e->wd == m_wd)
                    m_wd = -1;  // the folder is gone; wait for another one
                else if (Counts(*e))
                    changed = true;
                // Each record is the fixed header plus len bytes of padded name.
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        if (changed)
            m_fold.start();  // restarts: a burst folds into one report
    }

    unsigned m_changes = FileName | FolderName | LastWrite;
    std::string m_folder;
    int m_fd = -1;
    int m_wd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_fold;
};

}  // namespace

std::unique_ptr<FolderWatch> CreateFolderWatch(int foldMs) {
    return std::make_unique<InotifyFolderWatch>(foldMs);
}

}  // namespace quillet::platform
