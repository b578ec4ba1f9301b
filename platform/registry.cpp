#include "platform/registry.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <QString>
#include <QStringList>

#include "platform/text.h"
#include "platform/user_dirs.h"

namespace quillet::platform {

namespace {

static_assert(std::endian::native == std::endian::little, "binary doubles are stored little-endian");

// Entry names that escaped names can never take ('%' is always followed by two
// hex digits there): a key's own marker, kept so an empty key still exists, and
// the default value.
const QString kKeyMarker = QStringLiteral("%k");
const QString kDefaultValue = QStringLiteral("%@");

QString Escape(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '%')
            out += "%25";
        else if (c == '/')
            out += "%2F";
        else if (c == '\\')
            out += "%5C";
        else
            out += c;
    }
    return QString::fromStdString(out);
}

std::string Unescape(const QString& escaped) {
    const std::string in = escaped.toStdString();
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            const std::string code = in.substr(i + 1, 2);
            if (code == "25" || code == "2F" || code == "5C") {
                out += code == "25" ? '%' : code == "2F" ? '/' : '\\';
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

QString EscapeValueName(std::string_view name) {
    return name.empty() ? kDefaultValue : Escape(name);
}

bool SameName(const std::string& a, std::string_view b) {
    return SameTextUtf8Folded(a, b);
}

std::vector<std::string> SplitKey(std::string_view key) {
    std::vector<std::string> levels;
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t end = key.find('\\', start);
        if (end == std::string_view::npos)
            end = key.size();
        if (end > start)
            levels.emplace_back(key.substr(start, end - start));
        start = end + 1;
    }
    return levels;
}

QString Join(const QString& group, const QString& name) {
    return group.isEmpty() ? name : group + QLatin1Char('/') + name;
}

QStringList ChildGroups(QSettings& s, const QString& group) {
    if (!group.isEmpty())
        s.beginGroup(group);
    QStringList groups = s.childGroups();
    if (!group.isEmpty())
        s.endGroup();
    return groups;
}

QStringList ChildKeys(QSettings& s, const QString& group) {
    if (!group.isEmpty())
        s.beginGroup(group);
    QStringList keys = s.childKeys();
    if (!group.isEmpty())
        s.endGroup();
    return keys;
}

// The QSettings group of a key, each level matched ignoring case; with create,
// missing levels get the spelling asked for.
std::optional<QString> FindGroup(QSettings& s, std::string_view key, bool create) {
    QString path;
    for (const std::string& level : SplitKey(key)) {
        std::optional<QString> found;
        for (const QString& g : ChildGroups(s, path)) {
            if (SameName(Unescape(g), level)) {
                found = g;
                break;
            }
        }
        if (!found) {
            if (!create)
                return std::nullopt;
            found = Escape(level);
        }
        path = Join(path, *found);
    }
    return path;
}

std::optional<QString> FindValue(QSettings& s, const QString& group, std::string_view name) {
    for (const QString& k : ChildKeys(s, group)) {
        if (k == kKeyMarker)
            continue;
        if (k == kDefaultValue ? name.empty() : (!name.empty() && SameName(Unescape(k), name)))
            return Join(group, k);
    }
    return std::nullopt;
}

bool GroupIsEmpty(QSettings& s, const QString& group) {
    return ChildKeys(s, group).isEmpty() && ChildGroups(s, group).isEmpty();
}

QString StoredText(QSettings& s, const QString& fullName) {
    const QVariant v = s.value(fullName);
    // A hand-edited file may hold an unquoted list; take it as the text it was.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

RegDataType TypeOf(const QString& text) {
    if (text.startsWith(QLatin1String("sz:")))
        return RegDataType::String;
    if (text.startsWith(QLatin1String("dword:")))
        return RegDataType::Integer;
    if (text.startsWith(QLatin1String("hex:")))
        return RegDataType::Binary;
    return RegDataType::None;
}

QString EncodeString(std::string_view value) {
    return QStringLiteral("sz:") + QString::fromUtf8(value.data(), value.size());
}

QString EncodeInteger(std::int32_t value) {
    return QStringLiteral("dword:") +
           QStringLiteral("%1").arg(static_cast<std::uint32_t>(value), 8, 16, QLatin1Char('0'));
}

QString EncodeBinary(std::span<const std::uint8_t> value) {
    QString text = QStringLiteral("hex:");
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i)
            text += QLatin1Char(',');
        text += QStringLiteral("%1").arg(value[i], 2, 16, QLatin1Char('0'));
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> DecodeBinary(const QString& text) {
    if (TypeOf(text) != RegDataType::Binary)
        return std::nullopt;
    const QString body = text.mid(4);
    std::vector<std::uint8_t> bytes;
    if (body.isEmpty())
        return bytes;
    for (const QString& part : body.split(QLatin1Char(','))) {
        bool ok = false;
        const uint byte = part.trimmed().toUInt(&ok, 16);
        if (!ok || byte > 0xFF)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(byte));
    }
    return bytes;
}

long long MilliSeconds(const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// One operation on a hive: the advisory lock (shared to read, exclusive to
// write) and a QSettings freshly synced with the file.
class HiveAccess {
public:
    HiveAccess(const std::string& file, const std::string& lockFile, bool write)
        : m_file(file), m_write(write) {
        m_lockFd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_lockFd >= 0) {
            while (::flock(m_lockFd, write ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
            }
        } else if (write) {
            return;  // without the lock a write could lose another process's values
        }
        if (write && !PrepareFile())
            return;
        m_settings.emplace(QString::fromStdString(file), QSettings::IniFormat);
        m_ok = m_settings->status() == QSettings::NoError;
    }
    ~HiveAccess() {
        m_settings.reset();
        if (m_lockFd >= 0)
            ::close(m_lockFd);  // releases the lock
    }
    HiveAccess(const HiveAccess&) = delete;
    HiveAccess& operator=(const HiveAccess&) = delete;

    bool Ok() const { return m_ok; }
    QSettings& S() { return *m_settings; }

    // Writes the changes back; false when the file could not be written.
    bool Commit() {
        if (!m_ok || !m_write)
            return false;
        m_settings->sync();
        if (m_settings->status() != QSettings::NoError)
            return false;
        struct stat st {};
        if (::stat(m_file.c_str(), &st) != 0)
            return false;
        // QSettings trusts its per-process cache while size and modification
        // time (to the millisecond) stay the same; file times move in coarse
        // ticks, so make sure every write gets a time of its own.
        if (MilliSeconds(st.st_mtim) <= m_oldMtimeMs) {
            const long long ms = m_oldMtimeMs + 1;
            timespec times[2];
            times[0].tv_sec = 0;
            times[0].tv_nsec = UTIME_OMIT;
            times[1].tv_sec = ms / 1000;
            times[1].tv_nsec = (ms % 1000) * 1000000;
            ::utimensat(AT_FDCWD, m_file.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        if ((st.st_mode & 07777) != 0600)
            ::chmod(m_file.c_str(), 0600);
        return true;
    }

private:
    // The hive exists with mode 0600 before QSettings writes it (its atomic
    // save keeps the mode of the file it replaces).
    bool PrepareFile() {
        const int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
        struct stat st {};
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (ok && (st.st_mode & 07777) != 0600)
            ok = ::fchmod(fd, 0600) == 0;
        m_oldMtimeMs = MilliSeconds(st.st_mtim);
        ::close(fd);
        return ok;
    }

    std::string m_file;
    bool m_write;
    int m_lockFd = -1;
    long long m_oldMtimeMs = 0;
    std::optional<QSettings> m_settings;
    bool m_ok = false;
};

std::optional<QString> ReadStored(const std::string& file, const std::string& lockFile, std::string_view key,
                                  std::string_view name) {
    HiveAccess hive(file, lockFile, false);
    if (!hive.Ok())
        return std::nullopt;
    const auto group = FindGroup(hive.S(), key, false);
    if (!group)
        return std::nullopt;
    const auto full = FindValue(hive.S(), *group, name);
    if (!full)
        return std::nullopt;
    return StoredText(hive.S(), *full);
}

bool WriteStored(const std::string& file, const std::string& lockFile, std::string_view key,
                 const std::vector<std::pair<std::string, QString>>& values) {
    HiveAccess hive(file, lockFile, true);
    if (!hive.Ok())
        return false;
    const auto group = FindGroup(hive.S(), key, true);
    if (values.empty() && GroupIsEmpty(hive.S(), *group))
        hive.S().setValue(Join(*group, kKeyMarker), QString());
    for (const auto& [name, text] : values) {
        const auto existing = FindValue(hive.S(), *group, name);
        hive.S().setValue(existing ? *existing : Join(*group, EscapeValueName(name)), text);
    }
    return hive.Commit();
}

}  // namespace

Registry::Registry(RegHive hive) {
    const std::string folder = ConfigFolder();
    const std::string name = hive == RegHive::CurrentUser ? "HKCU" : "HKLM";
    m_file = folder + "/" + name + ".ini";
    m_lockFile = folder + "/." + name + ".lock";
}

bool Registry::KeyExists(std::string_view key) const {
    HiveAccess hive(m_file, m_lockFile, false);
    return hive.Ok() && FindGroup(hive.S(), key, false).has_value();
}

bool Registry::CreateKey(std::string_view key) {
    return WriteStored(m_file, m_lockFile, key, {});
}

bool Registry::DeleteKey(std::string_view key) {
    if (SplitKey(key).empty())
        return false;  // never the whole hive
    HiveAccess hive(m_file, m_lockFile, true);
    if (!hive.Ok())
        return false;
    const auto group = FindGroup(hive.S(), key, false);
    if (!group)
        return false;
    hive.S().remove(*group);
    // The parent key stays, even when this was all it held.
    const qsizetype slash = group->lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        const QString parent = group->left(slash);
        if (GroupIsEmpty(hive.S(), parent))
            hive.S().setValue(Join(parent, kKeyMarker), QString());
    }
    return hive.Commit();
}

std::vector<std::string> Registry::GetKeyNames(std::string_view key) const {
    std::vector<std::string> names;
    HiveAccess hive(m_file, m_lockFile, false);
    if (!hive.Ok())
        return names;
    if (const auto group = FindGroup(hive.S(), key, false)) {
        for (const QString& g : ChildGroups(hive.S(), *group))
            names.push_back(Unescape(g));
    }
    return names;
}

std::vector<std::string> Registry::GetValueNames(std::string_view key) const {
    std::vector<std::string> names;
    HiveAccess hive(m_file, m_lockFile, false);
    if (!hive.Ok())
        return names;
    if (const auto group = FindGroup(hive.S(), key, false)) {
        for (const QString& k : ChildKeys(hive.S(), *group)) {
            if (k == kKeyMarker)
                continue;
            names.push_back(k == kDefaultValue ? std::string() : Unescape(k));
        }
    }
    return names;
}

RegDataType Registry::GetDataType(std::string_view key, std::string_view name) const {
    const auto text = ReadStored(m_file, m_lockFile, key, name);
    return text ? TypeOf(*text) : RegDataType::None;
}

std::optional<std::string> Registry::ReadString(std::string_view key, std::string_view name) const {
    const auto text = ReadStored(m_file, m_lockFile, key, name);
    if (!text || TypeOf(*text) != RegDataType::String)
        return std::nullopt;
    return text->mid(3).toStdString();
}

std::optional<std::int32_t> Registry::ReadInteger(std::string_view key, std::string_view name) const {
    const auto text = ReadStored(m_file, m_lockFile, key, name);
    if (!text || TypeOf(*text) != RegDataType::Integer)
        return std::nullopt;
    bool ok = false;
    const qulonglong value = text->mid(6).toULongLong(&ok, 16);
    if (!ok || value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::optional<std::vector<std::uint8_t>> Registry::ReadBinary(std::string_view key,
                                                              std::string_view name) const {
    const auto text = ReadStored(m_file, m_lockFile, key, name);
    if (!text)
        return std::nullopt;
    return DecodeBinary(*text);
}

std::optional<double> Registry::ReadFloat(std::string_view key, std::string_view name) const {
    const auto bytes = ReadBinary(key, name);
    if (!bytes || bytes->size() != sizeof(double))
        return std::nullopt;
    double value;
    std::memcpy(&value, bytes->data(), sizeof value);
    return value;
}

bool Registry::WriteString(std::string_view key, std::string_view name, std::string_view value) {
    return WriteStored(m_file, m_lockFile, key, {{std::string(name), EncodeString(value)}});
}

bool Registry::WriteInteger(std::string_view key, std::string_view name, std::int32_t value) {
    return WriteStored(m_file, m_lockFile, key, {{std::string(name), EncodeInteger(value)}});
}

bool Registry::WriteBinary(std::string_view key, std::string_view name, std::span<const std::uint8_t> value) {
    return WriteStored(m_file, m_lockFile, key, {{std::string(name), EncodeBinary(value)}});
}

bool Registry::WriteFloat(std::string_view key, std::string_view name, double value) {
    std::uint8_t bytes[sizeof(double)];
    std::memcpy(bytes, &value, sizeof value);
    return WriteBinary(key, name, bytes);
}

bool Registry::WriteStrings(std::string_view key,
                            const std::vector<std::pair<std::string, std::string>>& values) {
    std::vector<std::pair<std::string, QString>> encoded;
    for (const auto& [name, value] : values)
        encoded.emplace_back(name, EncodeString(value));
    return WriteStored(m_file, m_lockFile, key, encoded);
}

bool Registry::DeleteValue(std::string_view key, std::string_view name) {
    HiveAccess hive(m_file, m_lockFile, true);
    if (!hive.Ok())
        return false;
    const auto group = FindGroup(hive.S(), key, false);
    if (!group)
        return false;
    const auto full = FindValue(hive.S(), *group, name);
    if (!full)
        return false;
    hive.S().remove(*full);
    if (GroupIsEmpty(hive.S(), *group))
        hive.S().setValue(Join(*group, kKeyMarker), QString());
    return hive.Commit();
}

}  // namespace quillet::platform
