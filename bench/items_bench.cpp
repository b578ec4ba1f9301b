// Editing one item in a vault of 10,000: open it, decrypt its secure part,
// change a secure member and the title, save (item file and index row). Next to
// it the floor of that work: the AES encryption of the secure part and one
// atomic write of a file of the item's size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/private_environment.h"
#include "platform/atomic_file.h"
#include "platform/crypt2.h"
#include "platform/unicode.h"
#include "vault/app/settings.h"
#include "vault/crypt/crypt.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/scan/keychain_scans.h"
#include "vault/text/ql_consts.h"

namespace {

namespace fs = std::filesystem;
namespace crypt2 = quillet::platform::crypt2;

constexpr int kItemCount = 10000;

const char* const kSecure =
    R"({"fields":[{"type":"T","name":"username","value":"someone@example.com","designation":"username"},)"
    R"({"type":"P","name":"password","value":"c0rrect-H0rse-battery","designation":"password"},)"
    R"({"type":"C","name":"remember","value":"on"}],"notesPlain":"A line of notes.\r\nAnd another one."})";

// A vault of 10,000 logins in a private folder, made once for the run.
class ItemVault {
public:
    ItemVault() {
        m_environment.Settings().Set(quillet::setting::DownloadThumbs, false);

        const std::string path =
            quillet::CreateKeychainFromTemplate((m_environment.Root() / "Bench").string(), u"master");
        keychain.Open(path);
        if (!keychain.Unlock(u"master"))
            std::abort();
        const std::string keyID = keychain.GetSL5KeyID();
        // One encryption serves every file: each holds the same secure part.
        const std::string encrypted =
            quillet::EncodeBase64(quillet::ByteListToChars(keychain.GetCrypt().EncryptItem(kSecure, keyID)));
        std::string rows = "[";
        for (int i = 0; i < kItemCount; ++i) {
            const std::string uuid = quillet::NewGuidString();
            const std::string title = "Login " + std::to_string(i);
            const std::string file =
                R"({"keyID":")" + keyID + R"(","locationKey":"example.com","encrypted":")" + encrypted +
                R"(\u0000","typeName":"webforms.WebForm","location":"https://www.example.com/login","uuid":")" +
                uuid + R"(","updatedAt":1600000000,"createdAt":1500000000,"title":")" + title +
                R"(","contentsHash":"0","securityLevel":"SL5","openContents":{"autosubmit":"default",)"
                R"("passwordStrength":40,"usernameHash":"","scope":"Regular"}})";
            std::ofstream(path + "/data/default/" + uuid + ".quillet", std::ios::binary) << file;
            rows += std::string(i ? "," : "") + "[\"" + uuid + "\",\"webforms.WebForm\",\"" + title +
                    "\",\"example.com\",1600000000,\"\",40,\"N\"]";
            uuids.push_back(uuid);
            itemSize = file.size();
        }
        std::ofstream(keychain.GetContentsFileName(), std::ios::binary) << rows + "]";
        folder = path + "/data/default";
    }

private:
    // Made first, so the vault object is gone before its folder.
    quillet::bench::PrivateEnvironment m_environment;

public:
    quillet::TKeychain keychain{quillet::bench::QuietKeychain(m_environment.Settings())};
    std::vector<std::string> uuids;
    std::string folder;
    size_t itemSize = 0;
};

ItemVault& Vault() {
    static ItemVault vault;
    return vault;
}

// Arg 0: open and decrypt only; 1: also change a secure member and save (the
// item file only); 2: also change the title (the index row too): the whole edit.
void BM_EditItemIn10000(benchmark::State& state) {
    ItemVault& vault = Vault();
    const int64_t steps = state.range(0);
    size_t n = 0;
    for (auto _ : state) {
        const std::string& uuid = vault.uuids[(n * 7919) % vault.uuids.size()];
        // As a list opens it: the columns come from the scan record.
        auto item = quillet::QlLoginClass.Create(vault.keychain, uuid);
        quillet::TQlKeychainItem record;
        record.typeName = "webforms.WebForm";
        record.uuid = uuid;
        record.title = u"Login";
        record.locationKey = u"example.com";
        record.updatedAt = quillet::UnixToLocalDateTime(1600000000);
        item->AssignKeychainItem(record);
        item->LoadSecureContents();
        benchmark::DoNotOptimize(item->GetSecureWideString("notesPlain"));
        if (steps > 0) {
            const std::u16string number = quillet::platform::Utf8ToUtf16(std::to_string(n));
            quillet::TQlItemUpdate update(*item);
            item->SetSecureString("notesPlain", u"Changed notes " + number);
            if (steps > 1)
                item->SetTitle(u"Edited " + number);
            update.Commit();
        }
        ++n;
    }
}
BENCHMARK(BM_EditItemIn10000)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_RawEncryptAndAtomicWrite(benchmark::State& state) {
    ItemVault& vault = Vault();
    const std::string text(kSecure);
    const crypt2::Bytes plain(text.begin(), text.end());
    const crypt2::Bytes key = crypt2::RandomBytes(16), iv = crypt2::RandomBytes(16);
    const std::string file = vault.folder + "/raw.bench";
    const std::string bytes(vault.itemSize, 'x');
    for (auto _ : state) {
        benchmark::DoNotOptimize(crypt2::AesEncrypt(plain, key, iv));
        quillet::platform::WriteFileAtomic(file, bytes);
    }
}
BENCHMARK(BM_RawEncryptAndAtomicWrite)->Unit(benchmark::kMillisecond);

}  // namespace
