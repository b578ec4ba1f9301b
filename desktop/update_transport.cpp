/*
 * Returns the build's update service and public key with the system's authorities, and binds an
 * HTTP client to https only, the config's authorities and an answer size bound.
 */
#include "desktop/update_transport.h"

#include "update_service_defaults.h"
#include "vault/net/http.h"

namespace quillet {

TQlUpdateServiceConfig BuiltInUpdateServiceConfig() {
    return {kDefaultUpdateService, kDefaultUpdatePublicKey, {}};
}

void UseUpdateTransport(TQlHTTP& http, const TQlUpdateServiceConfig& config, std::size_t maxSize) {
    http.SetHttpsOnly(true);
    http.SetCAFile(config.caFile);
    http.SetMaxDocumentSize(maxSize);
}

}  // namespace quillet
