/*
 * Reads GNOME's proxy settings through GIO, which is loaded on first use, and decides which proxy
 * the environment names for a host. SettingsApi resolves the GIO functions once per process, and
 * OpenSchema and the readers built on it yield nothing when that failed. Bypass matching trims and
 * folds the host and the entries, then compares literal addresses bit by bit with CIDR ranges and
 * names by whole dot-separated suffixes. EnvironmentProxyFor applies that matching to the
 * comma-split $no_proxy.
 */
#include "platform/system_proxy.h"

#include <arpa/inet.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "platform/late_library.h"
#include "platform/text.h"

namespace quillet::platform {
namespace {

// GIO and the libraries it brings are loaded when the desktop's proxy settings
// are first read, not at every start.
struct TSettingsApi {
    decltype(&g_settings_schema_source_get_default) DefaultSource;
    decltype(&g_settings_schema_source_lookup) Lookup;
    decltype(&g_settings_new_full) New;
    decltype(&g_settings_schema_unref) UnrefSchema;
    decltype(&g_settings_get_string) GetString;
    decltype(&g_settings_get_int) GetInt;
    decltype(&g_settings_get_strv) GetStrv;
    decltype(&g_object_unref) Unref;

    TSettingsApi() {
        const std::string what = "The desktop settings library";
        void* gio = OpenLateLibrary("libgio-2.0.so.0", what);
        const auto resolve = [&](auto& function, const char* name) {
            function = LateLibraryFunction<std::remove_reference_t<decltype(function)>>(gio, name, what);
        };
        resolve(DefaultSource, "g_settings_schema_source_get_default");
        resolve(Lookup, "g_settings_schema_source_lookup");
        resolve(New, "g_settings_new_full");
        resolve(UnrefSchema, "g_settings_schema_unref");
        resolve(GetString, "g_settings_get_string");
        resolve(GetInt, "g_settings_get_int");
        resolve(GetStrv, "g_settings_get_strv");
        resolve(Unref, "g_object_unref");  // GObject, which GIO brings
    }
};

// None when GIO cannot be loaded: then there are no desktop settings to read.
const TSettingsApi* SettingsApi() {
    // Built once, under the language's thread-safe static initialization; a std::exception from
    // loading or resolving leaves nullptr for every later call, so a failed load is not retried.
    // The object is never freed.
    static const TSettingsApi* const api = []() -> const TSettingsApi* {
        try {
            return new TSettingsApi();
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return api;
}

struct GObjectDeleter {
    void operator()(gpointer p) const { SettingsApi()->Unref(p); }
};
using SettingsPtr = std::unique_ptr<GSettings, GObjectDeleter>;

// Settings of a schema only when it is installed: GIO aborts the process on an unknown schema.
SettingsPtr OpenSchema(const char* id) {
    const TSettingsApi* api = SettingsApi();
    if (!api)
        return nullptr;
    GSettingsSchemaSource* source = api->DefaultSource();
    if (!source)
        return nullptr;
    // TRUE lets the lookup search the parents of the default source too.
    GSettingsSchema* schema = api->Lookup(source, id, TRUE);
    if (!schema)
        return nullptr;
    SettingsPtr settings(api->New(schema, nullptr, nullptr));
    api->UnrefSchema(schema);
    return settings;
}

std::string GetString(GSettings* settings, const char* key) {
    gchar* value = SettingsApi()->GetString(settings, key);
    // A null value becomes an empty string; g_free accepts null either way.
    std::string result = value ? value : "";
    g_free(value);
    return result;
}

void ReadHostAndPort(const char* schema, std::string& host, int& port) {
    if (SettingsPtr s = OpenSchema(schema)) {
        host = GetString(s.get(), "host");
        port = SettingsApi()->GetInt(s.get(), "port");
    }
}

struct Address {
    int family = 0;
    std::array<unsigned char, 16> bytes{};
};

bool ParseAddress(std::string text, Address& address) {
    // Brackets around an IPv6 literal are removed first, so "[::1]" parses like "::1"; "[]" has
    // size 2, stays as it is and fails to parse.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET6;
        return true;
    }
    return false;
}

bool InRange(const Address& host, const std::string& entry) {
    const auto slash = entry.find('/');
    Address net;
    // A range of the other family never matches: an IPv4 host is not compared with an IPv6 entry.
    if (!ParseAddress(entry.substr(0, slash), net) || net.family != host.family)
        return false;
    const int width = host.family == AF_INET ? 32 : 128;
    int bits = width;
    if (slash != std::string::npos) {
        const std::string count = entry.substr(slash + 1);
        // Only one to three digits are accepted, so atoi cannot overflow and signs or spaces are
        // refused; a "/" with nothing after it fails.
        if (count.empty() || count.size() > 3 || count.find_first_not_of("0123456789") != std::string::npos)
            return false;
        bits = std::atoi(count.c_str());
        if (bits > width)
            return false;
    }
    for (int i = 0; i < bits; ++i) {
        const int mask = 0x80 >> (i % 8);
        if ((host.bytes[i / 8] & mask) != (net.bytes[i / 8] & mask))
            return false;
    }
    return true;
}

std::string GetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

bool ReadDesktopProxyOptions(DesktopProxyOptions& options) {
    SettingsPtr proxy = OpenSchema("org.gnome.system.proxy");
    if (!proxy)
        return false;
    // Reset only after the main schema opened, so a false return leaves options as they were; a
    // missing sub-schema leaves an empty host and port 0.
    options = {};
    options.mode = GetString(proxy.get(), "mode");
    options.autoConfigURL = GetString(proxy.get(), "autoconfig-url");
    if (gchar** hosts = SettingsApi()->GetStrv(proxy.get(), "ignore-hosts")) {
        for (gchar** h = hosts; *h; ++h)
            options.ignoreHosts.emplace_back(*h);
        g_strfreev(hosts);
    }
    ReadHostAndPort("org.gnome.system.proxy.http", options.httpHost, options.httpPort);
    ReadHostAndPort("org.gnome.system.proxy.https", options.httpsHost, options.httpsPort);
    ReadHostAndPort("org.gnome.system.proxy.ftp", options.ftpHost, options.ftpPort);
    return true;
}

bool HostMatchesBypassList(const std::string& rawHost, const std::vector<std::string>& entries) {
    std::string host = FoldedCtype(std::string(TrimSpaceAndTab(rawHost)));
    // Brackets and trailing dots go before parsing, so "[::1]" counts as an address and
    // "Example.COM." becomes "example.com".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    if (host.empty())
        return false;
    Address address;
    // An address host is matched only against address and range entries (and "*"); name entries
    // are skipped for it.
    const bool isAddress = ParseAddress(host, address);
    for (const auto& raw : entries) {
        std::string entry = FoldedCtype(std::string(TrimSpaceAndTab(raw)));
        if (entry.empty())
            continue;
        if (entry == "*")
            return true;
        if (isAddress) {
            if (InRange(address, entry))
                return true;
            continue;
        }
        // Both "*.example.com" and ".example.com" reduce to "example.com"; entry holds at least
        // the dot here, so front() has a character to read.
        if (entry.starts_with("*."))
            entry = entry.substr(1);
        if (entry.front() == '.')
            entry = entry.substr(1);
        while (!entry.empty() && entry.back() == '.')
            entry.pop_back();
        if (entry.empty())
            continue;
        if (host == entry || (host.size() > entry.size() && host.ends_with(entry) &&
                              host[host.size() - entry.size() - 1] == '.'))
            return true;
    }
    return false;
}

bool EnvironmentProxyFor(const std::string& scheme, const std::string& host, std::string& proxyHost,
                         std::string& proxyPort) {
    proxyHost.clear();
    proxyPort.clear();
    const std::string lower = FoldedCtype(scheme);
    // The lower-case name wins; the upper-case one is read only when the first is unset or empty.
    std::string value = GetEnv((lower + "_proxy").c_str());
    if (value.empty()) {
        value = GetEnv((UpperCtype(lower) + "_PROXY").c_str());
    }
    value = std::string(TrimSpaceAndTab(value));
    if (value.empty())
        return false;

    std::string noProxy = GetEnv("no_proxy");
    if (noProxy.empty())
        noProxy = GetEnv("NO_PROXY");
    std::vector<std::string> bypass;
    // Using <= gives one entry even for an empty value, and an empty entry for each doubled or
    // trailing comma; HostMatchesBypassList skips empty entries.
    for (size_t start = 0; start <= noProxy.size();) {
        size_t end = noProxy.find(',', start);
        if (end == std::string::npos)
            end = noProxy.size();
        bypass.push_back(noProxy.substr(start, end - start));
        start = end + 1;
    }
    if (!host.empty() && HostMatchesBypassList(host, bypass))
        return false;

    // "http://user:pw@proxy:3128/" or plain "proxy:3128".
    if (const auto sep = value.find("://"); sep != std::string::npos)
        value = value.substr(sep + 3);
    value = value.substr(0, value.find('/'));
    if (const auto at = value.rfind('@'); at != std::string::npos)
        value = value.substr(at + 1);
    // An IPv6 proxy keeps its brackets in proxyHost: "[::1]:8080" gives "[::1]" and "8080"; an
    // unclosed bracket gives false.
    if (!value.empty() && value.front() == '[') {
        const auto close = value.find(']');
        if (close == std::string::npos)
            return false;
        proxyHost = value.substr(0, close + 1);
        if (close + 1 < value.size() && value[close + 1] == ':')
            proxyPort = value.substr(close + 2);
    } else {
        const auto colon = value.find(':');
        proxyHost = value.substr(0, colon);
        if (colon != std::string::npos)
            proxyPort = value.substr(colon + 1);
    }
    // A value such as ":3128" leaves no host and gives false, though proxyPort is still set.
    return !proxyHost.empty();
}

}  // namespace quillet::platform
