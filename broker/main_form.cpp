#include "broker/main_form.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QString>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/temp_files.h"
#include "platform/user_dirs.h"

namespace fs = std::filesystem;

namespace quillet {

namespace {

constexpr char kSettingsKey[] = "Software\\Tamberworks\\Quillet";
constexpr char kLocationValue[] = "Location";
constexpr auto kReplyTimeout = std::chrono::seconds(5);

// A refused request: the client does the work itself.
struct Refused {};

std::optional<fs::path> Canonical(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return std::nullopt;
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(fs::path(path), ec);
    if (ec)
        return std::nullopt;
    return canonical;
}

bool Inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty())
            continue;  // a trailing separator
        if (p == path.end() || *p != *r)
            return false;
    }
    return true;
}

std::vector<fs::path> AllowedRoots() {
    std::vector<fs::path> roots;
    auto add = [&roots](const std::string& folder) {
        if (auto canonical = Canonical(folder); canonical && *canonical != "/")
            roots.push_back(*canonical);
    };
    // Read each time: the desktop program may have moved the vault.
    if (auto location = platform::Registry().ReadString(kSettingsKey, kLocationValue))
        add(*location);
    for (auto folder : {&platform::ConfigFolder, &platform::RuntimeFolder, &platform::PrivateTempFolder}) {
        try {
            add(folder());
        } catch (const EQuillet&) {
        }
    }
    return roots;
}

// Registry key levels without empty ones, joined by '\'.
std::string NormalKey(const std::string& key) {
    std::string out;
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t end = key.find('\\', start);
        if (end == std::string::npos)
            end = key.size();
        if (end > start)
            out += (out.empty() ? "" : "\\") + key.substr(start, end - start);
        start = end + 1;
    }
    return out;
}

bool SameText(const std::string& a, const std::string& b) {
    return QString::compare(QString::fromStdString(a), QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// 0: the settings key itself, 1: below it, -1: elsewhere.
int SettingsKeyDepth(const std::string& key) {
    const std::string normal = NormalKey(key);
    const std::string root = kSettingsKey;
    if (SameText(normal, root))
        return 0;
    if (normal.size() > root.size() && normal[root.size()] == '\\' &&
        SameText(normal.substr(0, root.size()), root))
        return 1;
    return -1;
}

// A folder that looks like a vault: named *.tamberkeychain and holding its key file.
bool LooksLikeVault(const std::string& folder) {
    const auto canonical = Canonical(folder);
    if (!canonical || *canonical == "/")
        return false;
    const std::string name = canonical->filename().string();
    const std::string extension = ".tamberkeychain";
    if (name.size() < extension.size() || !SameText(name.substr(name.size() - extension.size()), extension))
        return false;
    std::error_code ec;
    const fs::path keys = *canonical / "data" / "default" / "encryptionKeys.js";
    if (!fs::is_regular_file(keys, ec) || fs::file_size(keys, ec) == 0)
        return false;
    try {
        std::string first(1, '\0');
        FILE* f = std::fopen(keys.c_str(), "rb");
        if (!f)
            return false;
        const bool ok = std::fread(first.data(), 1, 1, f) == 1 && first[0] == '{';
        std::fclose(f);
        return ok;
    } catch (...) {
        return false;
    }
}

void RequirePath(const std::string& path) {
    if (!TFrmQlBroker::IsAllowedPath(path))
        throw Refused{};
}

// A search pattern is served when its folder is.
void RequirePattern(const std::string& pattern) {
    const auto slash = pattern.rfind('/');
    if (slash == std::string::npos)
        throw Refused{};
    RequirePath(slash == 0 ? "/" : pattern.substr(0, slash));
}

void PutFind(TBrokerMessage& reply, const TSearchRec& rec, std::int32_t handle, TBrokerMappings& mappings) {
    reply.Count = 5;
    reply.Params[1].IntValue = rec.Attr;
    PutBrokerString(reply.Params[2], rec.Name, mappings);
    reply.Params[3].IntValue = handle;
    reply.Params[4].FindData = FindDataOf(rec);
}

}  // namespace

bool TFrmQlBroker::IsAllowedPath(const std::string& path) {
    const auto canonical = Canonical(path);
    if (!canonical)
        return false;
    for (const fs::path& root : AllowedRoots()) {
        if (Inside(*canonical, root))
            return true;
    }
    return false;
}

bool TFrmQlBroker::IsAllowedRegistryWrite(const std::string& key, const std::string& name,
                                          const std::string& text) {
    const int depth = SettingsKeyDepth(key);
    if (depth < 0)
        return false;
    // The Location names the folder this broker serves: a confined process may
    // only point it at another vault, never at an arbitrary folder.
    if (depth == 0 && SameText(name, kLocationValue))
        return LooksLikeVault(text);
    return true;
}

bool TFrmQlBroker::IsAllowedKeyDelete(const std::string& key) {
    return SettingsKeyDepth(key) == 1;
}

TFrmQlBroker::TFrmQlBroker() {
    m_window.OnMessage = [this](const platform::WindowMessage& m) -> std::int64_t {
        if (m.msg == platform::WM_CLOSE) {
            QCoreApplication::quit();
            return 0;
        }
        if (m.msg == platform::WM_COPYDATA)
            return WMCopyData(m);
        return 0;
    };
    m_window.OnDisconnect = [this](std::uint64_t connection) {
        m_finds.erase(connection);
        // The broker serves running clients only: it ends with the last one.
        if (m_window.Connections() == 0)
            QCoreApplication::quit();
    };
}

bool TFrmQlBroker::SendReply(platform::WindowHandle target, const TBrokerMessage& reply) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&reply);
    const auto result =
        platform::SendCopyData(target, m_window.Handle(), 0,
                               std::span<const std::uint8_t>(bytes, kBrokerMessageSize), kReplyTimeout);
    return result && *result != 0;
}

std::int64_t TFrmQlBroker::WMCopyData(const platform::WindowMessage& m) {
    TBrokerMessage reply = NewBrokerMessage();
    if (!m.hasData || m.data.size() != kBrokerMessageSize)
        return 0;
    TBrokerMessage request;
    std::memcpy(&request, m.data.data(), kBrokerMessageSize);
    const platform::WindowHandle client = m.wParam;
    TBrokerMappings replyMappings;  // a long entry name lives until the reply was sent
    const auto slotString = [&request](int slot) { return ReadBrokerString(request.Params[slot]); };
    const auto command = request.Command;
    const bool answers = command == bcFindFirst || command == bcFindNext ||
                         (command >= bcRegDeleteKey && command <= bcOpenFile);

    // Every string slot is read first, so its atom goes even when the request is refused.
    std::string s0, s1, s2;
    std::optional<std::vector<std::uint8_t>> stream;
    switch (command) {
        case bcFindFirst:
        case bcRegDeleteKey:
        case bcFileAge:
        case bcDeleteFile:
        case bcForceDirectories:
        case bcOpenFile:
            s0 = slotString(0);
            break;
        case bcFindNext:
        case bcFindClose:
            s1 = slotString(1);
            break;
        case bcRegWriteInteger:
        case bcRegWriteDateTime:
        case bcSaveText:
        case bcCopyFile:
            s0 = slotString(0);
            s1 = slotString(1);
            break;
        case bcRegWriteString:
            s0 = slotString(0);
            s1 = slotString(1);
            s2 = slotString(2);
            break;
        case bcSaveStream:
            s0 = slotString(0);
            stream = ReadBrokerStream(request.Params[1]);
            break;
        default:
            return 0;
    }

    try {
        reply.Command = command;
        reply.Count = 1;
        auto& result = reply.Params[0].IntValue;
        ConnectionFinds& finds = m_finds[m.connection];
        switch (command) {
            case bcFindFirst: {
                RequirePattern(s0);
                TSearchRec rec;
                result = BrokerFindFirst(s0, request.Params[1].IntValue, rec);
                if (result == 0) {
                    const std::int32_t handle = finds.nextHandle++;
                    PutFind(reply, rec, handle, replyMappings);
                    finds.searches[handle] = std::move(rec);
                }
                break;
            }
            case bcFindNext: {
                auto it = finds.searches.find(request.Params[2].IntValue);
                if (it == finds.searches.end())
                    throw Refused{};  // not handed out to this client
                result = BrokerFindNext(0, it->second);
                if (result == 0)
                    PutFind(reply, it->second, it->first, replyMappings);
                break;
            }
            case bcFindClose:
                return finds.searches.erase(request.Params[2].IntValue) ? 1 : 0;
            case bcRegWriteInteger:
                if (!IsAllowedRegistryWrite(s0, s1, {}))
                    throw Refused{};
                return platform::Registry().WriteInteger(s0, s1, request.Params[2].IntValue) ? 1 : 0;
            case bcRegWriteString:
                if (!IsAllowedRegistryWrite(s0, s1, s2))
                    throw Refused{};
                return platform::Registry().WriteString(s0, s1, s2) ? 1 : 0;
            case bcRegWriteDateTime:
                if (!IsAllowedRegistryWrite(s0, s1, {}))
                    throw Refused{};
                return platform::Registry().WriteFloat(s0, s1, request.Params[2].DateValue) ? 1 : 0;
            case bcRegDeleteKey:
                if (!IsAllowedKeyDelete(s0))
                    throw Refused{};
                result = platform::Registry().DeleteKey(s0) ? 1 : 0;
                break;
            case bcFileAge:
                RequirePath(s0);
                result = static_cast<std::int32_t>(BrokerFileAge(s0));
                break;
            case bcDeleteFile:
                RequirePath(s0);
                result = BrokerDeleteFile(s0) ? 1 : 0;
                break;
            case bcSaveText:
                RequirePath(s0);
                BrokerSaveText(s0, s1);
                result = 1;
                break;
            case bcSaveStream:
                RequirePath(s0);
                // Written only when every byte arrived, and then atomically.
                result = stream && BrokerSaveStream(s0, *stream) ? 1 : 0;
                break;
            case bcCopyFile:
                RequirePath(s0);
                RequirePath(s1);
                result = BrokerCopyFile(s0, s1) ? 1 : 0;
                break;
            case bcForceDirectories:
                RequirePath(s0);
                result = BrokerForceDirectories(s0) ? 1 : 0;
                break;
            case bcOpenFile:
                RequirePath(s0);
                result = BrokerOpenFile(s0, request.Params[1].IntValue) ? 1 : 0;
                break;
            default:
                return 0;
        }
    } catch (const Refused&) {
        return 0;
    } catch (const std::exception&) {
        // A failed registry write or find-close is reported as failed.
        if (!answers)
            return 0;
    }
    return SendReply(client, reply) ? 1 : 0;
}

}  // namespace quillet
