#include "desktop/addon_installer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace {

// The browsers are found by their programs on the PATH; the default one through
// xdg-settings and its desktop entry. Add-ons cannot be installed by this one.
class TUnavailableAddonInstaller : public IQlAddonInstaller {
public:
    std::vector<TQlBrowserEntry> GetBrowserList() override {
        std::vector<TQlBrowserEntry> list;
        const std::string firefox = FindProgram({"firefox-esr", "firefox"});
        if (!firefox.empty())
            list.push_back({"Mozilla Firefox", firefox});
        const std::string chrome = FindProgram({"google-chrome", "chromium"});
        if (!chrome.empty())
            list.push_back({QFileInfo(QString::fromStdString(chrome)).fileName() == "chromium"
                                ? "Chromium"
                                : "Google Chrome",
                            chrome});
        return list;
    }

    std::string GetDefaultBrowser() override {
        QProcess xdg;
        xdg.start(QStringLiteral("xdg-settings"),
                  {QStringLiteral("get"), QStringLiteral("default-web-browser")});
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

    bool IsSupported(TQlBrowser browser) override { return browser != TQlBrowser::InternetExplorer; }
    std::string GetVersion(TQlBrowser) override { return {}; }
    bool IsAddonInstalled(TQlBrowser) override { return false; }

    bool InstallAddon(QWidget* owner, TQlBrowser, const TFirefoxProfiles&) override {
        SayUnavailable(owner);
        return false;
    }
    bool RemoveAddon(QWidget* owner, TQlBrowser) override {
        SayUnavailable(owner);
        return false;
    }

    TFirefoxProfiles GetFirefoxProfiles() override { return {}; }
    std::string GetFirefoxProfileRoot() override {
        return (QDir::homePath() + "/.mozilla/firefox").toStdString();
    }
    std::string GetFirefoxPath() override { return FindProgram({"firefox-esr", "firefox"}); }
    void SetFirefoxPath(QWidget* owner, const std::string&) override { SayUnavailable(owner); }

    // No add-on was installed by this one, so none has a hot key to rewrite;
    // they read the setting itself.
    void SetHotKey(TShortCut) override {}

    // The channel's version cannot be asked for yet: the Chrome row follows
    // whether Chrome is present alone.
    void StartChromeVersionCheck(QObject*, std::function<void(const std::string&)>) override {}
    void CancelChromeVersionCheck(QObject*) override {}

private:
    static std::string FindProgram(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
            if (!path.isEmpty())
                return path.toStdString();
        }
        return {};
    }

    static void SayUnavailable(QWidget* owner) {
        Dialogs().MessageBox(owner, TMsgDlgType::mtError, QStringLiteral("Quillet"),
                             AddonInstallerUnavailableText(), mbOK);
    }
};

IQlAddonInstaller*& Installed() {
    static IQlAddonInstaller* installed = nullptr;
    return installed;
}

}  // namespace

QString AddonInstallerUnavailableText() {
    return QStringLiteral("The add-on installer is not available yet.");
}

IQlAddonInstaller& AddonInstaller() {
    static TUnavailableAddonInstaller builtIn;
    return Installed() ? *Installed() : builtIn;
}

TScopedAddonInstaller::TScopedAddonInstaller(IQlAddonInstaller& installer) : m_previous(Installed()) {
    Installed() = &installer;
}

TScopedAddonInstaller::~TScopedAddonInstaller() {
    Installed() = m_previous;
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

}  // namespace quillet
