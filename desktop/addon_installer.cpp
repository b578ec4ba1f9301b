/*
 * Finds the browsers on this Linux system, their versions and profiles, and installs or removes
 * the Quillet native-messaging host manifests and the Firefox add-on package for them.
 * TQlBrowserAddons answers the preferences questions (which browsers exist, whether each is
 * usable, whether the add-on is installed) from files on disk, the settings, a registry wrapper
 * and a background version look-up kept in TBrowserVersionLookUps. Install and remove read every
 * profile list before writing, so a damaged one throws before any file changes. They write or
 * delete files only below their owning folder and turn any EQuillet into an error box.
 */
#include "desktop/addon_installer.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "addon/host/extension_ids.h"
#include "desktop/browser_profiles.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "vault/app/settings.h"
#include "vault/app/short_cut.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace fs = std::filesystem;
namespace {

const QString kCaption = QStringLiteral("Quillet");
const char kFirefoxAppPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\firefox.exe";
// The oldest Firefox that runs the extension.
constexpr int kFirefoxMinimum = 115;
// A browser whose --version answer takes longer than this is killed, and its look-up ends with no
// version.
constexpr int kToolTimeoutMs = 15000;

std::string ManifestFileName() {
    return std::string(addon::kHostName) + ".json";
}

bool IsFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// Returns the first name found on the PATH, so the order of names is the order of preference;
// empty when none is found.
std::string FindProgram(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path.toStdString();
    }
    return {};
}

// The manifest that lets the browser start the host for our extension only.
std::string HostManifest(const std::string& hostProgram, bool firefox) {
    // Firefox limits the host by extension id, Chromium by the extension's origin URL built from
    // its id.
    QJsonObject manifest{{"name", addon::kHostName},
                         {"description", "Quillet"},
                         {"path", platform::ToQString(hostProgram)},
                         {"type", "stdio"}};
    if (firefox)
        manifest.insert("allowed_extensions", QJsonArray{addon::kFirefoxExtensionId});
    else
        manifest.insert(
            "allowed_origins",
            QJsonArray{QStringLiteral("chrome-extension://%1/").arg(addon::kChromiumExtensionId)});
    return QJsonDocument(manifest).toJson(QJsonDocument::Indented).toStdString();
}

// The whole lines of prefs.js, compared the way Firefox writes them.
bool PrefsHoldLine(const std::string& folder, const std::string& line) {
    // A missing prefs.js reads as no lines and gives false. Trailing CR and spaces are trimmed and
    // both sides folded by FoldedCtype, so the line ending does not matter.
    std::ifstream in(fs::path(folder) / "prefs.js");
    std::string text;
    const std::string wanted = platform::FoldedCtype(line);
    while (std::getline(in, text)) {
        while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        if (platform::FoldedCtype(text) == wanted)
            return true;
    }
    return false;
}

// "Ctrl+Shift+L", the way the browsers show a command's shortcut.
QString ShortCutText(TShortCut shortCut) {
    QString text;
    if (shortCut & scCtrl)
        text += QStringLiteral("Ctrl+");
    if (shortCut & scAlt)
        text += QStringLiteral("Alt+");
    if (shortCut & scShift)
        text += QStringLiteral("Shift+");
    // The modifiers come first in Ctrl, Alt, Shift order; the low 16 bits of the shortcut give the
    // key name.
    return text + platform::ToQString(ShortCutKeyName(std::uint16_t(shortCut)));
}

std::string ChromiumManifestPath(const TChromiumRoot& root) {
    return (fs::path(root.folder) / "NativeMessagingHosts" / ManifestFileName()).string();
}

// Chromium writes the version that last ran the profile into "Local State".
std::string ChromiumStatsVersion(const std::string& root) {
    std::ifstream in(fs::path(root) / "Local State", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A missing or unreadable file parses to an empty object, so the nested look-ups give an empty
    // version rather than failing.
    const QJsonObject state = QJsonDocument::fromJson(QByteArray::fromStdString(text.str())).object();
    const QJsonValue metrics = state.value("user_experience_metrics");
    if (!metrics.isObject() || !metrics.toObject().value("stability").isObject())
        return {};
    return metrics.toObject().value("stability").toObject().value("stats_version").toString().toStdString();
}

// "Chromium" or "Google Chrome", by the program's file name.
std::string ChromiumFamilyName(const std::string& program) {
    return QFileInfo(platform::ToQString(program)).fileName().startsWith(QStringLiteral("chromium"))
               ? "Chromium"
               : "Google Chrome";
}

// Firefox's own application.ini lies beside the real program.
std::string FirefoxIniVersion(const std::string& program) {
    std::error_code ec;
    // The program is resolved through links first, so a PATH link still finds the application.ini
    // beside the real file; an unreadable ini gives an empty version.
    const fs::path real = fs::canonical(program, ec);
    if (ec)
        return {};
    return QSettings(platform::ToQString((real.parent_path() / "application.ini").string()),
                     QSettings::IniFormat)
        .value(QStringLiteral("App/Version"))
        .toString()
        .trimmed()
        .toStdString();
}

}  // namespace

// What the browsers answered to "--version", asked in the background: a
// browser can take seconds to answer, and nothing waits for it. Answers are
// kept for the program as it is on disk (its time and size), so an updated
// browser is asked again and an unchanged one never twice. Each installer
// keeps its own.
class TBrowserVersionLookUps : public QObject {
public:
    // Disconnecting first keeps a killed process's signals from reaching Finish while this object
    // is being destroyed; the wait is capped at one second per process.
    ~TBrowserVersionLookUps() override {
        // A browser still answering when its installer goes is stopped, not waited for.
        for (QProcess* process : findChildren<QProcess*>()) {
            process->disconnect(this);
            process->kill();
            process->waitForFinished(1000);
        }
    }

    // True when the program has answered (version empty when it gave none).
    bool Known(const std::string& program, std::string& version) const {
        // An empty cached version still counts as known, so a browser that gave no answer is not
        // asked again until its file changes.
        const auto it = m_known.find(Key(program));
        if (it == m_known.end())
            return false;
        version = it->second;
        return true;
    }

    bool Running(const std::string& program) const { return m_running.count(Key(program)) != 0; }

    void Start(const std::string& program, QObject* receiver, std::function<void()> done) {
        std::string ignored;
        const std::string key = Key(program);
        // An unresolvable program (empty key) or an already answered one starts nothing, and done
        // is never called.
        if (key.empty() || Known(program, ignored))
            return;
        const auto running = m_running.find(key);
        if (running != m_running.end()) {
            // A request for a program already being asked only joins the waiting list, so one
            // process serves every waiter.
            running->second.push_back({receiver, receiver != nullptr, std::move(done)});
            return;
        }
        m_running[key].push_back({receiver, receiver != nullptr, std::move(done)});
        auto* process = new QProcess(this);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        connect(process, &QProcess::finished, this,
                [this, key, process](int code, QProcess::ExitStatus status) {
                    // Only a normal exit with code 0 counts as an answer; a crash, a kill by the
                    // timeout or a non-zero exit stores an empty version.
                    const bool answered = status == QProcess::NormalExit && code == 0;
                    Finish(key, process,
                           answered ? VersionFromBanner(process->readAllStandardOutput().toStdString())
                                    : std::string());
                });
        connect(process, &QProcess::errorOccurred, this, [this, key, process](QProcess::ProcessError error) {
            // A crash or the timeout kill is followed by finished, so only a failure to start ends
            // the look-up here.
            if (error == QProcess::FailedToStart)
                Finish(key, process, {});
        });
        // The process is the timer's context, so the kill never runs once the process has been
        // deleted.
        QTimer::singleShot(kToolTimeoutMs, process, [process] { process->kill(); });
        process->start(platform::ToQString(program), {QStringLiteral("--version")});
    }

private:
    // hadReceiver tells a receiver that has since been destroyed (its QPointer now null) apart
    // from no receiver at all; only the former suppresses done.
    struct TWaiting {
        QPointer<QObject> receiver;
        bool hadReceiver;
        std::function<void()> done;
    };

    // The key joins the resolved path, the last write time and the size with newlines, so a
    // replaced or updated program gets a new key; any filesystem error gives an empty key.
    static std::string Key(const std::string& program) {
        std::error_code ec;
        const fs::path real = fs::canonical(program, ec);
        if (ec)
            return {};
        const auto time = fs::last_write_time(real, ec);
        const auto size = fs::file_size(real, ec);
        if (ec)
            return {};
        return real.string() + "\n" + std::to_string(time.time_since_epoch().count()) + "\n" +
               std::to_string(size);
    }

    void Finish(const std::string& key, QProcess* process, const std::string& version) {
        const auto it = m_running.find(key);
        // An unknown key returns early, so a process that reports both an error and finished is
        // handled once.
        if (it == m_running.end())
            return;
        // The waiting list is moved out and erased, and the answer stored, before any callback
        // runs, so a callback that asks again finds the version known.
        std::vector<TWaiting> waiting = std::move(it->second);
        m_running.erase(it);
        m_known[key] = version;
        // Deleted later because Finish runs inside one of the process's own signals.
        process->deleteLater();
        for (TWaiting& w : waiting)
            if (w.receiver || !w.hadReceiver)
                w.done();
    }

    // m_known maps a program key to its answer, possibly empty; m_running maps each key still
    // being asked to all who wait for it.
    std::map<std::string, std::string> m_known;
    std::map<std::string, std::vector<TWaiting>> m_running;
};

// --- What the interface says by default

std::string IQlAddonInstaller::GetBrowserName(TQlBrowser browser) {
    switch (browser) {
        case TQlBrowser::InternetExplorer:
            return "Internet Explorer";
        case TQlBrowser::Firefox:
            return "Firefox";
        case TQlBrowser::Chrome:
            return "Chromium";
    }
    return {};
}

// The default reason is built only from IsSupported and GetBrowserName.
std::string IQlAddonInstaller::GetUnusableReason(TQlBrowser browser) {
    return IsSupported(browser) ? std::string() : GetBrowserName(browser) + " is not installed.";
}

// By default no look-up runs and done is never called.
void IQlAddonInstaller::LookUpVersion(TQlBrowser, QObject*, std::function<void()>) {}

// --- Files and versions

TQlAddonFiles FindAddonFiles() {
    std::error_code ec;
    // The program's own path comes from /proc/self/exe. Each file is looked for beside the program
    // first, then in the source-tree layout one level up.
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    const fs::path folder = program.parent_path();
    TQlAddonFiles files;
    const auto pick = [](const std::vector<fs::path>& candidates, bool folderWanted) {
        for (const fs::path& candidate : candidates)
            if (folderWanted ? IsFolder(candidate.string()) : IsFile(candidate.string()))
                return fs::weakly_canonical(candidate).string();
        // When no candidate exists, the first one is returned unresolved, so callers must check
        // the file exists, as InstallAddon and InstallFirefox do.
        return candidates.front().string();
    };
    files.hostProgram =
        pick({folder / "TamberQlHost", folder / ".." / "addon" / "host" / "TamberQlHost"}, false);
    files.firefoxPackage = pick(
        {folder / "extension" / "quillet.xpi", folder / ".." / "addon" / "extension" / "quillet.xpi"}, false);
    files.extensionFolder =
        pick({folder / "extension" / "unpacked", folder / ".." / "addon" / "extension" / "unpacked"}, true);
    return files;
}

// Returns the first whitespace-separated word that starts with a digit, e.g. "Mozilla Firefox
// 115.3.1esr" gives "115.3.1esr"; empty when no word does.
std::string VersionFromBanner(const std::string& banner) {
    std::istringstream words(banner);
    std::string word;
    while (words >> word)
        if (word[0] >= '0' && word[0] <= '9')
            return word;
    return {};
}

// For "115.3.1esr" the lead before the first dot is "115", giving 115. A lead with a non-digit, or
// with more than nine digits that could overflow int, gives 0.
int LeadingVersionNumber(const std::string& version) {
    const std::size_t dot = version.find('.');
    const std::string lead = dot == std::string::npos ? version.substr(0, 1) : version.substr(0, dot);
    if (lead.empty() || lead.size() > 9)
        return 0;
    int n = 0;
    for (char c : lead) {
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

TQlBrowserAddons::TQlBrowserAddons(TQlSettings& settings, IQlDialogs& dialogs, TQlAddonFiles files)
    : m_settings(settings),
      m_dialogs(dialogs),
      m_files(std::move(files)),
      m_versions(std::make_unique<TBrowserVersionLookUps>()) {}

TQlBrowserAddons::~TQlBrowserAddons() = default;

void TQlBrowserAddons::ShowMessage(QWidget* owner, TMsgDlgType type, const QString& text) {
    m_dialogs.MessageBox(owner, type, kCaption, text, mbOK);
}

std::vector<TQlBrowserEntry> TQlBrowserAddons::GetBrowserList() {
    std::vector<TQlBrowserEntry> list;
    const std::string firefox = GetFirefoxPath();
    if (IsFile(firefox))
        list.push_back({"Firefox", firefox});
    // The configured or found Chrome and the two PATH programs may be the same file.
    std::vector<std::string> chromium{GetChromePath(), FindProgram({"google-chrome"}),
                                      FindProgram({"chromium"})};
    for (std::size_t i = 0; i < chromium.size(); ++i) {
        const std::string& program = chromium[i];
        // A path is listed only the first time it appears among the candidates, under the family
        // name its file name implies.
        if (IsFile(program) &&
            std::find(chromium.begin(), chromium.begin() + i, program) == chromium.begin() + i)
            list.push_back({ChromiumFamilyName(program), program});
    }
    return list;
}

namespace {

// The program a desktop entry ("chromium.desktop") starts: the first word of
// its Exec line, found on the PATH; empty when there is no such entry.
std::string DesktopEntryProgram(const QString& entry) {
    // An entry with a slash is refused, so the name is looked up only in the applications folders
    // and never taken as a path.
    if (entry.isEmpty() || entry.contains(QLatin1Char('/')))
        return {};
    const QString file = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, entry);
    if (file.isEmpty())
        return {};
    QSettings desktop(file, QSettings::IniFormat);
    const QString exec = desktop.value(QStringLiteral("Desktop Entry/Exec")).toString();
    // Only the first word of Exec is kept, dropping arguments and field codes such as %U; it is
    // then resolved on the PATH.
    const QString program = exec.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    return program.isEmpty() ? std::string() : QStandardPaths::findExecutable(program).toStdString();
}

// The mimeapps.list files in the order they count: each configuration folder,
// then each applications folder, the current desktop's own list first.
std::vector<std::string> MimeAppsLists() {
    QStringList desktops;
    // Each colon-separated part of XDG_CURRENT_DESKTOP, lowercased, names a desktop-specific list,
    // e.g. "GNOME" gives gnome-mimeapps.list.
    for (const QString& name :
         qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops << name.toLower() + QStringLiteral("-mimeapps.list");
    std::vector<std::string> files;
    const auto add = [&](const QStringList& folders, bool data) {
        for (const QString& folder : folders) {
            for (const QString& name : desktops)
                files.push_back((folder + QLatin1Char('/') + name).toStdString());
            files.push_back((folder + QStringLiteral("/mimeapps.list")).toStdString());
            if (data)
                files.push_back((folder + QStringLiteral("/defaults.list")).toStdString());
        }
    };
    add(QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation), false);
    // defaults.list is only looked for in the applications folders, after the configuration
    // folders.
    add(QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation), true);
    return files;
}

}  // namespace

std::string TQlBrowserAddons::GetDefaultBrowser() {
    // What xdg-settings answers on a desktop of its own, read here rather than
    // asked of it: that takes long enough to be felt on every opening.
    const QString fromEnvironment = qEnvironmentVariable("BROWSER").section(QLatin1Char(':'), 0, 0);
    if (!fromEnvironment.isEmpty())
        if (const QString program = QStandardPaths::findExecutable(fromEnvironment); !program.isEmpty())
            return program.toStdString();
    // The first list whose Default Applications section names an http handler that resolves to a
    // program wins; an unreadable list is skipped.
    for (const std::string& list : MimeAppsLists()) {
        std::ifstream in(list, std::ios::binary);
        if (!in)
            continue;
        std::ostringstream text;
        text << in.rdbuf();
        std::vector<TIniSection> sections;
        try {
            sections = ParseIni(text.str());
        } catch (const EQuillet&) {
            continue;  // a damaged list counts as none
        }
        for (const TIniSection& section : sections) {
            const std::string* handlers = section.Find("x-scheme-handler/http");
            if (section.name != "Default Applications" || !handlers)
                continue;
            // Handlers are tried in their listed order, and entries that name no desktop file or
            // no program on the PATH are passed over.
            for (const QString& entry :
                 platform::ToQString(*handlers).split(QLatin1Char(';'), Qt::SkipEmptyParts))
                if (std::string program = DesktopEntryProgram(entry.trimmed()); !program.empty())
                    return program;
        }
    }
    // Debian's choice: x-www-browser, a link through the alternatives to the browser.
    fs::path link = QStandardPaths::findExecutable(QStringLiteral("x-www-browser")).toStdString();
    std::error_code ec;
    // The link chain is followed for at most eight hops, with relative targets resolved against
    // the link's folder. The first target outside /etc/alternatives is the answer if it is a file.
    // A non-link, a read error or a chain still in /etc/alternatives after eight hops gives empty.
    for (int hops = 0; hops < 8 && !link.empty() && fs::is_symlink(link, ec); ++hops) {
        fs::path target = fs::read_symlink(link, ec);
        if (ec)
            return {};
        link = target.is_absolute() ? target : link.parent_path() / target;
        if (link.parent_path() != "/etc/alternatives")
            return IsFile(link.string()) ? link.lexically_normal().string() : std::string();
    }
    return {};
}

std::string TQlBrowserAddons::GetChromePath() {
    std::string program;
    try {
        // A failing settings read counts as no configured program, so the PATH is searched
        // instead.
        program = m_settings.Get(setting::ChromeExe);
    } catch (const EQuillet&) {
    }
    if (IsFile(program))
        return program;
    return FindProgram({"google-chrome", "chromium"});
}

std::string TQlBrowserAddons::GetFirefoxPath() {
    // A stored path that no longer names a file is ignored in favour of the PATH, where
    // firefox-esr is preferred.
    const auto stored = platform::Registry(platform::RegHive::LocalMachine).ReadString(kFirefoxAppPath, "");
    if (stored && IsFile(*stored))
        return *stored;
    return FindProgram({"firefox-esr", "firefox"});
}

void TQlBrowserAddons::SetFirefoxPath(QWidget* owner, const std::string& program) {
    // A failed write only shows an error box; nothing is thrown.
    if (!platform::Registry(platform::RegHive::LocalMachine).WriteString(kFirefoxAppPath, "", program))
        ShowMessage(owner, TMsgDlgType::mtError, QStringLiteral("The Firefox program could not be saved."));
}

std::vector<std::string> TQlBrowserAddons::GetFirefoxProfileRoots() {
    std::vector<std::string> roots;
    for (const std::string& mozilla : MozillaFolders()) {
        const std::string root = (fs::path(mozilla) / "firefox").string();
        // Only Mozilla folders holding firefox/profiles.ini count as roots, in the order
        // MozillaFolders gives them.
        if (IsFile(root + "/profiles.ini"))
            roots.push_back(root);
    }
    return roots;
}

std::string TQlBrowserAddons::GetFirefoxProfileRoot() {
    const std::vector<std::string> roots = GetFirefoxProfileRoots();
    if (!roots.empty())
        return roots.front();
    // No profile yet: where this Firefox will make its first one.
    const std::vector<std::string> mozilla = MozillaFolders();
    // Without any profile, the first Mozilla folder is used when it exists, otherwise the second.
    return (fs::path(IsFolder(mozilla[0]) ? mozilla[0] : mozilla[1]) / "firefox").string();
}

TFirefoxProfiles TQlBrowserAddons::ReadAllFirefoxProfiles() {
    TFirefoxProfiles all;
    // A profile listed under more than one root is kept once, where its folder first appears.
    // Errors from reading a profile list are not caught here.
    for (const std::string& root : GetFirefoxProfileRoots())
        for (TFirefoxProfile& profile : ReadFirefoxProfiles(root))
            if (std::none_of(all.begin(), all.end(),
                             [&](const TFirefoxProfile& p) { return p.folder == profile.folder; }))
                all.push_back(std::move(profile));
    return all;
}

TFirefoxProfiles TQlBrowserAddons::GetFirefoxProfiles() {
    try {
        return ReadAllFirefoxProfiles();
    } catch (const EQuillet&) {
        return {};  // the install and remove report the damage
    }
}

bool TQlBrowserAddons::IsSupported(TQlBrowser browser) {
    // Support means there is no unusable reason, so every check there, the version look-up
    // included, decides it.
    return GetUnusableReason(browser).empty();
}

std::string TQlBrowserAddons::GetBrowserName(TQlBrowser browser) {
    if (browser != TQlBrowser::Chrome)
        return IQlAddonInstaller::GetBrowserName(browser);
    const std::string program = GetChromePath();
    return IsFile(program) ? ChromiumFamilyName(program) : "Chromium or Google Chrome";
}

std::string TQlBrowserAddons::GetUnusableReason(TQlBrowser browser) {
    switch (browser) {
        case TQlBrowser::InternetExplorer:
            return "Internet Explorer does not exist on this system.";
        case TQlBrowser::Firefox: {
            const std::string program = GetFirefoxPath();
            if (!IsFile(program))
                return "Firefox is not installed. If it is, choose its program with Browse...";
            if (GetFirefoxProfileRoots().empty())
                return "Firefox has no profile yet. Start Firefox once, close it, and open Preferences "
                       "again.";
            const std::string version = GetVersion(TQlBrowser::Firefox);
            // While the look-up runs, the answer is a waiting message rather than an error; the
            // caller can ask again once LookUpVersion's done has run.
            if (version.empty()) {
                if (m_versions->Running(program))
                    return "Finding out which version of Firefox this is...";
                return "Firefox did not say its version. The add-on needs Firefox " +
                       std::to_string(kFirefoxMinimum) + " or newer.";
            }
            // E.g. "102.15.0esr" leads with 102, below 115, so it is too old.
            if (LeadingVersionNumber(version) < kFirefoxMinimum)
                return "Firefox " + version + " is too old. The add-on needs Firefox " +
                       std::to_string(kFirefoxMinimum) + " or newer.";
            return {};
        }
        case TQlBrowser::Chrome:
            if (!IsFile(GetChromePath()))
                return "Neither Chromium nor Google Chrome is installed. If one is, choose its program with "
                       "Browse...";
            if (FindChromiumRoots().empty())
                return GetBrowserName(browser) +
                       " has no settings yet. Start it once, close it, and open Preferences again.";
            return {};
    }
    return {};
}

std::string TQlBrowserAddons::GetVersion(TQlBrowser browser) {
    if (browser == TQlBrowser::InternetExplorer)
        return {};
    const std::string program = browser == TQlBrowser::Firefox ? GetFirefoxPath() : GetChromePath();
    if (!IsFile(program))
        return {};
    // Firefox's application.ini is read first, since that needs no process.
    if (browser == TQlBrowser::Firefox)
        if (std::string version = FirefoxIniVersion(program); !version.empty())
            return version;
    std::string version;
    // Otherwise only an answer already cached by the background look-up counts, so this never
    // blocks and gives empty until a look-up has finished.
    m_versions->Known(program, version);
    return version;
}

void TQlBrowserAddons::LookUpVersion(TQlBrowser browser, QObject* receiver, std::function<void()> done) {
    // Nothing starts when a version is already known, e.g. from application.ini, and done is then
    // not called.
    if (browser == TQlBrowser::InternetExplorer || !GetVersion(browser).empty())
        return;
    const std::string program = browser == TQlBrowser::Firefox ? GetFirefoxPath() : GetChromePath();
    if (IsFile(program))
        m_versions->Start(program, receiver, std::move(done));
}

std::vector<std::pair<std::string, std::string>> TQlBrowserAddons::FirefoxManifestPaths() const {
    // Firefox ESR reads ~/.mozilla/native-messaging-hosts wherever its profiles
    // are (a ~/.mozilla without "firefox" in it does not move them); a Firefox
    // that keeps its files under XDG_CONFIG_HOME may read the one there.
    const std::vector<std::string> mozilla = MozillaFolders();
    const auto path = [](const std::string& folder) {
        return (fs::path(folder) / "native-messaging-hosts" / ManifestFileName()).string();
    };
    // Each pair is a manifest path and the folder it must stay below. The first Mozilla folder's
    // manifest is always listed, bounded by the home folder; the second only when that folder
    // exists.
    std::vector<std::pair<std::string, std::string>> paths{{path(mozilla[0]), HomeFolder()}};
    if (IsFolder(mozilla[1]))
        paths.emplace_back(path(mozilla[1]), mozilla[1]);
    return paths;
}

bool TQlBrowserAddons::FirefoxProfileHoldsAddon(const std::string& folder) const {
    // A profile holds the add-on when the package file named by the extension id lies in its
    // extensions folder.
    return IsFile(
        (fs::path(folder) / "extensions" / (std::string(addon::kFirefoxExtensionId) + ".xpi")).string());
}

bool TQlBrowserAddons::IsAddonInstalled(TQlBrowser browser) {
    switch (browser) {
        case TQlBrowser::InternetExplorer:
            return false;
        case TQlBrowser::Firefox: {
            // Firefox counts as installed only when some manifest exists and some profile holds
            // the package; a damaged profile list gives no profiles and so false.
            const auto manifests = FirefoxManifestPaths();
            if (std::none_of(manifests.begin(), manifests.end(),
                             [](const auto& manifest) { return IsFile(manifest.first); }))
                return false;
            const TFirefoxProfiles profiles = GetFirefoxProfiles();
            return std::any_of(profiles.begin(), profiles.end(), [this](const TFirefoxProfile& p) {
                return FirefoxProfileHoldsAddon(p.folder);
            });
        }
        case TQlBrowser::Chrome: {
            const auto roots = FindChromiumRoots();
            // For Chromium only the host manifest is checked, since the user loads the extension
            // in the browser.
            return std::any_of(roots.begin(), roots.end(),
                               [](const TChromiumRoot& r) { return IsFile(ChromiumManifestPath(r)); });
        }
    }
    return false;
}

// --- Install and remove

bool TQlBrowserAddons::InstallAddon(QWidget* owner, TQlBrowser browser, const TFirefoxProfiles& profiles) {
    if (browser == TQlBrowser::InternetExplorer) {
        ShowMessage(owner, TMsgDlgType::mtError,
                    QStringLiteral("Internet Explorer does not exist on this system."));
        return false;
    }
    // The host program is checked before either browser's install, since every manifest points at
    // it.
    if (!IsFile(m_files.hostProgram)) {
        ShowMessage(
            owner, TMsgDlgType::mtError,
            QStringLiteral("The Quillet browser host program %1 is missing. The add-on was not installed.")
                .arg(platform::ToQString(m_files.hostProgram)));
        return false;
    }
    try {
        // An EQuillet from the install, such as a damaged profile list or a failed write, becomes
        // an error box and false.
        return browser == TQlBrowser::Firefox ? InstallFirefox(owner, profiles) : InstallChromium(owner);
    } catch (const EQuillet& e) {
        ShowMessage(owner, TMsgDlgType::mtError, platform::ToQString(e.what()));
        return false;
    }
}

bool TQlBrowserAddons::RemoveAddon(QWidget* owner, TQlBrowser browser) {
    if (browser == TQlBrowser::InternetExplorer) {
        ShowMessage(owner, TMsgDlgType::mtError,
                    QStringLiteral("Internet Explorer does not exist on this system."));
        return false;
    }
    try {
        return browser == TQlBrowser::Firefox ? RemoveFirefox(owner) : RemoveChromium(owner);
    } catch (const EQuillet& e) {
        ShowMessage(owner, TMsgDlgType::mtError, platform::ToQString(e.what()));
        return false;
    }
}

bool TQlBrowserAddons::WaitForFirefox(QWidget* owner, const TFirefoxProfile& profile, bool installing) {
    const QString text =
        QStringLiteral(
            "Firefox (profile name: %1) is running.\r\n\r\nWe cannot %2 our Firefox add-on while "
            "Firefox is running.\r\n\r\nPlease close the existing Firefox process, and try again.")
            .arg(platform::ToQString(profile.name),
                 installing ? QStringLiteral("install") : QStringLiteral("remove"));
    // Loops while the profile's lock remains; Retry checks again, and any other answer abandons
    // the whole install or removal.
    while (IsFirefoxProfileLocked(profile.folder))
        if (m_dialogs.MessageBox(owner, TMsgDlgType::mtWarning, kCaption, text, mbRetry | mbCancel) !=
            mrRetry)
            return false;
    return true;
}

bool TQlBrowserAddons::InstallFirefox(QWidget* owner, const TFirefoxProfiles& profiles) {
    if (!IsFile(m_files.firefoxPackage)) {
        ShowMessage(owner, TMsgDlgType::mtError,
                    QStringLiteral("The Firefox add-on %1 is missing. The add-on was not installed.")
                        .arg(platform::ToQString(m_files.firefoxPackage)));
        return false;
    }
    // A damaged profile list stops everything before a file changes.
    ReadAllFirefoxProfiles();
    const std::string xpiName = std::string(addon::kFirefoxExtensionId) + ".xpi";
    QStringList installed, turnedOff, unsigned_;
    bool manifestWritten = false;
    for (const TFirefoxProfile& profile : profiles) {
        // Only profiles the caller marked for install are touched, and a missing folder is
        // reported and skipped. A refused wait returns false, and profiles already done keep their
        // copy.
        if (!profile.install)
            continue;
        if (!IsFolder(profile.folder)) {
            ShowMessage(owner, TMsgDlgType::mtError,
                        QStringLiteral("Firefox profile \"%1\" does not exist.")
                            .arg(platform::ToQString(profile.folder)));
            continue;
        }
        if (!WaitForFirefox(owner, profile, true))
            return false;
        // The manifests are written once, just before the first profile gets the package, so when
        // no profile qualifies nothing is written.
        if (!manifestWritten) {
            for (const auto& [manifest, mozilla] : FirefoxManifestPaths())
                platform::WriteFileAtomicBelow(mozilla, manifest, HostManifest(m_files.hostProgram, true),
                                               true);
            manifestWritten = true;
        }
        // The package is copied atomically, bounded by the profile folder, under the file name
        // that FirefoxProfileHoldsAddon checks.
        platform::CopyFileAtomic(m_files.firefoxPackage,
                                 (fs::path(profile.folder) / "extensions" / xpiName).string(),
                                 profile.folder);
        installed << platform::ToQString(profile.name);
        // The user's own protections stay as they are; we only say what they mean.
        if (PrefsHoldLine(profile.folder, "user_pref(\"xpinstall.enabled\", false);"))
            turnedOff << platform::ToQString(profile.name);
        if (!PrefsHoldLine(profile.folder, "user_pref(\"xpinstall.signatures.required\", false);"))
            unsigned_ << platform::ToQString(profile.name);
    }
    // When every selected profile was missing, or none was selected, the result is false with no
    // summary.
    if (installed.isEmpty())
        return false;
    QString text = QStringLiteral(
                       "The Quillet add-on was copied into the Firefox profile(s): %1.\n\n"
                       "Firefox asks you to allow the new add-on the next time it starts.")
                       .arg(installed.join(QStringLiteral(", ")));
    if (!unsigned_.isEmpty())
        text += QStringLiteral(
                    "\n\nThe add-on is not signed by Mozilla, so Firefox keeps it turned off in: %1. "
                    "Firefox ESR, Developer Edition and Nightly load it once you set "
                    "\"xpinstall.signatures.required\" to false in about:config; other Firefox builds only "
                    "load signed add-ons.")
                    .arg(unsigned_.join(QStringLiteral(", ")));
    if (!turnedOff.isEmpty())
        text += QStringLiteral(
                    "\n\nAdd-ons are turned off (\"xpinstall.enabled\") in: %1. Turn them on in "
                    "about:config to use Quillet there.")
                    .arg(turnedOff.join(QStringLiteral(", ")));
    ShowMessage(owner, TMsgDlgType::mtInformation, text);
    return true;
}

bool TQlBrowserAddons::RemoveFirefox(QWidget* owner) {
    // All profiles are read first, throwing on damage. Only existing folders holding the package
    // are touched, each with Firefox closed.
    const TFirefoxProfiles profiles = ReadAllFirefoxProfiles();
    const std::string xpiName = std::string(addon::kFirefoxExtensionId) + ".xpi";
    for (const TFirefoxProfile& profile : profiles) {
        if (!IsFolder(profile.folder) || !FirefoxProfileHoldsAddon(profile.folder))
            continue;
        if (!WaitForFirefox(owner, profile, false))
            return false;
        if (!platform::RemoveFileBelow(profile.folder,
                                       (fs::path(profile.folder) / "extensions" / xpiName).string()))
            throw EQuillet("The Quillet add-on could not be removed from the Firefox profile \"" +
                           profile.name + "\".");
    }
    // The manifests go only after every profile is cleaned, and only those that exist; a refused
    // wait returns before any manifest is removed.
    for (const auto& [manifest, mozilla] : FirefoxManifestPaths())
        if (IsFile(manifest) && !platform::RemoveFileBelow(mozilla, manifest))
            throw EQuillet("Cannot delete " + manifest + ".");
    return true;
}

bool TQlBrowserAddons::InstallChromium(QWidget* owner) {
    const std::vector<TChromiumRoot> roots = FindChromiumRoots();
    if (roots.empty()) {
        ShowMessage(
            owner, TMsgDlgType::mtError,
            QStringLiteral("No Chromium or Google Chrome settings were found. Start the browser once, "
                           "close it, and try again."));
        return false;
    }
    // Every root is read before the first file is written: a damaged one
    // changes nothing anywhere.
    for (const TChromiumRoot& root : roots)
        ReadChromiumProfiles(root.folder);
    QStringList names;
    for (const TChromiumRoot& root : roots) {
        // Each root gets the manifest in its NativeMessagingHosts folder, written atomically below
        // the root.
        platform::WriteFileAtomicBelow(root.folder, ChromiumManifestPath(root),
                                       HostManifest(m_files.hostProgram, false), true);
        names << platform::ToQString(root.browser);
    }
    ShowMessage(owner, TMsgDlgType::mtInformation,
                QStringLiteral("Quillet's browser host is installed for %1.\n\n"
                               "These browsers add an extension for one user only when the user loads it. To "
                               "finish, open chrome://extensions, turn on \"Developer mode\", choose \"Load "
                               "unpacked\" and select the folder:\n%2")
                    .arg(names.join(QStringLiteral(" and ")), platform::ToQString(m_files.extensionFolder)));
    return true;
}

bool TQlBrowserAddons::RemoveChromium(QWidget* owner) {
    bool removed = false;
    // Only existing manifests are deleted, and a failed delete throws to RemoveAddon.
    for (const TChromiumRoot& root : FindChromiumRoots()) {
        const std::string manifest = ChromiumManifestPath(root);
        if (!IsFile(manifest))
            continue;
        if (!platform::RemoveFileBelow(root.folder, manifest))
            throw EQuillet("Cannot delete " + manifest + ".");
        removed = true;
    }
    // The result is true even when no manifest was there, but the message appears only when one
    // was deleted.
    if (removed)
        ShowMessage(owner, TMsgDlgType::mtInformation,
                    QStringLiteral("Quillet's browser host is removed. To remove the extension itself, open "
                                   "chrome://extensions and choose \"Remove\" on Quillet."));
    return true;
}

// --- Hot key

void TQlBrowserAddons::SetHotKey(QWidget* owner, TShortCut shortCut) {
    // The host reads setting 50 whenever the extension asks for "hotKeys"; the
    // command that opens the add-on belongs to the browser, which lets only the
    // user change it.
    const bool chromium = IsAddonInstalled(TQlBrowser::Chrome);
    const bool firefox = IsAddonInstalled(TQlBrowser::Firefox);
    // Nothing is shown for a shortcut with no key in its low byte, or when neither browser has the
    // add-on.
    if ((shortCut & 0xFF) == 0 || (!chromium && !firefox))
        return;
    QString text = QStringLiteral(
                       "To open Quillet in your browser with %1, set it as the add-on's keyboard "
                       "shortcut in the browser:")
                       .arg(ShortCutText(shortCut));
    if (chromium)
        text += QStringLiteral("\n\nChromium and Google Chrome: open chrome://extensions/shortcuts.");
    if (firefox)
        text += QStringLiteral(
            "\n\nFirefox: open about:addons and choose \"Manage Extension Shortcuts\" in the "
            "gear menu.");
    ShowMessage(owner, TMsgDlgType::mtInformation, text);
}

// The release-channel list that the check would compare with is not published
// for these browsers any more; the Chrome row follows the program alone.
void TQlBrowserAddons::StartChromeVersionCheck(QObject*, std::function<void(const std::string&)>) {}
void TQlBrowserAddons::CancelChromeVersionCheck(QObject*) {}

// --- Crash report

void TQlBrowserAddons::AddBrowserDiagnostics(std::vector<std::string>& lines) {
    // The Internet Explorer lines are fixed, since that browser does not exist here.
    lines.push_back("Internet Explorer=does not exist.");
    lines.push_back("Internet Explorer extension=Not installed");

    const auto add = [&lines](const std::string& name, const std::string& program, const std::string& version,
                              bool installed) {
        // A missing program gives a does-not-exist line and no version line; the extension line is
        // written either way.
        if (IsFile(program)) {
            lines.push_back(name + "=" + program);
            lines.push_back(name + " version=" + version);
        } else {
            lines.push_back(name + "=does not exist.");
        }
        lines.push_back(name + " extension=" + (installed ? "Installed" : "Not installed"));
    };
    // Firefox's version comes from application.ini and Chrome's from the first root's Local State,
    // so building a report starts no process.
    add("Mozilla Firefox", GetFirefoxPath(), FirefoxIniVersion(GetFirefoxPath()),
        IsAddonInstalled(TQlBrowser::Firefox));
    const auto roots = FindChromiumRoots();
    add("Google Chrome", GetChromePath(),
        roots.empty() ? std::string() : ChromiumStatsVersion(roots.front().folder),
        IsAddonInstalled(TQlBrowser::Chrome));
}

}  // namespace quillet
