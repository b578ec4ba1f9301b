#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <vector>

class QAction;

namespace quillet {

// Runs the actions' update handlers once the event loop is idle again after
// something they depend on changed: the focus, the clipboard, and whatever the
// owner reports through Request (selection, lock state). A burst of requests
// runs the handlers once. Update handlers must be cheap and never decrypt.
class TQlActionUpdater : public QObject {
public:
    explicit TQlActionUpdater(QObject* parent = nullptr);
    void Add(QAction* action, std::function<void(QAction&)> update);
    void Request();
    // Runs every handler now.
    void UpdateAll();

private:
    struct Entry {
        QAction* Action;
        std::function<void(QAction&)> Update;
    };
    std::vector<Entry> m_entries;
    QTimer m_timer;
};

}  // namespace quillet
