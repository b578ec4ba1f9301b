/*
 * Tests the script layer around TQlScriptEngine: escaping text for script literals, loading
 * JSON-like data files repaired against a default, error reports, time limits, the thread and
 * realm rules of engines, the IQlObject wrapper's getters and setters, reserved words and
 * local-time conversion. Data files pass through LoadDataFileText, which returns the text wrapped
 * in parentheses, and LoadJSObjectFromFile, which turns it into an object or throws EQlJavaScript
 * naming the file. Engines report script errors by throwing, or, when made with TErrors::Fail, by
 * returning false. Wrappers keep their objects across garbage collection and are cut loose once
 * their engine is gone.
 */
#include "vault/script/java_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/errors.h"
#include "platform/unicode.h"
#include "tests/support/test_env.h"
#include "vault/script/script_engine.h"

namespace quillet {
namespace {

using test::TempDir;
using test::WriteFile;

// U+2028 and U+2029 as UTF-8.
const std::string kLineSeparator = "\xE2\x80\xA8";
const std::string kParagraphSeparator = "\xE2\x80\xA9";

TEST(EscapeJSString, LiteralEvaluatesBackToTheText) {
    TQlScriptEngine engine;
    // Covers backslash, both quotes, CR, LF, tab and both separators, which the script grammar
    // counts as line ends inside a literal.
    const std::string text = "a\\b'c\"d\re\nf\tg" + kLineSeparator + "h" + kParagraphSeparator + "\\";
    // After one level of literal evaluation the separators are backslash-n.
    const std::string want = "a\\b'c\"d\re\nf\tg\\nh\\n\\";
    for (char quote : {'\'', '"'}) {
        // Built once with each quote character, so the escaping must hold for whichever one
        // delimits the literal.
        const std::string literal = std::string(1, quote) + EscapeJSString(text, quote) + quote;
        std::string got;
        ASSERT_TRUE(engine.EvalString(literal, got)) << quote;
        EXPECT_EQ(got, want) << quote;
        // The same literal decoded from UTF-8 and run as UTF-16 script.
        ASSERT_TRUE(engine.ExecuteW(u"var x = " + platform::Utf8ToUtf16(literal) + u";"));
        std::u16string wide;
        ASSERT_TRUE(engine.EvalStringW("x", wide));
        EXPECT_EQ(wide, platform::Utf8ToUtf16(want)) << quote;
    }
    // Inside a nested statement, as "eval('%s')" over a data text, the
    // separators end up as line feeds in the string value.
    std::string nested;
    // Two rounds of evaluation: the outer literal yields the eval argument, whose own literal
    // yields the value, so the two backslashes of the C++ text end up as one.
    ASSERT_TRUE(
        engine.EvalString("eval('" + EscapeJSString("'x" + kLineSeparator + "y\\\\z'", '\'') + "')", nested));
    EXPECT_EQ(nested, "x\ny\\z");
}

// One data-file case: whether the file is written, its bytes, the default text, the expected
// result, and whether the content was thrown away for the default.
struct RepairCase {
    const char* name;
    bool exists;
    std::string content;
    const char* defaultText;
    const char* want;
    bool replaced;
};

// Prints only the case name in gtest failure messages instead of dumping every field.
void PrintTo(const RepairCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadDataFileTextTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(LoadDataFileTextTest, RepairsAgainstTheDefault) {
    const RepairCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / "data.js";
    if (c.exists)
        WriteFile(path, c.content);
    TQlDataFileState state;
    // Each expected result is wrapped in parentheses, so an object text evaluates as an expression
    // rather than as a block statement.
    EXPECT_EQ(LoadDataFileText(path, c.defaultText, &state), c.want);
    EXPECT_EQ(state.exists, c.exists);
    EXPECT_EQ(state.replaced, c.replaced);
}

// replaced is set only when the file holds the wrong kind of value, an array where the default is
// an object; stray bytes after the value, a trailing line end, a byte order mark, leading blanks
// and anything after a NUL are dropped, a missing brace is kept as it is, and empty or blank files
// fall back to the default, none of these counting as replaced.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadDataFileTextTest,
    ::testing::Values(RepairCase{"missing", false, "", "{}", "({})", false},
                      RepairCase{"empty", true, "", "{}", "({})", false},
                      RepairCase{"arrayForObject", true, "[1,2]", "{}", "({})", true},
                      RepairCase{"strayBytes", true, "{\"a\":1}xyz", "{}", "({\"a\":1})", false},
                      RepairCase{"trailingNewline", true, "[[\"x\"]]\r\n", "[]", "([[\"x\"]])", false},
                      RepairCase{"missingBrace", true, "{\"a\":1", "{}", "({\"a\":1)", false},
                      RepairCase{"byteOrderMark", true, "\xEF\xBB\xBF{\"a\":1}", "{}", "({\"a\":1})", false},
                      RepairCase{"leadingBlank", true, " \n\t{\"a\":1}", "{}", "({\"a\":1})", false},
                      RepairCase{"stopsAtNul", true, std::string("{\"a\":1}\0{\"b\":2}", 15), "{}",
                                 "({\"a\":1})", false},
                      RepairCase{"onlyBlanks", true, "  \n", "[]", "([])", false}),
    [](const auto& info) { return std::string(info.param.name); });

class LoadJSObjectTest : public ::testing::Test {
protected:
    TempDir dir;
    TQlScriptEngine engine;
};

TEST_F(LoadJSObjectTest, LoadsUtf8AndWindows1252Text) {
    const std::string path = dir / "item.js";
    // The object ends before the trailing text, which is dropped as in the repair cases above.
    WriteFile(path, "{\"title\":\"Caf\xC3\xA9\",\"n\":3}trailing");
    IQlObjectPtr item = LoadJSObjectFromFile(engine, path, "{}");
    ASSERT_TRUE(item);
    std::u16string title;
    EXPECT_TRUE(item->GetStringW("title", title));
    EXPECT_EQ(title, u"Caf\u00e9");

    // Not UTF-8: read as Windows-1252 rather than thrown away (0x80 is the euro sign).
    WriteFile(path, "{\"title\":\"Caf\xE9 \x80\"}");
    item = LoadJSObjectFromFile(engine, path, "{}");
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->GetStringW("title", title));
    EXPECT_EQ(title, u"Caf\u00e9 \u20ac");

    // A missing file yields an empty object built from the default, not a null pointer.
    IQlObjectPtr missing = LoadJSObjectFromFile(engine, dir / "none.js", "{}");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->GetNamesA().empty());
}

TEST_F(LoadJSObjectTest, ScriptOrDamagedTextIsAParseFailureAndRunsNothing) {
    // mark sets ran, so any property expression that gets evaluated while loading would leave a
    // trace checked at the end.
    ASSERT_TRUE(engine.Execute("var ran = false; function mark() { ran = true; return 1; }"));
    const std::string path = dir / "evil.js";
    for (const std::string content :
         {"{\"a\": mark()}", "{a: (ran = true)}", "{\"a\":1", "{'a':1}", "{\"a\":\"\x81\x8D\"}"}) {
        WriteFile(path, content);
        try {
            LoadJSObjectFromFile(engine, path, "{}");
            ADD_FAILURE() << content << " loaded";
        } catch (const EQlJavaScript& e) {
            // The message ends with the path in parentheses, and the report names the file but
            // carries no line text from it.
            EXPECT_THAT(e.what(), ::testing::EndsWith(" (" + path + ")")) << content;
            EXPECT_EQ(e.Report().fileName, path);
            EXPECT_TRUE(e.Report().lineText.empty());
        }
    }
    bool ran = true;
    ASSERT_TRUE(engine.EvalBoolean("ran", ran));
    // ran is still false, so none of the loaded texts was run as script.
    EXPECT_FALSE(ran);

    // Even an engine that only reports failure by its result says so here.
    TQlScriptEngine quiet(TQlScriptEngine::TErrors::Fail);
    WriteFile(path, "{\"a\":1");
    EXPECT_THROW(LoadJSObjectFromFile(quiet, path, "{}"), EQlJavaScript);
}

TEST(ScriptEngine, ErrorsCarryMessageFileAndLineButNoLineText) {
    TQlScriptEngine engine;
    try {
        engine.Execute("var a = 1;\nnoSuchFunction('secret');", "test.js", 10);
        FAIL() << "no error";
    } catch (const EQlJavaScript& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("noSuchFunction"));
        // The argument text on the failing line stays out of the message.
        EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("secret")));
        EXPECT_EQ(e.Report().fileName, "test.js");
        EXPECT_EQ(e.Report().lineNumber, 11u);
        EXPECT_TRUE(e.Report().lineText.empty());
    }
    // Both a syntax error and a thrown plain string become EQlJavaScript.
    EXPECT_THROW(engine.Execute("var s = 'unterminated;"), EQlJavaScript);
    EXPECT_THROW(engine.Execute("throw 'plain text';"), EQlJavaScript);
    // The engine stays usable after an error.
    std::int32_t n = 0;
    EXPECT_TRUE(engine.EvalInteger("6 * 7", n));
    EXPECT_EQ(n, 42);

    // With TErrors::Fail the same failure returns false instead of throwing, and the next call on
    // that engine still works.
    TQlScriptEngine quiet(TQlScriptEngine::TErrors::Fail);
    EXPECT_FALSE(quiet.Execute("noSuchFunction();"));
    EXPECT_TRUE(quiet.Execute("var ok = 1;"));
}

TEST(ScriptEngine, TimeLimitStopsARunawayScript) {
    TQlScriptEngine quiet(TQlScriptEngine::TErrors::Fail);
    // The limit ends the endless loop after about 200 ms; the sum of 0 through 999, 999 times 1000
    // halved, 499500, then shows the engine still runs scripts.
    quiet.SetTimeLimit(std::chrono::milliseconds(200));
    EXPECT_FALSE(quiet.Execute("while (true) {}"));
    std::int32_t n = 0;
    EXPECT_TRUE(quiet.EvalInteger("var s = 0; for (var i = 0; i < 1000; i++) s += i; s", n));
    EXPECT_EQ(n, 499500);

    TQlScriptEngine engine;
    engine.SetTimeLimit(std::chrono::milliseconds(200));
    // A throwing engine reports the time limit as EQlJavaScript and also stays usable.
    EXPECT_THROW(engine.Execute("for (;;) {}"), EQlJavaScript);
    EXPECT_TRUE(engine.Execute("var ok = true;"));
}

TEST(ScriptEngine, EachThreadHasItsOwnContext) {
    TQlScriptEngine engine;
    std::string other;
    bool refused = false;
    // An engine belongs to the thread that made it: using it from the worker throws EQuillet,
    // while an engine made on the worker works there.
    std::thread worker([&] {
        try {
            engine.Execute("1");
        } catch (const EQuillet&) {
            refused = true;
        }
        TQlScriptEngine own;
        own.EvalString("'worker'", other);
    });
    worker.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(other, "worker");
    // The refused call from the worker left the engine usable on its own thread.
    EXPECT_TRUE(engine.Execute("1"));
}

// A long-running thread makes an engine for every proxy look-up; engines it
// has released must not use up the thread's heap.
TEST(ScriptEngine, AThreadCanMakeAndReleaseEnginesWithoutEnd) {
    // made is read after join; if an engine fails, the count shows how many were made before it.
    int made = 0;
    std::string failure;
    std::thread worker([&] {
        try {
            for (; made < 10000; ++made) {
                TQlScriptEngine engine;
                engine.Execute("var list = [1, 2, 3];");
            }
        } catch (const EQuillet& e) {
            failure = e.what();
        }
    });
    worker.join();
    // An empty failure text and all 10000 engines made show that released engines gave back what
    // they took from the thread's heap.
    EXPECT_EQ(failure, "");
    EXPECT_EQ(made, 10000);
}

TEST(ScriptEngine, EnginesAreSeparateRealms) {
    TQlScriptEngine first;
    TQlScriptEngine second;
    ASSERT_TRUE(first.Execute("var shared = 'first';"));
    std::string value = "unchanged";
    // A global made in one engine is undefined in the other.
    ASSERT_TRUE(second.EvalString("typeof shared", value));
    EXPECT_EQ(value, "undefined");

    // An object of one engine can be stored in the other.
    IQlObjectPtr object;
    ASSERT_TRUE(first.EvalObject("({name: 'x'})", object));
    ASSERT_TRUE(second.Global()->SetObject("fromFirst", object));
    ASSERT_TRUE(second.EvalString("fromFirst.name", value));
    EXPECT_EQ(value, "x");
}

class QlObjectReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One object holding a value of each kind the getters are tested on, including null, a NUL
        // inside a string, a number beyond 32 bits and a function.
        ASSERT_TRUE(engine.EvalObject(
            "({nothing: null, num: 42.5, int: 7, big: 1e12, t: true, ts: 'true', one: 1, text: "
            "'abc\\u0000def',"
            " wide: '\\u20ac', latin: '\\u00e9', list: ['Alpha', 'beta', null, undefined, 3],"
            " nested: {a: 1}, fn: function () {}, str: 'x'})",
            object));
        ASSERT_TRUE(object);
    }
    TQlScriptEngine engine;
    IQlObjectPtr object;
};

TEST_F(QlObjectReadTest, StringsNumbersAndBooleans) {
    std::string s = "old";
    // A missing property reads as success with an empty string, overwriting the old value.
    EXPECT_TRUE(object->GetStringA("missing", s));
    EXPECT_EQ(s, "");
    EXPECT_TRUE(object->GetStringA("nothing", s));
    // null reads as its text rather than as empty or failure.
    EXPECT_EQ(s, "null");
    EXPECT_TRUE(object->GetStringA("num", s));
    EXPECT_EQ(s, "42.5");
    EXPECT_TRUE(object->GetStringA("text", s));
    EXPECT_EQ(s, "abc");  // ends at the NUL
    EXPECT_TRUE(object->GetStringA("latin", s));
    EXPECT_EQ(s, "\xE9");  // one byte per character
    std::u16string w;
    EXPECT_TRUE(object->GetStringW("wide", w));
    EXPECT_EQ(w, u"\u20ac");

    double d = -1;
    EXPECT_TRUE(object->GetNumber("num", d));
    EXPECT_EQ(d, 42.5);
    // A missing number reads as 0 and still succeeds.
    EXPECT_TRUE(object->GetNumber("missing", d));
    EXPECT_EQ(d, 0);
    std::int32_t i = -1;
    EXPECT_TRUE(object->GetInteger("int", i));
    EXPECT_EQ(i, 7);
    EXPECT_FALSE(object->GetInteger("big", i));  // outside 32 bits
    EXPECT_FALSE(object->GetInteger("str", i));  // not a number

    bool b = false;
    EXPECT_TRUE(object->GetBoolean("t", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(object->GetBoolean("ts", b));
    EXPECT_FALSE(b);  // the string "true" is not the boolean
    EXPECT_TRUE(object->GetBoolean("one", b));
    // Only real booleans count; the number 1 reads as false.
    EXPECT_FALSE(b);
}

TEST_F(QlObjectReadTest, TypesObjectsAndArrays) {
    EXPECT_EQ(object->GetPropertyType("missing"), jsTypeVoid);
    // null's type is object, as the language's typeof reports it.
    EXPECT_EQ(object->GetPropertyType("nothing"), jsTypeObject);
    EXPECT_EQ(object->GetPropertyType("nested"), jsTypeObject);
    EXPECT_EQ(object->GetPropertyType("fn"), jsTypeFunction);
    EXPECT_EQ(object->GetPropertyType("str"), jsTypeString);
    EXPECT_EQ(object->GetPropertyType("num"), jsTypeNumber);
    EXPECT_EQ(object->GetPropertyType("t"), jsTypeBoolean);

    IQlObjectPtr o;
    // null and a missing property both succeed with an empty pointer.
    EXPECT_TRUE(object->GetObject("nothing", o));
    EXPECT_FALSE(o);
    EXPECT_TRUE(object->GetObject("missing", o));
    EXPECT_FALSE(o);
    EXPECT_TRUE(object->GetObject("str", o));  // a string becomes its wrapper object
    ASSERT_TRUE(o);
    // GetLength is 0 for the wrapper even though the string has one character, just as for the
    // plain object below.
    EXPECT_EQ(o->GetLength(), 0);

    EXPECT_EQ(object->GetLength(), 0);  // not an array
    IQlObjectPtr list;
    ASSERT_TRUE(object->GetObject("list", list));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->GetLength(), 5);
    EXPECT_EQ(list->GetElementA(0), "Alpha");
    // Elements are turned into text, so null and undefined come back as their names and the number
    // 3 as "3".
    EXPECT_EQ(list->GetElementA(2), "null");
    EXPECT_EQ(list->GetElementA(3), "undefined");
    EXPECT_EQ(list->GetElementA(4), "3");
    // A string element is not an object, so no wrapper comes back.
    EXPECT_FALSE(list->GetElementObject(0));
    // IndexOf compares without regard to case; IndexOfN finds neither name in this list of plain
    // strings.
    EXPECT_EQ(list->IndexOf(u"ALPHA"), 0);
    EXPECT_EQ(list->IndexOf(u"Beta"), 1);
    EXPECT_EQ(list->IndexOf(u"gamma"), -1);
    EXPECT_EQ(list->IndexOfN(0, u"alpha"), -1);
    EXPECT_EQ(list->IndexOfN(1, u"beta"), -1);

    // Names come back in the order the literal defines them, with null and function members
    // included.
    EXPECT_THAT(object->GetNamesA(),
                ::testing::ElementsAre("nothing", "num", "int", "big", "t", "ts", "one", "text", "wide",
                                       "latin", "list", "nested", "fn", "str"));
    // An array's names are its indices as text.
    EXPECT_THAT(list->GetNamesW(), ::testing::ElementsAre(u"0", u"1", u"2", u"3", u"4"));
}

TEST(QlObject, SettersAndNewObjects) {
    TQlScriptEngine engine;
    IQlObjectPtr object = NewJSObject(engine);
    ASSERT_TRUE(object);
    EXPECT_TRUE(object->SetInteger("n", -5));
    // SetStringA stores one character per byte, so byte 0xE9 reads back as code 233.
    EXPECT_TRUE(object->SetStringA("a", "caf\xE9"));
    EXPECT_TRUE(object->SetStringW("w", u"\u20ac"));
    IQlObjectPtr child = NewJSObject(engine);
    EXPECT_TRUE(object->SetObject("child", child));
    EXPECT_TRUE(engine.Global()->SetObject("o", object));

    std::string s;
    ASSERT_TRUE(engine.EvalString(
        "o.n + ',' + o.a.charCodeAt(3) + ',' + o.w.charCodeAt(0) + ',' + typeof o.child", s));
    // -5, code 233 from the one-byte string, 8364 (0x20AC) from the UTF-16 one, and the child's
    // type.
    EXPECT_EQ(s, "-5,233,8364,object");
    // No prototype: the plain class carries nothing inherited.
    ASSERT_TRUE(engine.EvalString("Object.getPrototypeOf(o) === null ? 'none' : 'some'", s));
    EXPECT_EQ(s, "none");
}

TEST(QlObject, WrapperKeepsItsObjectThroughGarbageCollection) {
    TQlScriptEngine engine;
    TempDir dir;
    WriteFile(dir / "f.js", "{\"name\":\"kept\",\"list\":[1,2,3]}");
    IQlObjectPtr loaded = LoadJSObjectFromFile(engine, dir / "f.js", "{}");
    IQlObjectPtr made;
    ASSERT_TRUE(engine.EvalObject("({inner: {deep: 'yes'}})", made));
    // Churn the heap so a lost root would be collected and reused.
    ASSERT_TRUE(engine.Execute(
        "var junk = []; for (var i = 0; i < 20000; i++) junk.push({i: i, s: 'x' + i}); junk = null;"));
    // Two collections in a row after the junk array is dropped give a wrapper that lost its root
    // every chance to be freed and reused.
    engine.CollectGarbage();
    engine.CollectGarbage();
    std::string s;
    EXPECT_TRUE(loaded->GetStringA("name", s));
    EXPECT_EQ(s, "kept");
    IQlObjectPtr list;
    ASSERT_TRUE(loaded->GetObject("list", list));
    EXPECT_EQ(list->GetLength(), 3);
    IQlObjectPtr inner;
    ASSERT_TRUE(made->GetObject("inner", inner));
    EXPECT_TRUE(inner->GetStringA("deep", s));
    EXPECT_EQ(s, "yes");
}

TEST(QlObject, WrapperOutlivingItsEngineIsCutLoose) {
    IQlObjectPtr survivor;
    {
        TQlScriptEngine engine;
        ASSERT_TRUE(engine.EvalObject("({a: 'b'})", survivor));
    }
    // Once the engine is gone the wrapper holds a null object; reads and writes then fail and the
    // length is 0.
    EXPECT_EQ(survivor->GetJSObject(), nullptr);
    std::string s = "unchanged";
    EXPECT_FALSE(survivor->GetStringA("a", s));
    EXPECT_FALSE(survivor->SetStringA("a", "c"));
    EXPECT_EQ(survivor->GetLength(), 0);
    // A new engine on the same thread works as before.
    TQlScriptEngine next;
    EXPECT_TRUE(next.EvalString("'again'", s));
    EXPECT_EQ(s, "again");
}

// Matching is exact: capitalised forms, let, yield, undefined and the empty string are not in the
// table, while null, true and debugger are.
TEST(ReservedWords, CaseSensitiveTable) {
    for (const char* word : {"abstract", "class", "synchronized", "with", "null", "true", "debugger"})
        EXPECT_TRUE(IsJSReservedWord(word)) << word;
    for (const char* word : {"Class", "title", "let", "yield", "undefined", "password", ""})
        EXPECT_FALSE(IsJSReservedWord(word)) << word;
}

// Each test is its own process, so the zone set here is the one Qt sees.
class UnixTimeTest : public ::testing::Test {
protected:
    // POSIX rule: one hour east of UTC, with summer time from the last Sunday of March to the last
    // Sunday of October.
    void SetUp() override { ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1); }
};

TEST_F(UnixTimeTest, UsesTheOffsetInForceAtThatDate) {
    const QDateTime epoch = UnixToLocalDateTime(0);
    EXPECT_EQ(epoch.date(), QDate(1970, 1, 1));
    // The epoch at UTC+1 is 01:00 local, and converting back gives 0.
    EXPECT_EQ(epoch.time(), QTime(1, 0));
    EXPECT_EQ(LocalDateTimeToUnix(epoch), 0);

    // 2021-07-01 00:00 UTC is 02:00 summer time, whatever today's offset is.
    const QDateTime summer = UnixToLocalDateTime(1625097600);
    EXPECT_EQ(summer.time(), QTime(2, 0));
    EXPECT_EQ(LocalDateTimeToUnix(summer), 1625097600);

    // Beyond 2038 and before 1970.
    EXPECT_EQ(LocalDateTimeToUnix(UnixToLocalDateTime(4102444800)), 4102444800);
    // Midnight local on 1970-01-01 is 23:00 UTC the day before, one hour before the epoch: -3600.
    EXPECT_EQ(LocalDateTimeToUnix(QDateTime(QDate(1970, 1, 1), QTime(0, 0))), -3600);
    const int offset = GetZoneOffset();
    // Either offset of this zone is accepted, so the test passes in any season.
    EXPECT_TRUE(offset == 3600 || offset == 7200) << offset;
}

}  // namespace
}  // namespace quillet
