#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "desktop/update_check_service.h"  // TFormStyle
#include "desktop/update_transport.h"
#include "widgets/keyboard_form.h"

class QWidget;

namespace quillet {

class IQlDialogs;
class IQlProxySettings;
class IQlUrlOpener;
class TFrmProgressDlg;
class TQlSettings;

// What an update check is given: the service it asks, the proxy its requests go
// through, the settings it reads (betas allowed) and writes (the last check), the
// dialogs it asks and tells the user with, and what hands a verified installer to
// the desktop.
struct TQlUpdateServices {
    TQlUpdateServiceConfig Config;
    std::shared_ptr<IQlProxySettings> ProxySettings;
    TQlSettings& Settings;
    IQlDialogs& Dialogs;
    IQlUrlOpener& Opener;
};

// Called with the bytes received and the size the answer announced (0: none).
using TQlProgressHandler = std::function<void(std::int64_t position, std::int64_t maximum)>;
// Asked while a request runs; true ends it.
using TQlCancelQuery = std::function<bool()>;

// Names of the downloaded installer and its detached signature in the update folder.
inline constexpr const char* kUpdateFileName = "QuilletUpdate.deb";
inline constexpr const char* kUpdateSignatureName = "QuilletUpdate.deb.sig";

// "YES" when betas are allowed (setting 33), else "NO".
std::string AllowBetasParam(TQlSettings& settings);
// The running kernel's version as "major.minor.patch".
std::string PlatformParam();
// The service's check address with this program's build number, platform and beta choice.
std::string BuildUpdateCheckURL(const TQlUpdateServiceConfig& config, TQlSettings& settings);

// Reads the service's answer (a JSON object; unknown members are ignored). True
// with the version name, release-notes and download addresses when it offers an
// update; false when it does not. Raises EQuillet when the text is no JSON object.
bool ParseUpdateAnswer(const std::string& body, std::string& versionName, std::string& releaseNotesURL,
                       std::string& downloadURL);

// Asks the service at address whether a newer version exists. False without an
// error text when there is none or when cancelQuery ended the request; false with
// the reason when the service could not be asked or its answer could not be read.
// The calling thread's events go on while the request runs. The request trusts
// the config's authorities and goes through the proxy of proxySettings.
bool QueryUpdateService(const TQlUpdateServiceConfig& config,
                        const std::shared_ptr<IQlProxySettings>& proxySettings, const std::string& address,
                        std::string& errorText, std::string& versionName, std::string& releaseNotesURL,
                        std::string& downloadURL, const TQlCancelQuery& cancelQuery = {});

// The private folder that downloads go to (0700, made when missing).
std::string UpdateDownloadFolder();

// Downloads address (https only, redirects followed up to the client's bound;
// address becomes the last one asked) into fileName in UpdateDownloadFolder,
// replacing an older file of that name. True with the file's path in fileOrError;
// false with the reason there. The config's authorities are trusted; an empty
// proxy host means a direct connection. The progress handler runs on the calling
// thread, whose events go on meanwhile.
bool DownloadFile(const TQlUpdateServiceConfig& config, std::string& address, const std::string& caption,
                  const std::string& proxyHost, std::string& fileOrError,
                  const TQlProgressHandler& onProgress, const std::string& proxyPassword,
                  const std::string& proxyUser, const std::string& proxyPort,
                  const std::string& fileName = kUpdateFileName);

// What an update's signature covers: its version and the installer's bytes,
// "quillet-update VERSION\n" followed by the bytes. A release is signed so:
//   { printf 'quillet-update %s\n' 1.2.0.3; cat QuilletUpdate.deb; } > message
//   openssl pkeyutl -sign -rawin -inkey update-key.pem -in message -out signature
//   { printf '%s\n' 1.2.0.3; cat signature; } > QuilletUpdate.deb.sig
std::string UpdateSignedMessage(const std::string& version, const std::string& installer);

// True when signatureFile holds the installer's version (up to four numbers
// joined by dots) on its first line, followed by a valid Ed25519 signature by
// the key of UpdateSignedMessage of that version and file's bytes, and the
// version is newer than runningVersion (this program's, when not given);
// false with the reason otherwise.
bool VerifyUpdateSignature(const std::string& file, const std::string& signatureFile,
                           const std::string& publicKeyPem, std::string& errorText);
bool VerifyUpdateSignature(const std::string& file, const std::string& signatureFile,
                           const std::string& publicKeyPem, const std::string& runningVersion,
                           std::string& errorText);

// Whether an update check runs, and its progress window while it asks the
// service. One per program, made with its update check: a second check
// started meanwhile starts nothing.
class TQlUpdateCheckState : public QObject {
    Q_OBJECT
public:
    bool IsRunning() const { return m_running; }
    void SetRunning(bool running);

    // The window whose Cancel ends the request; nullptr once the request ended.
    void SetProgress(TFrmProgressDlg* progress);
    // Whether Cancel was pressed in the progress window, or the window went
    // away while the request ran.
    bool ProgressCancelled() const;

signals:
    void RunningChanged(bool running);

private:
    bool m_running = false;
    QPointer<TFrmProgressDlg> m_progress;
    bool m_progressShown = false;
};

// Asks the service, offers a newer version and, when the user agrees, downloads
// it, checks its signature and hands it to the desktop to install. True when an
// update was offered. installerStarted tells the caller to end the program;
// cancelled means the user cancelled the check (or another check was running)
// and nothing more should be shown; errorText tells why the service could not
// be asked. onDownloadDone is called after a download, whatever its outcome.
// Every request goes to the services' update service through their proxy.
// A check already running in state makes this one cancelled at once.
bool CheckForUpdate(QWidget* owner, const TQlUpdateServices& services, TQlUpdateCheckState& state,
                    TFormStyle style, const QString& caption, bool& installerStarted, bool& cancelled,
                    std::string& errorText, const std::function<void()>& onDownloadDone = {},
                    const TQlProgressHandler& onProgress = {});

// "You are running the latest version of ..." in an information box.
void ShowUpToDate(IQlDialogs& dialogs, const QString& title);

}  // namespace quillet

namespace quillet {

// The check above behind the interface the preferences dialog calls.
class TQlServiceUpdateCheck : public IQlUpdateCheck {
public:
    explicit TQlServiceUpdateCheck(TQlUpdateServices services) : m_services(std::move(services)) {}

    TQlUpdateCheckState& State() { return m_state; }

    TUpdateCheckResult CheckForUpdate(QWidget* owner, const QString& caption,
                                      std::function<void(qint64, qint64)> downloadProgress,
                                      std::function<void()> downloadDone) override;

private:
    TQlUpdateServices m_services;
    TQlUpdateCheckState m_state;
};

}  // namespace quillet
