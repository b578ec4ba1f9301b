#include "vault/net/proxy.h"

#include <QString>
#include <QUrl>

#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/system_proxy.h"

namespace quillet {
namespace {

std::string HostOf(const std::string& url) {
    return QUrl(QString::fromStdString(url), QUrl::TolerantMode).host().toStdString();
}

std::string PortText(int port) {
    return port > 0 ? std::to_string(port) : std::string("80");
}

// Mode 1: the desktop's configuration script, then its manual proxy, then the environment.
TQlProxy SystemProxyFor(const std::string& url) {
    TQlProxy result;
    platform::DesktopProxyOptions desktop;
    const bool haveDesktop = platform::ReadDesktopProxyOptions(desktop);
    const std::string scriptURL = haveDesktop && desktop.mode == "auto" ? desktop.autoConfigURL : "";
    if (!url.empty() && !scriptURL.empty() && FindProxyByPAC(scriptURL, url, result.host, result.port))
        return result;

    std::string scheme = URLSchemePrefix(url);
    scheme = scheme.empty()
                 ? "http"
                 : QString::fromStdString(scheme.substr(0, scheme.size() - 3)).toLower().toStdString();
    const std::string host = url.empty() ? "" : HostOf(url);
    if (haveDesktop && desktop.mode == "manual") {
        // The desktop's list of hosts reached directly is part of its settings.
        if (!host.empty() && platform::HostMatchesBypassList(host, desktop.ignoreHosts))
            return {};
        if (scheme == "https" && !desktop.httpsHost.empty())
            return {desktop.httpsHost, PortText(desktop.httpsPort)};
        if (!desktop.httpHost.empty())
            return {desktop.httpHost, PortText(desktop.httpPort)};
    }

    std::string proxyHost, proxyPort;
    if (platform::EnvironmentProxyFor(scheme, host, proxyHost, proxyPort))
        return {proxyHost, proxyPort.empty() ? "80" : proxyPort};
    return {};
}

}  // namespace

std::string GetIEAutoConfigURL() {
    platform::DesktopProxyOptions desktop;
    if (!platform::ReadDesktopProxyOptions(desktop) || desktop.mode != "auto")
        return {};
    return desktop.autoConfigURL;
}

bool IsIEProxyEnabled() {
    platform::DesktopProxyOptions desktop;
    return platform::ReadDesktopProxyOptions(desktop) && desktop.mode == "manual";
}

bool GetIEProxyServer(std::string& host, std::string& port, bool ftp) {
    platform::DesktopProxyOptions desktop;
    if (!platform::ReadDesktopProxyOptions(desktop))
        return false;
    host = ftp ? desktop.ftpHost : desktop.httpHost;
    port = PortText(ftp ? desktop.ftpPort : desktop.httpPort);
    return !host.empty();
}

std::string URLSchemePrefix(const std::string& url) {
    const auto sep = url.find("://");
    return sep == std::string::npos ? std::string() : url.substr(0, sep + 3);
}

TQlProxy GetProxyFor(IQlProxySettings& settings, const std::string& url) {
    try {
        switch (settings.ProxyMode()) {
            case kProxyManual:
                return {settings.ProxyHost(), settings.ProxyPort()};
            case kProxyAutoConfig: {
                TQlProxy result;
                if (!url.empty() &&
                    FindProxyByPAC(settings.ProxyAutoConfigURL(), url, result.host, result.port))
                    return result;
                return {};
            }
            case kProxySystem:
                return SystemProxyFor(url);
            default:
                return {};
        }
    } catch (const std::exception&) {
        // Any failure of the decision means a direct connection.
        return {};
    }
}

void GetProxyHost(IQlProxySettings& settings, const std::string& url, std::string& host) {
    host = GetProxyFor(settings, url).host;
}

void GetProxyPort(IQlProxySettings& settings, const std::string& url, std::string& port) {
    port = GetProxyFor(settings, url).port;
}

std::string GetProxyUser(IQlProxySettings& settings) {
    try {
        return settings.ProxyMode() == kProxyManual ? settings.ProxyUser() : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

// Without a Secret Service the password cannot be read: the proxy then refuses
// the request, which fails like any other.
std::string GetProxyPassword(IQlProxySettings& settings) {
    try {
        return settings.ProxyMode() == kProxyManual ? settings.ProxyPassword() : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

namespace {

class TQlProxySnapshot : public IQlProxySettings {
public:
    explicit TQlProxySnapshot(IQlProxySettings& settings)
        : m_mode(settings.ProxyMode()),
          m_host(settings.ProxyHost()),
          m_port(settings.ProxyPort()),
          m_user(settings.ProxyUser()),
          m_password(settings.ProxyPassword()),
          m_autoConfigURL(settings.ProxyAutoConfigURL()) {}
    int ProxyMode() override { return m_mode; }
    std::string ProxyHost() override { return m_host; }
    std::string ProxyPort() override { return m_port; }
    std::string ProxyUser() override { return m_user; }
    std::string ProxyPassword() override { return m_password.Get(); }
    std::string ProxyAutoConfigURL() override { return m_autoConfigURL; }

private:
    const int m_mode;
    const std::string m_host, m_port, m_user;
    const platform::crypt2::SecretUtf8 m_password;
    const std::string m_autoConfigURL;
};

}  // namespace

std::shared_ptr<IQlProxySettings> ProxySettingsSnapshot(const std::shared_ptr<IQlProxySettings>& settings) {
    if (!settings)
        return nullptr;
    return std::make_shared<TQlProxySnapshot>(*settings);
}

}  // namespace quillet
