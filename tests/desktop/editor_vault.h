#pragma once

// A vault folder with two unlocked levels and items written as the item
// factory writes them, for the field editor tests; saved secure parts are read
// back with the openssl command line and Python's json.

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/peer_tools.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"
#include "vault/crypt/crypt.h"
#include "vault/items/item_vault.h"
#include "vault/items/ql_items.h"
#include "vault/scan/vault_caches.h"
#include "vault/script/script_engine.h"
#include "vault/script/vault_engine.h"
#include "vault/text/ql_consts.h"

namespace quillet::test {

class EditorVault : public IQlItemVault {
public:
    // The vault reads and writes settings through settings, which outlives it.
    EditorVault(const std::string& path, TQlSettings& settings) : m_settings(settings), m_path(path) {
        std::filesystem::create_directories(path + "/data/default");
        IQlObjectPtr ids, keys;
        m_engine->EvalObject("keychain.keyIDs", ids);
        m_engine->EvalObject("keychain.encryptionKey", keys);
        ids->SetStringA("SL5", kSL5ID);
        ids->SetStringA("SL3", "33333333333333333333333333333333");
        keys->SetStringA("SL5", kSL5Key);
        keys->SetStringA("SL3", "level three key");
    }
    TQlScriptEngine& GetEngine() override { return *m_engine; }
    TQlCrypt& GetCrypt() override { return m_crypt; }
    std::string GetPath() const override { return m_path; }
    bool Locked() const override { return false; }
    bool RequestUnlock() override { return true; }
    TQlSettings& Settings() const override { return m_settings; }
    TQlVaultCaches& Caches() override { return m_caches; }
    TQlLiveItems& LiveItems() override { return m_liveItems; }

    std::string ItemPath(const std::string& uuid) const {
        return m_path + "/data/default/" + uuid + ".quillet";
    }

    // An item of the type with the secure part given as JSON, opened.
    std::unique_ptr<TQlItem> MakeItem(const std::string& typeName, const std::string& secureJson) {
        const std::string uuid = NewGuidString();
        const std::string encrypted = EncodeBase64(ByteListToChars(m_crypt.EncryptItem(secureJson, kSL5ID)));
        WriteFile(ItemPath(uuid), "{\"keyID\":\"" + std::string(kSL5ID) + "\",\"encrypted\":\"" + encrypted +
                                      "\\u0000\",\"typeName\":\"" + typeName + "\",\"uuid\":\"" + uuid +
                                      "\",\"updatedAt\":1600000000,\"createdAt\":1500000000,\"title\":\"T\","
                                      "\"contentsHash\":\"0\",\"securityLevel\":\"SL5\"}");
        m_rows += std::string(m_rows.empty() ? "" : ",") + "[\"" + uuid + "\",\"" + typeName +
                  "\",\"T\",\"\",1600000000,\"\",0,\"N\"]";
        WriteFile(m_path + "/data/default/contents.js", "[" + m_rows + "]");
        auto item = ItemClassOfTypeName(typeName)->Create(*this, uuid);
        item->AssignIndexRow();
        return item;
    }

    // Python's value of the expression over j, the saved secure part as
    // openssl decrypts it and json parses it.
    std::string PeerSecure(const TQlItem& item, const std::string& expression, const TempDir& scratch) {
        const std::string plain = PeerDecryptSecure(ItemPath(item.GetUuid()), kSL5Key, scratch);
        return Python("(lambda j: str(" + expression + "))(__import__('json').loads(a[0].decode()))",
                      {FileOf(scratch, "plain", plain)});
    }

    static constexpr const char* kSL5ID = "11111111111111111111111111111111";
    static constexpr const char* kSL5Key = "editor level key";

private:
    TQlSettings& m_settings;
    TQlLiveItems m_liveItems;
    TQlVaultCaches m_caches;  // cold for each vault object
    std::string m_path;
    std::string m_rows;
    std::unique_ptr<TQlScriptEngine> m_engine = NewVaultEngine();
    TQlCrypt m_crypt{*m_engine};
};

}  // namespace quillet::test
