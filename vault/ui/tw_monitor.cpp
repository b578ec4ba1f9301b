#include "vault/ui/tw_monitor.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <limits>

namespace quillet {
namespace {

// Manhattan distance between two rectangles; 0 when they touch or overlap.
int Distance(const QRect& a, const QRect& b) {
    const int dx = std::max({0, b.left() - a.right(), a.left() - b.right()});
    const int dy = std::max({0, b.top() - a.bottom(), a.top() - b.bottom()});
    return dx + dy;
}

}  // namespace

std::unique_ptr<TTwMonitorList> GetMonitorList() {
    auto list = std::make_unique<TTwMonitorList>();
    const auto screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i)
        list->push_back(std::make_unique<TTwMonitor>(screens[i], i));
    return list;
}

const TTwMonitor* FindMonitor(const TTwMonitorList* list, TMonitorHandle handle) {
    if (!list)
        return nullptr;
    for (const auto& monitor : *list)
        if (monitor->Handle() == handle)
            return monitor.get();
    return nullptr;
}

const TTwMonitor* FindPrimaryMonitor(const TTwMonitorList* list) {
    if (!list || list->empty())
        return nullptr;
    for (const auto& monitor : *list)
        if (IsPrimaryMonitor(monitor->Handle()))
            return monitor.get();
    return list->front().get();
}

TMonitorHandle GetPrimaryMonitor() {
    const auto list = GetMonitorList();
    const TTwMonitor* primary = FindPrimaryMonitor(list.get());
    return primary ? primary->Handle() : nullptr;
}

QRect GetMonitorWorkArea(TMonitorHandle monitor) {
    return monitor ? monitor->availableGeometry() : QRect();
}

bool IsPrimaryMonitor(TMonitorHandle monitor) {
    return monitor && monitor == QGuiApplication::primaryScreen();
}

TMonitorHandle MonitorFromRect(const QRect& rect) {
    TMonitorHandle best = nullptr;
    long long bestArea = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect common = rect.intersected(screen->geometry());
        const long long area = common.isEmpty() ? 0 : 1LL * common.width() * common.height();
        const int distance = Distance(rect, screen->geometry());
        if (area > bestArea || (bestArea == 0 && area == 0 && distance < bestDistance)) {
            best = screen;
            bestArea = area;
            bestDistance = distance;
        }
    }
    return best ? best : GetPrimaryMonitor();
}

void CentreInWorkArea(QWidget* window) {
    if (!window)
        return;
    const QRect frame = window->frameGeometry();
    const QRect area = GetMonitorWorkArea(MonitorFromRect(frame));
    if (area.isEmpty())
        return;
    window->move(area.left() + (area.width() - frame.width()) / 2,
                 area.top() + (area.height() - frame.height()) / 2);
}

}  // namespace quillet
