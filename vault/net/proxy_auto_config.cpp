/*
 * Turns a proxy auto-configuration script into a host and port. FindProxyByPAC downloads the
 * script without a proxy, decodes it as UTF-8 or else as Latin-1, and runs it with the bundled
 * helper functions, the URL and the URL's host under kProxyAutoConfigTimeLimit. The script's
 * answer then goes through ParsePACAnswer, which accepts only a leading PROXY entry. The helpers
 * are read from the program's resources on first use and kept for later calls.
 */
#include <QFile>
#include <QString>
#include <QUrl>

#include <string>

#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/net/http.h"
#include "vault/net/proxy.h"
#include "vault/script/pac_engine.h"

namespace quillet {
// "PROXY host:port; DIRECT": only the first entry counts, and only a PROXY one.
bool ParsePACAnswer(const std::string& answer, std::string& host, std::string& port) {
    host.clear();
    port.clear();
    std::string text = std::string(platform::TrimBlanks(answer));
    if (text.size() < 5)
        return false;
    if (!platform::SameTextCtype(std::string_view(text).substr(0, 5), "PROXY"))
        return false;
    // Keeps the text between "PROXY" and the first ';' (or the end), trimmed: "PROXY h:8080;
    // DIRECT" leaves "h:8080".
    text = std::string(platform::TrimBlanks(
        text.substr(5, text.find(';') == std::string::npos ? std::string::npos : text.find(';') - 5)));
    const auto colon = text.rfind(':');
    const bool bracketed = !text.empty() && text.front() == '[';
    // A colon inside brackets belongs to an IPv6 address and not to a port. "[::1]" has its last
    // colon before "]", so it gets port "80", while "[::1]:3128" splits at the colon after "]".
    if (colon == std::string::npos || (bracketed && colon < text.find(']'))) {
        host = text;
        port = "80";
    } else {
        host = std::string(platform::TrimBlanks(text.substr(0, colon)));
        port = std::string(platform::TrimBlanks(text.substr(colon + 1)));
    }
    // Brackets are removed only when something lies between them, so "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return !host.empty();
}

std::u16string GetProxyAutoConfigHelpers() {
    // The static is initialised once, even with concurrent callers. A missing resource throws from
    // this call, and because a throwing initialiser leaves the static uninitialised, the next call
    // tries again.
    static const std::u16string helpers = [] {
        QFile file(QStringLiteral(":/scripts/ProxyAutoConfig"));
        if (!file.open(QIODevice::ReadOnly))
            throw EQuillet("The resource ProxyAutoConfig is missing from the program.");
        return QString::fromUtf8(file.readAll()).toStdU16String();
    }();
    return helpers;
}

bool FindProxyByPAC(const std::string& scriptURL, const std::string& url, std::string& host,
                    std::string& port) {
    host.clear();
    port.clear();
    if (scriptURL.empty())
        return false;
    // No proxy settings are given, so the script itself is fetched directly.
    TQlHTTP http(nullptr);
    // Get takes a non-const string, so it gets a copy of scriptURL.
    std::string address = scriptURL;
    if (!http.Get(address))
        return false;
    const std::string& body = http.Document();
    const std::u16string script =
        platform::IsValidUtf8(body) ? platform::Utf8ToUtf16(body) : platform::Latin1ToUtf16(body);
    // The host is parsed leniently by Qt and is empty when the URL has none; the script receives
    // it beside the full URL.
    const std::string urlHost = QUrl(QString::fromStdString(url), QUrl::TolerantMode).host().toStdString();
    const auto answer =
        RunProxyAutoConfig(GetProxyAutoConfigHelpers(), script, url, urlHost, kProxyAutoConfigTimeLimit);
    // No answer covers a failed or timed-out script; it reports false, like an answer that is not
    // PROXY.
    return answer && ParsePACAnswer(*answer, host, port);
}

}  // namespace quillet
