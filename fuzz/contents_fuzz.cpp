// contents.js, the vault's index: loaded, read through an item's row, changed
// by an edit and saved.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_vault.h"
#include "platform/errors.h"
#include "vault/keychain.h"
#include "vault/keychain_scans.h"
#include "vault/ql_items.h"

using namespace quillet;

namespace {

template <typename F>
void Expected(F&& step) {
    // A damaged index may be refused with the program's own error; anything else is a finding.
    try {
        step();
    } catch (const EQuillet&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzVault& vault = fuzz::FuzzVault::Get();
    TKeychain& keychain = vault.Keychain();
    vault.Restore();
    vault.WriteDataFile("contents.js", std::string_view(reinterpret_cast<const char*>(data), size));
    ClearScanCache();

    Expected([&] { keychain.LoadContents(); });
    Expected([&] {
        std::unique_ptr<TQlItem> item = QlLoginClass.Create(keychain, fuzz::FuzzVault::kItemUuid);
        if (!item->AssignIndexRow())
            return;
        item->GetTitle();
        item->GetNotes();
        item->SetTitle(u"Edited");
        item->SetLocationKey(u"example.org");
        item->SetTrashed(true);
        item->Save();
    });
    Expected([&] { KeychainScans(keychain).ListItems(""); });
    Expected([&] { keychain.SaveContents(false); });
    ReleaseItemSecrets(keychain);
    return 0;
}
