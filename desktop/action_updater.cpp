/*
 * Coalesces update requests into one zero-interval single-shot timer: focus changes, clipboard
 * changes and Request calls only start it if idle. When the event loop next runs it, UpdateAll
 * calls every registered handler once.
 */
#include "desktop/action_updater.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QWidget>

namespace quillet {

TQlActionUpdater::TQlActionUpdater(QObject* parent) : QObject(parent) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &TQlActionUpdater::UpdateAll);
    connect(qApp, &QApplication::focusChanged, this, &TQlActionUpdater::Request);
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &TQlActionUpdater::Request);
}

void TQlActionUpdater::Add(QAction* action, std::function<void(QAction&)> update) {
    m_entries.push_back({action, std::move(update)});
    // An action that goes away before its owner takes its handler with it.
    connect(action, &QObject::destroyed, this, [this, action] {
        std::erase_if(m_entries, [action](const Entry& e) { return e.Action == action; });
    });
    Request();
}

void TQlActionUpdater::Request() {
    if (!m_timer.isActive())
        m_timer.start();
}

void TQlActionUpdater::UpdateAll() {
    // Stopping first means a direct UpdateAll call also cancels a run that was already pending.
    m_timer.stop();
    // A copy keeps the loop valid when a handler adds or removes entries. An entry added during
    // the run is handled by the timer that its Add restarts.
    const auto entries = m_entries;  // a handler may add or remove actions
    for (const Entry& e : entries)
        e.Update(*e.Action);
}

}  // namespace quillet
