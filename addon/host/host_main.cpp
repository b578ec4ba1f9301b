// TamberQlHost: the program browsers start for the Quillet extension. It
// speaks native messaging on stdin and stdout; stderr never carries secrets.
#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>

#include "addon/host/chrome_auto_save_form.h"
#include "addon/host/host_server.h"
#include "crash/crash_report.h"
#include "vault/app/settings.h"
#include "vault/keychain/keychain.h"
#include "vault/scan/vault_caches.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/message_beep.h"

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
    using namespace quillet;
    using namespace quillet::addon;
    TQlSettings settings;  // this run's settings and vault caches, for everything below
    TQlVaultCaches caches;
    const TCrashHookSettings crashSettings(settings);
    TCrashHookedApplication<QApplication> app(argc, argv);
    app.setQuitOnLastWindowClosed(false);  // the dialogs come and go; the browser ends us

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
    // The program's services, made here and handed to the server.
    TQlDesktopBeep beep;
    TQlQtDialogs dialogs;
    TQlHostServices services{
        .AutoLock = GetAutoLock(), .Keychain = {}, .Addon = {settings, dialogs, GetClipboardManager(), beep}};
    services.Keychain.LockSound = PlaySoundResource;
    services.Keychain.ProxySettings = CreateProxySettings(settings);
    services.Keychain.Settings = &settings;
    services.Keychain.Caches = &caches;
    TQlHostServer server(IdentifyCaller(arguments), &WriteAll, pump, std::move(services));
    self = &server;
    if (server.Ended())
        return 1;

    server.Methods().ShowSaveDialog = [&server](const QJsonObject& form, const std::u16string& domain) {
        if (chrome::TFrmAutoSave* open = chrome::TFrmAutoSave::FindAutoSaveForm(domain)) {
            open->raise();
            open->activateWindow();
            return;
        }
        TQlDOM& controller = server.Methods().Controller();
        auto* dialog =
            new chrome::TFrmAutoSave(nullptr, form, controller.GetKeychain(), controller.Services().Dialogs);
        dialog->show();
        dialog->raise();
    };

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
