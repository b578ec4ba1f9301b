#pragma once

#include <cstdint>
#include <string>

#include "vault/script/java_script.h"

namespace quillet {

class TQlScriptEngine;

// The readable per-item options kept in an item file's "openContents" object,
// and the hashes that let the add-ons find an item without decrypting it.
class IQlOpenContents {
public:
    virtual ~IQlOpenContents() = default;

    // The member text the item factory adds to a new item file of that class
    // ("TQlLogin", "TQlPassword"); empty for every other class.
    virtual std::string GetDefaultOpenContents(const std::string& itemClass) const = 0;

    // Readers of the options of an item file's object: 0 when the item has no
    // openContents object or the member is missing or unknown.
    virtual int GetPasswordStrength(const IQlObjectPtr& itemObject) const = 0;
    virtual int GetScope(const IQlObjectPtr& itemObject) const = 0;       // 1 Regular, 2 BasicAuth, 3 Never
    virtual int GetAutosubmit(const IQlObjectPtr& itemObject) const = 0;  // 1 always, 2 never

    // SHA-256 of the location key followed by the user name, as 64 lower-case
    // hexadecimal digits.
    virtual std::u16string GetUsernameHash(const std::u16string& locationKey,
                                           const std::u16string& userName) const = 0;

    // The CRC-32 of an item's contents as lower-case hexadecimal without leading
    // zeros; the first form for an empty secure part (folders, new items).
    virtual std::string GetContentsHash(TQlScriptEngine& engine, bool trashed,
                                        const std::string& securityLevel, const std::string& folderUuid,
                                        const std::u16string& location, const std::u16string& title,
                                        const std::string& typeName) const = 0;
    virtual std::string GetContentsHash(TQlScriptEngine& engine, const IQlObjectPtr& secure, bool trashed,
                                        const std::string& securityLevel, const std::string& folderUuid,
                                        const std::u16string& location, const std::u16string& title,
                                        const std::string& typeName) const = 0;
};

class TOpenContents : public IQlOpenContents {
public:
    std::string GetDefaultOpenContents(const std::string& itemClass) const override;
    int GetPasswordStrength(const IQlObjectPtr& itemObject) const override;
    int GetScope(const IQlObjectPtr& itemObject) const override;
    int GetAutosubmit(const IQlObjectPtr& itemObject) const override;
    std::u16string GetUsernameHash(const std::u16string& locationKey,
                                   const std::u16string& userName) const override;
    std::string GetContentsHash(TQlScriptEngine& engine, bool trashed, const std::string& securityLevel,
                                const std::string& folderUuid, const std::u16string& location,
                                const std::u16string& title, const std::string& typeName) const override;
    std::string GetContentsHash(TQlScriptEngine& engine, const IQlObjectPtr& secure, bool trashed,
                                const std::string& securityLevel, const std::string& folderUuid,
                                const std::u16string& location, const std::u16string& title,
                                const std::string& typeName) const override;

    // The item's "openContents" object; null when there is none.
    static IQlObjectPtr GetItemOpenContents(const IQlObjectPtr& itemObject);
    // The running CRC-32 over a depth-first walk of the object.
    static std::uint32_t HashValue(std::uint32_t crc, const IQlObjectPtr& object);
    // The object's own property names in the order the walk feeds them.
    static TQlStringsA GetNames(const IQlObjectPtr& object);
};

// The process-wide instance, created on first call.
IQlOpenContents& GetOpenContents();

}  // namespace quillet
