#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include "platform/errors.h"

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
    gchar* secret = secret_password_lookup_sync(&kSchema, nullptr, &error, "name", name.c_str(), nullptr);
    if (error)
        Fail("look up a password", error);
    if (!secret)
        return std::nullopt;
    std::string result(secret);
    secret_password_free(secret);  // wipes
    return result;
}

void StoreSecret(const std::string& name, const std::string& label, const std::string& secret) {
    GError* error = nullptr;
    const gboolean ok =
        secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                   nullptr, &error, "name", name.c_str(), nullptr);
    if (error || !ok)
        Fail("keep the password", error);
}

void ClearSecret(const std::string& name) {
    GError* error = nullptr;
    secret_password_clear_sync(&kSchema, nullptr, &error, "name", name.c_str(), nullptr);
    if (error)
        Fail("remove the password", error);
}

}  // namespace quillet::platform
