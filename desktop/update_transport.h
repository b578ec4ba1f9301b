#pragma once
// Where the update service answers, and how a client is set up to speak to it.

#include <cstddef>
#include <string>

namespace quillet {

class TQlHTTP;

// Where the update service answers and the key that signs what it offers. The
// program's context makes it once from the build's defaults and hands it to the
// update check.
struct TQlUpdateServiceConfig {
    std::string host;          // scheme, host and port: "https://update.example.com"
    std::string publicKeyPem;  // the Ed25519 public key installers are signed with
    std::string caFile;        // authorities to trust instead of the system's; empty: the system's
};

// The build's service and key (QUILLET_UPDATE_SERVICE, QUILLET_UPDATE_PUBLIC_KEY),
// with the system's authorities.
TQlUpdateServiceConfig BuiltInUpdateServiceConfig();

// Sets a client up as the update service is spoken to: https only (redirects
// too), certificates checked against the config's authorities, answers of at
// most maxSize bytes.
void UseUpdateTransport(TQlHTTP& http, const TQlUpdateServiceConfig& config, std::size_t maxSize);

}  // namespace quillet
