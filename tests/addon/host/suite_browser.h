#pragma once

// One Chromium with the extension for a whole test suite, each case on a
// vault and a host program of its own. The browser and the host it starts
// see the case's user folders through the link "case", which each case points
// at its own; between cases every tab is closed, the extension is loaded
// again (so it connects anew) and the host it had is waited out.

#include <signal.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "addon/host/extension_ids.h"
#include "tests/addon/host/extension_browser.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

namespace quillet::addon::test {

// The processes running the program that descend from the ancestor.
inline std::set<pid_t> ProgramsStartedBy(pid_t ancestor, const std::filesystem::path& program) {
    std::error_code error;
    const std::filesystem::path wanted = std::filesystem::canonical(program, error);
    std::map<pid_t, pid_t> parents;
    std::vector<pid_t> running;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = pid_t(std::stol(name));
        std::ifstream stat(entry.path() / "stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;  // it ended while it was read
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (state == "Z")
            continue;  // ended, not yet reaped
        parents[pid] = parent;
        std::error_code gone;
        if (std::filesystem::read_symlink(entry.path() / "exe", gone) == wanted)
            running.push_back(pid);
    }
    std::set<pid_t> found;
    for (const pid_t pid : running) {
        for (pid_t up = parents[pid]; up > 1 && parents.count(up); up = parents[up])
            if (up == ancestor) {
                found.insert(pid);
                break;
            }
    }
    return found;
}

class TSuiteBrowser {
public:
    explicit TSuiteBrowser(std::string hostProgram) : m_hostProgram(std::move(hostProgram)) {
        for (const char* sub : {"home", "tmp", "profiles"})
            std::filesystem::create_directories(m_root.Path() / sub);
    }
    TSuiteBrowser(const TSuiteBrowser&) = delete;
    TSuiteBrowser& operator=(const TSuiteBrowser&) = delete;

    // The running browser; null when there is none (never started, or dropped).
    TExtensionBrowser* Get() { return m_browser.get(); }

    // Starts the browser for the suite. Its own files stay in the suite's
    // folders; the user folders the host reads go through the case link.
    TExtensionBrowser& Start(TExtensionBrowser::TOptions options) {
        const std::filesystem::path root = m_root.Path();
        options.ProfileParent = (root / "profiles").string();
        options.ExtraArguments += "--enable-unsafe-extension-debugging";  // to load it anew
        options.Environment.insert(options.Environment.end(),
                                   {{"HOME", (root / "home").string()},
                                    {"TMPDIR", (root / "tmp").string()},
                                    {"XDG_CONFIG_HOME", (CaseLink() / "config").string()},
                                    {"XDG_CACHE_HOME", (CaseLink() / "cache").string()},
                                    {"XDG_RUNTIME_DIR", (CaseLink() / "runtime").string()}});
        m_browser = std::make_unique<TExtensionBrowser>(options);
        return *m_browser;
    }

    // Ends the browser (and so the host it started); the next case starts another.
    void Drop() { m_browser.reset(); }

    // Points the browser's user folders at the case's (a ScopedUserEnvironment's root).
    void EnterCase(const std::filesystem::path& caseRoot) {
        const std::filesystem::path next = m_root.Path() / "case.next";
        std::error_code ignored;
        std::filesystem::remove(next, ignored);
        std::filesystem::create_directory_symlink(caseRoot, next);
        std::filesystem::rename(next, CaseLink());  // at once: never a moment without a link
    }

    // Whether the browser still answers and no host of an earlier case runs.
    bool ReadyForCase() {
        if (!m_browser)
            return false;
        try {
            m_browser->Browser().Call("Browser.getVersion");
        } catch (const std::exception&) {
            return false;
        }
        return Hosts().empty() || (LeaveCase() && Hosts().empty());
    }

    // Leaves nothing of the case: one empty tab, the extension loaded anew
    // with no connection to a host, and the host it had ended. False when
    // the browser could not be brought there: it is unusable.
    bool LeaveCase() {
        if (!m_browser)
            return false;
        try {
            TExtensionBrowser& x = *m_browser;
            const QString blank = QString::fromStdString(x.OpenTab("about:blank"));
            const QJsonArray targets = x.Browser().Call("Target.getTargets").value("targetInfos").toArray();
            for (const QJsonValue& t : targets) {
                const QJsonObject info = t.toObject();
                if (info.value("type").toString() == "page" && info.value("targetId").toString() != blank)
                    x.Browser().Call("Target.closeTarget", {{"targetId", info.value("targetId")}});
            }
            const QString prefix = QString("chrome-extension://") + kChromiumExtensionId;
            const std::string worker = x.FindTarget("service_worker", prefix);
            // Loaded anew, the extension drops its port and the browser ends that
            // host; its new background has no port until the next case asks.
            x.InstallExtension();
            if (!worker.empty() &&
                !quillet::test::WaitUntil([&] { return !Listed(worker); }, "the old service worker to go"))
                return false;
            if (!quillet::test::WaitUntil([&] { return !x.FindTarget("service_worker", prefix).empty(); },
                                          "the new service worker"))
                return false;
            return bool(quillet::test::WaitUntil([&] { return Hosts().empty(); }, "the case's host to end"));
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    std::filesystem::path CaseLink() const { return m_root.Path() / "case"; }

    std::set<pid_t> Hosts() { return ProgramsStartedBy(m_browser->Browser().Pid(), m_hostProgram); }

    bool Listed(const std::string& targetId) {
        const QJsonArray targets =
            m_browser->Browser().Call("Target.getTargets").value("targetInfos").toArray();
        for (const QJsonValue& t : targets)
            if (t.toObject().value("targetId").toString().toStdString() == targetId)
                return true;
        return false;
    }

    std::string m_hostProgram;
    quillet::test::TempDir m_root;
    std::unique_ptr<TExtensionBrowser> m_browser;
};

}  // namespace quillet::addon::test
