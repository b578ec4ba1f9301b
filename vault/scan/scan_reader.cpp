#include "vault/scan/scan_reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

// The reader's SSE2 loops load whole aligned blocks, which may reach past the
// end of the text (never past its page): address sanitizers take that for an
// overflow, so sanitized builds go without.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLET_NO_JSON_SIMD
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUILLET_NO_JSON_SIMD
#endif
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2) && !defined(QUILLET_NO_JSON_SIMD)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>

#include <QString>

#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/unicode.h"
#include "vault/scan/item_text.h"
#include "vault/script/script_engine.h"
#include "vault/text/ql_consts.h"

namespace quillet {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

std::int64_t ToInteger(std::string_view text) {
    text = TrimBlanks(text);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

// updatedAt given as text: far beyond any date reads as no time.
std::int64_t TimeFromText(std::string_view text) {
    const std::int64_t value = ToInteger(text);
    return value <= -1000000000000 || value >= 1000000000000 ? 0 : value;
}

// updatedAt given as a number: whole seconds toward zero.
std::int64_t TimeFromNumber(double seconds) {
    return std::fabs(seconds) < 1e12 ? static_cast<std::int64_t>(seconds) : 0;
}

std::string RawField(std::string_view text, std::string_view member) {
    std::string value = ExtractJSONValue(text, "\"" + std::string(member) + "\":\"");
    return IsNullText(value) ? std::string() : value;
}

// A strength as the login reads it from its text: trimmed, a whole number or
// nothing (0).
int StrengthFromText(std::string_view text) {
    bool ok = false;
    const int strength =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toInt(&ok);
    return ok ? strength : 0;
}

// A number as the login reads it: its text form, so a whole number within
// int's range is itself; any other is left to the item (-1).
int StrengthFromNumber(double value) {
    if (!std::isfinite(value) || value != std::trunc(value) || value < -2147483648.0 || value > 2147483647.0)
        return -1;
    return static_cast<int>(value);
}

void ReadRawFacts(std::string_view text, TItemFacts& facts) {
    facts.TypeName = RawField(text, "typeName");
    facts.Uuid = RawField(text, "uuid");
    facts.Scope = RawField(text, "scope");
    facts.FolderUuid = RawField(text, "folderUuid");
    facts.KeyID = RawField(text, "keyID");
    facts.Trashed = IsTrashedText(text);
}

// ---- the native reader -------------------------------------------------

// The top-level members a scan reads.
enum TMemberIndex : int {
    mTypeName,
    mUuid,
    mScope,
    mFolderUuid,
    mKeyID,
    mTitle,
    mLocation,
    mLocationKey,
    mUpdatedAt,
    mTrashed,
    mOpenContents,
    kMemberCount,
    mNone = -1,
};

constexpr std::array<std::string_view, kMemberCount> kMemberNames = {
    "typeName", "uuid",        "scope",     "folderUuid", "keyID",        "title",
    "location", "locationKey", "updatedAt", "trashed",    "openContents",
};

int MemberIndex(std::string_view name) {
    for (int i = 0; i < kMemberCount; ++i)
        if (kMemberNames[static_cast<size_t>(i)] == name)
            return i;
    return mNone;
}

// A member's value as far as the scans tell them apart. Text holds a string
// decoded to UTF-8 or a number as written.
struct TValue {
    enum TKind : std::uint8_t { Absent, Null, String, Number, True, False, Container } Kind = Absent;
    std::string Text;
};

// A UTF-8 form of a lone surrogate: only a \u escape makes one, and the
// engine keeps it where this reader cannot.
bool HasSurrogate(std::string_view text) {
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) == 0xED && static_cast<unsigned char>(text[i + 1]) >= 0xA0)
            return true;
    return false;
}

// Collects the members of the top-level object, the last of each name
// winning as in the engine's parse, and the scope of an openContents object.
class TMemberHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TMemberHandler> {
public:
    std::array<TValue, kMemberCount> Members;
    bool OpenContentsIsObject = false;
    TValue OpenScope;
    TValue OpenStrength;
    bool Doubt = false;  // a value the engine would read otherwise

    bool Null() { return Value(TValue::Null, {}); }
    bool Bool(bool b) { return Value(b ? TValue::True : TValue::False, {}); }
    bool RawNumber(const char* s, rapidjson::SizeType length, bool) {
        return Value(TValue::Number, std::string_view(s, length));
    }
    bool String(const char* s, rapidjson::SizeType length, bool) {
        return Value(TValue::String, std::string_view(s, length));
    }
    bool Key(const char* s, rapidjson::SizeType length, bool) {
        const std::string_view name(s, length);
        if (m_depth == 1)
            m_member = MemberIndex(name);
        else if (m_depth == 2 && m_inOpenContents)
            m_openKey = name == "scope"              ? kOpenScope
                        : name == "passwordStrength" ? kOpenStrength
                                                     : kOpenOther;
        return true;
    }
    bool StartObject() { return Start(true); }
    bool StartArray() { return Start(false); }
    bool EndObject(rapidjson::SizeType) { return End(); }
    bool EndArray(rapidjson::SizeType) { return End(); }

    // Never called: numbers come as text.
    bool Default() { return false; }

private:
    TValue* Target() {
        if (m_depth == 1 && m_member != mNone)
            return &Members[static_cast<size_t>(m_member)];
        if (m_depth == 2 && m_inOpenContents && m_openKey == kOpenScope)
            return &OpenScope;
        if (m_depth == 2 && m_inOpenContents && m_openKey == kOpenStrength)
            return &OpenStrength;
        return nullptr;
    }

    bool Value(TValue::TKind kind, std::string_view text) {
        if (TValue* target = Target()) {
            target->Kind = kind;
            target->Text.assign(text);
            if (kind == TValue::String && HasSurrogate(text))
                Doubt = true;
            // A strength beyond a double's reach: the engine's number decides.
            if (kind == TValue::Number && target == &OpenStrength) {
                double number = 0;
                if (std::from_chars(text.data(), text.data() + text.size(), number).ec != std::errc())
                    Doubt = true;
            }
        }
        return true;
    }

    bool Start(bool object) {
        if (TValue* target = Target()) {
            target->Kind = TValue::Container;
            target->Text.clear();
        }
        if (m_depth == 1 && m_member == mOpenContents) {
            OpenContentsIsObject = object;
            OpenScope = TValue();
            OpenStrength = TValue();
            m_inOpenContents = object;
            m_openKey = kOpenOther;
        }
        ++m_depth;
        return true;
    }

    bool End() {
        --m_depth;
        if (m_depth == 1)
            m_inOpenContents = false;
        return true;
    }

    int m_depth = 0;
    int m_member = mNone;
    bool m_inOpenContents = false;
    enum { kOpenOther, kOpenScope, kOpenStrength } m_openKey = kOpenOther;
};

int StrengthOf(const TMemberHandler& parsed) {
    if (parsed.Members[mOpenContents].Kind != TValue::Container || !parsed.OpenContentsIsObject)
        return 0;
    const TValue& value = parsed.OpenStrength;
    switch (value.Kind) {
        case TValue::Absent:
        case TValue::Null:
        case TValue::True:
        case TValue::False:
            return 0;
        case TValue::String:
            return StrengthFromText(std::string_view(value.Text).substr(0, value.Text.find('\0')));
        case TValue::Number: {
            double number = 0;
            const char* end = value.Text.data() + value.Text.size();
            const auto [stop, ec] = std::from_chars(value.Text.data(), end, number);
            return stop == end && ec == std::errc() ? StrengthFromNumber(number) : -1;
        }
        default:
            return -1;
    }
}

// A member read as text: a string, or missing or null (empty); false for any
// other kind, as the engine-side reader answers.
bool TextOf(const TValue& value, std::string& out) {
    out.clear();
    switch (value.Kind) {
        case TValue::Absent:
        case TValue::Null:
            return true;
        case TValue::String: {
            // Engine strings reach the vault cut at a NUL (a \u0000 escape).
            const std::string_view text = std::string_view(value.Text).substr(0, value.Text.find('\0'));
            if (!IsNullText(text))
                out = text;
            return true;
        }
        default:
            return false;
    }
}

bool TextOf(const TValue& value, std::u16string& out) {
    std::string text;
    if (!TextOf(value, text))
        return false;
    out = Utf8ToUtf16(text);
    return true;
}

bool TimeOf(const TValue& value, std::int64_t& out) {
    out = 0;
    if (value.Kind == TValue::Number) {
        double seconds = 0;
        const char* end = value.Text.data() + value.Text.size();
        const auto [stop, ec] = std::from_chars(value.Text.data(), end, seconds);
        if (stop != end)
            return false;  // not a number of this grammar: never from the parser
        // Beyond a double's range: infinite or zero, no time either way.
        out = ec == std::errc() ? TimeFromNumber(seconds) : 0;
        return true;
    }
    std::string text;
    if (!TextOf(value, text))
        return false;
    out = TimeFromText(text);
    return true;
}

// Facts from parsed members, mirroring the engine-side reader.
void FactsFromMembers(const TMemberHandler& parsed, TItemFacts& facts) {
    const auto& m = parsed.Members;
    const bool typed = TextOf(m[mTypeName], facts.TypeName) && TextOf(m[mUuid], facts.Uuid) &&
                       TextOf(m[mScope], facts.Scope) && TextOf(m[mFolderUuid], facts.FolderUuid) &&
                       TextOf(m[mKeyID], facts.KeyID) && TextOf(m[mTitle], facts.Title) &&
                       TextOf(m[mLocation], facts.Location) && TextOf(m[mLocationKey], facts.LocationKey) &&
                       TimeOf(m[mUpdatedAt], facts.UpdatedAt);
    if (!typed) {
        facts = TItemFacts();
        return;
    }
    // Items keep their scope in openContents; an array there has no scope.
    if (facts.Scope.empty() && m[mOpenContents].Kind == TValue::Container && parsed.OpenContentsIsObject &&
        !TextOf(parsed.OpenScope, facts.Scope)) {
        facts = TItemFacts();
        return;
    }
    facts.Trashed = m[mTrashed].Kind == TValue::True;
    facts.HasObjectFields = true;
    facts.PasswordStrength = StrengthOf(parsed);
}

enum class TParse { Ok, Failed, Doubt };

// Errors of the JSON grammar itself, which the engine's parse rejects as well.
// The rest (a number beyond a double, an unpaired surrogate escape) the engine
// may take, so such a text is left to it.
bool IsGrammarError(rapidjson::ParseErrorCode code) {
    return code != rapidjson::kParseErrorNumberTooBig &&
           code != rapidjson::kParseErrorStringUnicodeSurrogateInvalid &&
           code != rapidjson::kParseErrorTermination;
}

// Strict JSON only: no comments, trailing commas or NaN, as the engine parses
// it. Iterative, so deep nesting costs memory, not stack.
TParse ParseMembers(const std::string& text, TMemberHandler& handler) {
    // The reader stops at a NUL; the engine would not. Read files never hold
    // one (they are cut there), other texts are left to the engine.
    if (std::memchr(text.data(), '\0', text.size()))
        return TParse::Doubt;
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.c_str());
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
    const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, handler);
    if (!result)
        return IsGrammarError(result.Code()) ? TParse::Failed : TParse::Doubt;
    return handler.Doubt ? TParse::Doubt : TParse::Ok;
}

}  // namespace

bool IsStrictUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int extra;
        char32_t cp, min;
        if ((lead & 0xE0) == 0xC0)
            extra = 1, cp = lead & 0x1F, min = 0x80;
        else if ((lead & 0xF0) == 0xE0)
            extra = 2, cp = lead & 0x0F, min = 0x800;
        else if ((lead & 0xF8) == 0xF0)
            extra = 3, cp = lead & 0x07, min = 0x10000;
        else
            return false;
        if (i + static_cast<size_t>(extra) >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char c = p[i + static_cast<size_t>(k)];
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

TFactsSource ReadItemFacts(const std::string& text, std::string_view fileId, TItemFacts& facts) {
    facts = TItemFacts();
    if (!IsObjectText(text))
        return TFactsSource::NotAnObject;
    TFactsSource source = TFactsSource::Parsed;
    if (!IsStrictUtf8(text)) {
        ReadRawFacts(text, facts);
        source = TFactsSource::RawText;
    } else {
        TMemberHandler handler;
        switch (ParseMembers(text, handler)) {
            case TParse::Ok:
                FactsFromMembers(handler, facts);
                break;
            case TParse::Failed:
                ReadRawFacts(text, facts);
                source = TFactsSource::RawText;
                break;
            case TParse::Doubt:
                return TFactsSource::NeedsEngine;
        }
    }
    facts.Usable = IsValidId(facts.Uuid) && facts.Uuid == fileId;
    return source;
}

TTrashedAnswer ReadItemTrashed(const std::string& text) {
    if (!IsObjectText(text) || !IsStrictUtf8(text))
        return IsTrashedText(text) ? TTrashedAnswer::Yes : TTrashedAnswer::No;
    TMemberHandler handler;
    switch (ParseMembers(text, handler)) {
        case TParse::Ok:
            return handler.Members[mTrashed].Kind == TValue::True ? TTrashedAnswer::Yes : TTrashedAnswer::No;
        case TParse::Failed:
            return IsTrashedText(text) ? TTrashedAnswer::Yes : TTrashedAnswer::No;
        case TParse::Doubt:
            break;
    }
    return TTrashedAnswer::NeedsEngine;
}

// ---- the engine-side reader --------------------------------------------

IQlObjectPtr ParseItemText(TQlScriptEngine& engine, std::string_view text) {
    if (!IsStrictUtf8(text))
        return nullptr;
    const platform::crypt2::SecretU16 wide(Utf8ToUtf16(text));
    IQlObjectPtr object;
    try {
        if (!engine.ParseJSON(wide.Get(), object))
            object = nullptr;
    } catch (const EQlJavaScript&) {
        object = nullptr;
    }
    if (object && object->GetJSObject() == nullptr)
        object = nullptr;
    return object;
}

namespace {

// updatedAt: a number of seconds, or its text; missing or null is 0.
bool TimeMember(IQlObject& object, std::string_view name, std::int64_t& value) {
    value = 0;
    if (object.GetPropertyType(name) == jsTypeNumber) {
        double seconds = 0;
        if (!object.GetNumber(name, seconds))
            return false;
        value = TimeFromNumber(seconds);
        return true;
    }
    std::string text;
    if (!TextMember(object, name, text))
        return false;
    value = TimeFromText(text);
    return true;
}

}  // namespace

// The same reading of openContents.passwordStrength on the engine's object.
int StrengthMember(const IQlObjectPtr& object) {
    IQlObjectPtr open;
    if (object->GetPropertyType("openContents") != jsTypeObject || !object->GetObject("openContents", open) ||
        !open)
        return 0;
    switch (open->GetPropertyType("passwordStrength")) {
        case jsTypeNumber: {
            double number = 0;
            return open->GetNumber("passwordStrength", number) ? StrengthFromNumber(number) : -1;
        }
        case jsTypeString: {
            std::string text;
            return open->GetStringA("passwordStrength", text) ? StrengthFromText(text) : -1;
        }
        case jsTypeObject: {
            // Null reads as an object too.
            IQlObjectPtr inner;
            return open->GetObject("passwordStrength", inner) && inner ? -1 : 0;
        }
        default:
            return 0;  // missing, undefined, true or false
    }
}

TItemFacts ReadItemFactsByEngine(TQlScriptEngine& engine, const std::string& text, std::string_view fileId) {
    TItemFacts facts;
    if (!IsObjectText(text))
        return facts;
    if (const IQlObjectPtr object = ParseItemText(engine, text)) {
        IQlObjectPtr open;
        const bool typed =
            TextMember(*object, "typeName", facts.TypeName) && TextMember(*object, "uuid", facts.Uuid) &&
            TextMember(*object, "scope", facts.Scope) &&
            TextMember(*object, "folderUuid", facts.FolderUuid) &&
            TextMember(*object, "keyID", facts.KeyID) && TextMember(*object, "title", facts.Title) &&
            TextMember(*object, "location", facts.Location) &&
            TextMember(*object, "locationKey", facts.LocationKey) &&
            TimeMember(*object, "updatedAt", facts.UpdatedAt);
        if (!typed)
            return TItemFacts();
        // Items keep their scope in openContents.
        if (facts.Scope.empty() && object->GetPropertyType("openContents") == jsTypeObject &&
            object->GetObject("openContents", open) && open && !TextMember(*open, "scope", facts.Scope))
            return TItemFacts();
        bool trashed = false;
        facts.Trashed = object->GetPropertyType("trashed") == jsTypeBoolean &&
                        object->GetBoolean("trashed", trashed) && trashed;
        facts.HasObjectFields = true;
        facts.PasswordStrength = StrengthMember(object);
    } else {
        ReadRawFacts(text, facts);
    }
    facts.Usable = IsValidId(facts.Uuid) && facts.Uuid == fileId;
    return facts;
}

}  // namespace quillet
