#include "vault/items/contents_index.h"

#include <filesystem>

#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/files/file_procs.h"
#include "vault/scan/vault_caches.h"
#include "vault/script/java_script.h"
#include "vault/script/script_engine.h"

namespace quillet {
namespace {

// The index lives in the engine as 8-bit text, one UTF-8 byte per character.
// A \u escape of a non-ASCII character (other tools write them) would come
// out of that form as a single Latin-1 byte, so it is turned into its UTF-8
// bytes before parsing. Escapes of ASCII characters stay as they are.
std::string NonAsciiEscapesToUtf8(std::string_view text) {
    auto unit = [&](std::size_t at, char16_t& value) {
        if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
            return false;
        unsigned code = 0;
        for (std::size_t i = at + 2; i < at + 6; ++i) {
            const int digit = platform::crypt2::HexDigitValue(text[i]);
            if (digit < 0)
                return false;
            code = code * 16 + static_cast<unsigned>(digit);
        }
        value = static_cast<char16_t>(code);
        return true;
    };
    std::string result;
    result.reserve(text.size());
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inString || c != '\\') {
            if (c == '"')
                inString = !inString;
            result += c;
            continue;
        }
        char16_t first = 0, second = 0;
        if (unit(i, first) && first >= 0x80) {
            const bool high = first >= 0xD800 && first <= 0xDBFF;
            if (high && unit(i + 6, second) && second >= 0xDC00 && second <= 0xDFFF) {
                result += platform::Utf16ToUtf8(std::u16string{first, second});
                i += 11;
                continue;
            }
            // A lone surrogate has no UTF-8 form: it becomes U+FFFD.
            result += platform::Utf16ToUtf8(std::u16string(1, first));
            i += 5;
            continue;
        }
        // Any other escape is copied whole, so its second character never
        // ends the string.
        result += c;
        if (i + 1 < text.size())
            result += text[++i];
    }
    return result;
}

}  // namespace

std::string BoolToYN(bool value) {
    return value ? "Y" : "N";
}

bool YNToBool(std::string_view text) {
    return platform::SameTextAscii(text, "Y");
}

void LoadContentsIndex(TQlScriptEngine& engine, const std::string& file) {
    bool replaced = false;
    const std::string text = NonAsciiEscapesToUtf8(RepairDataFileText(ReadTextFile(file), "[]", &replaced));
    if (replaced)
        throw EQuillet(file + " is damaged.");
    IQlObjectPtr items, keychain;
    try {
        if (!engine.ParseJSON8(text, items, file) || !items)
            throw EQuillet(file + " is damaged.");
    } catch (const EQlJavaScript&) {
        throw EQuillet(file + " is damaged.");
    }
    if (!engine.EvalObject("keychain", keychain) || !keychain || !keychain->SetObject("items", items))
        throw EQuillet("Error evaluating keychain.items.");
}

std::string ContentsIndexText(TQlScriptEngine& engine) {
    std::string json;
    if (!engine.EvalString("JSON.toString(keychain.items)", json))
        throw EQuillet("Error evaluating JSON.toString(keychain.items);");
    return json;
}

std::optional<TQlContentsText> TakePrintedContents(TQlVaultCaches& caches, const std::string& file) {
    std::string text = ReadTextFile(file);
    // A file that is there but gave no text (empty, unreadable, a placeholder
    // of zero bytes) is left to the engine's path, which decides as it always has.
    std::error_code error;
    if (text.empty() && std::filesystem::exists(file, error))
        return std::nullopt;
    const auto kept = caches.Contents.find(file);
    if (kept != caches.Contents.end()) {
        // Compared whole: another process may have written the same size at the same moment.
        const bool same = kept->second.Text() == text;
        std::optional<TQlContentsText> index;
        if (same)
            index = std::move(kept->second);
        caches.Contents.erase(kept);
        if (index)
            return index;
    }
    return TQlContentsText::Parse(std::move(text));
}

bool IsPrintedContents(TQlVaultCaches& caches, const std::string& file) {
    std::optional<TQlContentsText> index = TakePrintedContents(caches, file);
    if (!index)
        return false;
    caches.Contents.insert_or_assign(file, std::move(*index));
    return true;
}

bool SavePrintedContents(TQlVaultCaches& caches, const std::string& file, TQlContentsText index,
                         const TVaultLockWait& wait, TDirectoryWatch* watch, const platform::Disk& disk) {
    if (!SaveTextFile(file, index.Text(), wait, watch, disk))
        return false;
    caches.Contents.insert_or_assign(file, std::move(index));
    return true;
}

}  // namespace quillet
