#pragma once

#include <string>

#include "vault/net/proxy.h"

namespace quillet::test {

// Proxy settings that say: no proxy, connect directly.
struct DirectProxy : IQlProxySettings {
    int ProxyMode() override { return 0; }
    std::string ProxyHost() override { return {}; }
    std::string ProxyPort() override { return {}; }
    std::string ProxyUser() override { return {}; }
    std::string ProxyPassword() override { return {}; }
    std::string ProxyAutoConfigURL() override { return {}; }
};

}  // namespace quillet::test
