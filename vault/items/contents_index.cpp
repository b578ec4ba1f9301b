#include "vault/items/contents_index.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/files/file_procs.h"
#include "vault/scan/scan_reader.h"
#include "vault/scan/vault_caches.h"
#include "vault/script/java_script.h"
#include "vault/script/script_engine.h"
#include "vault/text/ql_consts.h"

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

constexpr std::string_view kItemExtension = ".quillet";
// Item files are small; anything far larger is no item file of ours.
constexpr std::size_t kMaxItemFileSize = 64 * 1024 * 1024;

// The names of the item files of an open folder ("<id>.quillet"), sorted;
// a sync tool's copy ("<id> (1).quillet") names no id and is left out.
std::vector<std::string> ItemFileNames(int dirFd) {
    std::vector<std::string> names;
    for (std::string& name : platform::EntryNamesAt(dirFd)) {
        if (name.size() <= kItemExtension.size() || !name.ends_with(kItemExtension))
            continue;
        if (IsValidId(name.substr(0, name.size() - kItemExtension.size())))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

platform::UniqueFd OpenIndexFolder(const std::string& file) {
    const std::string folder = std::filesystem::path(file).parent_path().string();
    return platform::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool HasItemFiles(const std::string& file) {
    const platform::UniqueFd dir = OpenIndexFolder(file);
    return dir.Get() >= 0 && !ItemFileNames(dir.Get()).empty();
}

// The end of each top-level value of an index's text up to where it stops
// being whole, strings read as strings: where a cut-short index may be closed.
std::vector<std::size_t> TopLevelEnds(std::string_view text) {
    std::vector<std::size_t> ends;
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth < 1)
                break;
            if (depth == 1)
                ends.push_back(i + 1);
        }
    }
    return ends;
}

void SetItems(TQlScriptEngine& engine, const IQlObjectPtr& items) {
    IQlObjectPtr keychain;
    if (!engine.EvalObject("keychain", keychain) || !keychain || !keychain->SetObject("items", items))
        throw EQuillet("Error evaluating keychain.items.");
}

bool ParseRows(TQlScriptEngine& engine, const std::string& text, IQlObjectPtr& items) {
    try {
        return engine.ParseJSON8(NonAsciiEscapesToUtf8(text), items) && items && items->GetJSObject();
    } catch (const EQlJavaScript&) {
        return false;
    }
}

}  // namespace

bool ContentsReadEmpty(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return platform::TrimBlanks(text).empty();
}

TQlContentsText ContentsFromItemFiles(TQlScriptEngine& engine, const std::string& file) {
    TQlContentsText index = *TQlContentsText::Parse({});
    const platform::UniqueFd dir = OpenIndexFolder(file);
    if (dir.Get() < 0)
        return index;
    const std::vector<std::string> names = ItemFileNames(dir.Get());
    const auto folderExists = [&](const std::string& uuid) {
        return std::binary_search(names.begin(), names.end(), uuid + std::string(kItemExtension));
    };
    for (const std::string& name : names) {
        std::optional<std::string> text = platform::ReadRegularFileAt(dir.Get(), name, kMaxItemFileSize);
        if (!text)
            continue;
        if (const std::size_t nul = text->find('\0'); nul != std::string::npos)
            text->resize(nul);
        const std::string_view id = std::string_view(name).substr(0, name.size() - kItemExtension.size());
        TItemFacts facts;
        if (ReadItemFacts(*text, id, facts) == TFactsSource::NeedsEngine)
            facts = ReadItemFactsByEngine(engine, *text, id);
        if (!facts.Usable || facts.TypeName.empty())
            continue;
        const std::string folder =
            IsValidId(facts.FolderUuid) && folderExists(facts.FolderUuid) ? facts.FolderUuid : std::string();
        index.Append({facts.Uuid, facts.TypeName, platform::Utf16ToUtf8(facts.Title),
                      platform::Utf16ToUtf8(facts.LocationKey), facts.UpdatedAt, folder, std::int64_t{0},
                      BoolToYN(facts.Trashed)});
    }
    return index;
}

std::string BoolToYN(bool value) {
    return value ? "Y" : "N";
}

bool YNToBool(std::string_view text) {
    return platform::SameTextAscii(text, "Y");
}

void LoadContentsIndex(TQlScriptEngine& engine, const std::string& file) {
    std::string raw = ReadTextFile(file);
    if (ContentsReadEmpty(raw))
        raw = ContentsFromItemFiles(engine, file).Text();
    bool replaced = false;
    const std::string text = RepairDataFileText(raw, "[]", &replaced);
    IQlObjectPtr items;
    if (replaced || !ParseRows(engine, text, items))
        throw EQuillet(file + " is damaged. File > Repair Quillet Data rebuilds it from the item files.");
    SetItems(engine, items);
}

TContentsRead LoadContentsIndexAsFound(TQlScriptEngine& engine, const std::string& file, int& rowsRead) {
    rowsRead = 0;
    const std::string raw = ReadTextFile(file);
    IQlObjectPtr items;
    TContentsRead read = TContentsRead::Whole;
    if (ContentsReadEmpty(raw)) {
        read = TContentsRead::ReadEmpty;
        ParseRows(engine, "[]", items);
    } else {
        bool replaced = false;
        const std::string text = RepairDataFileText(raw, "[]", &replaced);
        if (replaced || !ParseRows(engine, text, items)) {
            read = TContentsRead::Damaged;
            items = nullptr;
            // The rows before the damage, closed where a row ends: the last
            // few places are tried, from the end.
            std::string_view whole = raw;
            if (whole.starts_with("\xEF\xBB\xBF"))
                whole.remove_prefix(3);
            whole = platform::TrimBlanks(whole);
            if (!replaced && whole.starts_with('[')) {
                const std::vector<std::size_t> ends = TopLevelEnds(whole);
                constexpr std::size_t kTries = 16;
                for (std::size_t t = 0; t < std::min(ends.size(), kTries) && !items; ++t) {
                    const std::size_t end = ends[ends.size() - 1 - t];
                    if (!ParseRows(engine, std::string(whole.substr(0, end)) + "]", items))
                        items = nullptr;
                }
            }
            if (!items && !ParseRows(engine, "[]", items))
                throw EQuillet("Error evaluating keychain.items.");
        }
    }
    if (!items)
        throw EQuillet("Error evaluating keychain.items.");
    rowsRead = items->GetLength();
    SetItems(engine, items);
    return read;
}

std::string ContentsIndexText(TQlScriptEngine& engine) {
    std::string json;
    if (!engine.EvalString("JSON.toString(keychain.items)", json))
        throw EQuillet("Error evaluating JSON.toString(keychain.items);");
    return json;
}

std::optional<TQlContentsText> TakePrintedContents(TQlVaultCaches& caches, const std::string& file) {
    std::string text = ReadTextFile(file);
    // An index without rows while item files are there lost them: the
    // engine's path makes them again. A file that is there but gave no text
    // is left to that path too, which decides as it always has.
    std::error_code error;
    if (ContentsReadEmpty(text) &&
        (!text.empty() || std::filesystem::exists(file, error) || HasItemFiles(file)))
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
