#pragma once

// The engine layer's own declarations over JSAPI. Only vault/script/ includes
// this header (and with it the engine's headers).

#include <js/Array.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/JSON.h>
#include <js/PropertyAndElement.h>
#include <js/Realm.h>
#include <js/SourceText.h>
#include <js/String.h>
#include <jsapi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "vault/script/java_script.h"
#include "vault/script/script_engine.h"

namespace quillet {

class TQlObject;

// The script context of the calling thread, made on first use (JS_Init runs
// once per process before the first one).
JSContext* CurrentThreadContext();

struct TQlScriptEngine::Impl {
    JSContext* cx = nullptr;
    JS::PersistentRootedObject global;
    std::thread::id thread;
    bool raise = true;
    int aesKeyBytes = 32;  // GibberishAES.size: the library starts at 256 bits
    std::unordered_set<TQlObject*> wrappers;
    std::chrono::milliseconds timeLimit{0};  // 0: none
    std::atomic<bool> stop{false};           // set by the watchdog when the time is up

    // The context, after checking that the caller runs on the engine's thread.
    JSContext* Enter() const;

    // After an engine call failed: takes the pending exception and raises it
    // as EQlJavaScript when the engine raises errors (or when forced);
    // otherwise answers false.
    bool Failed(bool forceRaise = false, const std::string& fileName = {});

    bool Evaluate(std::u16string_view source, const std::string& fileName, unsigned line,
                  JS::MutableHandleValue result);
    bool EvaluateA(std::string_view source, JS::MutableHandleValue result);
    bool ParseJSON(std::u16string_view text, const std::string& fileName, bool forceRaise,
                   JS::MutableHandleValue result);
    IQlObjectPtr Wrap(JSObject* object);
};

// The engine of the realm the context is in, or null when it is gone.
TQlScriptEngine::Impl* CurrentEngine(JSContext* cx);

class TQlObject final : public IQlObject {
public:
    TQlObject(TQlScriptEngine::Impl& engine, JSObject* object);
    ~TQlObject() override;
    TQlObject(const TQlObject&) = delete;
    TQlObject& operator=(const TQlObject&) = delete;

    // The engine is going away: drop the root and never touch it again.
    void Detach();
    TQlScriptEngine::Impl* Engine() const { return m_engine; }

    bool SetProperty(std::string_view name, JS::HandleValue value);
    // Sets a string made by make(cx) within the engine's realm.
    template <class Make>
    bool SetMadeString(std::string_view name, Make make);

    JSObject* GetJSObject() const override;
    TQlStringsA GetNamesA() override;
    TQlStringsW GetNamesW() override;
    int GetPropertyType(std::string_view name) override;
    int GetLength() override;
    IQlObjectPtr GetElementObject(int index) override;
    std::string GetElementA(int index) override;
    std::u16string GetElementW(int index) override;
    int IndexOf(std::u16string_view text) override;
    int IndexOfN(int count, std::u16string_view text) override;
    bool GetStringA(std::string_view name, std::string& value) override;
    bool GetStringW(std::string_view name, std::u16string& value) override;
    bool GetNumber(std::string_view name, double& value) override;
    bool GetInteger(std::string_view name, std::int32_t& value) override;
    bool GetBoolean(std::string_view name, bool& value) override;
    bool GetObject(std::string_view name, IQlObjectPtr& value) override;
    bool SetInteger(std::string_view name, std::int32_t value) override;
    bool SetObject(std::string_view name, const IQlObjectPtr& value) override;
    bool SetStringA(std::string_view name, std::string_view value) override;
    bool SetStringW(std::string_view name, std::u16string_view value) override;

private:
    bool Get(JSContext* cx, std::string_view name, JS::MutableHandleValue value);
    bool GetElement(JSContext* cx, int index, JS::MutableHandleValue value);

    TQlScriptEngine::Impl* m_engine;
    JS::PersistentRootedObject m_object;
};

// Engine strings and values.
bool ReadString(JSContext* cx, JSString* str, std::u16string& out);           // whole string
bool ValueToText(JSContext* cx, JS::HandleValue value, std::u16string& out);  // string conversion, cut at NUL
JSString* NewLatin1String(JSContext* cx, std::string_view bytes);
JSString* NewUtf16String(JSContext* cx, std::u16string_view text);

// Byte values of an array (numbers 0-255) or of a string's characters (up to
// U+00FF). With blocks, elements may also be arrays of bytes (16-byte blocks).
// Reports a script error naming the function and answers false otherwise.
bool ValueToBytes(JSContext* cx, JS::HandleValue value, std::vector<std::uint8_t>& out, const char* what,
                  bool blocks = false);
JSObject* NewByteArray(JSContext* cx, const std::uint8_t* data, std::size_t size);
inline JSObject* NewByteArray(JSContext* cx, const std::vector<std::uint8_t>& bytes) {
    return NewByteArray(cx, bytes.data(), bytes.size());
}

}  // namespace quillet
