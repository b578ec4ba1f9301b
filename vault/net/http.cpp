#include "vault/net/http.h"

// Only the declarations: every call goes through the library loaded on first use.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <QString>
#include <QUrl>

#include <algorithm>
#include <type_traits>

#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/late_library.h"
#include "platform/text.h"
#include "quillet_version.h"
#include "vault/net/proxy.h"

namespace quillet {
namespace {

#define QUILLET_STR2(x) #x
#define QUILLET_STR(x) QUILLET_STR2(x)
constexpr const char* kUserAgent = "Mozilla/5.0 (compatible; Quillet/" QUILLET_STR(
    QUILLET_VERSION_MAJOR) "." QUILLET_STR(QUILLET_VERSION_MINOR) ")";

// libcurl brings TLS, Kerberos, LDAP, SSH and more: about a third of the
// libraries a vault process would load at start. It is loaded by the first
// client made instead, once for the process.
struct TCurlApi {
    decltype(&curl_global_init) GlobalInit;
    decltype(&curl_easy_init) EasyInit;
    decltype(&curl_easy_cleanup) EasyCleanup;
    decltype(&curl_easy_reset) EasyReset;
    decltype(&curl_easy_setopt) EasySetopt;
    decltype(&curl_easy_perform) EasyPerform;
    decltype(&curl_easy_getinfo) EasyGetinfo;
    decltype(&curl_easy_strerror) EasyStrerror;

    TCurlApi() {
        const std::string what = "The HTTP library";
        void* lib = platform::OpenLateLibrary("libcurl.so.4", what);
        const auto resolve = [&](auto& function, const char* name) {
            function =
                platform::LateLibraryFunction<std::remove_reference_t<decltype(function)>>(lib, name, what);
        };
        resolve(GlobalInit, "curl_global_init");
        resolve(EasyInit, "curl_easy_init");
        resolve(EasyCleanup, "curl_easy_cleanup");
        resolve(EasyReset, "curl_easy_reset");
        resolve(EasySetopt, "curl_easy_setopt");
        resolve(EasyPerform, "curl_easy_perform");
        resolve(EasyGetinfo, "curl_easy_getinfo");
        resolve(EasyStrerror, "curl_easy_strerror");
        if (GlobalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw EQuillet("The HTTP library cannot be initialised.");
    }
};

// Loaded and initialised once; a failure raises and the next client tries again.
const TCurlApi& CurlApi() {
    static const TCurlApi api;
    return api;
}

bool IsWebAddress(const QUrl& url) {
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty();
}

}  // namespace

struct TQlHTTP::Curl {
    CURL* handle = nullptr;
    ~Curl() {
        if (handle)
            CurlApi().EasyCleanup(handle);
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        auto* http = static_cast<TQlHTTP*>(self);
        const size_t bytes = size * count;
        if (http->m_maxDocumentSize && bytes > http->m_maxDocumentSize - http->m_document.size())
            return 0;  // ends the transfer with a write error
        http->m_document.append(data, bytes);
        return bytes;
    }

    // Keeps the headers of the last answer only: a proxy's answer to CONNECT and
    // an interim 100 come first and start with their own status line.
    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        auto* http = static_cast<TQlHTTP*>(self);
        const std::string line = std::string(platform::TrimBlanks(std::string(data, size * count)));
        if (line.starts_with("HTTP/"))
            http->m_headers.clear();
        if (!line.empty())
            http->m_headers.push_back(line);
        return size * count;
    }

    static int OnProgress(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t, curl_off_t) {
        auto* http = static_cast<TQlHTTP*>(self);
        if (http->m_aborted)
            return 1;
        if (http->m_onProgress)
            http->m_onProgress(dlTotal > 0 ? std::min(dlNow, dlTotal) : dlNow, dlTotal);
        return 0;
    }
};

TQlHTTP::TQlHTTP(std::shared_ptr<IQlProxySettings> proxySettings)
    : m_curl(std::make_unique<Curl>()), m_proxySettings(std::move(proxySettings)) {
    m_curl->handle = CurlApi().EasyInit();
    if (!m_curl->handle)
        throw EQuillet("The HTTP library cannot make a connection object.");
    if (m_proxySettings) {
        GetProxyHost(*m_proxySettings, {}, m_proxyHost);
        GetProxyPort(*m_proxySettings, {}, m_proxyPort);
        m_proxyUser = GetProxyUser(*m_proxySettings);
        m_proxyPassword = platform::crypt2::SecretUtf8(GetProxyPassword(*m_proxySettings));
    }
}

TQlHTTP::~TQlHTTP() = default;

void TQlHTTP::SetProxy(const std::string& host, const std::string& port) {
    m_proxyHost = host;
    m_proxyPort = port;
}

void TQlHTTP::SetProxyCredentials(const std::string& user, const std::string& password) {
    m_proxyUser = user;
    m_proxyPassword = platform::crypt2::SecretUtf8(std::string(password));
}

void TQlHTTP::SetProxyFor(const std::string& url) {
    if (!m_proxySettings)
        return;
    const TQlProxy proxy = GetProxyFor(*m_proxySettings, url);
    SetProxy(proxy.host, proxy.port);
}

bool TQlHTTP::IsRedirect() const {
    return m_resultCode == 301 || m_resultCode == 302 || m_resultCode == 303 || m_resultCode == 307 ||
           m_resultCode == 308;
}

bool TQlHTTP::IsOK() const {
    return m_resultCode == 200 || IsRedirect();
}

void TQlHTTP::Clear() {
    m_resultCode = 0;
    m_headers.clear();
    m_document.clear();
    m_failureReason.clear();
}

bool TQlHTTP::Send(const std::string& url) {
    if (m_aborted)
        return false;
    const TCurlApi& curl = CurlApi();
    const auto setopt = curl.EasySetopt;
    CURL* h = m_curl->handle;
    curl.EasyReset(h);
    setopt(h, CURLOPT_URL, url.c_str());
    setopt(h, CURLOPT_HTTPGET, 1L);
    setopt(h, CURLOPT_PROTOCOLS_STR, m_httpsOnly ? "https" : "http,https");
    setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    setopt(h, CURLOPT_NOSIGNAL, 1L);
    setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_caFile.empty()) {
        setopt(h, CURLOPT_CAINFO, m_caFile.c_str());
        setopt(h, CURLOPT_CAPATH, nullptr);
    }
    setopt(h, CURLOPT_USERAGENT, m_userAgent.empty() ? kUserAgent : m_userAgent.c_str());
    if (m_maxDocumentSize)
        setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_maxDocumentSize));
    setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_timeoutMs));
    setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1, m_timeoutMs / 1000)));
    setopt(h, CURLOPT_WRITEFUNCTION, &Curl::OnBody);
    setopt(h, CURLOPT_WRITEDATA, this);
    setopt(h, CURLOPT_HEADERFUNCTION, &Curl::OnHeader);
    setopt(h, CURLOPT_HEADERDATA, this);
    setopt(h, CURLOPT_NOPROGRESS, 0L);
    setopt(h, CURLOPT_XFERINFOFUNCTION, &Curl::OnProgress);
    setopt(h, CURLOPT_XFERINFODATA, this);
    char reason[CURL_ERROR_SIZE] = {};
    setopt(h, CURLOPT_ERRORBUFFER, reason);

    // The proxy is our decision alone: an empty proxy string also keeps the
    // library from taking one from the environment on its own.
    std::string proxy;
    if (!m_proxyHost.empty()) {
        const bool bracket = m_proxyHost.find(':') != std::string::npos && m_proxyHost.front() != '[';
        proxy = "http://" + (bracket ? "[" + m_proxyHost + "]" : m_proxyHost) + ":" +
                (m_proxyPort.empty() ? std::string("80") : m_proxyPort);
    }
    setopt(h, CURLOPT_PROXY, proxy.c_str());
    setopt(h, CURLOPT_NOPROXY, "");
    if (!proxy.empty() && !m_proxyUser.empty()) {
        setopt(h, CURLOPT_PROXYUSERNAME, m_proxyUser.c_str());
        setopt(h, CURLOPT_PROXYPASSWORD, m_proxyPassword.Get().c_str());
        setopt(h, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    }

    const CURLcode rc = curl.EasyPerform(h);
    long status = 0;
    curl.EasyGetinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The library keeps its own copy of the password only for the request.
    setopt(h, CURLOPT_PROXYPASSWORD, "");
    setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    if (rc != CURLE_OK) {
        m_resultCode = 0;
        m_document.clear();
        m_failureReason =
            reason[0] ? std::string(platform::TrimBlanks(reason)) : std::string(curl.EasyStrerror(rc));
        return false;
    }
    m_resultCode = static_cast<int>(status);
    return true;
}

bool TQlHTTP::Get(std::string& url, const std::string& query) {
    Clear();
    SetProxyFor(url);
    if (!Send(query.empty() ? url : url + "?" + query) || !IsOK())
        return false;

    std::vector<std::string> visited;
    int redirects = 0;
    while (IsRedirect()) {
        visited.push_back(url);
        if (!FollowRedirect(url))
            return false;
        if (std::any_of(visited.begin(), visited.end(),
                        [&](const std::string& v) { return platform::SameTextCtype(v, url); }))
            return false;
        if (++redirects >= kMaxRedirects && IsRedirect())
            return false;
    }
    return m_resultCode == 200 && !m_document.empty();
}

bool TQlHTTP::FollowRedirect(std::string& url) {
    std::string location;
    for (const auto& line : m_headers) {
        if (line.size() > 9 && platform::SameTextCtype(line.substr(0, 9), "location:")) {
            location = std::string(platform::TrimBlanks(line.substr(9)));
            break;
        }
    }
    if (location.empty() || location == url)
        return false;

    // Relative references ("/x", "x", "//host/x", "?q") resolve against the
    // address that answered, keeping its scheme, host and port.
    const QUrl base(QString::fromStdString(url));
    const QUrl target = base.resolved(QUrl(QString::fromStdString(location), QUrl::TolerantMode));
    if (!IsWebAddress(target) || (m_httpsOnly && target.scheme() != u"https"))
        return false;
    url = target.toString(QUrl::FullyEncoded).toStdString();

    Clear();
    SetProxyFor(url);
    return Send(url) && IsOK();
}

}  // namespace quillet
