#include "vault/script/vault_engine.h"

#include "platform/errors.h"
#include "platform/unicode.h"
#include "vault/text/script_resources.h"

namespace quillet {

std::unique_ptr<TQlScriptEngine> NewVaultEngine() {
    auto engine = std::make_unique<TQlScriptEngine>(TQlScriptEngine::TErrors::Raise);
    DefineCryptoNatives(*engine);
    for (const char* name : {"SHA1", "INDEXOF", "KEYCHAIN", "GIBBERISHAES", "JSON"}) {
        if (!engine->ExecuteW(platform::Utf8ToUtf16(ReadScriptResource(name)), name, 1))
            throw EQlJavaScript(std::string("The script ") + name + " could not be run.");
    }
    return engine;
}

}  // namespace quillet
