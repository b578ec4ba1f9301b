#pragma once

#include <optional>
#include <string>

namespace quillet::platform {

// The first IPv4 address of this computer's network interfaces that is not a
// loopback address, as "a.b.c.d"; "127.0.0.1" when there is none. (The host
// name's own address is no use: Debian maps it to 127.0.1.1.)
std::string LocalIPv4Address();

// The first IPv4 address that the system's resolver gives for the name (or the
// address itself for an IPv4 literal), as "a.b.c.d"; nothing when it gives none.
std::optional<std::string> ResolveIPv4(const std::string& hostName);

}  // namespace quillet::platform
