#pragma once

#include <string>

namespace quillet {

// The readable per-item options kept in an item file's "openContents" object,
// and the hashes that let the add-ons find an item without decrypting it.
class IQlOpenContents {
public:
    virtual ~IQlOpenContents() = default;

    // The member text the item factory adds to a new item file of that class
    // ("TQlLogin", "TQlPassword"); empty for every other class.
    virtual std::string GetDefaultOpenContents(const std::string& itemClass) const = 0;

    // SHA-256 of the location key followed by the user name, as 64 lower-case
    // hexadecimal digits.
    virtual std::u16string GetUsernameHash(const std::u16string& locationKey,
                                           const std::u16string& userName) const = 0;
};

class TOpenContents : public IQlOpenContents {
public:
    std::string GetDefaultOpenContents(const std::string& itemClass) const override;
    std::u16string GetUsernameHash(const std::u16string& locationKey,
                                   const std::u16string& userName) const override;
};

// The process-wide instance, created on first call.
IQlOpenContents& GetOpenContents();

}  // namespace quillet
