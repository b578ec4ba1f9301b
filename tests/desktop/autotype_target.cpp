// Another program for the auto-type tests: one window per argument, each with
// a line edit, reporting on stdout every key it receives.
//   autotype_target TITLE[:min] ...
// Prints "WIN <index> <window id>" for each window, then "READY"; then
// "KEY <index> <hex of the UTF-8 text>" per key press, Tab as 09 and Enter as 0a.
// Ends when stdin closes.
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

class KeyRecorder : public QObject {
public:
    explicit KeyRecorder(int index) : m_index(index) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        QString text = key->text();
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            text = "\t";
        else if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            text = "\n";
        if (!text.isEmpty()) {
            std::printf("KEY %d %s\n", m_index, text.toUtf8().toHex().constData());
            std::fflush(stdout);
        }
        // Tab stays in the edit, so every key of a login lands in one place.
        return key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
    }

private:
    int m_index;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::vector<QWidget*> windows;
    for (int i = 1; i < argc; ++i) {
        QString title = QString::fromUtf8(argv[i]);
        const bool minimized = title.endsWith(":min");
        if (minimized)
            title.chop(4);
        auto* window = new QWidget;
        window->setWindowTitle(title);
        auto* layout = new QVBoxLayout(window);
        auto* edit = new QLineEdit(window);
        edit->installEventFilter(new KeyRecorder(i - 1));
        layout->addWidget(edit);
        window->resize(240, 60);
        window->move(20 * i, 20 * i);
        if (minimized)
            window->showMinimized();
        else
            window->show();
        edit->setFocus();
        windows.push_back(window);
    }
    // Report once every shown window is on screen and the window manager has
    // given one of them the focus: it focuses new windows, and doing that after
    // a test activated a window of its own would take the focus away again.
    QTimer settle;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&settle, &QTimer::timeout, [&] {
        const bool exposed = std::all_of(windows.begin(), windows.end(), [](QWidget* w) {
            return w->isMinimized() || (w->windowHandle() && w->windowHandle()->isExposed());
        });
        const bool anyShown =
            std::any_of(windows.begin(), windows.end(), [](QWidget* w) { return !w->isMinimized(); });
        if (!(exposed && (!anyShown || QGuiApplication::focusWindow())) && waited.elapsed() < 60000)
            return;
        settle.stop();
        for (size_t i = 0; i < windows.size(); ++i)
            std::printf("WIN %zu %llu\n", i, static_cast<unsigned long long>(windows[i]->winId()));
        std::printf("READY\n");
        std::fflush(stdout);
    });
    settle.start(20);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QApplication::quit();
        }
    });
    const int rc = app.exec();
    qDeleteAll(windows);
    return rc;
}
