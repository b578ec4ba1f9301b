/*
 * Runs the update check end to end: it builds the check address from the build number, the kernel
 * release and the beta setting, queries the service over HTTP while this thread's events go on,
 * and parses the JSON answer. When the user accepts the offer, the installer and its ".sig" file
 * are downloaded into a private folder. The installer is opened only if the signature file names a
 * version newer than the running one and carries a valid Ed25519 signature over that version and
 * the installer. TQlUpdateCheckState holds whether a check runs and which progress window its
 * cancel query watches, set and reset by scope guards; TQlServiceUpdateCheck adapts all of this to
 * IQlUpdateCheck.
 */
#include "desktop/update_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>

#include "desktop/forms/update_available_form.h"
#include "desktop/hyperlink.h"
#include "platform/background_jobs.h"
#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/temp_files.h"
#include "platform/text.h"
#include "vault/app/settings.h"
#include "vault/files/tw_file_version.h"
#include "vault/net/http.h"
#include "vault/net/proxy.h"
#include "vault/text/tw_text.h"
#include "vault/ui/cursors.h"
#include "vault/ui/progress_dlg_form.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace {

// Caps on accepted bytes: 1 MiB for the check's answer, 512 MiB for an installer and 4096 for the
// signature file; the first two bound the transport, and the last two also bound ReadWholeFile.
constexpr std::size_t kMaxAnswerSize = 1 << 20;
constexpr std::size_t kMaxDownloadSize = 512u << 20;
constexpr std::size_t kMaxSignatureSize = 4096;
constexpr int kHeartbeatMs = 100;

// The reason phrase of the answer's status line ("HTTP/1.1 404 Not Found").
std::string StatusText(const TQlHTTP& http) {
    // There is no reason phrase without an answer or without its status line.
    if (http.ResultCode() == 0 || http.Headers().empty())
        return {};
    const std::string& line = http.Headers().front();
    const auto code = line.find(' ');
    if (code == std::string::npos)
        return {};
    // For "HTTP/1.1 404 Not Found" the first blank follows the protocol and the second follows
    // 404, leaving "Not Found"; "HTTP/1.1 200" has no second blank and gives an empty text.
    const auto reason = line.find(' ', code + 1);
    return reason == std::string::npos ? std::string()
                                       : std::string(platform::TrimBlanks(line.substr(reason + 1)));
}

std::string HeaderValue(const TQlHTTP& http, const std::string& name) {
    for (const auto& line : http.Headers()) {
        // Names match case-insensitively and must be followed at once by a colon: for
        // "Content-Length", "content-length: 42" gives "42", while "Content-Length-X: 1" fails
        // because the character after the name is '-'. The first match wins, and the result is
        // empty when none matches.
        if (line.size() > name.size() && line[name.size()] == ':' &&
            platform::SameTextUtf8Folded(std::string_view(line).substr(0, name.size()), name))
            return std::string(platform::TrimBlanks(line.substr(name.size() + 1)));
    }
    return {};
}

// The error text of a failed request, in words. Never the address: the
// check's query carries details of this system.
std::string FailureText(const TQlHTTP& http, const std::string& server) {
    // A result code of 0 means no answer came at all, so the transport's own reason is shown
    // instead of a status.
    if (http.ResultCode() == 0) {
        const std::string& reason = http.FailureReason();
        return "Could not reach the " + server + (reason.empty() ? std::string(".") : ": " + reason) +
               "\r\n\r\nYou may need to adjust your internet connection settings.";
    }
    // Tries the status line's reason, then the body, then the bare number; for example, "The
    // update server answered: status 503" when both are empty.
    std::string text = StatusText(http);
    if (text.empty())
        text = http.Document();
    if (text.empty())
        text = "status " + std::to_string(http.ResultCode());
    return "The " + server + " answered: " + text;
}

bool IsHttps(const std::string& address) {
    const QUrl url(QString::fromStdString(address));
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

// Runs work on a thread of its own while this thread's events go on (the progress
// window's Cancel stays live), calling heartbeat every 100 ms. Should this thread's
// event loop be told to end meanwhile, abort is called and the work waited for.
void RunWhileResponsive(const std::function<void()>& work, const std::function<void()>& heartbeat,
                        const std::function<void()>& abort) {
    // Without a QCoreApplication there is no event loop to keep alive, so the work runs inline on
    // this thread, with neither heartbeat nor abort.
    if (!QCoreApplication::instance()) {
        work();
        return;
    }
    // Exceptions thrown by the work are caught on the background thread and rethrown here after
    // the wait, so the callers' try blocks still see them.
    std::exception_ptr error;
    QEventLoop loop;
    auto job = platform::RunInBackground(
        "update transfer", &loop,
        [&](platform::BackgroundJob& self) {
            // The cancel hook is in place only while the work runs and is cleared once it returns.
            if (abort)
                self.SetCancelHook(abort);
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            self.SetCancelHook({});
        },
        [&loop] { loop.quit(); });
    QTimer timer;
    timer.setInterval(kHeartbeatMs);
    if (heartbeat)
        QObject::connect(&timer, &QTimer::timeout, heartbeat);
    timer.start();
    loop.exec();
    // The job is cancelled (reaching abort through the hook) and always waited for, because the
    // work refers to locals of this frame that must outlive it.
    if (!job->Finished())
        job->Cancel();
    job->Wait();
    if (error)
        std::rethrow_exception(error);
}

// A JSON value as the text a script would make of it.
QString ValueText(const QJsonValue& value, const QString& missing) {
    // Absent values give missing; arrays join their items with commas, null items counting as
    // empty, so [1,null,"a"] gives "1,,a"; numbers print with up to 17 significant digits, so 2
    // gives "2".
    switch (value.type()) {
        case QJsonValue::Undefined:
            return missing;
        case QJsonValue::Null:
            return QStringLiteral("null");
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double:
            return QString::number(value.toDouble(), 'g', 17);
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Array: {
            QStringList parts;
            for (const QJsonValue& item : value.toArray())
                parts << (item.isNull() ? QString() : ValueText(item, {}));
            return parts.join(u',');
        }
        case QJsonValue::Object:
            return QStringLiteral("[object Object]");
    }
    return missing;
}

// Days since 1899-12-30 in local time, as setting 32 stores it.
double NowAsDateTime() {
    // Whole days from the base date to today plus the part of today already gone, so noon adds .5
    // to the day count.
    const QDateTime now = QDateTime::currentDateTime();
    return static_cast<double>(QDate(1899, 12, 30).daysTo(now.date())) +
           now.time().msecsSinceStartOfDay() / 86400000.0;
}

std::string ReadWholeFile(const std::string& path, std::size_t limit) {
    // The whole file is read before the limit is tested, so a file above the limit is refused
    // rather than cut short; failing to open or read throws EQuillet.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw EQuillet("Cannot open " + path + ".");
    std::ostringstream out;
    out << in.rdbuf();
    std::string bytes = out.str();
    if (in.bad() || bytes.size() > limit)
        throw EQuillet("Cannot read " + path + ".");
    return bytes;
}

// Replaces path with the bytes. A write that fails removes the part written.
void WriteNewFile(const std::string& path, const std::string& bytes) {
    // The old file is removed first so that the exclusive create can succeed, and a missing file
    // (ENOENT) is no error; O_EXCL with O_NOFOLLOW makes open fail on any file or link found at
    // the path, and mode 0600 leaves the file to its owner.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw EQuillet("Cannot replace " + path + ": " + std::strerror(errno));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw EQuillet("Cannot create " + path + ": " + std::strerror(errno));
    std::size_t done = 0;
    int error = 0;
    // Short writes resume where they stopped and EINTR retries; a write of zero bytes counts as
    // ENOSPC, so the loop cannot spin.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // fsync runs before success is reported; the first error from write, fsync or close is the one
    // reported, and the partial file is unlinked.
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (error) {
        ::unlink(path.c_str());
        throw EQuillet("Cannot write " + path + ": " + std::strerror(error));
    }
}

// These guards free the key and the digest context on every exit path, including the throws in
// VerifyUpdateSignature.
struct TEvpKey {
    EVP_PKEY* key = nullptr;
    ~TEvpKey() { EVP_PKEY_free(key); }
};
struct TEvpContext {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~TEvpContext() { EVP_MD_CTX_free(ctx); }
};

void ShowDownloadError(IQlDialogs& dialogs, QWidget* owner, const QString& caption, const std::string& text) {
    dialogs.MessageBox(owner, TMsgDlgType::mtError, caption, QString::fromStdString(text), mbOK);
}

}  // namespace

// --- The request

std::string AllowBetasParam(TQlSettings& settings) {
    // Sent as YES or NO for the allow_betas parameter.
    return settings.Get(setting::AllowBetas) ? "YES" : "NO";
}

std::string PlatformParam() {
    utsname name{};
    int major = 0, minor = 0, patch = 0;
    // The kernel release is cut to three numbers: "6.5.0-14-generic" gives "6.5.0", and parts
    // sscanf cannot read stay 0, so "6.5-rc1" gives "6.5.0" and a failed uname gives "0.0.0".
    if (::uname(&name) == 0)
        std::sscanf(name.release, "%d.%d.%d", &major, &minor, &patch);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string BuildUpdateCheckURL(const TQlUpdateServiceConfig& config, TQlSettings& settings) {
    // Only the low 16 bits of the build number are sent; for example, build 70000 goes out as
    // 4464.
    return config.host +
           "/autoupdate/check?product=VURI&buildnum=" + std::to_string(GetAppBuildNumber() & 0xFFFF) +
           "&platform=" + PlatformParam() + "&locale=English&allow_betas=" + AllowBetasParam(settings);
}

// --- The answer

bool ParseUpdateAnswer(const std::string& body, std::string& versionName, std::string& releaseNotesURL,
                       std::string& downloadURL) {
    // The outputs are cleared first, so a false return or a throw leaves them empty.
    versionName.clear();
    releaseNotesURL.clear();
    downloadURL.clear();
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body), &parseError);
    // Unreadable JSON, or JSON that is not an object, throws with the parser's message and offset,
    // unlike a well-formed answer that offers nothing, which returns false.
    if (parseError.error != QJsonParseError::NoError)
        throw EQuillet(
            "The update service's answer cannot be read: " + parseError.errorString().toStdString() +
            " at offset " + std::to_string(parseError.offset) + ".");
    if (!doc.isObject())
        throw EQuillet("The update service's answer cannot be read: it is not an object.");
    const QJsonObject answer = doc.object();

    // A missing up_to_date counts as "true", so the answer must say otherwise (in any case) to
    // offer anything; the result is false also when the name, or the url of the first download
    // entry, is empty or absent.
    if (platform::SameTextUnicodeFolded(ValueText(answer.value(u"up_to_date"), QStringLiteral("true")),
                                        QStringLiteral("true")))
        return false;
    const QString name = ValueText(answer.value(u"upgrade_to_name"), {});
    if (name.isEmpty())
        return false;
    const QJsonValue urls = answer.value(u"download_urls");
    if (!urls.isArray() || urls.toArray().isEmpty() || !urls.toArray().at(0).isObject())
        return false;
    // Only the first entry of download_urls is used.
    const QString url = ValueText(urls.toArray().at(0).toObject().value(u"url"), {});
    if (url.isEmpty())
        return false;

    versionName = name.toStdString();
    downloadURL = url.toStdString();
    // The release-notes address may stay empty without blocking the offer.
    releaseNotesURL = ValueText(answer.value(u"release_notes_url"), {}).toStdString();
    return true;
}

bool QueryUpdateService(const TQlUpdateServiceConfig& config,
                        const std::shared_ptr<IQlProxySettings>& proxySettings, const std::string& address,
                        std::string& errorText, std::string& versionName, std::string& releaseNotesURL,
                        std::string& downloadURL, const TQlCancelQuery& cancelQuery) {
    // The outputs are cleared so that every failure path below leaves them empty.
    errorText.clear();
    versionName.clear();
    releaseNotesURL.clear();
    downloadURL.clear();
    try {
        TQlHTTP http(proxySettings);
        UseUpdateTransport(http, config, kMaxAnswerSize);
        bool cancelled = false;
        bool sent = false;
        std::string url = address;
        // Every 100 ms the heartbeat polls cancelQuery and aborts the request at most once; the
        // abort callback covers the event loop being told to end. Both set cancelled, which
        // outranks any result.
        RunWhileResponsive([&] { sent = http.Get(url); },
                           [&] {
                               if (!cancelled && cancelQuery && cancelQuery()) {
                                   cancelled = true;
                                   http.Abort();
                               }
                           },
                           [&] {
                               cancelled = true;
                               http.Abort();
                           });
        // A cancelled check returns false with no error text.
        if (cancelled)
            return false;
        if (!sent) {
            // A 200 with an empty body is false without an error, so CheckForUpdate still records
            // the check time.
            if (http.ResultCode() == 200 && http.Document().empty())
                return false;  // nothing to say
            errorText = FailureText(http, "update server");
            return false;
        }
        return ParseUpdateAnswer(http.Document(), versionName, releaseNotesURL, downloadURL);
    } catch (const std::exception& e) {
        versionName.clear();
        releaseNotesURL.clear();
        downloadURL.clear();
        errorText = e.what();
        return false;
    }
}

// --- The download

std::string UpdateDownloadFolder() {
    // The folder sits under the private temporary folder and is ensured before each download.
    const std::string folder = platform::PrivateTempFolder() + "/update";
    platform::EnsurePrivateFolder(folder);
    return folder;
}

bool DownloadFile(const TQlUpdateServiceConfig& config, std::string& address, const std::string& caption,
                  const std::string& proxyHost, std::string& fileOrError,
                  const TQlProgressHandler& onProgress, const std::string& proxyPassword,
                  const std::string& proxyUser, const std::string& proxyPort, const std::string& fileName) {
    fileOrError.clear();
    try {
        // The name must be a single path component, so the file lands directly in the download
        // folder; an empty name, ".", ".." and any name containing '/' are refused.
        if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." ||
            fileName == "..")
            throw EQuillet("\"" + fileName + "\" is no file name.");
        if (!IsHttps(address))
            throw EQuillet("\"" + address +
                           "\" is not a secure (https) address; updates come only from those.");

        // A proxy is used here only when proxyHost is given, set from the explicit host, port and
        // credentials.
        TQlHTTP http(nullptr);
        UseUpdateTransport(http, config, kMaxDownloadSize);
        if (!proxyHost.empty()) {
            http.SetProxy(proxyHost, proxyPort);
            http.SetProxyCredentials(proxyUser, proxyPassword);
        }
        http.SetUserAgent("Mozilla/4.0 (compatible; " + caption + ")");

        // Progress comes from the transfer's thread; the handler runs on ours.
        QObject receiver;
        if (onProgress) {
            // Repeated positions are dropped (last starts at -1, so position 0 passes), and each
            // new one is posted to receiver so that onProgress runs on this thread rather than on
            // the transfer's.
            http.SetProgressHandler([&receiver, onProgress, last = std::int64_t(-1)](
                                        std::int64_t position, std::int64_t maximum) mutable {
                if (position == last)
                    return;
                last = position;
                QMetaObject::invokeMethod(
                    &receiver, [onProgress, position, maximum] { onProgress(position, maximum); },
                    Qt::QueuedConnection);
            });
        }

        bool sent = false;
        RunWhileResponsive([&] { sent = http.Get(address); }, {}, [&] { http.Abort(); });
        QCoreApplication::sendPostedEvents(&receiver);  // the last progress before the result

        const std::string announced = HeaderValue(http, "Content-Length");
        if (!sent) {
            if (http.ResultCode() == 200 && http.Document().empty())
                throw EQuillet("The download from \"" + address + "\" is empty.");
            // A transfer that failed (code 0) after a 200 status line and a Content-Length is
            // reported as cut short, naming the announced size; any other failure gets
            // FailureText.
            if (http.ResultCode() == 0 && !announced.empty() && http.Headers().size() > 0 &&
                http.Headers().front().find(" 200") != std::string::npos)
                throw EQuillet("The download from \"" + address + "\" ended before all of its " + announced +
                               " bytes came.");
            throw EQuillet(FailureText(http, "download server"));
        }
        // A successful transfer must still match any announced length, compared as decimal text;
        // for example, Content-Length 1000 with 998 bytes received throws.
        if (!announced.empty() && announced != std::to_string(http.Document().size()))
            throw EQuillet("The download from \"" + address + "\" ended before all of its " + announced +
                           " bytes came.");

        const std::string path = UpdateDownloadFolder() + "/" + fileName;
        WriteNewFile(path, http.Document());
        struct stat st {};
        // lstat rather than stat, so the path itself must be a regular file and not a link.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            throw EQuillet("Cannot create " + path + ".");
        // On success fileOrError holds the path; on failure it holds the message.
        fileOrError = path;
        return true;
    } catch (const std::exception& e) {
        fileOrError = e.what();
        return false;
    }
}

// --- The signature

namespace {

// Up to four dot-separated numbers of at most five digits; missing parts are 0.
bool ParseVersion(const std::string& text, std::array<unsigned, 4>& parts) {
    parts = {};
    // Digits build up the current part; a dot closes a non-empty part, and a fourth dot, an empty
    // part or any other character fails. "2.10" gives {2,10,0,0}; "1..2", "1.2." and "1.2.3.4.5"
    // fail; the five-digit cap keeps each part at 99999 or below.
    std::size_t part = 0, digits = 0;
    for (const char c : text) {
        if (c == '.') {
            if (digits == 0 || ++part == parts.size())
                return false;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 5) {
            parts[part] = parts[part] * 10 + static_cast<unsigned>(c - '0');
            ++digits;
        } else {
            return false;
        }
    }
    return digits > 0;
}

}  // namespace

// The signed data is a fixed prefix, the claimed version, a newline and then the installer's
// bytes, so the version and the installer are vouched for together.
std::string UpdateSignedMessage(const std::string& version, const std::string& installer) {
    return "quillet-update " + version + "\n" + installer;
}

bool VerifyUpdateSignature(const std::string& file, const std::string& signatureFile,
                           const std::string& publicKeyPem, std::string& errorText) {
    // Compares against this program's own version.
    return VerifyUpdateSignature(file, signatureFile, publicKeyPem, GetAppVersion(), errorText);
}

bool VerifyUpdateSignature(const std::string& file, const std::string& signatureFile,
                           const std::string& publicKeyPem, const std::string& runningVersion,
                           std::string& errorText) {
    errorText.clear();
    try {
        TEvpKey key;
        {
            // The PEM key is parsed from memory, and anything but an Ed25519 public key is
            // refused.
            std::unique_ptr<BIO, decltype(&BIO_free)> bio(
                BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())), &BIO_free);
            if (bio)
                key.key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
        }
        if (!key.key || EVP_PKEY_get_id(key.key) != EVP_PKEY_ED25519)
            throw EQuillet("The program's update key cannot be read.");

        // The version the signature vouches for comes first, on a line of its own.
        const std::string stored = ReadWholeFile(signatureFile, kMaxSignatureSize);
        // The signature file's layout: the version line, then the raw signature bytes after its
        // first newline. A file without a newline, or with a malformed version, is refused before
        // the installer is read.
        const std::size_t lineEnd = stored.find('\n');
        const std::string version = stored.substr(0, lineEnd);
        std::array<unsigned, 4> offered{}, running{};
        if (lineEnd == std::string::npos || !ParseVersion(version, offered))
            throw EQuillet("The update's signature names no version.");
        const std::string signature = stored.substr(lineEnd + 1);
        const std::string data = UpdateSignedMessage(version, ReadWholeFile(file, kMaxDownloadSize));
        TEvpContext ctx;
        // Ed25519 is verified in a single pass without a separate digest, hence the null digest in
        // the init and EVP_DigestVerify over the whole message.
        if (!ctx.ctx || EVP_DigestVerifyInit(ctx.ctx, nullptr, nullptr, nullptr, key.key) != 1)
            throw EQuillet("The update's signature cannot be checked.");
        const int rc = EVP_DigestVerify(ctx.ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                                        signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                                        data.size());
        // Only after the signature matches are the versions compared: std::array compares part by
        // part, so {2,10,0,0} beats {2,9,0,0}; an equal version is refused, and so is a running
        // version that does not parse.
        if (rc != 1)
            throw EQuillet("The update's signature does not match it.");
        // A genuine but older installer would take the program back to its old faults.
        if (!ParseVersion(runningVersion, running) || offered <= running)
            throw EQuillet("The update is version " + version + ", which is not newer than this program (" +
                           runningVersion + ").");
        return true;
    } catch (const std::exception& e) {
        errorText = e.what();
        return false;
    }
}

// --- The check

void TQlUpdateCheckState::SetRunning(bool running) {
    // RunningChanged is emitted only on a real change, so repeated sets stay silent.
    if (m_running == running)
        return;
    m_running = running;
    emit RunningChanged(running);
}

void TQlUpdateCheckState::SetProgress(TFrmProgressDlg* progress) {
    m_progress = progress;
    m_progressShown = progress != nullptr;
}

// With no window given this is never true; a window that was given but is now null counts as
// cancelled.
bool TQlUpdateCheckState::ProgressCancelled() const {
    return m_progressShown && (!m_progress || m_progress->Cancelled);
}

namespace {

class TRunningCheck {
public:
    // Marks the state as running for this scope, so every return or throw in CheckForUpdate clears
    // it.
    explicit TRunningCheck(TQlUpdateCheckState& state) : m_state(state) { m_state.SetRunning(true); }
    ~TRunningCheck() { m_state.SetRunning(false); }
    TRunningCheck(const TRunningCheck&) = delete;
    TRunningCheck& operator=(const TRunningCheck&) = delete;

private:
    TQlUpdateCheckState& m_state;
};

// The progress window the state's cancel query watches while the request runs.
class TShownProgress {
public:
    // The state sees the progress window only while the request runs; afterwards ProgressCancelled
    // is false again.
    TShownProgress(TQlUpdateCheckState& state, TFrmProgressDlg* progress) : m_state(state) {
        m_state.SetProgress(progress);
    }
    ~TShownProgress() { m_state.SetProgress(nullptr); }
    TShownProgress(const TShownProgress&) = delete;
    TShownProgress& operator=(const TShownProgress&) = delete;

private:
    TQlUpdateCheckState& m_state;
};

// Downloads the offer and its signature, checks it and hands it to the desktop.
bool DownloadAndStart(QWidget* owner, const TQlUpdateServices& services, const QString& caption,
                      const std::string& downloadURL, const TQlProgressHandler& onProgress) {
    IQlProxySettings& proxySettings = *services.ProxySettings;
    TBusyCursor busy;
    // The proxy is looked up once, for the installer's address, and reused for the signature.
    const TQlProxy proxy = GetProxyFor(proxySettings, downloadURL);
    const std::string user = GetProxyUser(proxySettings);
    std::string password = GetProxyPassword(proxySettings);
    platform::crypt2::ScopedWipe wipe(password);
    const std::string title = caption.toStdString();

    std::string address = downloadURL;
    std::string file;
    if (!DownloadFile(services.Config, address, title, proxy.host, file, onProgress, password, user,
                      proxy.port)) {
        // On failure, file holds the message, not a path.
        ShowDownloadError(services.Dialogs, owner, caption, file);
        return false;
    }
    // The signature sits beside the installer at its first address.
    std::string signatureAddress = downloadURL + ".sig";
    std::string signature;
    std::string why;
    // The signature is verified only if its download succeeded; otherwise the comma expression
    // copies the download error into why and yields false.
    const bool verified = DownloadFile(services.Config, signatureAddress, title, proxy.host, signature, {},
                                       password, user, proxy.port, kUpdateSignatureName)
                              ? VerifyUpdateSignature(file, signature, services.Config.publicKeyPem, why)
                              : (why = signature, false);
    // An unverified installer is not opened but is left on disk, and its path is named in the
    // message.
    if (!verified) {
        ShowDownloadError(services.Dialogs, owner, caption,
                          "The downloaded update could not be verified, so it was not started.\r\n\r\n" +
                              why + "\r\n\r\nThe file was kept in \"" + file + "\".");
        return false;
    }
    // The result is whether the opener accepted the local installer file.
    return services.Opener.OpenUrl(QUrl::fromLocalFile(QString::fromStdString(file)));
}

}  // namespace

bool CheckForUpdate(QWidget* owner, const TQlUpdateServices& services, TQlUpdateCheckState& state,
                    TFormStyle style, const QString& caption, bool& installerStarted, bool& cancelled,
                    std::string& errorText, const std::function<void()>& onDownloadDone,
                    const TQlProgressHandler& onProgress) {
    errorText.clear();
    installerStarted = false;
    cancelled = false;
    // A second check while one runs returns at once as cancelled, leaving the first undisturbed.
    if (state.IsRunning()) {
        cancelled = true;
        return false;
    }
    TRunningCheck running(state);
    // QPointer notices if the owner is destroyed while the nested event loops of the request or
    // the offer run.
    QPointer<QWidget> ownerAlive(owner);

    const std::string address = BuildUpdateCheckURL(services.Config, services.Settings);
    std::string versionName, releaseNotesURL, downloadURL;
    bool offered = false;
    {
        std::unique_ptr<TFrmProgressDlg> progress =
            ShowProgress(owner, QStringLiteral("Please wait while we check for new version..."), true);
        QPointer<TFrmProgressDlg> progressAlive(progress.get());
        {
            const TShownProgress shown(state, progress.get());
            // Each heartbeat, the cancel query reads the progress window's Cancelled flag through
            // the state.
            offered = QueryUpdateService(services.Config, services.ProxySettings, address, errorText,
                                         versionName, releaseNotesURL, downloadURL,
                                         [&state] { return state.ProgressCancelled(); });
        }
        // If the window survived, its own flag decides; otherwise release stops the unique_ptr
        // from deleting a window Qt already destroyed.
        if (progressAlive) {
            cancelled = progress->Cancelled;
        } else {
            // The owner went away while the events went on, and took its child along.
            (void)progress.release();
            cancelled = true;
        }
    }
    // Cancelling discards any error text and leaves the check time unrecorded.
    if (cancelled) {
        errorText.clear();
        return false;
    }
    // The time is recorded when an offer came or when nothing failed; a failure with error text
    // keeps the old time, so the start-up check stays due.
    if (offered || IsBlankText(errorText))
        services.Settings.Set(setting::WebUpdateLastCheck, NowAsDateTime());
    if (!offered)
        return false;
    // An owner destroyed meanwhile is dropped, so the offer does not get a destroyed parent.
    if (owner && !ownerAlive)
        owner = nullptr;

    // On the heap: an owner that goes away while the offer shows takes it along.
    QPointer<TFrmUpdateAvailable> offer = new TFrmUpdateAvailable(
        owner, QString::fromStdString(releaseNotesURL), QString::fromStdString(versionName), services.Config,
        services.ProxySettings, {services.Settings, services.Dialogs, services.Opener});
    if (style == TFormStyle::StayOnTop)
        offer->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // offer is tested after exec because the dialog may already be gone; deleting a null pointer
    // does nothing.
    const bool accepted = offer->exec() == QDialog::Accepted && offer;
    delete offer.data();
    // A declined offer still returns true, because an offer was made.
    if (!accepted)
        return true;

    // installerStarted is true only when the installer was downloaded, verified and opened;
    // onDownloadDone runs after every attempt, whether or not it succeeded.
    installerStarted =
        DownloadAndStart(owner && ownerAlive ? owner : nullptr, services, caption, downloadURL, onProgress);
    if (onDownloadDone)
        onDownloadDone();
    return true;
}

void ShowUpToDate(IQlDialogs& dialogs, const QString& title) {
    // The title fills both the caption and the %1 in the text.
    dialogs.MessageBox(nullptr, TMsgDlgType::mtInformation, title,
                       QStringLiteral("You are running the latest version of %1.\n\nThank you for staying "
                                      "up-to-date!")
                           .arg(title),
                       mbOK);
}

}  // namespace quillet

namespace quillet {

TUpdateCheckResult TQlServiceUpdateCheck::CheckForUpdate(QWidget* owner, const QString& caption,
                                                         std::function<void(qint64, qint64)> downloadProgress,
                                                         std::function<void()> downloadDone) {
    TUpdateCheckResult result;
    std::string error;
    // The interface reports (maximum, position), while TQlProgressHandler takes (position,
    // maximum), so the lambda swaps them; the style is always Normal.
    TQlProgressHandler progress;
    if (downloadProgress)
        progress = [downloadProgress](std::int64_t position, std::int64_t maximum) {
            downloadProgress(maximum, position);
        };
    // result.offered is the return value, true even when the user declined the offer.
    result.offered =
        quillet::CheckForUpdate(owner, m_services, m_state, TFormStyle::Normal, caption,
                                result.installerStarted, result.cancelled, error, downloadDone, progress);
    result.error = QString::fromStdString(error);
    return result;
}

}  // namespace quillet
