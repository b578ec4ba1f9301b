#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vault/script/java_script.h"

struct JSContext;

namespace quillet {

// One script engine: a global object with the standard classes in a realm of
// its own, on the script context of the thread that creates it. The engine and
// every object of it are used from that thread only.
//
// An engine that raises errors turns a script error into EQlJavaScript with
// the engine's message, file and line (never the line's text); any other engine
// only reports the failure by its result.
class TQlScriptEngine {
public:
    enum class TErrors { Raise, Fail };

    explicit TQlScriptEngine(TErrors errors = TErrors::Raise);
    ~TQlScriptEngine();
    TQlScriptEngine(const TQlScriptEngine&) = delete;
    TQlScriptEngine& operator=(const TQlScriptEngine&) = delete;

    bool RaisesErrors() const;

    // Scripts from outside (proxy auto-configuration) run with a time limit:
    // an evaluation still running then is stopped and fails (an engine that
    // raises errors raises EQlJavaScript). Zero: no limit.
    void SetTimeLimit(std::chrono::milliseconds limit);

    // Runs script text on the global object: 8-bit text moves one byte per
    // character; UTF-16 text is taken as it is.
    bool Execute(std::string_view source, const std::string& fileName = {}, unsigned line = 1);
    bool ExecuteW(std::u16string_view source, const std::string& fileName = {}, unsigned line = 1);

    // Evaluates an expression (8-bit text). A void (undefined) result leaves the
    // value as it was; the result is whether the evaluation and conversion worked.
    bool EvalString(std::string_view source, std::string& value);
    bool EvalStringW(std::string_view source, std::u16string& value);
    bool EvalNumber(std::string_view source, double& value);
    bool EvalInteger(std::string_view source, std::int32_t& value);
    bool EvalBoolean(std::string_view source, bool& value);         // true only for the engine's true
    bool EvalObject(std::string_view source, IQlObjectPtr& value);  // null for void and null
    // An array of byte values or a string of characters up to U+00FF, as bytes.
    bool EvalBytes(std::string_view source, std::vector<std::uint8_t>& value);

    // Parses JSON text into an engine value; never runs it. 8-bit text moves one
    // byte per character. A parse error is a script error.
    bool ParseJSON(std::u16string_view text, IQlObjectPtr& value, const std::string& fileName = {});
    bool ParseJSON8(std::string_view text, IQlObjectPtr& value, const std::string& fileName = {});

    IQlObjectPtr Global();
    void CollectGarbage();

    // For the engine layer itself.
    struct Impl;
    Impl& GetImpl() const { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// Defines the native AES, MD5, Base64 and random functions (the global object
// QlCryptoNatives) that the AES script binds to GibberishAES.
void DefineCryptoNatives(TQlScriptEngine& engine);

}  // namespace quillet
