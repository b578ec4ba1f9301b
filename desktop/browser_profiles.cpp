#include "desktop/browser_profiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/errors.h"
#include "platform/text.h"

namespace quillet {
namespace fs = std::filesystem;
namespace {

bool ReadWholeFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        throw EQuillet("Cannot read " + path + ".");
    text = buffer.str();
    return true;
}

bool ProcessAlive(long pid) {
    if (pid <= 0 || pid > INT_MAX)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// A lock link "HOST<sep>PID" ("+" may lead the pid). Firefox names the host by
// an address, Chromium by its name, so only the process is checked: a link
// whose process is gone was left by a crash. A link we cannot read counts.
bool LockLinkHeld(const std::string& link, char separator) {
    struct stat st {};
    if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    std::error_code ec;
    const std::string target = fs::read_symlink(link, ec).string();
    const auto cut = target.rfind(separator);
    if (ec || cut == std::string::npos)
        return true;
    std::string pid = target.substr(cut + 1);
    if (!pid.empty() && pid.front() == '+')
        pid.erase(0, 1);
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(pid.c_str(), &end, 10);
    if (pid.empty() || *end != '\0' || errno != 0)
        return true;
    return ProcessAlive(number);
}

}  // namespace

const std::string* TIniSection::Find(const std::string& key) const {
    for (const auto& [name, value] : values)
        if (name == key)
            return &value;
    return nullptr;
}

std::vector<TIniSection> ParseIni(const std::string& text) {
    std::vector<TIniSection> sections;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        const std::string trimmed = std::string(platform::TrimChars(line, " \t\r"));
        if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#')
            continue;
        if (trimmed.front() == '[' && trimmed.back() == ']') {
            sections.push_back({trimmed.substr(1, trimmed.size() - 2), {}});
            continue;
        }
        const auto equals = trimmed.find('=');
        if (equals == std::string::npos || equals == 0 || sections.empty() ||
            trimmed.find('\0') != std::string::npos)
            throw EQuillet("Line " + std::to_string(number) + " is not a setting.");
        sections.back().values.emplace_back(
            std::string(platform::TrimChars(trimmed.substr(0, equals), " \t\r")),
            std::string(platform::TrimChars(trimmed.substr(equals + 1), " \t\r")));
    }
    return sections;
}

TFirefoxProfiles FirefoxProfilesFromIni(const std::string& root, const std::string& text) {
    TFirefoxProfiles profiles;
    const std::string base = platform::WithoutTrailingSlash(root);
    for (const TIniSection& section : ParseIni(text)) {
        const std::string* path = section.Find("Path");
        if (!path || path->empty())
            continue;
        const std::string* relative = section.Find("IsRelative");
        std::string folder = *path;
        std::replace(folder.begin(), folder.end(), '\\', '/');
        if (!relative || *relative != "0")
            folder = base + "/" + folder;
        folder = platform::WithoutTrailingSlash(folder);
        const bool known = std::any_of(profiles.begin(), profiles.end(),
                                       [&](const TFirefoxProfile& p) { return p.folder == folder; });
        if (known)
            continue;
        const std::string* name = section.Find("Name");
        profiles.push_back({name ? *name : section.name, folder, true});
    }
    return profiles;
}

TFirefoxProfiles ReadFirefoxProfiles(const std::string& root) {
    const std::string path = (fs::path(root) / "profiles.ini").string();
    std::string text;
    if (!ReadWholeFile(path, text))
        return {};
    try {
        return FirefoxProfilesFromIni(root, text);
    } catch (const EQuillet& e) {
        throw EQuillet("Firefox's profile list " + path + " is damaged: " + e.what());
    }
}

bool IsFirefoxProfileLocked(const std::string& folder) {
    if (LockLinkHeld((fs::path(folder) / "lock").string(), ':'))
        return true;
    const std::string parentLock = (fs::path(folder) / ".parentlock").string();
    const int fd = ::open(parentLock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/";
}

std::string ConfigHome() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative value is ignored, as the XDG rules say.
    if (config && config[0] == '/')
        return config;
    return (fs::path(HomeFolder()) / ".config").string();
}

std::vector<std::string> MozillaFolders() {
    return {(fs::path(HomeFolder()) / ".mozilla").string(), (fs::path(ConfigHome()) / "mozilla").string()};
}

std::vector<TChromiumRoot> FindChromiumRoots() {
    const fs::path base = ConfigHome();
    std::vector<TChromiumRoot> roots;
    const std::pair<const char*, const char*> known[] = {{"Chromium", "chromium"},
                                                         {"Google Chrome", "google-chrome"}};
    for (const auto& [browser, folder] : known) {
        std::error_code ec;
        if (fs::is_regular_file(base / folder / "Local State", ec))
            roots.push_back({browser, (base / folder).string()});
    }
    return roots;
}

std::vector<std::string> ReadChromiumProfiles(const std::string& root) {
    const std::string path = (fs::path(root) / "Local State").string();
    std::string text;
    if (!ReadWholeFile(path, text))
        throw EQuillet("Cannot read " + path + ".");
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw EQuillet("The browser's " + path + " is damaged: " +
                       (document.isNull() ? error.errorString().toStdString() : std::string("no object")));
    std::vector<std::string> profiles;
    const QJsonObject cache = document.object().value("profile").toObject().value("info_cache").toObject();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        const std::string name = it.key().toStdString();
        // A folder name, never a path.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            continue;
        profiles.push_back((fs::path(root) / name).string());
    }
    return profiles;
}

bool IsChromiumRunning(const std::string& root) {
    return LockLinkHeld((fs::path(root) / "SingletonLock").string(), '-');
}

}  // namespace quillet
