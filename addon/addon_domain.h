#pragma once

#include <string>
#include <vector>

namespace quillet {
class IQlItemVault;
}

namespace quillet::addon {

// The domain and the domains the vault's list counts as the same site: the
// members of the first group that holds the domain, in the group's order, each
// once (ignoring case), each in the form keys compare in (DomainKeyForm).
// Empty for an empty domain and for "about".
std::vector<std::u16string> GetEquivalentDomains(IQlItemVault& vault, const std::u16string& domain);

}  // namespace quillet::addon
