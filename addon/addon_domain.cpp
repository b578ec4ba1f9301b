#include "addon/addon_domain.h"

#include <QString>

#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/app/settings.h"
#include "vault/items/item_vault.h"
#include "vault/net/domain.h"

namespace quillet::addon {

namespace {

bool Holds(const std::vector<std::u16string>& list, const std::u16string& text) {
    for (const std::u16string& entry : list)
        if (platform::SameTextUnicodeFoldedReadingBom(entry, text))
            return true;
    return false;
}

}  // namespace

std::vector<std::u16string> GetEquivalentDomains(IQlItemVault& vault, const std::u16string& domain) {
    std::vector<std::u16string> domains;
    if (domain.empty() || platform::SameTextUnicodeFoldedReadingBom(domain, u"about"))
        return domains;
    // The list may hold a domain as a person typed it (Unicode): every key
    // compares in its ASCII form.
    const std::u16string key = DomainKeyForm(domain);
    domains.push_back(key);
    int version = 0;
    TQlDomainList groups;
    if (!LoadDomainList(vault.GetPath(), vault.Settings().GetNamedString(kDomainListKeyName), version,
                        groups))
        return domains;
    for (const TQlDomainGroup& group : groups) {
        std::vector<std::u16string> members{DomainKeyForm(platform::Utf8ToUtf16(group.domain))};
        for (const std::string& equivalent : group.equivalents)
            members.push_back(DomainKeyForm(platform::Utf8ToUtf16(equivalent)));
        if (!Holds(members, key))
            continue;
        for (const std::u16string& member : members)
            if (!Holds(domains, member))
                domains.push_back(member);
        break;
    }
    return domains;
}

}  // namespace quillet::addon
