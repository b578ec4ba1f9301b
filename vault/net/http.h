#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypt2.h"

namespace quillet {

class IQlProxySettings;

// A GET client for the few things the program fetches from the web (site icons,
// update information). It applies the proxy of its proxy settings to each address,
// speaks http and https only (certificates checked against the system's store)
// and follows redirects itself, up to kMaxRedirects. Used on one thread; only
// Abort may be called from another.
class TQlHTTP {
public:
    static constexpr int kMaxRedirects = 10;

    // Without proxy settings the client always connects directly (proxy
    // auto-configuration scripts are fetched that way).
    explicit TQlHTTP(std::shared_ptr<IQlProxySettings> proxySettings);
    ~TQlHTTP();
    TQlHTTP(const TQlHTTP&) = delete;
    TQlHTTP& operator=(const TQlHTTP&) = delete;

    // GET url, or url + "?" + query. True when the final answer is 200 with a
    // non-empty body; url then holds the last address requested. Network
    // failures give false, never an exception.
    bool Get(std::string& url, const std::string& query = {});

    // Takes the proxy host and port for the address from the proxy settings.
    void SetProxyFor(const std::string& url);

    // Follows the redirect of the last answer; url becomes the new address. True
    // when the new request was answered 200 or with another redirect.
    bool FollowRedirect(std::string& url);

    bool IsRedirect() const;  // 301, 302, 303, 307 or 308
    bool IsOK() const;        // 200 or a redirect

    int ResultCode() const { return m_resultCode; }
    const std::vector<std::string>& Headers() const { return m_headers; }  // of the last answer
    const std::string& Document() const { return m_document; }
    // Why the last request got no answer (the transfer library's words); empty
    // when it was answered.
    const std::string& FailureReason() const { return m_failureReason; }

    const std::string& ProxyHost() const { return m_proxyHost; }
    const std::string& ProxyPort() const { return m_proxyPort; }
    void SetProxy(const std::string& host, const std::string& port);
    void SetProxyCredentials(const std::string& user, const std::string& password);

    // Connecting, and each wait for data, end after this long (default 90 s).
    void SetTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

    // Replaces the program's own user agent in later requests.
    void SetUserAgent(const std::string& userAgent) { m_userAgent = userAgent; }

    // An answer whose body would grow beyond this many bytes fails (0: no limit),
    // so a hostile server cannot fill memory.
    void SetMaxDocumentSize(std::size_t bytes) { m_maxDocumentSize = bytes; }

    // Ends the running request and every later one of this object with false.
    void Abort() { m_aborted = true; }

    // Only https addresses: the first one and every redirect's, so a redirect
    // from https to http fails.
    void SetHttpsOnly(bool on) { m_httpsOnly = on; }

    // Certificates are checked against the authorities in this PEM file instead
    // of the system's store (a service with its own authority; tests).
    void SetCAFile(const std::string& file) { m_caFile = file; }

    // Called during each transfer, on the thread that runs it, with the bytes of
    // the body received so far (at most the expected size) and the expected size
    // (0 while the answer has not announced one).
    using TProgressHandler = std::function<void(std::int64_t received, std::int64_t expected)>;
    void SetProgressHandler(TProgressHandler handler) { m_onProgress = std::move(handler); }

private:
    bool Send(const std::string& url);
    void Clear();

    struct Curl;
    std::unique_ptr<Curl> m_curl;
    std::shared_ptr<IQlProxySettings> m_proxySettings;
    int m_timeoutMs = 90000;
    std::string m_userAgent;
    std::size_t m_maxDocumentSize = 0;
    int m_resultCode = 0;
    std::vector<std::string> m_headers;
    std::string m_document;
    std::string m_failureReason;
    std::string m_proxyHost, m_proxyPort, m_proxyUser;
    platform::crypt2::SecretUtf8 m_proxyPassword;
    std::atomic<bool> m_aborted{false};
    bool m_httpsOnly = false;
    std::string m_caFile;
    TProgressHandler m_onProgress;
};

}  // namespace quillet
