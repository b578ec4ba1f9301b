/*
 * Bridges the script engine and the vault's C++ code. It converts engine strings and values into
 * UTF-16 text, Latin-1 text and byte vectors, wraps engine objects in TQlObject, and reads data
 * files into objects. Each TQlObject registers itself in its engine's wrapper set when made; once
 * Detach clears its engine pointer, every accessor returns its empty or false result. Accessors
 * enter the engine through Enter and the realm of its global before touching the object, and pass
 * engine errors to Failed. Text read for callers is wiped when it is dropped or replaced.
 */
#include <mozilla/Range.h>

#include <QString>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <filesystem>

#include "platform/code_page.h"
#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/files/file_procs.h"
#include "vault/script/js_internal.h"

namespace quillet {
namespace {

// Plain objects made by NewJSObject: no prototype, the engine's default hooks.
const JSClass kQlObjectClass = {"TQlObject", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr,
                                nullptr};

// Drops everything from the first NUL on, so callers never get text with an embedded NUL; text
// without a NUL is unchanged.
void CutAtNul(std::u16string& text) {
    const auto nul = text.find(u'\0');
    if (nul != std::u16string::npos)
        text.resize(nul);
}

// Leaves the argument wiped, so the UTF-16 copy is gone once the Latin-1 one exists.
std::string Narrow(std::u16string& wide) {
    std::string out = platform::Utf16ToLatin1(wide);
    platform::crypt2::WipeText(wide);
    return out;
}

// Delphi-style ReplaceAll over the whole text.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // Replaces non-overlapping matches from left to right and resumes after each replacement, so
    // inserted text is never searched again: ReplaceAll("aaa", "aa", "b") gives "ba".
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (true) {
        const size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

// The file's text as the vault's reader gives it (up to its first NUL byte),
// and whether the file exists.
std::string ReadDataFile(const std::string& fileName, bool& exists) {
    // Any file-system error counts as a missing file, as does a directory or any other non-regular
    // entry.
    std::error_code ec;
    exists = std::filesystem::is_regular_file(fileName, ec);
    return exists ? ReadTextFile(fileName) : std::string();
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The count is fixed, so it must change along with the list; IsJSReservedWord scans the list
// linearly.
const std::array<std::string_view, 59> kReservedWords = {
    "abstract",  "boolean",  "break",     "byte",       "case",   "catch",   "char",         "class",
    "const",     "continue", "debugger",  "default",    "delete", "do",      "double",       "else",
    "enum",      "export",   "extends",   "false",      "final",  "finally", "float",        "for",
    "function",  "goto",     "if",        "implements", "import", "in",      "instanceof",   "int",
    "interface", "long",     "native",    "new",        "null",   "package", "private",      "protected",
    "public",    "return",   "short",     "static",     "super",  "switch",  "synchronized", "this",
    "throw",     "throws",   "transient", "true",       "try",    "typeof",  "var",          "void",
    "volatile",  "while",    "with",
};

}  // namespace

// --- engine strings and values ---------------------------------------------

bool ReadString(JSContext* cx, JSString* str, std::u16string& out) {
    // The buffer is sized to the string's length before the copy, so out holds exactly its
    // characters.
    out.assign(JS_GetStringLength(str), u'\0');
    return JS_CopyStringChars(cx, mozilla::Range<char16_t>(out.data(), out.size()), str);
}

// JS::ToString may run script, such as an object's toString, so it can fail with an exception
// pending; false is returned then.
bool ValueToText(JSContext* cx, JS::HandleValue value, std::u16string& out) {
    JS::RootedString str(cx, JS::ToString(cx, value));
    if (!str || !ReadString(cx, str, out))
        return false;
    CutAtNul(out);
    return true;
}

// An empty view may carry a null pointer, so a literal empty string is passed instead;
// NewUtf16String does the same.
JSString* NewLatin1String(JSContext* cx, std::string_view bytes) {
    return JS_NewStringCopyN(cx, bytes.empty() ? "" : bytes.data(), bytes.size());
}

JSString* NewUtf16String(JSContext* cx, std::u16string_view text) {
    return JS_NewUCStringCopyN(cx, text.empty() ? u"" : text.data(), text.size());
}

namespace {

// Grows the bytes by copying into a bigger buffer and wiping the old one, so
// no copy of them is left in freed memory.
void AppendWiping(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size) {
    // Growth at least doubles: with capacity 4 holding 4 bytes, adding 1 reserves 8. After the
    // swap, the wiped old buffer is freed when bigger goes out of scope.
    if (out.size() + size > out.capacity()) {
        std::vector<std::uint8_t> bigger;
        bigger.reserve(std::max(2 * out.capacity(), out.size() + size));
        bigger.assign(out.begin(), out.end());
        platform::crypt2::Wipe(out);
        out.swap(bigger);
    }
    out.insert(out.end(), data, data + size);
}

}  // namespace

// A string gives one byte per character code up to 0xFF, and an array gives one byte per element,
// which must be a whole number from 0 to 255. With blocks set, an object element is converted by a
// nested call with blocks cleared, so [1, [2, 3]] gives 1 2 3 but a block inside a block is
// refused. Errors are reported with what naming the argument.
bool ValueToBytes(JSContext* cx, JS::HandleValue value, std::vector<std::uint8_t>& out, const char* what,
                  bool blocks) {
    out.clear();
    if (value.isString()) {
        platform::crypt2::SecretU16 chars;
        JS::RootedString str(cx, value.toString());
        if (!ReadString(cx, str, chars.Edit()))
            return false;
        out.reserve(chars.Get().size());
        bool ok = true;
        for (char16_t c : chars.Get()) {
            if (c > 0xFF) {
                ok = false;
                break;
            }
            out.push_back(static_cast<std::uint8_t>(c));
        }
        if (!ok) {
            platform::crypt2::Wipe(out);
            JS_ReportErrorUTF8(cx, "%s takes characters up to U+00FF only.", what);
            return false;
        }
        return true;
    }
    bool isArray = false;
    if (value.isObject()) {
        JS::RootedObject object(cx, &value.toObject());
        if (!JS::IsArrayObject(cx, object, &isArray))
            return false;
        if (isArray) {
            std::uint32_t length = 0;
            if (!JS::GetArrayLength(cx, object, &length))
                return false;
            out.reserve(length);
            JS::RootedValue element(cx);
            for (std::uint32_t i = 0; i < length; ++i) {
                if (!JS_GetElement(cx, object, i, &element))
                    return false;
                if (element.isNumber()) {
                    const double d = element.toNumber();
                    // 2.0 is taken as 2, while 2.5, -1 and 256 fall through to the error below.
                    if (d >= 0 && d <= 255 && d == std::floor(d)) {
                        const auto byte = static_cast<std::uint8_t>(d);
                        AppendWiping(out, &byte, 1);
                        continue;
                    }
                } else if (blocks && element.isObject()) {
                    std::vector<std::uint8_t> block;
                    const platform::crypt2::ScopedWipe wipeBlock(block);
                    if (!ValueToBytes(cx, element, block, what, false))
                        return false;
                    AppendWiping(out, block.data(), block.size());
                    continue;
                }
                platform::crypt2::Wipe(out);
                JS_ReportErrorUTF8(cx, "%s takes an array of byte values (0 to 255).", what);
                return false;
            }
            return true;
        }
    }
    // Numbers, booleans, null, undefined and non-array objects all end here.
    JS_ReportErrorUTF8(cx, "%s takes an array of byte values or a string.", what);
    return false;
}

// Each byte becomes an int32 element; a failed set gives nullptr, and the partly filled array is
// left to the collector.
JSObject* NewByteArray(JSContext* cx, const std::uint8_t* data, std::size_t size) {
    JS::RootedObject array(cx, JS::NewArrayObject(cx, size));
    if (!array)
        return nullptr;
    for (std::size_t i = 0; i < size; ++i)
        if (!JS_SetElement(cx, array, static_cast<std::uint32_t>(i), static_cast<std::int32_t>(data[i])))
            return nullptr;
    return array;
}

// --- TQlObject ---------------------------------------------------------------

TQlObject::TQlObject(TQlScriptEngine::Impl& engine, JSObject* object)
    : m_engine(&engine), m_object(engine.cx, object) {
    // Registration pairs with the erase in the destructor and in Detach.
    engine.wrappers.insert(this);
}

// A detached wrapper is already out of the set, so only an attached one erases itself.
TQlObject::~TQlObject() {
    if (m_engine)
        m_engine->wrappers.erase(this);
}

// Afterwards every member sees a null engine and returns its empty or false result, and m_object
// no longer refers to the engine object.
void TQlObject::Detach() {
    if (m_engine)
        m_engine->wrappers.erase(this);
    m_object.reset();
    m_engine = nullptr;
}

JSObject* TQlObject::GetJSObject() const {
    return m_engine ? m_object.get() : nullptr;
}

// The caller must have checked m_engine and entered the engine and realm, because this helper does
// neither; the Latin-1 name is widened to UTF-16 for the lookup.
bool TQlObject::Get(JSContext* cx, std::string_view name, JS::MutableHandleValue value) {
    const std::u16string wide = platform::Latin1ToUtf16(name);
    if (JS_GetUCProperty(cx, m_object, wide.data(), wide.size(), value))
        return true;
    return m_engine->Failed();
}

bool TQlObject::GetElement(JSContext* cx, int index, JS::MutableHandleValue value) {
    // A negative index fails without touching the engine or calling Failed.
    if (index < 0)
        return false;
    if (JS_GetElement(cx, m_object, static_cast<std::uint32_t>(index), value))
        return true;
    return m_engine->Failed();
}

bool TQlObject::SetProperty(std::string_view name, JS::HandleValue value) {
    if (!m_engine)
        return false;
    JSContext* cx = m_engine->Enter();
    JSAutoRealm realm(cx, m_engine->global);
    const std::u16string wide = platform::Latin1ToUtf16(name);
    if (JS_SetUCProperty(cx, m_object, wide.data(), wide.size(), value))
        return true;
    return m_engine->Failed();
}

TQlStringsW TQlObject::GetNamesW() {
    TQlStringsW names;
    if (!m_engine)
        return names;
    JSContext* cx = m_engine->Enter();
    JSAutoRealm realm(cx, m_engine->global);
    JS::Rooted<JS::IdVector> ids(cx, JS::IdVector(cx));
    // Names are the ids JS_Enumerate yields, turned into text; an id that cannot be converted is
    // skipped after Failed, so the list may be shorter than the ids.
    if (!JS_Enumerate(cx, m_object, &ids)) {
        m_engine->Failed();
        return names;
    }
    JS::RootedValue id(cx);
    for (size_t i = 0; i < ids.length(); ++i) {
        std::u16string name;
        if (JS_IdToValue(cx, ids[i], &id) && ValueToText(cx, id, name))
            names.push_back(std::move(name));
        else
            m_engine->Failed();
    }
    return names;
}

TQlStringsA TQlObject::GetNamesA() {
    TQlStringsA names;
    // Each name is narrowed to Latin-1 without the wiping that Narrow does.
    for (auto& name : GetNamesW())
        names.push_back(platform::Utf16ToLatin1(name));
    return names;
}

int TQlObject::GetPropertyType(std::string_view name) {
    // Returns the engine's JSType as an int, and jsTypeVoid when detached or when the lookup
    // fails.
    if (!m_engine)
        return jsTypeVoid;
    JSContext* cx = m_engine->Enter();
    JSAutoRealm realm(cx, m_engine->global);
    JS::RootedValue value(cx);
    if (!Get(cx, name, &value))
        return jsTypeVoid;
    return static_cast<int>(JS_TypeOfValue(cx, value));
}

int TQlObject::GetLength() {
    if (!m_engine)
        return 0;
    JSContext* cx = m_engine->Enter();
    JSAutoRealm realm(cx, m_engine->global);
    bool isArray = false;
    std::uint32_t length = 0;
    // A non-array object or any engine error gives 0, and the pending exception is cleared here
    // rather than passed to Failed; lengths above INT_MAX are clamped.
    if (!JS::IsArrayObject(cx, m_object, &isArray) || !isArray ||
        !JS::GetArrayLength(cx, m_object, &length)) {
        JS_ClearPendingException(cx);
        return 0;
    }
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

IQlObjectPtr TQlObject::GetElementObject(int index) {
    if (!m_engine)
        return nullptr;
    JSContext* cx = m_engine->Enter();
    JSAutoRealm realm(cx, m_engine->global);
    JS::RootedValue value(cx);
    // Elements that are not objects, null included, give nullptr.
    if (!GetElement(cx, index, &value) || !value.isObject())
        return nullptr;
    return m_engine->Wrap(&value.toObject());
}

std::u16string TQlObject::GetElementW(int index) {
    std::u16string text;
    if (!m_engine)
        return text;
    JSContext* cx = m_engine->Enter();
    JSAutoRealm realm(cx, m_engine->global);
    JS::RootedValue value(cx);
    if (!GetElement(cx, index, &value))
        return text;
    // A failed conversion gives empty text, the same as an empty element.
    if (!ValueToText(cx, value, text)) {
        m_engine->Failed();
        text.clear();
    }
    return text;
}

std::string TQlObject::GetElementA(int index) {
    std::u16string wide = GetElementW(index);
    return Narrow(wide);
}

int TQlObject::IndexOf(std::u16string_view text) {
    // A non-array gives length 0, so the search finds nothing and returns -1.
    return IndexOfN(GetLength(), text);
}

int TQlObject::IndexOfN(int count, std::u16string_view text) {
    // Each comparison fetches the element again through GetElementW. The loop returns the first
    // matching index, or -1 when nothing matches or count is 0 or less.
    for (int i = 0; i < count; ++i) {
        if (platform::SameTextUnicodeFoldedReadingBom(GetElementW(i), text))
            return i;
    }
    return -1;
}

bool TQlObject::GetStringW(std::string_view name, std::u16string& value) {
    if (!m_engine)
        return false;
    JSContext* cx = m_engine->Enter();
    JSAutoRealm realm(cx, m_engine->global);
    JS::RootedValue v(cx);
    if (!Get(cx, name, &v))
        return false;
    // The old value is wiped once the lookup succeeds; an undefined property, which includes a
    // missing one, yields empty text and true.
    platform::crypt2::WipeText(value);
    if (v.isUndefined())
        return true;
    if (ValueToText(cx, v, value))
        return true;
    value.clear();
    return m_engine->Failed();
}

bool TQlObject::GetStringA(std::string_view name, std::string& value) {
    std::u16string wide;
    const bool ok = GetStringW(name, wide);
    // value is replaced even when the read fails, and then with empty text, because every failure
    // path of GetStringW leaves wide empty.
    platform::crypt2::Wipe(value);
    value = Narrow(wide);
    return ok;
}

bool TQlObject::GetNumber(std::string_view name, double& value) {
    if (!m_engine)
        return false;
    JSContext* cx = m_engine->Enter();
    JSAutoRealm realm(cx, m_engine->global);
    JS::RootedValue v(cx);
    // value is 0 for undefined and after any failure; JS::ToNumber may run script such as valueOf,
    // and NaN counts as a valid result.
    value = 0;
    if (!Get(cx, name, &v))
        return false;
    if (v.isUndefined())
        return true;
    if (JS::ToNumber(cx, v, &value))
        return true;
    value = 0;
    return m_engine->Failed();
}

bool TQlObject::GetInteger(std::string_view name, std::int32_t& value) {
    double number = 0;
    value = 0;
    if (!GetNumber(name, number))
        return false;
    // The engine's integer conversion: rounded, and failing outside 32 bits.
    if (!std::isfinite(number) || number > 2147483647.0 || number < -2147483648.0)
        return false;
    // Rounds half up: 2.5 gives 3 and -2.5 gives floor(-2.0) = -2, while 2147483647.6 is above the
    // range check and fails with value 0.
    value = static_cast<std::int32_t>(std::floor(number + 0.5));
    return true;
}

bool TQlObject::GetBoolean(std::string_view name, bool& value) {
    value = false;
    if (!m_engine)
        return false;
    JSContext* cx = m_engine->Enter();
    JSAutoRealm realm(cx, m_engine->global);
    JS::RootedValue v(cx);
    if (!Get(cx, name, &v))
        return false;
    // Only a real boolean true counts: 1, "true" or an object give false, and a missing property
    // gives false with success.
    value = v.isBoolean() && v.toBoolean();
    return true;
}

bool TQlObject::GetObject(std::string_view name, IQlObjectPtr& value) {
    value = nullptr;
    if (!m_engine)
        return false;
    JSContext* cx = m_engine->Enter();
    JSAutoRealm realm(cx, m_engine->global);
    JS::RootedValue v(cx);
    if (!Get(cx, name, &v))
        return false;
    // null or undefined is a success with no object; other primitives are boxed by JS::ToObject,
    // so a number yields a Number object.
    if (v.isNullOrUndefined())
        return true;
    JS::RootedObject object(cx, JS::ToObject(cx, v));
    if (!object)
        return m_engine->Failed();
    value = m_engine->Wrap(object);
    return true;
}

bool TQlObject::SetInteger(std::string_view name, std::int32_t value) {
    if (!m_engine)
        return false;
    JSContext* cx = m_engine->Enter();
    JSAutoRealm realm(cx, m_engine->global);
    // Enters before making the value, and SetProperty enters again on its own.
    JS::RootedValue v(cx, JS::Int32Value(value));
    return SetProperty(name, v);
}

bool TQlObject::SetObject(std::string_view name, const IQlObjectPtr& value) {
    if (!m_engine)
        return false;
    JSContext* cx = m_engine->Enter();
    JSAutoRealm realm(cx, m_engine->global);
    JS::RootedValue v(cx, JS::NullValue());
    // A null pointer stores JS null; a detached wrapper, whose GetJSObject gives null, fails
    // without calling Failed.
    if (value) {
        JS::RootedObject object(cx, value->GetJSObject());
        if (!object)
            return false;
        // An object of another engine lives in another compartment.
        if (!JS_WrapObject(cx, &object))
            return m_engine->Failed();
        v.setObject(*object);
    }
    return SetProperty(name, v);
}

template <class Make>
bool TQlObject::SetMadeString(std::string_view name, Make make) {
    if (!m_engine)
        return false;
    JSContext* cx = m_engine->Enter();
    JSAutoRealm realm(cx, m_engine->global);
    // The new string is rooted so it survives any collection before SetProperty stores it.
    JS::RootedString str(cx, make(cx));
    if (!str)
        return m_engine->Failed();
    JS::RootedValue v(cx, JS::StringValue(str));
    return SetProperty(name, v);
}

bool TQlObject::SetStringA(std::string_view name, std::string_view value) {
    // The lambda holds the view, not a copy, which works because SetMadeString calls it at once.
    return SetMadeString(name, [value](JSContext* cx) { return NewLatin1String(cx, value); });
}

bool TQlObject::SetStringW(std::string_view name, std::u16string_view value) {
    return SetMadeString(name, [value](JSContext* cx) { return NewUtf16String(cx, value); });
}

// --- free operations ---------------------------------------------------------

IQlObjectPtr WrapJSObject(JSObject* object, TQlScriptEngine& engine) {
    // The engine is entered before Wrap, but unlike the other functions here no realm is entered.
    engine.GetImpl().Enter();
    return engine.GetImpl().Wrap(object);
}

IQlObjectPtr NewJSObject(TQlScriptEngine& engine) {
    TQlScriptEngine::Impl& impl = engine.GetImpl();
    JSContext* cx = impl.Enter();
    JSAutoRealm realm(cx, impl.global);
    // With a null prototype the object inherits nothing, not even toString, so only properties set
    // on it show up.
    JS::RootedObject object(cx, JS_NewObjectWithGivenProto(cx, &kQlObjectClass, nullptr));
    if (!object) {
        impl.Failed();
        return nullptr;
    }
    return impl.Wrap(object);
}

std::string EscapeJSString(std::string_view text, char quote) {
    std::string s = ReplaceAll(text, "\xE2\x80\xA8", "\\n");
    s = ReplaceAll(s, "\xE2\x80\xA9", "\\n");
    // Backslashes are doubled before the \r, \n, \t and quote escapes are added, so those escapes
    // keep a single backslash: a"b with quote " becomes a\"b, and a\b becomes a\\b.
    s = ReplaceAll(s, "\\", "\\\\");
    s = ReplaceAll(s, "\r", "\\r");
    s = ReplaceAll(s, "\n", "\\n");
    s = ReplaceAll(s, "\t", "\\t");
    return ReplaceAll(s, std::string_view(&quote, 1), std::string("\\") + quote);
}

std::string RepairDataFileText(std::string_view text, std::string_view defaultText, bool* replaced) {
    if (replaced)
        *replaced = false;
    // A byte-order mark or leading white space says nothing about the content.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    // Empty or all-blank text gives the default without setting replaced.
    if (text.empty())
        return std::string(defaultText);
    if (defaultText.empty())
        return std::string(text);
    // Only the first and last characters are compared with the default's: "[1]" with default "{}"
    // is replaced whole and flagged.
    if (text.front() != defaultText.front()) {
        if (replaced)
            *replaced = true;
        return std::string(defaultText);
    }
    // Bytes after the last closing character are cut, so "{a:1}junk" with default "{}" becomes
    // "{a:1}"; if that character never occurs, the text stays as it is.
    if (text.back() != defaultText.back()) {
        const auto last = text.rfind(defaultText.back());
        if (last != std::string_view::npos)
            text = text.substr(0, last + 1);
    }
    return std::string(text);
}

std::string LoadDataFileText(const std::string& fileName, const std::string& defaultText,
                             TQlDataFileState* state) {
    bool exists = false;
    const std::string text = ReadDataFile(fileName, exists);
    bool replaced = false;
    std::string repaired = RepairDataFileText(text, defaultText, &replaced);
    if (state) {
        state->exists = exists;
        state->replaced = replaced;
    }
    // The parentheses make a leading brace read as an object literal, not a block, when the text
    // is evaluated.
    return "(" + repaired + ")";
}

IQlObjectPtr LoadJSObjectFromFile(TQlScriptEngine& engine, const std::string& fileName,
                                  const std::string& defaultText) {
    bool exists = false;
    // A missing file reads as empty text and so yields the default; exists is not used here.
    return ParseJSObjectText(engine, RepairDataFileText(ReadDataFile(fileName, exists), defaultText),
                             fileName);
}

IQlObjectPtr ParseJSObjectText(TQlScriptEngine& engine, std::string_view text, const std::string& fileName) {
    std::u16string wide;
    // Strings of older writers may be code-page text: each is read on its own.
    if (auto decoded = platform::JsonStringsToUtf8(text)) {
        wide = platform::Utf8ToUtf16(*decoded);
    } else {
        TQlJSErrorReport report;
        report.fileName = fileName;
        // Text that cannot be decoded is refused before the engine is entered, with a report that
        // carries only the file name.
        throw EQlJavaScript("The file is neither UTF-8 nor Windows-1252 text (" + fileName + ")", report);
    }

    TQlScriptEngine::Impl& impl = engine.GetImpl();
    JSContext* cx = impl.Enter();
    JSAutoRealm realm(cx, impl.global);
    JS::RootedValue value(cx);
    try {
        // Parse errors are rethrown with the file name appended, keeping the engine's report.
        impl.ParseJSON(wide, fileName, true, &value);
    } catch (const EQlJavaScript& e) {
        throw EQlJavaScript(std::string(e.what()) + " (" + fileName + ")", e.Report());
    }
    // For JSON null, ToObject fails with an exception that is cleared before the throw; a number
    // or string would be boxed into an object instead.
    JS::RootedObject object(cx, JS::ToObject(cx, value));
    if (!object) {
        JS_ClearPendingException(cx);
        TQlJSErrorReport report;
        report.fileName = fileName;
        throw EQlJavaScript("The file does not hold an object (" + fileName + ")", report);
    }
    return impl.Wrap(object);
}

bool IsJSReservedWord(std::string_view name) {
    // The match is exact and case-sensitive.
    return std::find(kReservedWords.begin(), kReservedWords.end(), name) != kReservedWords.end();
}

int GetZoneOffset() {
    // Seconds east of UTC at the current moment, so the value changes across a daylight-saving
    // switch.
    return QDateTime::currentDateTime().offsetFromUtc();
}

QDateTime UnixToLocalDateTime(std::int64_t seconds) {
    // The result is in local time, the default of fromSecsSinceEpoch.
    return QDateTime::fromSecsSinceEpoch(seconds);
}

std::int64_t LocalDateTimeToUnix(const QDateTime& time) {
    return time.toSecsSinceEpoch();
}

}  // namespace quillet
