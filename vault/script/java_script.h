#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QDateTime>

class JSObject;

namespace quillet {

class TQlScriptEngine;

using TQlStringsA = std::vector<std::string>;
using TQlStringsW = std::vector<std::u16string>;

// Value-type codes of IQlObject::GetPropertyType.
enum : int {
    jsTypeVoid = 0,    // undefined, or the property cannot be read
    jsTypeObject = 1,  // null reads as object too
    jsTypeFunction = 2,
    jsTypeString = 3,
    jsTypeNumber = 4,
    jsTypeBoolean = 5,
};

class IQlObject;
using IQlObjectPtr = std::shared_ptr<IQlObject>;

// A typed view of one object of a script engine. The wrapper keeps the object
// alive for the engine's garbage collector while it lives. When its engine is
// destroyed first, the wrapper is cut loose: every read then fails and
// GetJSObject gives null, so a wrapper never touches a dead engine.
//
// 8-bit accessors move one byte per engine character (reading keeps the low
// byte of each UTF-16 unit); the UTF-16 accessors copy units unchanged. Text
// read back ends at the first NUL character.
class IQlObject {
public:
    virtual ~IQlObject() = default;

    virtual JSObject* GetJSObject() const = 0;
    virtual TQlStringsA GetNamesA() = 0;
    virtual TQlStringsW GetNamesW() = 0;
    virtual int GetPropertyType(std::string_view name) = 0;
    virtual int GetLength() = 0;  // 0 for anything but an array
    virtual IQlObjectPtr GetElementObject(int index) = 0;
    virtual std::string GetElementA(int index) = 0;
    virtual std::u16string GetElementW(int index) = 0;
    virtual int IndexOf(std::u16string_view text) = 0;
    virtual int IndexOfN(int count, std::u16string_view text) = 0;  // ignoring case; -1 when none
    virtual bool GetStringA(std::string_view name, std::string& value) = 0;
    virtual bool GetStringW(std::string_view name, std::u16string& value) = 0;
    virtual bool GetNumber(std::string_view name, double& value) = 0;
    virtual bool GetInteger(std::string_view name, std::int32_t& value) = 0;
    virtual bool GetBoolean(std::string_view name, bool& value) = 0;
    virtual bool GetObject(std::string_view name, IQlObjectPtr& value) = 0;
    virtual bool SetInteger(std::string_view name, std::int32_t value) = 0;
    virtual bool SetObject(std::string_view name, const IQlObjectPtr& value) = 0;
    virtual bool SetStringA(std::string_view name, std::string_view value) = 0;
    virtual bool SetStringW(std::string_view name, std::u16string_view value) = 0;
};

// A wrapper of an object of the engine (the object must belong to its realm).
IQlObjectPtr WrapJSObject(JSObject* object, TQlScriptEngine& engine);

// A new empty object of the plain class "TQlObject", without prototype.
IQlObjectPtr NewJSObject(TQlScriptEngine& engine);

// The text with backslashes, CR, LF, tab and the quote character escaped, so it
// can stand between two quote characters in a script string literal. U+2028 and
// U+2029 (as UTF-8) become the two characters backslash and "n".
std::string EscapeJSString(std::string_view text, char quote);

// What LoadDataFileText found, for writers that must not overwrite a file they
// could not read.
struct TQlDataFileState {
    bool exists = false;
    bool replaced = false;  // the file has text, but it does not begin like the default
};

// The text of a data file, repaired against the default ("{}" or "[]"), in
// parentheses. A missing or empty file gives the default; a file that does
// not begin like the default (after a byte-order mark and white space) gives
// the default; bytes behind the last closing character are dropped.
std::string LoadDataFileText(const std::string& fileName, const std::string& defaultText,
                             TQlDataFileState* state = nullptr);

// The same without the parentheses, from text already read.
std::string RepairDataFileText(std::string_view text, std::string_view defaultText, bool* replaced = nullptr);

// Loads a data file into an object of the engine. The repaired text is parsed
// as JSON, never run as script. Text that is not UTF-8 is read as Windows-1252.
// A file that still cannot be parsed raises EQlJavaScript whose message ends
// with " (file name)", so writers can refuse to overwrite it.
IQlObjectPtr LoadJSObjectFromFile(TQlScriptEngine& engine, const std::string& fileName,
                                  const std::string& defaultText);

// The same for text already read and repaired; fileName only names it in errors.
IQlObjectPtr ParseJSObjectText(TQlScriptEngine& engine, std::string_view text, const std::string& fileName);

// True for the 59 reserved words of the script language (case-sensitive).
bool IsJSReservedWord(std::string_view name);

// The offset of local time from UTC now, in seconds (east positive).
int GetZoneOffset();

// Unix seconds <-> local time, each with the offset in force at that date.
QDateTime UnixToLocalDateTime(std::int64_t seconds);
std::int64_t LocalDateTimeToUnix(const QDateTime& time);

}  // namespace quillet
