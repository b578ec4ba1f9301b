#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include "platform/errors.h"
#include "platform/late_library.h"

namespace quillet::platform {
namespace {

const SecretSchema kSchema = {
    "com.tamberworks.Quillet",
    SECRET_SCHEMA_NONE,
    {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

// libsecret, with GIO and what they bring, is loaded when a secret is first
// asked for: most runs never touch the Secret Service.
struct TSecretApi {
    decltype(&secret_password_lookup_sync) Lookup;
    decltype(&secret_password_store_sync) Store;
    decltype(&secret_password_clear_sync) Clear;
    decltype(&secret_password_free) Free;

    TSecretApi() {
        const std::string what = "The Secret Service library";
        void* lib = OpenLateLibrary("libsecret-1.so.0", what);
        Lookup = LateLibraryFunction<decltype(Lookup)>(lib, "secret_password_lookup_sync", what);
        Store = LateLibraryFunction<decltype(Store)>(lib, "secret_password_store_sync", what);
        Clear = LateLibraryFunction<decltype(Clear)>(lib, "secret_password_clear_sync", what);
        Free = LateLibraryFunction<decltype(Free)>(lib, "secret_password_free", what);
    }
};

const TSecretApi& SecretApi() {
    static const TSecretApi api;
    return api;
}

[[noreturn]] void Fail(const char* what, GError* error) {
    std::string message = std::string("The Secret Service cannot ") + what;
    if (error) {
        message += std::string(": ") + error->message;
        g_error_free(error);
    }
    throw EQuillet(message + ".");
}

}  // namespace

std::optional<std::string> LookupSecret(const std::string& name) {
    GError* error = nullptr;
    gchar* secret = SecretApi().Lookup(&kSchema, nullptr, &error, "name", name.c_str(), nullptr);
    if (error)
        Fail("look up a password", error);
    if (!secret)
        return std::nullopt;
    std::string result(secret);
    SecretApi().Free(secret);  // wipes
    return result;
}

void StoreSecret(const std::string& name, const std::string& label, const std::string& secret) {
    GError* error = nullptr;
    const gboolean ok = SecretApi().Store(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                          nullptr, &error, "name", name.c_str(), nullptr);
    if (error || !ok)
        Fail("keep the password", error);
}

void ClearSecret(const std::string& name) {
    GError* error = nullptr;
    SecretApi().Clear(&kSchema, nullptr, &error, "name", name.c_str(), nullptr);
    if (error)
        Fail("remove the password", error);
}

}  // namespace quillet::platform
