#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace quillet {

// The proxy settings as the settings table stores them. The mode is read past
// any cache, so a change made by another process counts at once.
class IQlProxySettings {
public:
    virtual ~IQlProxySettings() = default;
    virtual int ProxyMode() = 0;          // "Proxy": 1 system, 2 manual, 3 configuration address, other: none
    virtual std::string ProxyHost() = 0;  // "ProxyHost"
    virtual std::string ProxyPort() = 0;  // "ProxyPort"
    virtual std::string ProxyUser() = 0;  // "ProxyUser"
    virtual std::string ProxyPassword() = 0;       // "ProxyPass"
    virtual std::string ProxyAutoConfigURL() = 0;  // "ProxyAutoConfigURL"
};

// The settings' values as they are now, for work on another thread that may
// outlive the settings themselves. Never null for a non-null argument.
std::shared_ptr<IQlProxySettings> ProxySettingsSnapshot(const std::shared_ptr<IQlProxySettings>& settings);

// Proxy modes of the "Proxy" setting.
constexpr int kProxySystem = 1, kProxyManual = 2, kProxyAutoConfig = 3;

// The desktop's proxy options in place of Internet Explorer's (GNOME's
// org.gnome.system.proxy where it is installed; otherwise none):
// its automatic configuration address when its mode is automatic,
std::string GetIEAutoConfigURL();
// whether its mode is manual,
bool IsIEProxyEnabled();
// and its manual proxy for web addresses (or for ftp), port "80" when it has none.
// False when it names no proxy.
bool GetIEProxyServer(std::string& host, std::string& port, bool ftp);

// The URL up to and including its first "://"; empty when it has none.
std::string URLSchemePrefix(const std::string& url);

// The proxy for a URL (or, with an empty URL, for web addresses in general) by the
// proxy mode of the settings; empty host and port mean a direct connection.
// Never raises.
struct TQlProxy {
    std::string host;
    std::string port;
};
TQlProxy GetProxyFor(IQlProxySettings& settings, const std::string& url);
void GetProxyHost(IQlProxySettings& settings, const std::string& url, std::string& host);
void GetProxyPort(IQlProxySettings& settings, const std::string& url, std::string& port);
std::string GetProxyUser(IQlProxySettings& settings);      // in manual mode, else empty
std::string GetProxyPassword(IQlProxySettings& settings);  // in manual mode, else empty

// Fetches the proxy auto-configuration script at scriptURL (directly, without a
// proxy) and asks it for the URL's proxy. True with host and port for a "PROXY"
// answer (its first entry; port "80" when it gives none); false for any other
// answer and on any failure, which means a direct connection.
bool FindProxyByPAC(const std::string& scriptURL, const std::string& url, std::string& host,
                    std::string& port);

// A configuration script that runs longer than this counts as failed.
constexpr std::chrono::milliseconds kProxyAutoConfigTimeLimit{5000};

// The helper functions that configuration scripts may call (resource "ProxyAutoConfig").
std::u16string GetProxyAutoConfigHelpers();

// The proxy of an auto-configuration script's answer ("PROXY host:port; DIRECT"):
// its first entry when that is a PROXY one, port "80" when it gives none.
bool ParsePACAnswer(const std::string& answer, std::string& host, std::string& port);

}  // namespace quillet
