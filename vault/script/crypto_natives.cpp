// The native functions behind the AES script's GibberishAES object: AES,
// MD5, the OpenSSL key derivation, Base64 and randomness run in libcrypto,
// with the shapes of the script library's results.

#include <exception>

#include "platform/crypt2.h"
#include "platform/errors.h"
#include "vault/script/js_internal.h"

namespace quillet {
namespace {

namespace crypt2 = platform::crypt2;
using Bytes = crypt2::Bytes;

constexpr std::size_t kBlock = 16;
constexpr double kMaxRandomBytes = 1 << 20;

// Nothing may throw through the engine: a C++ failure becomes a script error.
template <bool (*Body)(JSContext*, JS::CallArgs&)>
bool Native(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    try {
        return Body(cx, args);
    } catch (const std::exception& e) {
        JS_ReportErrorUTF8(cx, "%s", e.what());
    } catch (...) {
        JS_ReportErrorASCII(cx, "Unexpected failure in a native function.");
    }
    return false;
}

TQlScriptEngine::Impl* Engine(JSContext* cx) {
    TQlScriptEngine::Impl* engine = CurrentEngine(cx);
    if (!engine)
        throw EQuillet("The script engine is gone.");
    return engine;
}

bool ReturnBytes(JSContext* cx, JS::CallArgs& args, const Bytes& bytes) {
    JSObject* array = NewByteArray(cx, bytes);
    if (!array)
        return false;
    args.rval().setObject(*array);
    return true;
}

bool ReturnString(JSContext* cx, JS::CallArgs& args, std::string_view text) {
    JSString* str = NewLatin1String(cx, text);
    if (!str)
        return false;
    args.rval().setString(str);
    return true;
}

// The library's Base64: a line feed after every 64 characters; a text of at
// most 64 characters gets one after it, a longer one none after its last line.
std::string LibraryBase64(const Bytes& bytes) {
    const std::string plain = crypt2::Base64Encode(bytes);
    if (plain.size() <= 64)
        return plain + "\n";
    std::string out;
    for (std::size_t i = 0; i < plain.size(); i += 64) {
        if (i > 0)
            out += '\n';
        out.append(plain, i, 64);
    }
    return out;
}

// The blocks of the library's rawEncrypt: CBC with PKCS#7 padding, each
// 16-byte block as an array of its own.
JSObject* NewBlockArray(JSContext* cx, const Bytes& bytes) {
    JS::RootedObject blocks(cx, JS::NewArrayObject(cx, bytes.size() / kBlock));
    if (!blocks)
        return nullptr;
    JS::RootedValue block(cx);
    for (std::size_t i = 0; i < bytes.size() / kBlock; ++i) {
        JSObject* b = NewByteArray(cx, bytes.data() + i * kBlock, kBlock);
        if (!b)
            return nullptr;
        block.setObject(*b);
        if (!JS_SetElement(cx, blocks, static_cast<std::uint32_t>(i), block))
            return nullptr;
    }
    return blocks;
}

Bytes AesEncryptChecked(const Bytes& plain, const Bytes& key, const Bytes& iv) {
    if (key.size() != kBlock)
        throw EQuillet("Only 128-bit AES keys are supported; call GibberishAES.size(128) first.");
    if (iv.size() != kBlock)
        throw EQuillet("The AES IV must be 16 bytes.");
    return crypt2::AesEncrypt(plain, key, iv);
}

// encryptUsingKey: salted, the "Salted__" block and a fresh salt lead and the
// key comes from the OpenSSL derivation; unsalted, the key is MD5 of the key
// bytes and the IV zero. The result is the library's Base64 of the blocks.
std::string EncryptUsingKey(JSContext* cx, const Bytes& text, const Bytes& keyBytes, bool salted) {
    Bytes key, iv;
    const crypt2::ScopedWipe keyGuard(key);
    const crypt2::ScopedWipe ivGuard(iv);
    Bytes out;
    if (salted) {
        const Bytes salt = crypt2::RandomBytes(8);
        crypt2::OpenSSLKey(keyBytes, salt, static_cast<std::size_t>(Engine(cx)->aesKeyBytes), key, iv);
        out = {'S', 'a', 'l', 't', 'e', 'd', '_', '_'};
        out.insert(out.end(), salt.begin(), salt.end());
    } else {
        key = crypt2::Md5(keyBytes);
        iv.assign(kBlock, 0);
    }
    const Bytes cipher = AesEncryptChecked(text, key, iv);
    out.insert(out.end(), cipher.begin(), cipher.end());
    return LibraryBase64(out);
}

bool Size(JSContext* cx, JS::CallArgs& args) {
    double bits = 0;
    if (!JS::ToNumber(cx, args.get(0), &bits))
        return false;
    int bytes = 0;
    if (bits == 128)
        bytes = 16;
    else if (bits == 192)
        bytes = 24;
    else if (bits == 256)
        bytes = 32;
    else {
        JS_ReportErrorASCII(cx, "Invalid Key Size Specified: %g", bits);
        return false;
    }
    Engine(cx)->aesKeyBytes = bytes;
    args.rval().setUndefined();
    return true;
}

bool S2a(JSContext* cx, JS::CallArgs& args) {
    JS::RootedString str(cx, JS::ToString(cx, args.get(0)));
    if (!str)
        return false;
    crypt2::SecretU16 secret;
    if (!ReadString(cx, str, secret.Edit()))
        return false;
    const std::u16string& chars = secret.Get();
    JS::RootedObject array(cx, JS::NewArrayObject(cx, chars.size()));
    bool ok = array != nullptr;
    for (std::size_t i = 0; ok && i < chars.size(); ++i)
        ok = JS_SetElement(cx, array, static_cast<std::uint32_t>(i), static_cast<std::int32_t>(chars[i]));
    if (!ok)
        return false;
    args.rval().setObject(*array);
    return true;
}

bool A2s(JSContext* cx, JS::CallArgs& args) {
    Bytes bytes;
    const crypt2::ScopedWipe guard(bytes);
    if (!ValueToBytes(cx, args.get(0), bytes, "GibberishAES.a2s"))
        return false;
    return ReturnString(cx, args,
                        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool RandArr(JSContext* cx, JS::CallArgs& args) {
    double count = 0;
    if (!JS::ToNumber(cx, args.get(0), &count))
        return false;
    if (!(count >= 0 && count <= kMaxRandomBytes)) {
        JS_ReportErrorASCII(cx, "GibberishAES.randArr takes a count from 0 to %d.",
                            static_cast<int>(kMaxRandomBytes));
        return false;
    }
    return ReturnBytes(cx, args, crypt2::RandomBytes(static_cast<std::size_t>(count)));
}

bool OpenSSLKey(JSContext* cx, JS::CallArgs& args) {
    Bytes password, salt, key, iv;
    const crypt2::ScopedWipe g1(password);
    const crypt2::ScopedWipe g2(key);
    const crypt2::ScopedWipe g3(iv);
    if (!ValueToBytes(cx, args.get(0), password, "GibberishAES.openSSLKey") ||
        !ValueToBytes(cx, args.get(1), salt, "GibberishAES.openSSLKey"))
        return false;
    crypt2::OpenSSLKey(password, salt, static_cast<std::size_t>(Engine(cx)->aesKeyBytes), key, iv);
    JS::RootedObject result(cx, JS_NewPlainObject(cx));
    JS::RootedObject keyArray(cx, NewByteArray(cx, key));
    JS::RootedObject ivArray(cx, NewByteArray(cx, iv));
    if (!result || !keyArray || !ivArray ||
        !JS_DefineProperty(cx, result, "key", keyArray, JSPROP_ENUMERATE) ||
        !JS_DefineProperty(cx, result, "iv", ivArray, JSPROP_ENUMERATE))
        return false;
    args.rval().setObject(*result);
    return true;
}

bool Md5(JSContext* cx, JS::CallArgs& args) {
    Bytes bytes;
    const crypt2::ScopedWipe guard(bytes);
    if (!ValueToBytes(cx, args.get(0), bytes, "GibberishAES.Hash.MD5"))
        return false;
    return ReturnBytes(cx, args, crypt2::Md5(bytes));
}

bool RawEncrypt(JSContext* cx, JS::CallArgs& args) {
    Bytes plain, key, iv;
    const crypt2::ScopedWipe g1(plain);
    const crypt2::ScopedWipe g2(key);
    const crypt2::ScopedWipe g3(iv);
    if (!ValueToBytes(cx, args.get(0), plain, "GibberishAES.rawEncrypt") ||
        !ValueToBytes(cx, args.get(1), key, "GibberishAES.rawEncrypt") ||
        !ValueToBytes(cx, args.get(2), iv, "GibberishAES.rawEncrypt"))
        return false;
    JSObject* blocks = NewBlockArray(cx, AesEncryptChecked(plain, key, iv));
    if (!blocks)
        return false;
    args.rval().setObject(*blocks);
    return true;
}

bool Base64Encode(JSContext* cx, JS::CallArgs& args) {
    Bytes bytes;
    const crypt2::ScopedWipe guard(bytes);
    if (!ValueToBytes(cx, args.get(0), bytes, "GibberishAES.Base64.encode", true))
        return false;
    return ReturnString(cx, args, LibraryBase64(bytes));
}

bool Base64Decode(JSContext* cx, JS::CallArgs& args) {
    JS::RootedString str(cx, JS::ToString(cx, args.get(0)));
    if (!str)
        return false;
    std::u16string chars;
    if (!ReadString(cx, str, chars))
        return false;
    std::string text(chars.begin(), chars.end());
    Bytes bytes = crypt2::Base64Decode(text);
    const crypt2::ScopedWipe guard(bytes);
    return ReturnBytes(cx, args, bytes);
}

bool EncryptUsingKey(JSContext* cx, JS::CallArgs& args) {
    Bytes text, key;
    const crypt2::ScopedWipe g1(text);
    const crypt2::ScopedWipe g2(key);
    if (!ValueToBytes(cx, args.get(0), text, "GibberishAES.encryptUsingKey") ||
        !ValueToBytes(cx, args.get(1), key, "GibberishAES.encryptUsingKey"))
        return false;
    return ReturnString(cx, args, EncryptUsingKey(cx, text, key, JS::ToBoolean(args.get(2))));
}

bool EncryptUsingPassword(JSContext* cx, JS::CallArgs& args) {
    Bytes text, password;
    const crypt2::ScopedWipe g1(text);
    const crypt2::ScopedWipe g2(password);
    JS::RootedValue passwordText(cx, args.get(1));
    if (!passwordText.isString()) {
        JSString* str = JS::ToString(cx, passwordText);
        if (!str)
            return false;
        passwordText.setString(str);
    }
    if (!ValueToBytes(cx, args.get(0), text, "GibberishAES.encryptUsingPassword") ||
        !ValueToBytes(cx, passwordText, password, "GibberishAES.encryptUsingPassword"))
        return false;
    return ReturnString(cx, args, EncryptUsingKey(cx, text, password, JS::ToBoolean(args.get(2))));
}

const JSFunctionSpec kNatives[] = {
    JS_FN("size", Native<Size>, 1, 0),
    JS_FN("s2a", Native<S2a>, 1, 0),
    JS_FN("a2s", Native<A2s>, 1, 0),
    JS_FN("randArr", Native<RandArr>, 1, 0),
    JS_FN("openSSLKey", Native<OpenSSLKey>, 2, 0),
    JS_FN("md5", Native<Md5>, 1, 0),
    JS_FN("rawEncrypt", Native<RawEncrypt>, 3, 0),
    JS_FN("base64Encode", Native<Base64Encode>, 1, 0),
    JS_FN("base64Decode", Native<Base64Decode>, 1, 0),
    JS_FN("encryptUsingKey", Native<EncryptUsingKey>, 3, 0),
    JS_FN("encryptUsingPassword", Native<EncryptUsingPassword>, 3, 0),
    JS_FS_END,
};

}  // namespace

void DefineCryptoNatives(TQlScriptEngine& engine) {
    TQlScriptEngine::Impl& impl = engine.GetImpl();
    JSContext* cx = impl.Enter();
    JSAutoRealm realm(cx, impl.global);
    JS::RootedObject natives(cx, JS_NewPlainObject(cx));
    if (!natives || !JS_DefineFunctions(cx, natives, kNatives) ||
        !JS_DefineProperty(cx, impl.global, "QlCryptoNatives", natives, 0)) {
        JS_ClearPendingException(cx);
        throw EQuillet("The script engine's crypto functions could not be defined.");
    }
}

}  // namespace quillet
