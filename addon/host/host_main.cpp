// TamberQlHost: the program browsers start for the Quillet extension. It
// speaks native messaging on stdin and stdout; stderr never carries secrets.
#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>

#include "addon/host/host_services.h"

namespace {

// Writes the whole frame; a browser that went away ends the program.
void WriteAll(const QByteArray& frame) {
    const char* data = frame.constData();
    qsizetype left = frame.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, std::size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ::_exit(0);
        data += n;
        left -= n;
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quillet::addon;
    TQlHostProgram program(argc, argv);  // the program's services, made in their order
    QApplication& app = program.App();

    QStringList arguments = app.arguments();
    arguments.removeFirst();
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    TQlHostServer* self = nullptr;
    bool closed = false;
    // Reads what stdin has; false once the browser closed it.
    const auto readInput = [&]() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) {
                self->Receive(buffer, std::size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            closed = true;
            return false;
        }
    };
    // While the page is asked something, its answer is read here; whatever
    // else arrives waits in the server's queue.
    const auto pump = [&](int timeoutMs) {
        if (closed)
            return false;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, timeoutMs) < 0 && errno != EINTR)
            return false;
        return readInput() && !self->Ended();
    };
    TQlHostServer& server = program.Connect(IdentifyCaller(arguments), &WriteAll, pump);
    self = &server;
    if (server.Ended())
        return 1;

    // stdin is read as it arrives, never blocking the event loop, also while
    // a dialog of ours runs its own loop: the server holds what arrives then
    // until the dialog has ended.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        const bool open = readInput();
        if (server.Ended()) {
            app.exit(1);
        } else if (!open) {
            input.setEnabled(false);  // the browser closed the connection
            app.quit();
        }
    });
    return app.exec();
}
