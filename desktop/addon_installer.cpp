#include "desktop/addon_installer.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "addon/host/extension_ids.h"
#include "desktop/browser_profiles.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "vault/settings.h"
#include "vault/short_cut.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace fs = std::filesystem;
namespace {

const QString kCaption = QStringLiteral("Quillet");
const char kFirefoxAppPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\firefox.exe";
// The oldest Firefox that runs the extension.
constexpr int kFirefoxMinimum = 115;
constexpr int kToolTimeoutMs = 15000;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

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
    QJsonObject manifest{
        {"name", addon::kHostName}, {"description", "Quillet"}, {"path", Q(hostProgram)}, {"type", "stdio"}};
    if (firefox)
        manifest.insert("allowed_extensions", QJsonArray{addon::kFirefoxExtensionId});
    else
        manifest.insert(
            "allowed_origins",
            QJsonArray{QStringLiteral("chrome-extension://%1/").arg(addon::kChromiumExtensionId)});
    return QJsonDocument(manifest).toJson(QJsonDocument::Indented).toStdString();
}

void ShowMessage(QWidget* owner, TMsgDlgType type, const QString& text) {
    Dialogs().MessageBox(owner, type, kCaption, text, mbOK);
}

// The whole lines of prefs.js, compared the way Firefox writes them.
bool PrefsHoldLine(const std::string& folder, const std::string& line) {
    std::ifstream in(fs::path(folder) / "prefs.js");
    std::string text;
    const auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    };
    const std::string wanted = lower(line);
    while (std::getline(in, text)) {
        while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        if (lower(text) == wanted)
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
    return text + Q(ShortCutKeyName(std::uint16_t(shortCut)));
}

std::string ChromiumManifestPath(const TChromiumRoot& root) {
    return (fs::path(root.folder) / "NativeMessagingHosts" / ManifestFileName()).string();
}

// Chromium writes the version that last ran the profile into "Local State".
std::string ChromiumStatsVersion(const std::string& root) {
    std::ifstream in(fs::path(root) / "Local State", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const QJsonObject state = QJsonDocument::fromJson(QByteArray::fromStdString(text.str())).object();
    const QJsonValue metrics = state.value("user_experience_metrics");
    if (!metrics.isObject() || !metrics.toObject().value("stability").isObject())
        return {};
    return metrics.toObject().value("stability").toObject().value("stats_version").toString().toStdString();
}

}  // namespace

// --- Files and versions

TQlAddonFiles FindAddonFiles() {
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    const fs::path folder = program.parent_path();
    TQlAddonFiles files;
    const auto pick = [](const std::vector<fs::path>& candidates, bool folderWanted) {
        for (const fs::path& candidate : candidates)
            if (folderWanted ? IsFolder(candidate.string()) : IsFile(candidate.string()))
                return fs::weakly_canonical(candidate).string();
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

std::string VersionFromBanner(const std::string& banner) {
    std::istringstream words(banner);
    std::string word;
    while (words >> word)
        if (word[0] >= '0' && word[0] <= '9')
            return word;
    return {};
}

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

TQlBrowserAddons::TQlBrowserAddons(TQlAddonFiles files) : m_files(std::move(files)) {}

std::vector<TQlBrowserEntry> TQlBrowserAddons::GetBrowserList() {
    std::vector<TQlBrowserEntry> list;
    const std::string firefox = GetFirefoxPath();
    if (IsFile(firefox))
        list.push_back({"Mozilla Firefox", firefox});
    const std::string chrome = GetChromePath();
    if (IsFile(chrome))
        list.push_back(
            {QFileInfo(Q(chrome)).fileName().startsWith("chromium") ? "Chromium" : "Google Chrome", chrome});
    return list;
}

std::string TQlBrowserAddons::GetDefaultBrowser() {
    QProcess xdg;
    xdg.start(QStringLiteral("xdg-settings"), {QStringLiteral("get"), QStringLiteral("default-web-browser")});
    if (!xdg.waitForFinished(3000) || xdg.exitStatus() != QProcess::NormalExit || xdg.exitCode() != 0)
        return {};
    const QString entry = QString::fromUtf8(xdg.readAllStandardOutput()).trimmed();
    if (entry.isEmpty() || entry.contains(QLatin1Char('/')))
        return {};
    const QString file = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, entry);
    if (file.isEmpty())
        return {};
    QSettings desktop(file, QSettings::IniFormat);
    const QString exec = desktop.value(QStringLiteral("Desktop Entry/Exec")).toString();
    const QString program = exec.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    if (program.isEmpty())
        return {};
    return QStandardPaths::findExecutable(program).toStdString();
}

std::string TQlBrowserAddons::GetChromePath() {
    std::string program;
    try {
        program = GetSettingString(kSettingChromeExe);
    } catch (const EQuillet&) {
    }
    if (IsFile(program))
        return program;
    return FindProgram({"google-chrome", "chromium"});
}

std::string TQlBrowserAddons::GetFirefoxPath() {
    const auto stored = platform::Registry(platform::RegHive::LocalMachine).ReadString(kFirefoxAppPath, "");
    if (stored && IsFile(*stored))
        return *stored;
    return FindProgram({"firefox-esr", "firefox"});
}

void TQlBrowserAddons::SetFirefoxPath(QWidget* owner, const std::string& program) {
    if (!platform::Registry(platform::RegHive::LocalMachine).WriteString(kFirefoxAppPath, "", program))
        ShowMessage(owner, TMsgDlgType::mtError, QStringLiteral("The Firefox program could not be saved."));
}

std::string TQlBrowserAddons::GetFirefoxProfileRoot() {
    return (fs::path(HomeFolder()) / ".mozilla" / "firefox").string();
}

TFirefoxProfiles TQlBrowserAddons::GetFirefoxProfiles() {
    try {
        return ReadFirefoxProfiles(GetFirefoxProfileRoot());
    } catch (const EQuillet&) {
        return {};  // the install and remove report the damage
    }
}

bool TQlBrowserAddons::IsSupported(TQlBrowser browser) {
    switch (browser) {
        case TQlBrowser::InternetExplorer:
            return false;
        case TQlBrowser::Firefox:
            return IsFile(GetFirefoxPath()) && IsFile(GetFirefoxProfileRoot() + "/profiles.ini") &&
                   LeadingVersionNumber(GetVersion(TQlBrowser::Firefox)) >= kFirefoxMinimum;
        case TQlBrowser::Chrome:
            return IsFile(GetChromePath());
    }
    return false;
}

std::string TQlBrowserAddons::GetVersion(TQlBrowser browser) {
    if (browser == TQlBrowser::InternetExplorer)
        return {};
    if (browser == TQlBrowser::Firefox) {
        // Firefox's own application.ini lies beside the real program.
        std::error_code ec;
        const fs::path program = fs::canonical(GetFirefoxPath(), ec);
        if (!ec) {
            QSettings ini(Q((program.parent_path() / "application.ini").string()), QSettings::IniFormat);
            const QString version = ini.value(QStringLiteral("App/Version")).toString().trimmed();
            if (!version.isEmpty())
                return version.toStdString();
        }
    }
    const std::string program = browser == TQlBrowser::Firefox ? GetFirefoxPath() : GetChromePath();
    if (!IsFile(program))
        return {};
    QProcess tool;
    tool.start(Q(program), {QStringLiteral("--version")});
    if (!tool.waitForFinished(kToolTimeoutMs) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
        tool.kill();
        tool.waitForFinished(1000);
        return {};
    }
    return VersionFromBanner(tool.readAllStandardOutput().toStdString());
}

std::string TQlBrowserAddons::FirefoxManifestPath() const {
    return (fs::path(HomeFolder()) / ".mozilla" / "native-messaging-hosts" / ManifestFileName()).string();
}

bool TQlBrowserAddons::FirefoxProfileHoldsAddon(const std::string& folder) const {
    return IsFile(
        (fs::path(folder) / "extensions" / (std::string(addon::kFirefoxExtensionId) + ".xpi")).string());
}

bool TQlBrowserAddons::IsAddonInstalled(TQlBrowser browser) {
    switch (browser) {
        case TQlBrowser::InternetExplorer:
            return false;
        case TQlBrowser::Firefox: {
            if (!IsFile(FirefoxManifestPath()))
                return false;
            const TFirefoxProfiles profiles = GetFirefoxProfiles();
            return std::any_of(profiles.begin(), profiles.end(), [this](const TFirefoxProfile& p) {
                return FirefoxProfileHoldsAddon(p.folder);
            });
        }
        case TQlBrowser::Chrome: {
            const auto roots = FindChromiumRoots();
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
    if (!IsFile(m_files.hostProgram)) {
        ShowMessage(
            owner, TMsgDlgType::mtError,
            QStringLiteral("The Quillet browser host program %1 is missing. The add-on was not installed.")
                .arg(Q(m_files.hostProgram)));
        return false;
    }
    try {
        return browser == TQlBrowser::Firefox ? InstallFirefox(owner, profiles) : InstallChromium(owner);
    } catch (const EQuillet& e) {
        ShowMessage(owner, TMsgDlgType::mtError, Q(e.what()));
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
        ShowMessage(owner, TMsgDlgType::mtError, Q(e.what()));
        return false;
    }
}

bool TQlBrowserAddons::WaitForFirefox(QWidget* owner, const TFirefoxProfile& profile, bool installing) {
    const QString text =
        QStringLiteral(
            "Firefox (profile name: %1) is running.\r\n\r\nWe cannot %2 our Firefox add-on while "
            "Firefox is running.\r\n\r\nPlease close the existing Firefox process, and try again.")
            .arg(Q(profile.name), installing ? QStringLiteral("install") : QStringLiteral("remove"));
    while (IsFirefoxProfileLocked(profile.folder))
        if (Dialogs().MessageBox(owner, TMsgDlgType::mtWarning, kCaption, text, mbRetry | mbCancel) !=
            mrRetry)
            return false;
    return true;
}

bool TQlBrowserAddons::InstallFirefox(QWidget* owner, const TFirefoxProfiles& profiles) {
    if (!IsFile(m_files.firefoxPackage)) {
        ShowMessage(owner, TMsgDlgType::mtError,
                    QStringLiteral("The Firefox add-on %1 is missing. The add-on was not installed.")
                        .arg(Q(m_files.firefoxPackage)));
        return false;
    }
    // A damaged profile list stops everything before a file changes.
    ReadFirefoxProfiles(GetFirefoxProfileRoot());
    const std::string xpiName = std::string(addon::kFirefoxExtensionId) + ".xpi";
    QStringList installed, turnedOff, unsigned_;
    bool manifestWritten = false;
    for (const TFirefoxProfile& profile : profiles) {
        if (!profile.install)
            continue;
        if (!IsFolder(profile.folder)) {
            ShowMessage(owner, TMsgDlgType::mtError,
                        QStringLiteral("Firefox profile \"%1\" does not exist.").arg(Q(profile.folder)));
            continue;
        }
        if (!WaitForFirefox(owner, profile, true))
            return false;
        if (!manifestWritten) {
            platform::WriteFileAtomicBelow(HomeFolder(), FirefoxManifestPath(),
                                           HostManifest(m_files.hostProgram, true), true);
            manifestWritten = true;
        }
        platform::CopyFileAtomic(m_files.firefoxPackage,
                                 (fs::path(profile.folder) / "extensions" / xpiName).string(),
                                 profile.folder);
        installed << Q(profile.name);
        // The user's own protections stay as they are; we only say what they mean.
        if (PrefsHoldLine(profile.folder, "user_pref(\"xpinstall.enabled\", false);"))
            turnedOff << Q(profile.name);
        if (!PrefsHoldLine(profile.folder, "user_pref(\"xpinstall.signatures.required\", false);"))
            unsigned_ << Q(profile.name);
    }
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
    const TFirefoxProfiles profiles = ReadFirefoxProfiles(GetFirefoxProfileRoot());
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
    const std::string manifest = FirefoxManifestPath();
    if (IsFile(manifest) && !platform::RemoveFileBelow(HomeFolder(), manifest))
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
        platform::WriteFileAtomicBelow(root.folder, ChromiumManifestPath(root),
                                       HostManifest(m_files.hostProgram, false), true);
        names << Q(root.browser);
    }
    ShowMessage(owner, TMsgDlgType::mtInformation,
                QStringLiteral("Quillet's browser host is installed for %1.\n\n"
                               "These browsers add an extension for one user only when the user loads it. To "
                               "finish, open chrome://extensions, turn on \"Developer mode\", choose \"Load "
                               "unpacked\" and select the folder:\n%2")
                    .arg(names.join(QStringLiteral(" and ")), Q(m_files.extensionFolder)));
    return true;
}

bool TQlBrowserAddons::RemoveChromium(QWidget* owner) {
    bool removed = false;
    for (const TChromiumRoot& root : FindChromiumRoots()) {
        const std::string manifest = ChromiumManifestPath(root);
        if (!IsFile(manifest))
            continue;
        if (!platform::RemoveFileBelow(root.folder, manifest))
            throw EQuillet("Cannot delete " + manifest + ".");
        removed = true;
    }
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
    lines.push_back("Internet Explorer=does not exist.");
    lines.push_back("Internet Explorer extension=Not installed");

    const auto add = [&lines](const std::string& name, const std::string& program, const std::string& version,
                              bool installed) {
        if (IsFile(program)) {
            lines.push_back(name + "=" + program);
            lines.push_back(name + " version=" + version);
        } else {
            lines.push_back(name + "=does not exist.");
        }
        lines.push_back(name + " extension=" + (installed ? "Installed" : "Not installed"));
    };
    std::string firefoxVersion;
    std::error_code ec;
    const fs::path firefox = fs::canonical(GetFirefoxPath(), ec);
    if (!ec)
        firefoxVersion =
            QSettings(Q((firefox.parent_path() / "application.ini").string()), QSettings::IniFormat)
                .value(QStringLiteral("App/Version"))
                .toString()
                .toStdString();
    add("Mozilla Firefox", GetFirefoxPath(), firefoxVersion, IsAddonInstalled(TQlBrowser::Firefox));
    const auto roots = FindChromiumRoots();
    add("Google Chrome", GetChromePath(),
        roots.empty() ? std::string() : ChromiumStatsVersion(roots.front().folder),
        IsAddonInstalled(TQlBrowser::Chrome));
}

// --- The installer in use

namespace {
IQlAddonInstaller*& Installed() {
    static IQlAddonInstaller* installed = nullptr;
    return installed;
}
}  // namespace

IQlAddonInstaller& AddonInstaller() {
    static TQlBrowserAddons builtIn;
    return Installed() ? *Installed() : builtIn;
}

TScopedAddonInstaller::TScopedAddonInstaller(IQlAddonInstaller& installer) : m_previous(Installed()) {
    Installed() = &installer;
}

TScopedAddonInstaller::~TScopedAddonInstaller() {
    Installed() = m_previous;
}

}  // namespace quillet
