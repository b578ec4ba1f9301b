#pragma once

#include <string>

#include "vault/net/proxy.h"

namespace quillet::test {

// Proxy settings that a test sets directly (mode 0, no proxy, unless changed).
struct FakeProxySettings : IQlProxySettings {
    int mode = 0;
    std::string host, port, user, password, autoConfigURL;
    int ProxyMode() override { return mode; }
    std::string ProxyHost() override { return host; }
    std::string ProxyPort() override { return port; }
    std::string ProxyUser() override { return user; }
    std::string ProxyPassword() override { return password; }
    std::string ProxyAutoConfigURL() override { return autoConfigURL; }
};

}  // namespace quillet::test
