#pragma once

#include <QRect>
#include <memory>
#include <vector>

class QScreen;
class QWidget;

namespace quillet {

// A monitor is a QScreen; the list keeps the order in which Qt reports them.
using TMonitorHandle = QScreen*;

class TTwMonitor {
public:
    TTwMonitor(TMonitorHandle handle, int index) : m_handle(handle), m_index(index) {}
    TMonitorHandle Handle() const { return m_handle; }
    int Index() const { return m_index; }

private:
    TMonitorHandle m_handle;
    int m_index;
};

using TTwMonitorList = std::vector<std::unique_ptr<TTwMonitor>>;

// Every monitor there is now.
std::unique_ptr<TTwMonitorList> GetMonitorList();

// The entry of the monitor, or none (also for a missing list).
const TTwMonitor* FindMonitor(const TTwMonitorList* list, TMonitorHandle handle);

// The primary monitor's entry, else the first; none for a missing or empty list.
const TTwMonitor* FindPrimaryMonitor(const TTwMonitorList* list);
TMonitorHandle GetPrimaryMonitor();

// The monitor's work area (without panels and docks); empty for no monitor.
QRect GetMonitorWorkArea(TMonitorHandle monitor);
bool IsPrimaryMonitor(TMonitorHandle monitor);

// The monitor that holds most of the rectangle, else the nearest one, else the
// primary monitor.
TMonitorHandle MonitorFromRect(const QRect& rect);

// Centres a top-level window in the work area of the monitor that holds it.
void CentreInWorkArea(QWidget* window);

}  // namespace quillet
