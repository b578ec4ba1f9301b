#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The user texts of item types and templates, looked up by key in the
// "LocalizableStrings" table of "key" = "value"; lines.
class IQlStrings {
public:
    virtual ~IQlStrings() = default;
    // Leaves value unchanged and returns false when the key is absent, so callers
    // pass an empty text and test for empty.
    virtual bool GetString(std::u16string_view key, std::u16string& value) const = 0;
};

class TQlStrings : public IQlStrings {
public:
    // The table's bytes: UTF-16 (either order) or UTF-8, chosen by the
    // byte-order mark; without one, the system code page.
    explicit TQlStrings(std::string_view bytes);

    bool GetString(std::u16string_view key, std::u16string& value) const override;

private:
    std::vector<std::u16string> m_lines;
};

// The process-wide table, loaded from the compiled-in resource on first call.
const IQlStrings& GetLocalizableStrings();

}  // namespace quillet
