// An item file through the scans, the item's readers and an edit that saves.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/fuzz_vault.h"
#include "platform/errors.h"
#include "vault/items/login_fields.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/keychain.h"
#include "vault/scan/keychain_scans.h"
#include "vault/scan/vault_caches.h"

using namespace quillet;

namespace {

// Each getter is called only for its parsing. For logins, the fields are changed and saved, then
// the title and notes are committed through a TQlItemUpdate whose scope ends before the item's own
// Save.
void ReadAndEdit(TQlItem& item) {
    item.GetLocation();
    item.GetCreatedAt();
    item.GetSecurityLevel();
    item.GetLevelKeyID();
    item.IsTrashed();
    item.GetNotes();
    TQlAttachments attachments;
    item.GetAttachments(attachments);
    // Only logins carry fields and a password history.
    if (auto* login = dynamic_cast<TQlLogin*>(&item)) {
        login->GetFields().Load();
        login->GetFields().GetUsername();
        login->GetFields().GetPassword();
        login->GetPasswordHistory().Load();
        login->GetFields().SetUsername(u"someone else");
        login->GetFields().Save();
    }
    {
        TQlItemUpdate update(item);
        item.SetTitle(u"Edited \u00e9");
        item.SetNotes(u"line one\nline two");
        update.Commit();
    }
    item.Save();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzVault& vault = fuzz::FuzzVault::Get();
    TKeychain& keychain = vault.Keychain();
    vault.Restore();
    vault.WriteDataFile(std::string(fuzz::FuzzVault::kItemUuid) + ".quillet",
                        fuzz::ItemFileOfInput(vault, data, size));
    // Clearing the scan cache makes the scans read the file just written instead of results left
    // from a previous input.
    keychain.Caches().Scans.Clear();

    // Declared outside the step, so rows listed before an exception still reach the loop below.
    TQlKeychainItems items;
    fuzz::Expected([&] {
        TQlKeychainScans scans = KeychainScans(keychain);
        scans.CountItems("");
        scans.CountItemsByTrashed(true);
        items = scans.ListItems("");
        for (const auto& row : items) {
            scans.MatchesSearch(row, u"EXAMPLE", true);
            if (IQlObjectPtr object = scans.LoadItemObject(row))
                scans.DecryptItemObject(object);
        }
    });
    for (const auto& row : items) {
        // Rows whose type name matches no class are skipped.
        if (const TQlItemClass* c = ItemClassOfTypeName(row.typeName)) {
            // Each item runs in its own step, so a refusal on one item does not stop the ones
            // after it.
            fuzz::Expected([&] {
                std::unique_ptr<TQlItem> item = c->Create(keychain, row.uuid);
                item->AssignKeychainItem(row);
                ReadAndEdit(*item);
            });
        }
    }
    // The same file reached through its index row, as the list shows it.
    fuzz::Expected([&] {
        std::unique_ptr<TQlItem> item = QlLoginClass.Create(keychain, fuzz::FuzzVault::kItemUuid);
        // If AssignIndexRow returns false, the item is not read or edited.
        if (item->AssignIndexRow())
            ReadAndEdit(*item);
    });
    ReleaseItemSecrets(keychain);
    return 0;
}
