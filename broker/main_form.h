#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/message_window.h"
#include "platform/registry.h"
#include "vault/files/broker.h"

namespace quillet {

// The broker's hidden window: it performs the file and registry requests of
// confined processes of this user, one at a time on the program's thread.
// Requests reach it only from this user's processes (the window's socket checks
// every peer), and it works only inside the vault folder named by the Location
// setting (when it still holds a vault) and Quillet's private temporary folder,
// never in the settings or session folders nor on lock files, and writes the
// registry only under Software\Tamberworks\Quillet. Anything else is refused:
// no reply, result 0, so the client does the work itself, with its own rights.
class TFrmQlBroker {
public:
    static constexpr char kClassName[] = "TFrmQlBroker";
    static constexpr char kCaption[] = "Quillet";

    // Registry requests are served from, and the Location read in, store, which
    // outlives the window.
    explicit TFrmQlBroker(platform::Registry& store);
    TFrmQlBroker(const TFrmQlBroker&) = delete;
    TFrmQlBroker& operator=(const TFrmQlBroker&) = delete;

    platform::WindowHandle Handle() const { return m_window.Handle(); }

    // One request; the message's result.
    std::int64_t WMCopyData(const platform::WindowMessage& message);
    // Sends the reply to the client's reply window; true when it was taken.
    bool SendReply(platform::WindowHandle target, const TBrokerMessage& reply);

    // Whether a path (or a search pattern's folder) lies in a folder the broker serves.
    bool IsAllowedPath(const std::string& path) const;
    // Whether a registry write may touch this key and value.
    static bool IsAllowedRegistryWrite(const std::string& key, const std::string& name,
                                       const std::string& text);
    // Whether a key may be deleted: strictly below the settings key.
    static bool IsAllowedKeyDelete(const std::string& key);

private:
    struct ConnectionFinds {
        std::map<std::int32_t, TSearchRec> searches;
        std::int32_t nextHandle = 1;
    };

    platform::Registry& m_store;
    platform::MessageWindow m_window{kClassName};
    std::map<std::uint64_t, ConnectionFinds> m_finds;
    bool m_busy = false;  // a request is being handled
};

}  // namespace quillet
