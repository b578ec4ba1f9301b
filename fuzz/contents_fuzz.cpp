// contents.js, the vault's index: loaded, read through an item's row, changed
// by an edit and saved.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_vault.h"
#include "platform/errors.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/keychain.h"
#include "vault/scan/keychain_scans.h"
#include "vault/scan/vault_caches.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzVault& vault = fuzz::FuzzVault::Get();
    TKeychain& keychain = vault.Keychain();
    // Each input starts from the restored vault, and the scans cache is cleared after the new
    // index is written, so no result from an earlier input's index is used.
    vault.Restore();
    vault.WriteDataFile("contents.js", std::string_view(reinterpret_cast<const char*>(data), size));
    keychain.Caches().Scans.Clear();

    fuzz::Expected([&] { keychain.LoadContents(); });
    fuzz::Expected([&] {
        // A login item with the vault's fixed uuid, read and edited through its index row.
        std::unique_ptr<TQlItem> item = QlLoginClass.Create(keychain, fuzz::FuzzVault::kItemUuid);
        // Without a row for that uuid in the loaded index, the reads and edits are skipped.
        if (!item->AssignIndexRow())
            return;
        item->GetTitle();
        item->GetNotes();
        item->SetTitle(u"Edited");
        item->SetLocationKey(u"example.org");
        item->SetTrashed(true);
        item->Save();
    });
    fuzz::Expected([&] { KeychainScans(keychain).ListItems(""); });
    fuzz::Expected([&] { keychain.SaveContents(false); });
    ReleaseItemSecrets(keychain);
    return 0;
}
