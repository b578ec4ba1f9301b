#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <QObject>
#include <QPointer>

#include "platform/background_jobs.h"
#include "vault/files/lock_wait.h"

namespace quillet {

class TQlHTTP;
class IQlProxySettings;

// Site icons: a background thread fetches the icon of a login's web site and
// stores it in the vault as a small PNG; the item lists show it (TQlThumbs in
// vault/ui).

// Size of the stored icons, and the limits on what a download may cost.
constexpr int kThumbSize = 16;
constexpr std::size_t kMaxThumbDownload = 1024 * 1024;
constexpr int kMaxThumbImageMegabytes = 64;

// The icon file of an item: vault folder + "/a/default/thumb/s/" + item id;
// empty when there is no vault folder or the id is not 32 hexadecimal digits.
std::string ThumbFileName(const std::string& vaultFolder, const std::string& itemId);

// What the first bytes of a download say it is; tested in this order.
enum class TQlImageKind { None, Icon, PNG, GIF, Bitmap };
TQlImageKind GetImageKind(std::string_view data);

// Where the page names its icon: the link is page[start, end). The markers are
// found in the page's lower-cased text.
bool FindIconLink(std::string_view page, std::size_t& start, std::size_t& end);

// The page's <base href>, empty when it has none.
std::string FindBaseLink(std::string_view page);

// The login's address as the download may use it: http or https with a host,
// without user name, password, query and fragment. Empty for anything else.
std::string ThumbSourceURL(const std::string& url);

// The address of the icon for a page fetched from pageURL (its final address
// after redirects): the link resolved against the page's base (a relative link,
// one starting with "/" or "//", or an absolute one), or "/favicon.ico" on the
// page's host when the link is empty. Empty when the result is not http or https.
std::string IconAddress(const std::string& pageURL, const std::string& baseLink, const std::string& link);

// The stored PNG for a downloaded image: any image larger than 16 x 16
// stretched to that size, a smaller one kept at its size; always encoded anew. Empty when the data is no
// image of a known kind or cannot be read.
std::string MakeThumbPNG(const std::string& data);

// One icon download, run as a background job. It frees itself once its end is
// reported; hold it in a QPointer.
class TQlCreateThumb : public QObject {
    Q_OBJECT
public:
    // The icon goes to target, a file below vaultFolder; it is fetched through
    // the proxy of proxySettings. While another program holds the vault the
    // write waits with inUseWait, the vault's own.
    TQlCreateThumb(const std::string& url, const std::string& vaultFolder, const std::string& target,
                   std::shared_ptr<IQlProxySettings> proxySettings, TVaultLockWait inUseWait);
    ~TQlCreateThumb() override;

    // The address last requested; read it after Done.
    const std::string& URL() const { return m_url; }
    const std::string& Target() const { return m_target; }

    // Asks the download to end soon, without writing; the running request is cut.
    void Terminate();
    bool Terminated() const;
    // Whether the download has ended, and waiting for that (its report may
    // still be on its way).
    bool Finished() const;
    void Wait();

    // Every running download is told to end, and waited for. The program need
    // not call this: running downloads end with the other background jobs.
    static void StopAll();

signals:
    // Once, at the end, whether or not an icon was stored.
    void Done(bool stored);

private:
    friend QPointer<TQlCreateThumb> StartThumbDownload(const std::string&, const std::string&, QObject*,
                                                       std::function<void(bool)>, const std::string&,
                                                       std::shared_ptr<IQlProxySettings>, TVaultLockWait);
    void Start();
    bool Run(platform::BackgroundJob& job);
    bool Download(platform::BackgroundJob& job, TQlHTTP& http);
    bool Fetch(platform::BackgroundJob& job, TQlHTTP& http, std::string& url, std::string& body);

    std::string m_url;
    const std::string m_vault;
    const std::string m_target;
    const std::shared_ptr<IQlProxySettings> m_proxySettings;
    const TVaultLockWait m_inUseWait;
    std::shared_ptr<platform::BackgroundJob> m_job;
};

// Starts the download of the site icon of an item. Nothing starts (null) when
// there is no vault folder, the id is not valid, or the URL is empty, has no
// "://" or is not http or https. onDone runs on receiver's thread when the
// download ends, only while receiver lives; when receiver is destroyed first the
// download is told to stop and reports nothing. receiver may be null (no report).
// The download goes through the proxy of proxySettings; its write waits for
// another program that holds the vault with inUseWait, that of the vault
// (TKeychainServices::InUseWait), run on the download's thread.
QPointer<TQlCreateThumb> StartThumbDownload(const std::string& vaultFolder, const std::string& itemId,
                                            QObject* receiver, std::function<void(bool stored)> onDone,
                                            const std::string& url,
                                            std::shared_ptr<IQlProxySettings> proxySettings,
                                            TVaultLockWait inUseWait);

// What the item lists need of the site-icon cache (TQlThumbs in vault/ui).
class IQlThumbs {
public:
    virtual ~IQlThumbs() = default;
    // The image index of the item's icon, or the default index.
    virtual int GetImageIndex(const std::string& vaultFolder, const std::string& itemId) = 0;
};

}  // namespace quillet
