#include "addon/host/host_services.h"

#include "addon/host/chrome_auto_save_form.h"
#include "platform/errors.h"
#include "vault/keychain/keychain.h"

namespace quillet::addon {

void TQlHostWindows::ShowSaveDialog(TQlDOM& controller, const QJsonObject& form,
                                    const std::u16string& domain) {
    if (chrome::TFrmAutoSave* open = chrome::TFrmAutoSave::FindAutoSaveForm(OpenWindows(), domain)) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* dialog =
        new chrome::TFrmAutoSave(nullptr, form, controller.GetKeychain(), controller.Services().Dialogs);
    OpenWindows().Add(dialog);
    dialog->show();
    dialog->raise();
}

TQlHostConnection::TQlHostConnection(const TQlCaller& caller, TQlHostServer::TWriter write,
                                     TQlExtensionLink::TPump pump, TQlHostServices services) {
    if (IsAllowedCaller(caller)) {
        // The host's own calls and the answers to requests share the framing.
        m_link = std::make_unique<TQlExtensionLink>(
            [write](const QJsonObject& message) {
                for (const QByteArray& frame : ReplyFrames(message))
                    write(frame);
            },
            std::move(pump));
        m_autoLock = std::make_shared<TQlHostAutoLock>(std::move(services.AutoLock));
        m_channel = std::make_unique<TQlExtensionChannel>(*m_link, caller.Browser == TQlBrowserKind::Firefox
                                                                       ? QStringLiteral("Firefox")
                                                                       : QStringLiteral("Chromium"));
        m_page = std::make_unique<TQlFirefoxCallbacks>(*m_channel);
        // The dialogs the windows and the controller wait on count among the
        // connection's windows while they are up: the hot key rests meanwhile.
        m_dialogs = std::make_unique<TQlWaitedDialogs>(services.Addon.Dialogs, m_openWindows);
        const TQlAddonServices addon{services.Addon.Settings, *m_dialogs, services.Addon.Clipboard,
                                     services.Addon.Beep};
        m_windows = std::make_unique<TQlHostWindows>(m_openWindows);
        m_controller =
            std::make_unique<TQlDOM>(*m_page, *m_windows, m_autoLock, addon, std::move(services.Keychain));
        m_component = std::make_unique<TTamberQl>(*m_channel, *m_controller, m_openWindows);
        m_methods = std::make_unique<chrome::TFrmMain>(*m_controller);
    }
    m_server = std::make_unique<TQlHostServer>(
        caller, std::move(write),
        TQlHostServer::TParts{m_link.get(), m_autoLock.get(), m_component.get(), m_methods.get()},
        services.Hold);
}

TQlHostConnection::~TQlHostConnection() = default;

TQlHostProgram::TQlHostProgram(int& argc, char** argv)
    : m_crashSettings(m_settings),
      m_app(argc, argv),
      m_autoLock(std::make_shared<TQlAutoLock>()),
      m_keychain{.LockSound = PlaySoundResource,
                 .ProxySettings = CreateProxySettings(m_settings),
                 .Settings = &m_settings,
                 .Caches = &m_caches,
                 .InUseWait = m_inUseWait.Wait(),
                 .EndInUseWait = [this] { m_inUseWait.End(); }} {
    m_app.setQuitOnLastWindowClosed(false);  // the dialogs come and go; the browser ends us
}

TQlHostProgram::~TQlHostProgram() = default;

TQlHostServer& TQlHostProgram::Connect(const TQlCaller& caller, TQlHostServer::TWriter write,
                                       TQlExtensionLink::TPump pump) {
    if (m_connection)
        throw EQuillet("The host serves one browser connection only.");
    m_connection = std::make_unique<TQlHostConnection>(
        caller, std::move(write), std::move(pump),
        TQlHostServices{.AutoLock = m_autoLock,
                        .Keychain = m_keychain,
                        .Addon = {m_settings, m_dialogs, m_clipboard, m_beep}});
    return m_connection->Server();
}

}  // namespace quillet::addon
