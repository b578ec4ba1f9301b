// Adding a login, editing it and moving it to the trash, and emptying the
// trash of it, in vaults of 13, 1,000 and 10,000 logins, interleaved in each
// iteration so that every size meets the same disk and load. Each write goes
// through the contents index, so its cost is what the index's size adds; the
// counters give each size's mean in milliseconds and its ratio to the vault of 13.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/private_environment.h"
#include "platform/unicode.h"
#include "vault/app/settings.h"
#include "vault/crypt/crypt.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/scan/keychain_scans.h"
#include "vault/text/ql_consts.h"

namespace {

constexpr std::array<int, 3> kSizes = {13, 1000, 10000};

// A vault of that many logins, as the writers print its index.
class SizedVault {
public:
    SizedVault(quillet::bench::PrivateEnvironment& environment, int count)
        : keychain(quillet::bench::QuietKeychain(environment.Settings())) {
        const std::string path = quillet::CreateKeychainFromTemplate(
            (environment.Root() / ("Vault" + std::to_string(count))).string(), u"master");
        keychain.Open(path);
        if (!keychain.Unlock(u"master"))
            std::abort();
        const std::string keyID = keychain.GetSL5KeyID();
        const std::string encrypted = quillet::EncodeBase64(quillet::ByteListToChars(
            keychain.GetCrypt().EncryptItem(R"({"notesPlain":"A line of notes."})", keyID)));
        std::string rows = "[";
        for (int i = 0; i < count; ++i) {
            const std::string uuid = quillet::NewGuidString();
            const std::string title = "Login " + std::to_string(i);
            std::ofstream(path + "/data/default/" + uuid + ".quillet", std::ios::binary)
                << R"({"keyID":")" + keyID + R"(","locationKey":"example.com","encrypted":")" + encrypted +
                       R"(\u0000","typeName":"webforms.WebForm","location":"https://www.example.com/login",)"
                       R"("uuid":")" +
                       uuid + R"(","updatedAt":1600000000,"createdAt":1500000000,"title":")" + title +
                       R"(","contentsHash":"0","securityLevel":"SL5"})";
            rows += std::string(i ? "," : "") + "[\"" + uuid + "\",\"webforms.WebForm\",\"" + title +
                    "\",\"example.com\",1600000000,\"\",0,\"N\"]";
        }
        std::ofstream(keychain.GetContentsFileName(), std::ios::binary) << rows + "]";
    }

    quillet::TKeychain keychain;
};

struct Vaults {
    Vaults() {
        m_environment.Settings().Set(quillet::setting::DownloadThumbs, false);
        for (const int count : kSizes)
            vaults.push_back(std::make_unique<SizedVault>(m_environment, count));
    }

private:
    // Made first, so the vault objects are gone before its folder.
    quillet::bench::PrivateEnvironment m_environment;

public:
    std::vector<std::unique_ptr<SizedVault>> vaults;
};

Vaults& AllVaults() {
    static Vaults vaults;
    return vaults;
}

double Milliseconds(std::chrono::steady_clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

void BM_AddEditTrash(benchmark::State& state) {
    Vaults& all = AllVaults();
    // [operation][size]: add, edit, trash.
    std::array<std::array<double, kSizes.size()>, 3> spent{};
    std::int64_t n = 0;
    for (auto _ : state) {
        double total = 0;
        for (std::size_t v = 0; v < kSizes.size(); ++v) {
            quillet::TKeychain& keychain = all.vaults[v]->keychain;
            const auto start = std::chrono::steady_clock::now();
            quillet::TQlLoginFactory factory(keychain, "", "example.org", u"Added");
            if (!factory.Item() || !factory.SaveContents())
                state.SkipWithError(factory.Error().c_str());
            const auto added = std::chrono::steady_clock::now();
            quillet::TQlItem& item = *factory.Item();
            {
                quillet::TQlItemUpdate update(item);
                item.SetTitle(u"Edited " + quillet::platform::Utf8ToUtf16(std::to_string(n)));
                item.SetSecureString("notesPlain", u"Changed notes");
                update.Commit();
            }
            const auto edited = std::chrono::steady_clock::now();
            item.SetTrashed(true);
            const auto trashed = std::chrono::steady_clock::now();
            spent[0][v] += Milliseconds(added - start);
            spent[1][v] += Milliseconds(edited - added);
            spent[2][v] += Milliseconds(trashed - edited);
            total += Milliseconds(trashed - start);
        }
        state.SetIterationTime(total / 1000);
        ++n;
    }
    const char* const names[] = {"add", "edit", "trash"};
    for (std::size_t op = 0; op < 3; ++op) {
        for (std::size_t v = 0; v < kSizes.size(); ++v) {
            const std::string size = std::to_string(kSizes[v]);
            state.counters[std::string(names[op]) + "_ms_" + size] = spent[op][v] / static_cast<double>(n);
            if (v > 0)
                state.counters[std::string(names[op]) + "_x" + size] = spent[op][v] / spent[op][0];
        }
    }
}
BENCHMARK(BM_AddEditTrash)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// Emptying a trash that holds one login: the scan of the vault for trashed
// items, the row cut out of the index, the item file deleted.
void BM_EmptyTrash(benchmark::State& state) {
    Vaults& all = AllVaults();
    std::vector<std::unique_ptr<quillet::TQlCategories>> categories;
    for (const auto& vault : all.vaults)
        categories.push_back(std::make_unique<quillet::TQlCategories>(vault->keychain));
    // What another benchmark left in the trash goes before the timing.
    for (const auto& vaultCategories : categories)
        vaultCategories->GetTrash().EmptyTrash();
    std::array<double, kSizes.size()> spent{}, counted{};
    std::int64_t n = 0;
    for (auto _ : state) {
        double total = 0;
        for (std::size_t v = 0; v < kSizes.size(); ++v) {
            quillet::TKeychain& keychain = all.vaults[v]->keychain;
            quillet::TQlLoginFactory factory(keychain, "", "example.org", u"To the trash");
            if (!factory.Item() || !factory.SaveContents())
                state.SkipWithError(factory.Error().c_str());
            factory.Item()->SetTrashed(true);
            // The program counts the trash for its question first, which
            // scans the folder; the time after the answer is measured, and
            // the count apart.
            const auto asked = std::chrono::steady_clock::now();
            if (quillet::KeychainScans(keychain).CountItemsByTrashed(true) != 1)
                state.SkipWithError("the trash does not hold the one login");
            const auto start = std::chrono::steady_clock::now();
            categories[v]->GetTrash().EmptyTrash();
            const double spentNow = Milliseconds(std::chrono::steady_clock::now() - start);
            counted[v] += Milliseconds(start - asked);
            spent[v] += spentNow;
            total += spentNow;
        }
        state.SetIterationTime(total / 1000);
        ++n;
    }
    for (std::size_t v = 0; v < kSizes.size(); ++v) {
        const std::string size = std::to_string(kSizes[v]);
        state.counters["empty_ms_" + size] = spent[v] / static_cast<double>(n);
        state.counters["count_ms_" + size] = counted[v] / static_cast<double>(n);
        if (v > 0)
            state.counters["empty_x" + size] = spent[v] / spent[0];
    }
}
BENCHMARK(BM_EmptyTrash)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
