#include "vault/script/pac_engine.h"

#include <exception>

#include "platform/host_addresses.h"
#include "platform/unicode.h"
#include "vault/script/js_internal.h"

namespace quillet {
namespace {

bool ReturnText(JSContext* cx, JS::CallArgs& args, const std::string& text) {
    JSString* str = NewLatin1String(cx, text);
    if (!str)
        return false;
    args.rval().setString(str);
    return true;
}

bool GetLocalIP(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    try {
        return ReturnText(cx, args, platform::LocalIPv4Address());
    } catch (const std::exception&) {
        return ReturnText(cx, args, "127.0.0.1");
    }
}

// undefined for a missing or undefined argument, the text "undefined", and a
// name that does not resolve.
bool GetHostByName(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    if (args.length() < 1 || args[0].isUndefined())
        return true;
    std::u16string name;
    if (!ValueToText(cx, args[0], name))
        return false;
    if (name.empty() || name == u"undefined")
        return true;
    try {
        if (const auto address = platform::ResolveIPv4(platform::Utf16ToUtf8(name)))
            return ReturnText(cx, args, *address);
    } catch (const std::exception&) {
    }
    return true;
}

bool SetText(JSContext* cx, JS::HandleObject global, const char* name, const std::string& utf8) {
    JS::RootedString text(cx, NewUtf16String(cx, platform::Utf8ToUtf16(utf8)));
    if (!text)
        return false;
    JS::RootedValue value(cx, JS::StringValue(text));
    return JS_DefineProperty(cx, global, name, value, JSPROP_READONLY | JSPROP_PERMANENT);
}

}  // namespace

std::optional<std::string> RunProxyAutoConfig(std::u16string_view helpers, std::u16string_view script,
                                              const std::string& url, const std::string& host,
                                              std::chrono::milliseconds timeLimit) {
    TQlScriptEngine engine(TQlScriptEngine::TErrors::Fail);
    engine.SetTimeLimit(timeLimit);
    TQlScriptEngine::Impl& impl = engine.GetImpl();
    JSContext* cx = impl.Enter();
    JSAutoRealm realm(cx, impl.global);
    JS::RootedObject global(cx, impl.global);

    // The address and host reach the script as values, never as script text.
    if (!JS_DefineFunction(cx, global, "getLocalIP", GetLocalIP, 0, 0) ||
        !JS_DefineFunction(cx, global, "getHostByName", GetHostByName, 1, 0) ||
        !SetText(cx, global, "__pacURL", url) || !SetText(cx, global, "__pacHost", host)) {
        impl.Failed();
        return std::nullopt;
    }
    JS::RootedValue result(cx);
    if (!impl.Evaluate(helpers, "ProxyAutoConfig", 1, &result))
        return std::nullopt;
    // A script that fails part-way may still have defined FindProxyForURL; the
    // call below fails when it has not (or when the script ran out of time).
    impl.Evaluate(script, "proxy.pac", 1, &result);
    // The answer is made text inside the timed call: an object's toString is the
    // script's own code and may run for ever.
    if (!impl.Evaluate(u"(function (answer) { return answer === undefined ? answer : String(answer); })"
                       u"(FindProxyForURL(__pacURL, __pacHost))",
                       {}, 1, &result) ||
        !result.isString())
        return std::nullopt;
    std::u16string text;
    if (!ValueToText(cx, result, text)) {
        impl.Failed();
        return std::nullopt;
    }
    return platform::Utf16ToUtf8(text);
}

}  // namespace quillet
