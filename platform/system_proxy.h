#pragma once

#include <string>
#include <vector>

namespace quillet::platform {

// The desktop's own proxy options: GNOME's "org.gnome.system.proxy", read through
// GIO. Missing (false) where the desktop has no such settings installed.
struct DesktopProxyOptions {
    std::string mode;           // "none", "manual" or "auto"
    std::string autoConfigURL;  // used in mode "auto"
    std::string httpHost, httpsHost, ftpHost;
    int httpPort = 0, httpsPort = 0, ftpPort = 0;
    std::vector<std::string> ignoreHosts;  // hosts reached without the proxy
};
bool ReadDesktopProxyOptions(DesktopProxyOptions& options);

// The proxy that the environment names for a scheme ("http", "https") and host:
// $http_proxy / $https_proxy (or their upper-case forms), unless $no_proxy lists
// the host. False when the environment names none for it. The port is empty when
// the value gives none.
bool EnvironmentProxyFor(const std::string& scheme, const std::string& host, std::string& proxyHost,
                         std::string& proxyPort);

// True when a bypass entry matches the host. Entries are host names (matching the
// name and every name under it; a leading "*." or "." means the same), "*" for
// every host, IP addresses, and address ranges in CIDR form ("127.0.0.0/8", "::1/128").
bool HostMatchesBypassList(const std::string& host, const std::vector<std::string>& entries);

}  // namespace quillet::platform
