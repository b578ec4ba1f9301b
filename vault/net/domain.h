#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The registration suffixes ("ccTLDs" resource): each entry starts with "." and
// names a suffix under which domains are registered, such as ".co.uk" or a
// hosting domain such as ".github.io". Sorted; loaded on first use. Non-ASCII
// labels are in their punycode form. (The resource's wildcard and exception
// rules are used by DomainOfURL and are not in this list.)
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
// The result is lower case, in the ASCII form (punycode) whatever form the
// address gave the host in: the form browsers report, the one keys compare in.
std::u16string DomainOfURL(const std::u16string& url);
std::string DomainOfURL(const std::string& url);  // UTF-8

// A domain key in the one form keys compare in: lower case, international
// labels in their ASCII form ("bücher.de" gives "xn--bcher-kva.de"). Keys saved
// by older versions may hold Unicode labels; this reads them. A file path is
// given lower-cased as it is.
std::u16string DomainKeyForm(const std::u16string& key);
// The key as a person reads it: ASCII-form labels in Unicode ("xn--bcher-kva.de"
// gives "bücher.de"); a key without such labels as it is. A name that could pass
// for another site's, which browsers show in its ASCII form, stays in that form.
std::u16string DomainForDisplay(const std::u16string& key);
// A web address as a person reads it: its host's ASCII-form labels in Unicode,
// the rest as it is.
std::u16string AddressForDisplay(const std::u16string& url);

// The key a stored login is matched to pages by: its location reduced as
// DomainOfURL does today. Keys stored in item files were made by the rules of
// the day they were saved (an older suffix list gave "github.io" for every site
// under it), so the stored key serves only a login whose location gives none.
// The key is in the form DomainKeyForm gives.
std::u16string SiteKeyOf(const std::u16string& location, const std::u16string& storedKey);

// The vault's list of equivalent domains: groups of domains that count as the
// same site, each its domain first and then its equivalents.
struct TQlDomainGroup {
    std::string domain;
    std::vector<std::string> equivalents;
    bool operator==(const TQlDomainGroup&) const = default;
};
using TQlDomainList = std::vector<TQlDomainGroup>;

// The list's plain text: {"version":N,"values":[["a.com","b.com"],...]}, no
// spaces, strings in UTF-8 with JSON escapes.
std::string DomainListToJSON(const TQlDomainList& list, int version);
// Parses that text as JSON data. Groups that are not arrays, are empty or have an
// empty first string are dropped, and so are members that are not strings. False
// (list and version untouched) when the text is not a JSON object with a "values" array.
bool DomainListFromJSON(std::string_view json, TQlDomainList& list, int& version);

// The list kept encrypted in the vault folder as "config/domains": Base64 of the
// salted AES-128-CBC form of its text, under the key of the settings value
// kDomainListKeyName (64 hexadecimal digits) under "Software\Tamberworks\Quillet",
// or the program's own key when that value is absent. Installations that share a
// vault must use the same key. storedKey is that value as the caller's settings
// hold it (nullopt when absent); one that is no 32-byte key counts as absent.
//
// Loading gives false, with list and version untouched, for a missing folder or
// file, an empty file, a file that does not decrypt or does not parse; it never raises.
inline constexpr char kDomainListKeyName[] = "DomainListKey";
bool LoadDomainList(const std::string& vaultFolder, const std::optional<std::string>& storedKey, int& version,
                    TQlDomainList& list);
// Saving writes the file atomically (creating "config" when missing). False when
// another process holds the vault's lock; raises EQuillet when the write fails.
bool SaveDomainList(const std::string& vaultFolder, const std::optional<std::string>& storedKey,
                    const TQlDomainList& list, int version);

}  // namespace quillet
