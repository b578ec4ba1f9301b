#pragma once

#include <memory>

#include "vault/script/script_engine.h"

namespace quillet {

// The vault's script engine: errors raise EQlJavaScript, and the five scripts
// run in this order: SHA1, INDEXOF, KEYCHAIN, GIBBERISHAES (over the native
// crypto functions), JSON. A script that fails raises; the ones after it are
// then missing.
std::unique_ptr<TQlScriptEngine> NewVaultEngine();

}  // namespace quillet
