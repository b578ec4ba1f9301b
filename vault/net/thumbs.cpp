/*
 * Fetches a web site's icon in a background job and stores it in the vault as a small PNG.
 * StartThumbDownload checks the target file name and strips the address; a self-deleting
 * TQlCreateThumb then runs Download in a job. Download fetches the page, finds an icon link and
 * any <base href> in its lower-cased text, and resolves the icon's address. It falls back to
 * /favicon.ico on the starting address's host. MakeThumbPNG picks a decoder by the first bytes,
 * shrinks anything over 16 x 16 and encodes it anew, and SaveThumbPNG writes the result under the
 * vault lock.
 */
#include "vault/net/thumbs.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/text.h"
#include "vault/files/vault_lock.h"
#include "vault/net/http.h"
#include "vault/net/proxy.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace {

// Sent with every request of a download, the page and the icon alike.
constexpr const char* kThumbUserAgent = "Mozilla/4.0 (compatible; MSIE 7.0)";
constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

// The attribute value behind "href=" at hrefPos: quoted by the character behind
// "=", or, unquoted, up to a blank or the tag's end.
bool TakeHrefValue(std::string_view page, std::size_t hrefPos, std::size_t& start, std::size_t& end) {
    // hrefPos points at "href=", so the value starts 5 characters further on.
    const std::size_t valuePos = hrefPos + 5;
    if (valuePos >= page.size())
        return false;
    const char quote = page[valuePos];
    if (quote == '"' || quote == '\'') {
        const std::size_t close = page.find(quote, valuePos + 1);
        if (close == std::string_view::npos)
            return false;
        start = valuePos + 1;
        end = close;
        return true;
    }
    start = valuePos;
    // With no blank or '>' after it, the value runs to the page's end.
    end = std::min(page.find_first_of(" \t\r\n>", valuePos), page.size());
    // An empty unquoted value, as in "href=>", yields false.
    return end > start;
}

bool IsWebURL(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QUrl ToUrl(const std::string& text) {
    return QUrl(QString::fromStdString(text), QUrl::TolerantMode);
}

// Links are HTML attribute text; "&amp;" is the one entity found in real ones.
std::string DecodeAmpersands(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        out += text[pos];
        // Each "&amp;" contributes only its '&', and other entities pass unchanged: "a&amp;amp;b"
        // becomes "a&amp;b".
        pos += text.substr(pos, 5) == "&amp;" ? 5 : 1;
    }
    return out;
}
std::string EncodePNG(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return bytes.toStdString();
}

// Converted to a 32-bit format first, keeping alpha where there is some, then scaled to exactly
// kThumbSize square regardless of aspect: a 32 x 16 image comes out 16 x 16, squashed.
QImage Stretched(const QImage& image) {
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32)
        .scaled(kThumbSize, kThumbSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool IsLarger(const QImage& image) {
    return image.width() > kThumbSize || image.height() > kThumbSize;
}

QImage ReadImage(const QByteArray& bytes, const char* format) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // The format comes from GetImageKind's decision; with content sniffing off, the bytes go only
    // to that decoder.
    reader.setDecideFormatFromContent(false);
    return reader.read();
}

// The icon as the system's loader would pick it for 16 x 16: that size when the
// file has it, else the smallest larger one, else the largest; stretched to fit.
QImage ReadIcon(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    // A reader that reports no count still gets one read of the first image.
    const int count = std::max(1, reader.imageCount());
    QImage best;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        const QImage image = reader.read();
        if (image.isNull())
            continue;
        // A lower rank wins. An exact 16 ranks 0, larger sides rank by their size so the smallest
        // of them wins, and smaller sides rank above every larger one, the largest of them first.
        // Sides 32, 48 and 8 rank 32, 48 and 99992, so 32 is chosen.
        auto rank = [](const QImage& im) {
            const int side = std::max(im.width(), im.height());
            if (side == kThumbSize)
                return 0;
            return side > kThumbSize ? side : 100000 - side;
        };
        if (best.isNull() || rank(image) < rank(best))
            best = image;
    }
    if (best.isNull())
        return {};
    best = best.convertToFormat(QImage::Format_ARGB32);
    // A 16 x 16 pick is kept as it is; any other pick is stretched, so icons always come out
    // exactly 16 x 16, unlike the other kinds, which may stay smaller.
    return best.size() == QSize(kThumbSize, kThumbSize) ? best : Stretched(best);
}

// Stores the icon under the vault's lock, as every vault writer does, and
// without following a link anywhere below the vault folder.
bool SaveThumbPNG(const std::string& vault, const std::string& target, const std::string& png,
                  const TVaultLockWait& inUseWait) {
    try {
        TVaultLock lock(vault);
        // On the download's own thread, away from any vault object.
        if (!lock.LockWithInUseWait(inUseWait))
            return false;
        platform::WriteFileAtomicBelow(vault, target, png, true);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Group name of the background jobs; StopAll stops this group.
constexpr const char* kThumbJobs = "site icon";

// Decoders allocate what the header claims; a few bytes of download must not
// claim gigabytes. Only ever lowered, once, before the first download starts.
void LimitImageAllocation() {
    static std::once_flag once;
    std::call_once(once, [] {
        const int limit = QImageReader::allocationLimit();
        // Qt treats a limit of 0 as no limit. That case and any larger limit are lowered to
        // kMaxThumbImageMegabytes; a smaller limit is kept.
        if (limit == 0 || limit > kMaxThumbImageMegabytes)
            QImageReader::setAllocationLimit(kMaxThumbImageMegabytes);
    });
}

}  // namespace

std::string ThumbFileName(const std::string& vaultFolder, const std::string& itemId) {
    if (vaultFolder.empty() || !IsValidId(itemId))
        return {};
    std::string folder = platform::WithoutTrailingSlash(vaultFolder);
    // A vault at the root would otherwise give "//a/..."; clearing it yields
    // "/a/default/thumb/s/<id>".
    if (folder == "/")
        folder.clear();
    return folder + "/a/default/thumb/s/" + itemId;
}

TQlImageKind GetImageKind(std::string_view data) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    // Bytes 2 and 3, read little-endian, are the icon type field; a value of 0 or 1 selects Icon
    // before any other signature is checked.
    if (data.size() >= 6 && (byte(2) | (byte(3) << 8)) < 2)
        return TQlImageKind::Icon;
    if (data.size() >= 8 && data.starts_with(kPngSignature))
        return TQlImageKind::PNG;
    if (data.size() >= 4 && data.starts_with("GIF8"))
        return TQlImageKind::GIF;
    // 0x4D42 is "BM" read little-endian, the bitmap signature, and 14 bytes is the size of the
    // bitmap file header.
    if (data.size() >= 14 && (byte(0) | (byte(1) << 8)) == 0x4D42)
        return TQlImageKind::Bitmap;
    return TQlImageKind::None;
}

bool FindIconLink(std::string_view page, std::size_t& start, std::size_t& end) {
    // Offsets found in this lower-cased copy are used on page itself, so the copy must keep the
    // page's length.
    const std::string lower = platform::FoldedCtype(page);
    constexpr auto npos = std::string::npos;

    // A quoted address that names favicon.ico wins.
    const std::size_t favicon = lower.find("favicon.ico");
    if (favicon != npos) {
        // The quote after "favicon.ico" decides which quote opens the value. For
        // href="/i/favicon.ico?v=2", the '"' after "?v=2" closes it and the nearest '"' before the
        // name opens it.
        const std::size_t close = lower.find_first_of("\"'", favicon + 11);
        // favicon > 0 keeps favicon - 1 from wrapping around below zero.
        if (close != npos && favicon > 0) {
            const std::size_t open = lower.rfind(lower[close], favicon - 1);
            if (open != npos) {
                start = open + 1;
                end = close;
                return true;
            }
        }
    }

    std::size_t marker = npos;
    std::size_t markerLength = 0;
    // The first marker in this list that occurs anywhere wins, not the marker that occurs earliest
    // in the page.
    for (const std::string_view m : {"shortcut icon", "rel='icon'", "rel=\"icon\""}) {
        marker = lower.find(m);
        if (marker != npos) {
            markerLength = m.size();
            break;
        }
    }
    if (marker == npos)
        return false;

    // href after the marker, inside the same tag
    const std::size_t behind = marker + markerLength;
    const std::size_t href = lower.find("href=", behind);
    // The href must come before the tag's next '>'. With no '>' left, find gives npos and any
    // later href counts.
    if (href != npos && href < lower.find('>', behind))
        return TakeHrefValue(page, href, start, end);

    // href before the marker, inside the same tag
    const std::size_t hrefBefore = marker == 0 ? npos : lower.rfind("href=", marker - 1);
    const std::size_t tagStart = marker == 0 ? npos : lower.rfind('<', marker - 1);
    if (hrefBefore != npos && tagStart != npos && hrefBefore > tagStart)
        return TakeHrefValue(page, hrefBefore, start, end);
    return false;
}

std::string FindBaseLink(std::string_view page) {
    const std::string lower = platform::FoldedCtype(page);
    for (std::size_t pos = lower.find("<base"); pos != std::string::npos;
         pos = lower.find("<base", pos + 5)) {
        const std::size_t after = pos + 5;
        // A bare "<base>" is skipped as well, because '>' is not a blank.
        if (after >= lower.size() || !std::isspace(static_cast<unsigned char>(lower[after])))
            continue;  // <basefont> and the like
        const std::size_t tagEnd = lower.find('>', after);
        const std::size_t href = lower.find("href=", after);
        std::size_t start = 0, end = 0;
        if (href != std::string::npos && href < tagEnd && TakeHrefValue(page, href, start, end))
            return DecodeAmpersands(std::string(platform::TrimBlanks(page.substr(start, end - start))));
        // Only the first real <base> tag counts; when it has no href the result is empty, even if
        // a later tag has one.
        return {};
    }
    return {};
}

std::string ThumbSourceURL(const std::string& url) {
    QUrl source = ToUrl(url);
    if (!IsWebURL(source))
        return {};
    // User name, password, query and fragment are dropped before the address is used for any
    // request.
    source.setUserInfo({});
    source.setQuery(QString());
    source.setFragment(QString());
    return source.toString(QUrl::FullyEncoded).toStdString();
}

std::string IconAddress(const std::string& pageURL, const std::string& baseLink, const std::string& link) {
    const QUrl page = ToUrl(pageURL);
    if (!IsWebURL(page))
        return {};
    QUrl target;
    if (link.empty()) {
        target = page.resolved(QUrl(QStringLiteral("/favicon.ico")));
    } else {
        QUrl base = page;
        if (!baseLink.empty()) {
            // A declared base is itself resolved against the page, so a relative base works; a
            // base that is not http or https is ignored.
            const QUrl declared = page.resolved(ToUrl(baseLink));
            if (IsWebURL(declared))
                base = declared;
        }
        target = base.resolved(ToUrl(link));
    }
    target.setFragment(QString());
    if (!IsWebURL(target))
        return {};
    return target.toString(QUrl::FullyEncoded).toStdString();
}

std::string MakeThumbPNG(const std::string& data) {
    // Called here as well, so direct callers of MakeThumbPNG also get the allocation limit.
    LimitImageAllocation();
    const QByteArray bytes = QByteArray::fromStdString(data);
    switch (GetImageKind(data)) {
        case TQlImageKind::PNG: {
            const QImage png = ReadImage(bytes, "png");
            if (png.isNull())
                return {};
            // Encoded anew even when small: only the image is stored, never bytes
            // a site appended to it.
            return EncodePNG(IsLarger(png) ? Stretched(png) : png);
        }
        case TQlImageKind::GIF: {
            const QImage gif = ReadImage(bytes, "gif");  // the first frame
            if (gif.isNull())
                return {};
            return EncodePNG(IsLarger(gif) ? Stretched(gif) : gif);
        }
        case TQlImageKind::Bitmap: {
            const QImage bitmap = ReadImage(bytes, "bmp");
            if (bitmap.isNull())
                return {};
            return EncodePNG(IsLarger(bitmap) ? Stretched(bitmap) : bitmap);
        }
        case TQlImageKind::Icon: {
            const QImage icon = ReadIcon(bytes);
            // ReadIcon already returns 16 x 16, so nothing is stretched here.
            return icon.isNull() ? std::string() : EncodePNG(icon);
        }
        case TQlImageKind::None:
            break;
    }
    return {};
}

// --- The download

TQlCreateThumb::TQlCreateThumb(const std::string& url, const std::string& vaultFolder,
                               const std::string& target, std::shared_ptr<IQlProxySettings> proxySettings,
                               TVaultLockWait inUseWait)
    : m_url(url),
      m_vault(vaultFolder),
      m_target(target),
      // Read here: the download runs on another thread and may outlive the settings.
      m_proxySettings(ProxySettingsSnapshot(proxySettings)),
      m_inUseWait(std::move(inUseWait)) {}

TQlCreateThumb::~TQlCreateThumb() {
    // Normally gone only after it finished; never leave the work running on a
    // freed object.
    if (m_job) {
        m_job->Cancel();
        m_job->Wait();
    }
}

void TQlCreateThumb::Terminate() {
    // Before Start there is no job, so this does nothing; Terminated and Finished report false
    // until then.
    if (m_job)
        m_job->Cancel();
}

bool TQlCreateThumb::Terminated() const {
    return m_job && m_job->Cancelled();
}

bool TQlCreateThumb::Finished() const {
    return m_job && m_job->Finished();
}

void TQlCreateThumb::Wait() {
    if (m_job)
        m_job->Wait();
}

void TQlCreateThumb::StopAll() {
    platform::StopBackgroundJobs(kThumbJobs);
}

void TQlCreateThumb::Start() {
    // The shared flag carries Run's result from the job's body to its completion callback, which
    // may run after the body's frame is gone.
    auto stored = std::make_shared<bool>(false);
    m_job = platform::RunInBackground(
        kThumbJobs, nullptr, [this, stored](platform::BackgroundJob& job) { *stored = Run(job); },
        [this, stored] {
            // Done is emitted before deleteLater, so its receivers get it while the object still
            // exists; after deletion, a QPointer to it reads null.
            emit Done(*stored);
            deleteLater();
        });
}

bool TQlCreateThumb::Run(platform::BackgroundJob& job) {
    try {
        // Constructed inside the try, so a failing constructor reports not stored.
        TQlHTTP http(m_proxySettings);
        http.SetUserAgent(kThumbUserAgent);
        http.SetMaxDocumentSize(kMaxThumbDownload);
        // Cancel aborts the running request. The hook is cleared before http leaves scope, so a
        // later Cancel never reaches a destroyed object.
        job.SetCancelHook([&http] { http.Abort(); });
        bool stored = false;
        try {
            stored = Download(job, http);
        } catch (const std::exception&) {
            stored = false;
        }
        job.SetCancelHook({});
        return stored;
    } catch (const std::exception&) {
        // no HTTP library: nothing to store
        return false;
    }
}

bool TQlCreateThumb::Fetch(platform::BackgroundJob& job, TQlHTTP& http, std::string& url, std::string& body) {
    body.clear();
    if (job.Cancelled() || url.empty())
        return false;
    // m_url is set before the request and again after it, so URL() names the address last
    // requested; that is the final address whenever Get rewrites url.
    m_url = url;
    if (!http.Get(url))
        return false;
    m_url = url;
    body = http.Document();
    return true;
}

bool TQlCreateThumb::Download(platform::BackgroundJob& job, TQlHTTP& http) {
    // Copied because Fetch overwrites m_url.
    const std::string location = m_url;
    // The fallback is taken from the starting address, before any redirect changes it.
    const std::string locationIcon = IconAddress(location, {}, {});

    std::string url = location;
    std::string page;
    std::string iconURL;
    if (Fetch(job, http, url, page)) {
        std::size_t start = 0, end = 0;
        std::string link;
        if (FindIconLink(page, start, end))
            link = DecodeAmpersands(
                std::string(platform::TrimBlanks(std::string_view(page).substr(start, end - start))));
        // A link that leads outside http and https is not followed; the site's
        // own favicon.ico is tried instead.
        iconURL = IconAddress(url, FindBaseLink(page), link);
    } else {
        iconURL = locationIcon;
    }

    std::string body;
    std::string tried = iconURL;
    bool came = Fetch(job, http, tried, body);
    // The fallback is fetched only when it differs, so one address is never requested twice.
    if (!came && locationIcon != iconURL) {
        tried = locationIcon;
        came = Fetch(job, http, tried, body);
    }
    // Checked again because a cancel may end a request early; after Terminate nothing is decoded
    // or written.
    if (!came || job.Cancelled())
        return false;

    const std::string png = MakeThumbPNG(body);
    if (png.empty() || job.Cancelled())
        return false;
    return SaveThumbPNG(m_vault, m_target, png, m_inUseWait);
}

QPointer<TQlCreateThumb> StartThumbDownload(const std::string& vaultFolder, const std::string& itemId,
                                            QObject* receiver, std::function<void(bool stored)> onDone,
                                            const std::string& url,
                                            std::shared_ptr<IQlProxySettings> proxySettings,
                                            TVaultLockWait inUseWait) {
    // An address without "://" is refused before any object is made.
    if (url.empty() || url.find("://") == std::string::npos)
        return nullptr;
    const std::string target = ThumbFileName(vaultFolder, itemId);
    const std::string source = ThumbSourceURL(url);
    if (target.empty() || source.empty())
        return nullptr;

    // Set on the caller's side before the job starts, so no decoder of this download runs under
    // the old limit.
    LimitImageAllocation();
    // Frees itself when its end is reported.
    auto* thumb =
        new TQlCreateThumb(source, vaultFolder, target, std::move(proxySettings), std::move(inUseWait));
    if (receiver) {
        if (onDone)
            QObject::connect(thumb, &TQlCreateThumb::Done, receiver, std::move(onDone), Qt::QueuedConnection);
        // Nobody left to report to: stop early, without writing.
        QObject::connect(receiver, &QObject::destroyed, thumb, [thumb] { thumb->Terminate(); });
    }
    thumb->Start();
    // The QPointer reads null once the object has deleted itself at its end.
    return thumb;
}

}  // namespace quillet
