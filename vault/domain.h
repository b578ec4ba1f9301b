#pragma once

#include <string>
#include <vector>

namespace quillet {

// The registration suffixes ("ccTLDs" resource): each entry starts with "." and
// names a suffix under which domains are registered, such as ".co.uk". Sorted;
// loaded on first use. Non-ASCII labels are in their punycode form.
const std::vector<std::string>& GetCcTLDList();

// The registrable domain of a web address, the location key that logins are
// matched by: "https://www.example.co.uk:8443/x" gives "example.co.uk". The
// address is parsed as a URL first, so credentials, ports, fragments and
// backslashes cannot pass another site off as the host. Rules:
//  - an absolute file path without a scheme is given lower-cased as it is;
//  - an IPv4 address (or an empty host) is given as it is, an IPv6 one unbracketed;
//  - otherwise the longest suffix of the list that ends the host keeps one label in
//    front of it; a host that is itself a suffix is kept whole;
//  - with no suffix of the list, the last two labels are kept.
// The result is lower case, in the form the address gave the host in (Unicode or punycode).
std::u16string DomainOfURL(const std::u16string& url);
std::string DomainOfURL(const std::string& url);  // UTF-8

}  // namespace quillet
