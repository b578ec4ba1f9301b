#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::platform {

enum class RegHive { CurrentUser, LocalMachine };

enum class RegDataType { None, String, Integer, Binary };

// The registry of a Windows user, kept as one INI file per hive through
// QSettings(IniFormat): ConfigFolder()/HKCU.ini and ConfigFolder()/HKLM.ini
// (both belong to this user; mode 0600).
//
// Keys are paths whose levels are separated by '\', e.g.
// "Software\Tamberworks\Quillet"; empty levels are ignored. Key and value names
// match ignoring case and keep the spelling of their first write, like the
// Windows registry. A '/' or '\' inside a value name is part of the name (it is
// escaped in the file and never makes a level); "" is the key's default value.
//
// Values are typed: String (UTF-8 text), Integer (32-bit DWORD) and Binary
// (bytes); a date-time or other double is the 8-byte Binary value of the IEEE
// double (ReadFloat/WriteFloat). A read of the wrong type gives nullopt, the way
// a typed registry read fails.
//
// Every call is one complete operation on the file under an advisory lock: a
// write re-reads the file, changes its value and writes the file back before the
// lock is released, so processes writing at once never lose each other's values.
// A write returns false when the hive cannot be written; reads of a missing or
// unreadable hive give nothing. Nothing here throws for a missing key or value;
// EQuillet is thrown only when the per-user config folder cannot be made.
class Registry {
public:
    explicit Registry(RegHive hive = RegHive::CurrentUser);

    // The hive's INI file.
    const std::string& FileName() const { return m_file; }

    bool KeyExists(std::string_view key) const;
    bool CreateKey(std::string_view key);
    // Deletes the key with all its subkeys and values; false when it does not exist.
    bool DeleteKey(std::string_view key);
    // Names of the key's direct subkeys and of its values (empty for a missing key).
    std::vector<std::string> GetKeyNames(std::string_view key) const;
    std::vector<std::string> GetValueNames(std::string_view key) const;

    RegDataType GetDataType(std::string_view key, std::string_view name) const;
    bool ValueExists(std::string_view key, std::string_view name) const {
        return GetDataType(key, name) != RegDataType::None;
    }
    std::optional<std::string> ReadString(std::string_view key, std::string_view name) const;
    std::optional<std::int32_t> ReadInteger(std::string_view key, std::string_view name) const;
    std::optional<std::vector<std::uint8_t>> ReadBinary(std::string_view key, std::string_view name) const;
    // A Binary value of exactly 8 bytes, read as a little-endian IEEE double.
    std::optional<double> ReadFloat(std::string_view key, std::string_view name) const;

    // Each write creates the key (and its parents) when missing.
    bool WriteString(std::string_view key, std::string_view name, std::string_view value);
    bool WriteInteger(std::string_view key, std::string_view name, std::int32_t value);
    bool WriteBinary(std::string_view key, std::string_view name, std::span<const std::uint8_t> value);
    bool WriteFloat(std::string_view key, std::string_view name, double value);
    // Several string values in one operation (one file write).
    bool WriteStrings(std::string_view key, const std::vector<std::pair<std::string, std::string>>& values);
    // False when the value does not exist.
    bool DeleteValue(std::string_view key, std::string_view name);

private:
    std::string m_file;
    std::string m_lockFile;
};

}  // namespace quillet::platform
