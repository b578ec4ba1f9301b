/*
 * Two IPv4 lookups through the C library: one walks getifaddrs for the first non-loopback
 * interface address, the other asks getaddrinfo for a name; both format the address with
 * inet_ntop.
 */
#include "platform/host_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace quillet::platform {
namespace {

std::string Text(const in_addr& address) {
    char buffer[INET_ADDRSTRLEN] = {};
    // An address that cannot be formatted gives an empty string.
    return inet_ntop(AF_INET, &address, buffer, sizeof buffer) ? buffer : "";
}

}  // namespace

std::string LocalIPv4Address() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return "127.0.0.1";
    std::string result = "127.0.0.1";
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        if ((ntohl(address.s_addr) >> 24) == 127)
            continue;
        result = Text(address);
        break;
    }
    freeifaddrs(list);
    return result;
}

std::optional<std::string> ResolveIPv4(const std::string& hostName) {
    if (hostName.empty())
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming a socket type keeps each address from being listed once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(hostName.c_str(), nullptr, &hints, &result) != 0 || !result)
        return std::nullopt;
    std::optional<std::string> text;
    for (const addrinfo* entry = result; entry && !text; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET)
            text = Text(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
    }
    freeaddrinfo(result);
    return text;
}

}  // namespace quillet::platform
