/*
 * Runs scripts on a JSAPI engine with one context per thread, made on first use and shared by all
 * that thread's engines. Each TQlScriptEngine owns a global object in its own realm, and the
 * realm's private pointer is the engine's Impl, which is how CurrentEngine and the interrupt
 * callback find it. The Eval methods enter that realm, evaluate source (Latin-1 widened to
 * UTF-16), convert the result and send failures through Failed, which raises EQlJavaScript or
 * answers false by the engine's mode. With a time limit, each evaluation runs beside a Watchdog
 * thread that sets stop and requests an interrupt.
 */
#include <js/BuildId.h>
#include <js/GCAPI.h>
#include <js/Stack.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/unicode.h"
#include "vault/script/engine_code_cache.h"
#include "vault/script/js_internal.h"

namespace quillet {
namespace {

// One heap limit for the thread's context, shared by all its engines: large
// enough for a big vault's index and item objects, small enough to stop a
// runaway script.
constexpr std::uint32_t kHeapMaxBytes = 256u * 1024 * 1024;
// Native stack the engine may use, below the smallest thread stack we start.
constexpr std::size_t kNativeStackQuota = 1024 * 1024;

// Process-wide: the engine shuts down once, when no thread holds a context.
std::atomic<int> g_liveContexts{0};

// The engine tags the compiled code it writes with this, and refuses code
// compiled by another build.
bool EngineBuildId(JS::BuildIdCharVector* buildId) {
    // No cache gives the id "quillet-engine-unknown".
    const TEngineCodeCache* cache = TEngineCodeCache::ForThisEngine();
    const std::string id = "quillet-engine-" + (cache ? cache->BuildId() : std::string("unknown"));
    return buildId->append(id.data(), id.size());
}

// Process-wide: the engine starts once per process; its build-id callback has no user data.
struct JsProcess {
    // JS_Init must run before any context exists; the build-id callback is set once here for the
    // whole process.
    JsProcess() : ok(JS_Init()) { JS::SetProcessBuildIdOp(&EngineBuildId); }
    // Runs at static destruction; with a context still counted, the engine is left running.
    ~JsProcess() {
        // Contexts of threads still running keep the engine; the process ends anyway.
        if (ok && g_liveContexts == 0)
            JS_ShutDown();
    }
    bool ok;
};

// The function-local static makes JS_Init run once, on the first CurrentThreadContext call, even
// when threads race for it.
JsProcess& Process() {
    static JsProcess process;
    return process;
}

// Released engines leave their realms to the collector, which their small
// heaps never set off: a thread that makes an engine per task (a proxy look-up)
// collects after this many.
constexpr int kReleasedEnginesPerCollection = 100;

// Destroyed when its thread exits, which frees the thread's context and lowers the live count that
// ~JsProcess checks.
struct ThreadContext {
    JSContext* cx = nullptr;
    // Engines destroyed on this thread since the last forced collection.
    int releasedEngines = 0;
    ~ThreadContext() {
        if (cx) {
            JS_DestroyContext(cx);
            --g_liveContexts;
        }
    }
};

// Per thread: the engine has one context a thread, which that thread's engines share.
thread_local ThreadContext t_context;

const JSClass kGlobalClass = {
    "QuilletGlobal", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// A non-null pointer for empty text, since an empty string_view may have a null data().
const char16_t kEmpty[] = u"";

// Stops the running script once its engine's watchdog has fired.
bool InterruptCallback(JSContext* cx) {
    // Null once the engine's destructor has cleared the realm's private pointer; the script then
    // goes on. Answering false ends it without an exception, which Evaluate reads as a stop.
    TQlScriptEngine::Impl* engine = CurrentEngine(cx);
    return !(engine && engine->stop);
}

// Asks the engine to stop when the time limit passes before the evaluation ends.
class Watchdog {
public:
    // The thread holds a reference to the engine; this is sound because Evaluate keeps the
    // Watchdog inside the JS::Evaluate call's scope.
    Watchdog(TQlScriptEngine::Impl& engine, std::chrono::milliseconds limit) {
        m_thread = std::thread([this, &engine, limit] {
            std::unique_lock<std::mutex> lock(m_mutex);
            // With the predicate, wait_for answers false only when the limit passed and m_finished
            // is still unset.
            if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                engine.stop = true;
                // Called from this other thread; the engine then calls InterruptCallback on its
                // own thread at its next check.
                JS_RequestInterruptCallback(engine.cx);
            }
        });
    }
    // Sets m_finished under the lock so the waiting thread cannot miss it, then joins, so no
    // thread outlives the evaluation.
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

}  // namespace

namespace {

// Called by the engine with the freshly compiled code.
bool SaveEngineCode(JSContext*, JS::SelfHostedCache code) {
    if (TEngineCodeCache* cache = TEngineCodeCache::ForThisEngine())
        cache->Save({code.data(), code.size()});
    return true;  // a cache that cannot be written is no reason to fail
}

JSContext* NewContext() {
    JSContext* cx = JS_NewContext(kHeapMaxBytes);
    if (!cx)
        throw EQuillet("The script engine could not be started.");
    // Each new context gets the stack quota and the interrupt callback, including the second one
    // StartContext may make.
    JS_SetNativeStackQuota(cx, kNativeStackQuota);
    JS_AddInterruptCallback(cx, InterruptCallback);
    return cx;
}

// A new context with the engine's own code: from the cache when it holds
// this build's, compiled (and then cached) otherwise.
JSContext* StartContext() {
    TEngineCodeCache* cache = TEngineCodeCache::ForThisEngine();
    JSContext* cx = NewContext();
    const std::span<const std::uint8_t> code = cache ? cache->Load() : std::span<const std::uint8_t>();
    // Empty cached code makes the engine compile its own code and hand it to SaveEngineCode.
    if (JS::InitSelfHostedCode(cx, JS::SelfHostedCache(code.data(), code.size()),
                               cache ? &SaveEngineCode : nullptr))
        return cx;
    JS_DestroyContext(cx);
    // No cached code was given, so compiling itself failed and there is nothing else to try.
    if (code.empty())
        throw EQuillet("The script engine could not be started.");
    // Code the engine would not take: compiled afresh, in a new context.
    cache->Reject();
    cx = NewContext();
    if (!JS::InitSelfHostedCode(cx, nullptr, &SaveEngineCode)) {
        JS_DestroyContext(cx);
        throw EQuillet("The script engine could not be started.");
    }
    return cx;
}

}  // namespace

// Throws when JS_Init failed; otherwise the first call on a thread makes its context and counts it
// live.
JSContext* CurrentThreadContext() {
    if (!Process().ok)
        throw EQuillet("The script engine could not be initialised.");
    if (!t_context.cx) {
        t_context.cx = StartContext();
        ++g_liveContexts;
    }
    return t_context.cx;
}

TQlScriptEngine::Impl* CurrentEngine(JSContext* cx) {
    JS::Realm* realm = JS::GetCurrentRealmOrNull(cx);
    return realm ? static_cast<TQlScriptEngine::Impl*>(JS::GetRealmPrivate(realm)) : nullptr;
}

JSContext* TQlScriptEngine::Impl::Enter() const {
    // A context belongs to one thread, so an engine can only be used on the thread that made it.
    if (std::this_thread::get_id() != thread)
        throw EQuillet("A script engine was used from a thread that does not own it.");
    return cx;
}

bool TQlScriptEngine::Impl::Failed(bool forceRaise, const std::string& fileName) {
    // Without a pending exception the engine stopped the script itself (out of
    // memory, interrupted): the call just fails.
    if (!JS_IsExceptionPending(cx))
        return false;
    JS::ExceptionStack exception(cx);
    // The exception is taken before the mode check, so a non-raising engine also leaves none
    // pending.
    if (!JS::StealPendingExceptionStack(cx, &exception)) {
        JS_ClearPendingException(cx);
        return false;
    }
    if (!raise && !forceRaise)
        return false;

    std::string message = "Script error.";
    TQlJSErrorReport report;
    {
        JS::ErrorReportBuilder builder(cx);
        // NoSideEffects keeps building the report from running script code such as a thrown
        // object's toString.
        if (builder.init(cx, exception, JS::ErrorReportBuilder::NoSideEffects) && builder.report()) {
            const JSErrorReport* r = builder.report();
            if (r->message())
                message = r->message().c_str();
            report.fileName = r->filename ? r->filename : "";
            report.lineNumber = r->lineno;
            report.errorNumber = static_cast<int>(r->errorNumber);
        }
    }
    // The builder may leave its own exception pending.
    JS_ClearPendingException(cx);
    // A caller's name, such as a data file's, replaces the engine's file name.
    if (!fileName.empty())
        report.fileName = fileName;
    throw EQlJavaScript(message, report);
}

bool TQlScriptEngine::Impl::Evaluate(std::u16string_view source, const std::string& fileName, unsigned line,
                                     JS::MutableHandleValue result) {
    JS::SourceText<char16_t> text;
    // Borrowed: the source must outlive the evaluation.
    if (!text.init(cx, source.empty() ? kEmpty : source.data(), source.size(), JS::SourceOwnership::Borrowed))
        return Failed();
    JS::CompileOptions options(cx);
    options.setFileAndLine(fileName.c_str(), line);
    // Cleared before each run, so an earlier stop does not count against this one.
    stop = false;
    bool ok;
    // A limit of zero or less runs without a watchdog.
    if (timeLimit.count() > 0) {
        Watchdog watchdog(*this, timeLimit);
        ok = JS::Evaluate(cx, options, text, result);
    } else {
        ok = JS::Evaluate(cx, options, text, result);
    }
    if (ok)
        return true;
    // A stop without an exception means the interrupt ended the script, not an error in it.
    if (stop && !JS_IsExceptionPending(cx)) {
        stop = false;
        if (raise)
            throw EQlJavaScript("The script was stopped: it ran longer than allowed.");
        return false;
    }
    return Failed();
}

bool TQlScriptEngine::Impl::EvaluateA(std::string_view source, JS::MutableHandleValue result) {
    // Each byte becomes one UTF-16 unit, e.g. 0xE9 becomes U+00E9.
    const platform::crypt2::SecretU16 wide(platform::Latin1ToUtf16(source));
    return Evaluate(wide.Get(), {}, 1, result);
}

bool TQlScriptEngine::Impl::ParseJSON(std::u16string_view text, const std::string& fileName, bool forceRaise,
                                      JS::MutableHandleValue result) {
    // The length is cut to 32 bits for the engine's call.
    if (!JS_ParseJSON(cx, text.empty() ? kEmpty : text.data(), static_cast<std::uint32_t>(text.size()),
                      result))
        return Failed(forceRaise, fileName);
    return true;
}

IQlObjectPtr TQlScriptEngine::Impl::Wrap(JSObject* object) {
    if (!object)
        return nullptr;
    // Each call makes a new wrapper, even for an object already wrapped.
    return std::make_shared<TQlObject>(*this, object);
}

// Order matters: the realm needs standard classes before scripts run, and its private pointer must
// be set before anything asks CurrentEngine.
TQlScriptEngine::TQlScriptEngine(TErrors errors) : m_impl(std::make_unique<Impl>()) {
    JSContext* cx = CurrentThreadContext();
    m_impl->cx = cx;
    m_impl->thread = std::this_thread::get_id();
    m_impl->raise = errors == TErrors::Raise;

    JS::RealmOptions options;
    JS::RootedObject global(cx,
                            JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (!global) {
        JS_ClearPendingException(cx);
        throw EQuillet("The script engine could not create its global object.");
    }
    JSAutoRealm realm(cx, global);
    if (!JS::InitRealmStandardClasses(cx)) {
        JS_ClearPendingException(cx);
        throw EQuillet("The script engine could not create its standard classes.");
    }
    // Makes CurrentEngine of this realm answer this Impl.
    JS::SetRealmPrivate(JS::GetObjectRealmOrNull(global), m_impl.get());
    // The persistent root keeps the global alive until the destructor resets it.
    m_impl->global.init(cx, global);
}

TQlScriptEngine::~TQlScriptEngine() {
    // Wrappers still held elsewhere are cut loose; they must never reach a
    // realm that is about to be collected.
    std::vector<TQlObject*> wrappers(m_impl->wrappers.begin(), m_impl->wrappers.end());
    for (TQlObject* wrapper : wrappers)
        wrapper->Detach();
    if (m_impl->global) {
        // Cleared so InterruptCallback and CurrentEngine no longer reach the Impl being destroyed.
        JS::SetRealmPrivate(JS::GetObjectRealmOrNull(m_impl->global), nullptr);
        m_impl->global.reset();
        // Example: the hundredth engine released on this thread's context collects once and starts
        // the count again at 0.
        if (++t_context.releasedEngines >= kReleasedEnginesPerCollection && t_context.cx == m_impl->cx) {
            t_context.releasedEngines = 0;
            JS_GC(m_impl->cx);
        }
    }
}

bool TQlScriptEngine::RaisesErrors() const {
    return m_impl->raise;
}

void TQlScriptEngine::SetTimeLimit(std::chrono::milliseconds limit) {
    // Zero turns the watchdog off for later evaluations.
    m_impl->timeLimit = limit;
}

bool TQlScriptEngine::Execute(std::string_view source, const std::string& fileName, unsigned line) {
    // Source is Latin-1: one character per byte.
    const platform::crypt2::SecretU16 wide(platform::Latin1ToUtf16(source));
    return ExecuteW(wide.Get(), fileName, line);
}

bool TQlScriptEngine::ExecuteW(std::u16string_view source, const std::string& fileName, unsigned line) {
    JSContext* cx = m_impl->Enter();
    JSAutoRealm realm(cx, m_impl->global);
    JS::RootedValue result(cx);
    return m_impl->Evaluate(source, fileName, line, &result);
}

bool TQlScriptEngine::EvalStringW(std::string_view source, std::u16string& value) {
    JSContext* cx = m_impl->Enter();
    JSAutoRealm realm(cx, m_impl->global);
    JS::RootedValue result(cx);
    if (!m_impl->EvaluateA(source, &result))
        return false;
    // An undefined result leaves value as it was and still succeeds.
    if (result.isUndefined())
        return true;
    if (!ValueToText(cx, result, value))
        return m_impl->Failed();
    return true;
}

bool TQlScriptEngine::EvalString(std::string_view source, std::string& value) {
    platform::crypt2::SecretU16 wide;
    bool isVoid = true;
    {
        JSContext* cx = m_impl->Enter();
        JSAutoRealm realm(cx, m_impl->global);
        JS::RootedValue result(cx);
        if (!m_impl->EvaluateA(source, &result))
            return false;
        isVoid = result.isUndefined();
        // Only the text is read inside the realm; narrowing happens after leaving it.
        if (!isVoid && !ValueToText(cx, result, wide.Edit()))
            return m_impl->Failed();
    }
    if (!isVoid) {
        // The old content is wiped before it is replaced.
        platform::crypt2::Wipe(value);
        value = platform::Utf16ToLatin1(wide.Get());
    }
    return true;
}

bool TQlScriptEngine::EvalNumber(std::string_view source, double& value) {
    JSContext* cx = m_impl->Enter();
    JSAutoRealm realm(cx, m_impl->global);
    JS::RootedValue result(cx);
    if (!m_impl->EvaluateA(source, &result))
        return false;
    if (result.isUndefined())
        return true;
    if (!JS::ToNumber(cx, result, &value))
        return m_impl->Failed();
    return true;
}

bool TQlScriptEngine::EvalInteger(std::string_view source, std::int32_t& value) {
    double number = 0;
    bool wasVoid = false;
    {
        JSContext* cx = m_impl->Enter();
        JSAutoRealm realm(cx, m_impl->global);
        JS::RootedValue result(cx);
        if (!m_impl->EvaluateA(source, &result))
            return false;
        wasVoid = result.isUndefined();
        if (!wasVoid && !JS::ToNumber(cx, result, &number))
            return m_impl->Failed();
    }
    if (wasVoid)
        return true;
    // NaN, infinities and numbers outside int32 answer false without raising.
    if (!std::isfinite(number) || number > 2147483647.0 || number < -2147483648.0)
        return false;
    // Rounds half up: 2.5 gives 3, -2.5 gives floor(-2.0) = -2.
    value = static_cast<std::int32_t>(std::floor(number + 0.5));
    return true;
}

bool TQlScriptEngine::EvalBoolean(std::string_view source, bool& value) {
    JSContext* cx = m_impl->Enter();
    JSAutoRealm realm(cx, m_impl->global);
    JS::RootedValue result(cx);
    if (!m_impl->EvaluateA(source, &result))
        return false;
    // Only a true boolean gives true; 1, "yes" or undefined give false, and value is always
    // written.
    value = result.isBoolean() && result.toBoolean();
    return true;
}

bool TQlScriptEngine::EvalObject(std::string_view source, IQlObjectPtr& value) {
    JSContext* cx = m_impl->Enter();
    JSAutoRealm realm(cx, m_impl->global);
    JS::RootedValue result(cx);
    if (!m_impl->EvaluateA(source, &result))
        return false;
    if (result.isNullOrUndefined()) {
        value = nullptr;
        return true;
    }
    // Primitives are boxed, so a string result becomes a String object.
    JS::RootedObject object(cx, JS::ToObject(cx, result));
    if (!object)
        return m_impl->Failed();
    value = m_impl->Wrap(object);
    return true;
}

bool TQlScriptEngine::EvalBytes(std::string_view source, std::vector<std::uint8_t>& value) {
    JSContext* cx = m_impl->Enter();
    JSAutoRealm realm(cx, m_impl->global);
    JS::RootedValue result(cx);
    if (!m_impl->EvaluateA(source, &result))
        return false;
    // The name appears in the script error ValueToBytes reports.
    if (!ValueToBytes(cx, result, value, "A key expression"))
        return m_impl->Failed();
    return true;
}

bool TQlScriptEngine::ParseJSON(std::u16string_view text, IQlObjectPtr& value, const std::string& fileName) {
    JSContext* cx = m_impl->Enter();
    JSAutoRealm realm(cx, m_impl->global);
    JS::RootedValue result(cx);
    // Not forced, so errors follow the engine's raise mode.
    if (!m_impl->ParseJSON(text, fileName, false, &result))
        return false;
    // JSON null gives no wrapper; a primitive such as 5 is boxed like EvalObject's result.
    if (result.isNull()) {
        value = nullptr;
        return true;
    }
    JS::RootedObject object(cx, JS::ToObject(cx, result));
    if (!object)
        return m_impl->Failed();
    value = m_impl->Wrap(object);
    return true;
}

bool TQlScriptEngine::ParseJSON8(std::string_view text, IQlObjectPtr& value, const std::string& fileName) {
    // The text is widened as Latin-1, one unit per byte; UTF-8 sequences are not decoded.
    const platform::crypt2::SecretU16 wide(platform::Latin1ToUtf16(text));
    return ParseJSON(wide.Get(), value, fileName);
}

IQlObjectPtr TQlScriptEngine::Global() {
    // Called only for its thread check.
    m_impl->Enter();
    return m_impl->Wrap(m_impl->global);
}

void TQlScriptEngine::CollectGarbage() {
    JSContext* cx = m_impl->Enter();
    // Collects the whole thread context, so every engine on this thread is affected.
    JS_GC(cx);
}

}  // namespace quillet
