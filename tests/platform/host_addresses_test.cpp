#include "platform/host_addresses.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

namespace quillet::platform {
namespace {

// Only names that never leave the machine: literals and localhost.
TEST(HostAddresses, ResolvesLiteralsAndLocalhost) {
    EXPECT_EQ(ResolveIPv4("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(ResolveIPv4("10.20.30.40"), "10.20.30.40");
    EXPECT_EQ(ResolveIPv4("localhost"), "127.0.0.1");
    EXPECT_EQ(ResolveIPv4(""), std::nullopt);
    EXPECT_EQ(ResolveIPv4("::1"), std::nullopt);  // no IPv4 form
}

// `hostname -I` lists the machine's addresses other than loopback: ours must be one
// of its IPv4 ones, or 127.0.0.1 when it lists none.
TEST(HostAddresses, LocalAddressIsOneOfTheMachinesOwn) {
    std::string listed;
    if (FILE* p = ::popen("hostname -I 2>/dev/null", "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p))
            listed += buffer;
        ::pclose(p);
    }
    std::vector<std::string> ipv4;
    std::istringstream words(listed);
    for (std::string w; words >> w;) {
        in_addr parsed{};
        if (inet_pton(AF_INET, w.c_str(), &parsed) == 1)
            ipv4.push_back(w);
    }
    const std::string address = LocalIPv4Address();
    if (ipv4.empty())
        EXPECT_EQ(address, "127.0.0.1");
    else
        EXPECT_NE(std::find(ipv4.begin(), ipv4.end(), address), ipv4.end())
            << address << " not in " << listed;
}

}  // namespace
}  // namespace quillet::platform
