/*
 * Checks the methods the host offers the extension through TFrmMain, the helpers behind them, and
 * the Chromium save dialog, mostly against a HostVault test vault. Hot-key text, the method name
 * list and TQlExtensionLink's handling of error replies are tested without a vault. HostMethods
 * builds a TQlDOM controller over TQlNoPage and TTestWindows, where the crypto check always passes
 * and each program start is counted. Against that controller it tests listing, reading and saving
 * items, and the slow-down after failed unlocks. ChromeSaveDialog builds TFrmAutoSave directly and
 * drives its widgets. Many results are checked by reading the written item files through the
 * Python and PeerSecure helpers.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <ostream>

#include "addon/capture.h"
#include "addon/host/chrome_auto_save_form.h"
#include "addon/host/chrome_methods.h"
#include "addon/host/extension_link.h"
#include "addon/host/item_info.h"
#include "platform/errors.h"
#include "platform/unicode.h"
#include "tests/addon/host/host_vault.h"
#include "tests/addon/windows_double.h"
#include "tests/desktop/harness/screenshot.h"
#include "tests/support/fake_auto_lock_watches.h"
#include "vault/keychain/vault_keys.h"
#include "vault/scan/keychain_scans.h"
#include "vault/script/script_engine.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet::addon::test {
namespace {

using chrome::TFrmMain;

// --- The hot key as the extension reads it

struct HotKeyCase {
    // A name for gtest output, a packed shortcut value, and the JSON text expected for it.
    const char* name;
    int shortCut;
    const char* text;
};
void PrintTo(const HotKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class HotKeys : public ::testing::TestWithParam<HotKeyCase> {};

// The text form and the JSON value are both checked, so they cannot drift apart.
TEST_P(HotKeys, GiveTheKeyNameCodeAndModifiersInOrder) {
    const HotKeyCase& c = GetParam();
    EXPECT_EQ(chrome::HotKeysText(c.shortCut), c.text);
    // The JSON value the host sends holds the same members.
    EXPECT_EQ(QJsonValue(TFrmMain::HotKeys(c.shortCut)),
              QJsonValue(QJsonDocument::fromJson(c.text).object()));
}

// The cases show the packing. For example, 0x604C is 0x4000 (ctrl, as in CtrlBackslash), plus
// 0x2000 (shift), plus 0x4C = 76 for "L". Alt is 0x8000, and 0xE000 sets all three. Missing
// modifiers are left out, and 0 gives an empty key object.
INSTANTIATE_TEST_SUITE_P(
    Keys, HotKeys,
    ::testing::Values(
        HotKeyCase{"None", 0, R"({"openPopupKey":{}})"},
        HotKeyCase{"CtrlShiftL", 0x604C,
                   R"({"openPopupKey":{"key":"L","keyCode":76,"shiftKey":"Y","ctrlKey":"Y"}})"},
        HotKeyCase{"AltF5", 0x8000 | 116, R"({"openPopupKey":{"key":"F5","keyCode":116,"altKey":"Y"}})"},
        HotKeyCase{"CtrlBackslash", 0x4000 | 220,
                   R"({"openPopupKey":{"key":"\\","keyCode":220,"ctrlKey":"Y"}})"},
        HotKeyCase{
            "ShiftAltCtrlPgDn", 0xE000 | 34,
            R"({"openPopupKey":{"key":"PgDn","keyCode":34,"shiftKey":"Y","altKey":"Y","ctrlKey":"Y"}})"}),
    [](const ::testing::TestParamInfo<HotKeyCase>& info) { return std::string(info.param.name); });

// The method lookup is exact and case-sensitive: a trailing space, the empty name and script
// object names like toString or constructor are not methods.
TEST(ScriptMethods, AreExactlyTheTenNames) {
    for (const char* name : {"lock", "unlock", "hotKeys", "isLocked", "autosave", "saveObject", "itemsOfType",
                             "jsonForUuid", "enableAutosubmit", "isAutosubmitEnabled"})
        EXPECT_TRUE(TFrmMain::HasMethod(name)) << name;
    for (const char* name : {"Lock", "jsonforuuid", "", "toString", "constructor", "lock "})
        EXPECT_FALSE(TFrmMain::HasMethod(name)) << name;
}

// --- Against a vault

class HostMethods : public HostVault {
protected:
    void SetUp() override {
        HostVault::SetUp();
        // The base setup may have failed fatally; in that case the controller's start-up hooks are
        // not set.
        if (HasFatalFailure())
            return;
        // The crypto check always passes, so an unlock is never stopped by the start-up check.
        m_methods.Controller().StartupEnv.CryptoInstalled = [] { return true; };
        // Instead of starting a program, each start request is counted and reported as done.
        // FailedUnlocksSlowDownFurtherTries expects exactly one start.
        m_methods.Controller().StartupEnv.StartProgram = [this](const std::string&) {
            ++m_started;
            return true;
        };
    }
    // Unlock takes an optional text; a password given here is always present.
    bool Unlock(const char* password) {
        std::optional<std::string> text = std::string(password);
        return m_methods.Unlock(text);
    }

    chrome::TQlNoPage m_page;
    testing::TTestWindows m_windows;
    // Declared after the page and windows it uses, and before m_methods, because members are built
    // in declaration order.
    TQlDOM m_controller{m_page,
                        m_windows,
                        std::make_shared<TQlAutoLock>(),
                        {m_settings, m_qtDialogs, m_clipboard, m_beep},
                        quillet::test::QuietKeychain()};
    TFrmMain m_methods{m_controller};
    int m_started = 0;
};

TEST_F(HostMethods, ListTheSiteLoginsSortedAndRenderAValidLiteral) {
    // The title holds an apostrophe, a backslash and non-ASCII letters, so the script literal
    // below must escape them correctly.
    MakeLogin(u"Bank's \\ \u00dcn\u00ef", "bank.test", u"alice", u"pw1");
    MakeLogin(u"alpha", "bank.test", u"bob", u"pw2");
    MakeLogin(u"Other", "other.test", u"carol", u"pw3");

    // The www prefix, the port, the path and the query do not affect the site match; only the two
    // bank.test logins are listed.
    const auto listed = m_methods.ItemsOfType("webforms", "https://www.bank.test:8443/login?x=1");
    ASSERT_EQ(listed.size(), 2u);
    // Sorting ignores case: "alpha" comes before "Bank's", although "B" comes before "a" in byte
    // order.
    EXPECT_EQ(listed[0].Title, u"alpha");
    EXPECT_EQ(listed[1].Title, u"Bank's \\ \u00dcn\u00ef");
    // No address lists every login of the type, an empty address lists none, and a type with no
    // items gives nothing.
    EXPECT_EQ(m_methods.ItemsOfType("webforms", std::nullopt).size(), 3u);
    EXPECT_TRUE(m_methods.ItemsOfType("webforms", "").empty());
    EXPECT_TRUE(m_methods.ItemsOfType("wallet", std::nullopt).empty());
    // A credential-bearing address names the host after the "@".
    EXPECT_TRUE(m_methods.ItemsOfType("webforms", "https://bank.test:x@evil.test/").empty());

    // The original text form evaluates to the same list.
    TQlScriptEngine& engine = m_vault.GetEngine();
    // The list's text form must run as script in the vault's engine, and the escaped title must
    // read back unchanged.
    ASSERT_TRUE(
        engine.ExecuteW(u"var qlListed = " + platform::Utf8ToUtf16(chrome::ItemsOfTypeText(listed)) + u";"));
    std::u16string title;
    ASSERT_TRUE(engine.EvalStringW("qlListed[1].title", title));
    EXPECT_EQ(title, listed[1].Title);
    std::string uuid;
    ASSERT_TRUE(engine.EvalString("qlListed[0].uuid", uuid));
    EXPECT_EQ(uuid, listed[0].Uuid);
    // An empty list is written as the script literal "[]".
    EXPECT_EQ(chrome::ItemsOfTypeText({}), "[]");
}

// Sites under a hosting domain are apart, also for a login whose stored key
// was made when they were not.
TEST_F(HostMethods, ListsALoginOnlyForItsOwnSiteUnderAHostingDomain) {
    // Alice's stored key is the hosting domain itself, so her login is listed only because of its
    // full location.
    TQlLogin& alice = MakeLogin(u"Alice", "github.io", u"alice", u"pw1");
    alice.SetLocation(u"https://alice.github.io/");
    alice.SetLocationKey(u"github.io");  // as the older rules stored it
    // Bob and Example have no stored key, so only their locations place them.
    MakeLogin(u"Bob", "", u"bob", u"pw2").SetLocation(u"https://bob.github.io/");
    MakeLogin(u"Example", "", u"carol", u"pw3").SetLocation(u"https://example.com/");

    // Another or bare github.io address finds nothing. Both the www prefix and a trailing dot
    // match example.com.
    struct {
        const char* page;
        std::vector<std::u16string> want;
    } const cases[] = {
        {"https://alice.github.io/login", {u"Alice"}},
        {"https://bob.github.io/", {u"Bob"}},
        {"https://mallory.github.io/", {}},
        {"https://github.io/", {}},
        {"https://www.example.com/", {u"Example"}},
        {"https://example.com./login", {u"Example"}},
    };
    for (const auto& c : cases) {
        std::vector<std::u16string> titles;
        for (const chrome::TQlListedItem& item : m_methods.ItemsOfType("webforms", std::string(c.page)))
            titles.push_back(item.Title);
        EXPECT_EQ(titles, c.want) << c.page;
    }
}

// The browser sends "github.io" as the key, but the saved key comes from the location: the
// trailing dot is dropped and the subdomain is kept.
TEST_F(HostMethods, SavedItemsAreKeyedByTheirAddress) {
    ASSERT_TRUE(Unlock("right"));
    const std::string uuid = "0123456789ABCDEF0123456789ABCDEF";
    ASSERT_TRUE(m_methods.SaveObject(QJsonObject{{"uuid", QString::fromStdString(uuid)},
                                                 {"typeName", "webforms.WebForm"},
                                                 {"title", "Alice"},
                                                 {"location", "https://alice.github.io./login"},
                                                 {"locationKey", "github.io"},
                                                 {"secureContents", QJsonObject{}}}));
    EXPECT_EQ(Python("__import__('json').loads(a[0].decode())['locationKey']", {ItemFile(uuid)}),
              "alice.github.io");
}

TEST_F(HostMethods, JsonForUuidGivesSecretsOnlyWhenUnlockedAndForItsOwnKeys) {
    const std::string uuid = MakeLogin(u"Bank", "bank.test", u"alice", u"s3cret").GetUuid();
    // A fresh TFrmMain has not unlocked, so nothing is given even for an existing item.
    EXPECT_TRUE(m_methods.JsonForUuid(uuid).isEmpty());  // not unlocked in this process yet
    ASSERT_TRUE(Unlock("right"));
    const QJsonObject item = m_methods.JsonForUuid(uuid);
    EXPECT_EQ(item.value("title").toString(), "Bank");
    const QJsonArray fields = item.value("secureContents").toObject().value("fields").toArray();
    // The login has two fields, and the second holds the password.
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields.at(1).toObject().value("value").toString(), "s3cret");

    // A path, the empty id, and ids one character short or long are each refused with an empty
    // answer.
    for (const std::string& bad : {std::string("../../contents"), std::string(), uuid.substr(1), uuid + "0"})
        EXPECT_TRUE(m_methods.JsonForUuid(bad).isEmpty()) << bad;

    // An item under a key that is not the vault's comes without secrets.
    const std::string foreign(32, 'A');
    // This item's keyID (32 "C"s) is not one of the vault's keys, so its encrypted part cannot be
    // opened and only its plain members are returned.
    quillet::test::WriteFile(ItemFile(foreign),
                             R"({"uuid":")" + foreign +
                                 R"(","typeName":"webforms.WebForm","title":"F","keyID":")" +
                                 std::string(32, 'C') + R"(","encrypted":"U2FsdGVkX18="})");
    const QJsonObject foreignItem = m_methods.JsonForUuid(foreign);
    EXPECT_EQ(foreignItem.value("title").toString(), "F");
    EXPECT_EQ(foreignItem.value("secureContents"), QJsonValue(QJsonObject()));
    EXPECT_EQ(TQlItemInfo(m_vault).SecureContentsJson(TQlItemInfo(m_vault).LoadItem(foreign)).Get(), "{}");

    // After Lock, the same item's secrets are refused again.
    m_methods.Lock();
    EXPECT_TRUE(m_methods.IsLocked());
    EXPECT_TRUE(m_methods.JsonForUuid(uuid).isEmpty());
}

TEST_F(HostMethods, ItemInfoFindsTheKeyOfTheLevelInTheOpenContents) {
    TQlItemInfo info(m_vault);
    // With level SL3 in the open contents, the vault's current SL3 key is used instead of the
    // item's own "X".
    const IQlObjectPtr sl3 =
        TQlItemInfo::ParseObjectJson(m_vault, R"({"keyID":"X","openContents":{"securityLevel":"SL3"}})");
    ASSERT_TRUE(sl3);
    EXPECT_EQ(info.ItemKeyId(sl3), GetCurrentKeySL3(m_vault).ID);
    // A null level falls back to the item's own keyID.
    const IQlObjectPtr own = TQlItemInfo::ParseObjectJson(m_vault, R"({"securityLevel":null,"keyID":"K"})");
    EXPECT_EQ(info.ItemKeyId(own), "K");
    // Only JSON objects parse; nothing of the text runs.
    for (const char* text : {"[1]", "1", "", "{a:1}", "(function(){qlRan=1})()", "{\"a\":1}x"})
        EXPECT_FALSE(TQlItemInfo::ParseObjectJson(m_vault, text)) << text;
    // If any of the refused texts had been run as script, qlRan would now be defined.
    bool ran = false;
    EXPECT_FALSE(m_vault.GetEngine().EvalBoolean("typeof qlRan !== 'undefined'", ran) && ran);
}

TEST_F(HostMethods, SaveObjectWritesOnlyAnIdentifiedItemOfAKnownKind) {
    ASSERT_TRUE(Unlock("right"));
    const std::string uuid = "0123456789ABCDEF0123456789ABCDEF";
    QJsonObject item{{"uuid", QString::fromStdString(uuid)},
                     {"typeName", "webforms.WebForm"},
                     {"title", "Saved"},
                     {"evil", "dropped"},
                     {"secureContents", QJsonObject{{"notesPlain", "it's \"quoted\" \u00e9"}}}};

    // A missing uuid, a uuid that climbs out of the folder, and an unknown type are each refused,
    // and no item file appears.
    QJsonObject noId = item;
    noId.remove("uuid");
    EXPECT_FALSE(m_methods.SaveObject(noId));
    QJsonObject escaping = item;
    escaping["uuid"] = "../../../escape";
    EXPECT_FALSE(m_methods.SaveObject(escaping));
    QJsonObject unknownKind = item;
    unknownKind["typeName"] = "no.such.Kind";
    EXPECT_FALSE(m_methods.SaveObject(unknownKind));
    EXPECT_FALSE(std::filesystem::exists(ItemFile(uuid)));

    // The quotes and the accented letter come back unchanged from the encrypted part. The file's
    // top-level members do not include "evil" and show no plain secure contents.
    ASSERT_TRUE(m_methods.SaveObject(item));
    EXPECT_EQ(PeerSecure(uuid, "s['notesPlain']"), "it's \"quoted\" \u00e9");
    EXPECT_EQ(
        Python("str(sorted(__import__('json').loads(a[0].decode())))", {ItemFile(uuid)}),
        "['createdAt', 'encrypted', 'keyID', 'securityLevel', 'title', 'typeName', 'updatedAt', 'uuid']");

    // The kind of a stored item stays.
    QJsonObject retyped = item;
    // Saving the same uuid under another type is refused, and the file keeps its first type.
    retyped["typeName"] = "wallet.financial.CreditCard";
    EXPECT_FALSE(m_methods.SaveObject(retyped));
    EXPECT_EQ(Python("__import__('json').loads(a[0].decode())['typeName']", {ItemFile(uuid)}),
              "webforms.WebForm");

    // Once locked, even a valid item is refused.
    m_methods.Lock();
    item["title"] = "While locked";
    EXPECT_FALSE(m_methods.SaveObject(item));
}

TEST_F(HostMethods, FailedUnlocksSlowDownFurtherTries) {
    auto clock = std::make_shared<quillet::test::FakeClock>();
    m_methods.Clock = clock;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(Unlock("wrong"));
    // After three wrong tries, even the right password is refused until the wait passes; 2000 ms
    // is more than enough.
    EXPECT_FALSE(Unlock("right"));  // too soon after the third failure
    clock->now += 2000;
    EXPECT_TRUE(Unlock("right"));
    EXPECT_FALSE(m_methods.IsLocked());

    // A missing password fails without asking for the desktop program.
    std::optional<std::string> none;
    EXPECT_FALSE(m_methods.Unlock(none));
    EXPECT_EQ(m_started, 0);
    // With the vault location pointing at a missing folder, the unlock fails and StartProgram is
    // called once.
    m_settings.Set(setting::Location, m_path + ".missing.tamberkeychain");
    EXPECT_FALSE(Unlock("right"));
    EXPECT_EQ(m_started, 1);  // no vault: the desktop program is started
}

// A wrong password whose check takes longer than the wait (a slow key
// derivation, a busy machine): the wait still runs from the wrong answer.
TEST_F(HostMethods, TheWaitCountsFromTheWrongAnswerNotFromTheStartOfTheTry) {
    auto clock = std::make_shared<quillet::test::FakeClock>();
    m_methods.Clock = clock;
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(Unlock("wrong"));
    // The clock jumps 5000 ms after its next read, as if the check took five seconds after the try
    // read the time.
    clock->passesAfterNextRead = 5000;  // the third try begins, then takes five seconds
    EXPECT_FALSE(Unlock("wrong"));
    // If the try never read the clock, the jump never happened and the timing checks below would
    // prove nothing.
    ASSERT_EQ(clock->passesAfterNextRead, 0) << "the try never read the clock";
    // The wait is counted from the wrong answer: 999 ms after it is still too soon, and 1000 ms is
    // enough.
    EXPECT_FALSE(Unlock("right")) << "the wait was over when the wrong answer came";
    clock->now += 999;
    EXPECT_FALSE(Unlock("right"));
    clock->now += 1;
    EXPECT_TRUE(Unlock("right"));
}

// The browser starts a host per connection: a new one gets no new free tries.
TEST_F(HostMethods, TheSlowDownIsSharedByEveryHostOfTheVault) {
    auto clock = std::make_shared<quillet::test::FakeClock>();
    m_methods.Clock = clock;
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(Unlock("wrong"));

    auto unlockInNewHost = [&](const char* password) {
        chrome::TQlNoPage page;
        // Each new host gets its own controller and page, sharing only the settings, the keychain
        // and the clock.
        TQlDOM controller{page,
                          std::make_shared<TQlAutoLock>(),
                          {m_settings, m_qtDialogs, m_clipboard, m_beep},
                          quillet::test::QuietKeychain()};
        controller.StartupEnv.CryptoInstalled = [] { return true; };
        TFrmMain host{controller};
        host.Clock = clock;
        std::optional<std::string> text = std::string(password);
        return host.Unlock(text);
    };
    EXPECT_FALSE(unlockInNewHost("wrong"));  // the third, last free try
    EXPECT_FALSE(unlockInNewHost("right"));  // too soon
    // The original host is refused too, because the wait is shared.
    EXPECT_FALSE(Unlock("right"));
    clock->now += 1000;
    // 1000 ms after the third failure, the new host's right password is accepted.
    EXPECT_TRUE(unlockInNewHost("right"));
    // The right password gave every host its free tries back.
    m_methods.Lock();
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(Unlock("wrong"));
    // After a success the count starts again, so two more failures do not make a new host wait.
    EXPECT_TRUE(unlockInNewHost("right"));
}

TEST_F(HostMethods, AutoSaveOffersOnlyNewLoginsOfAllowedSites) {
    MakeLogin(u"Bank", "bank.test", u"alice", u"known");
    m_settings.Set(setting::AutoSave, true);
    std::vector<std::u16string> offered;
    // The test windows record each offered domain instead of showing a dialog.
    m_windows.OnShowSaveDialog = [&](TQlDOM&, const QJsonObject&, const std::u16string& domain) {
        offered.push_back(domain);
    };
    const auto form = [](const char* password) {
        return QJsonObject{{"location", "https://www.bank.test/login"},
                           {"title", "Bank"},
                           {"secureContents",
                            QJsonObject{{"fields", QJsonArray{QJsonObject{{"name", "user"},
                                                                          {"value", "alice"},
                                                                          {"type", "T"},
                                                                          {"designation", "username"}},
                                                              QJsonObject{{"name", "pass"},
                                                                          {"value", password},
                                                                          {"type", "P"},
                                                                          {"designation", "password"}}}}}}};
    };
    ASSERT_TRUE(Unlock("right"));
    m_methods.AutoSave(form("known"));
    EXPECT_TRUE(offered.empty());
    m_methods.AutoSave(form("new one"));
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0], u"bank.test");

    // "ban*" matches bank.test, so no offer is made. Turning auto-save off also stops offers once
    // the list is cleared.
    m_settings.WriteIgnoreList({"ban*"});
    m_methods.AutoSave(form("another"));
    EXPECT_EQ(offered.size(), 1u);
    m_settings.WriteIgnoreList({});
    m_settings.Set(setting::AutoSave, false);
    m_methods.AutoSave(form("another"));
    EXPECT_EQ(offered.size(), 1u);
}

// An ignore list, a domain, and whether auto-save stays allowed for that domain.
struct IgnoreCase {
    const char* name;
    std::vector<std::string> list;
    const char16_t* domain;
    bool allowed;
};
void PrintTo(const IgnoreCase& c, std::ostream* os) {
    *os << c.name;
}
class IgnoreList : public HostVault, public ::testing::WithParamInterface<IgnoreCase> {};

// Auto-save is turned on, so only the ignore list decides the result.
TEST_P(IgnoreList, StopsExactDomainsAndStarPrefixesInAnyCase) {
    m_settings.Set(setting::AutoSave, true);
    m_settings.WriteIgnoreList(GetParam().list);
    EXPECT_EQ(IsAutoSaveAllowed(m_settings, GetParam().domain), GetParam().allowed);
}

// Matching ignores case, a plain entry must equal the whole domain, "*" only ends a prefix, and
// empty entries are skipped.
INSTANTIATE_TEST_SUITE_P(Entries, IgnoreList,
                         ::testing::Values(IgnoreCase{"Empty", {}, u"bank.test", true},
                                           IgnoreCase{"ExactOtherCase", {"BANK.test"}, u"bank.test", false},
                                           IgnoreCase{"ExactIsNotPrefix", {"bank"}, u"bank.test", true},
                                           IgnoreCase{"StarPrefix", {"ba*"}, u"bank.test", false},
                                           IgnoreCase{"StarElsewhere", {"bo*"}, u"bank.test", true},
                                           IgnoreCase{"EmptyEntrySkipped", {""}, u"bank.test", true}),
                         [](const ::testing::TestParamInfo<IgnoreCase>& info) {
                             return std::string(info.param.name);
                         });

// --- The save dialog

class ChromeSaveDialog : public HostVault {
protected:
    // The form's fields carry no designation, so the dialog must work out which field is the
    // username itself.
    static QJsonObject Form(const char* user, const char* password) {
        return QJsonObject{
            {"location", "https://bank.test/login"},
            {"title", "Bank"},
            {"secureContents",
             QJsonObject{
                 {"fields", QJsonArray{QJsonObject{{"name", "user"}, {"value", user}, {"type", "T"}},
                                       QJsonObject{{"name", "pass"}, {"value", password}, {"type", "P"}}}},
                 {"htmlAction", "/session"}}}};
    }
};

TEST_F(ChromeSaveDialog, OffersTheSiteLoginsForReplacing) {
    // Each round adds one login, so the list holds "Create new Login" plus one entry per login.
    // The list is disabled while it holds only the first entry.
    for (int logins = 0; logins <= 2; ++logins) {
        if (logins > 0)
            MakeLogin(u"Bank " + std::u16string(1, char16_t(u'0' + logins)), "bank.test", u"u", u"p");
        chrome::TFrmAutoSave dialog(nullptr, Form("alice", "pw"), m_vault, m_qtDialogs);
        EXPECT_EQ(dialog.cboReplace->count(), logins + 1) << logins;
        EXPECT_EQ(dialog.cboReplace->isEnabled(), logins > 0) << logins;
        EXPECT_EQ(dialog.cboReplace->itemText(0), "Create new Login");
        EXPECT_EQ(dialog.windowTitle(), "Save this bank.test Login in Quillet?");
        EXPECT_EQ(dialog.edtTitle->text(), "Bank");
        // Picking a login fills the title from that login, and going back to the first entry
        // restores the form's title.
        if (logins == 2) {
            dialog.cboReplace->setCurrentIndex(2);
            EXPECT_TRUE(dialog.edtTitle->text().startsWith("Bank ")) << dialog.edtTitle->text().toStdString();
            dialog.cboReplace->setCurrentIndex(0);
            EXPECT_EQ(dialog.edtTitle->text(), "Bank");
            quillet::test::SaveScreenshot(&dialog, "chrome_save_dialog");
        }
    }
}

TEST_F(ChromeSaveDialog, OffersOnlyTheSitesOwnLoginsUnderAHostingDomain) {
    for (const char* site : {"alice", "bob"}) {
        TQlLogin& login = MakeLogin(QString(site).toStdU16String(), "github.io", u"u", u"p");
        login.SetLocation(u"https://" + QString(site).toStdU16String() + u".github.io/");
        login.SetLocationKey(u"github.io");  // as the older rules stored it
    }
    QJsonObject form = Form("ada", "pw");
    form["location"] = "https://alice.github.io/login";
    chrome::TFrmAutoSave alice(nullptr, form, m_vault, m_qtDialogs);
    ASSERT_EQ(alice.cboReplace->count(), 2);
    EXPECT_EQ(alice.cboReplace->itemText(1), "Replace alice");
    form["location"] = "https://mallory.github.io/login";
    chrome::TFrmAutoSave mallory(nullptr, form, m_vault, m_qtDialogs);
    EXPECT_EQ(mallory.cboReplace->count(), 1);
}

TEST_F(ChromeSaveDialog, SavesANewLoginWithItsRow) {
    auto* dialog = new chrome::TFrmAutoSave(nullptr, Form("alice", "pw\u00e9"), m_vault, m_qtDialogs);
    dialog->show();
    dialog->edtTitle->setText("My Bank");
    // Return on the dialog saves the login, the same as the save button.
    QTest::keyClick(dialog, Qt::Key_Return);  // Enter saves
    const TQlKeychainItems logins = KeychainScans(m_vault).ListItems("webforms");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].title, u"My Bank");
    // The location key comes from the form's location, and the first field is designated as the
    // username.
    EXPECT_EQ(logins[0].locationKey, u"bank.test");
    EXPECT_EQ(PeerSecure(logins[0].uuid, "s['fields'][1]['value'] + '|' + s['fields'][0]['designation']"),
              "pw\u00e9|username");
    // The vault's contents file lists the new item's uuid.
    EXPECT_NE(Python("a[0].decode()", {m_path + "/data/default/contents.js"}).find(logins[0].uuid),
              std::string::npos);
}

TEST_F(ChromeSaveDialog, ReplacingKeepsTheFolderAndTheOldPasswordInTheHistory) {
    const std::string folder = "F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0";
    const std::string uuid = MakeLogin(u"Old", "bank.test", u"alice", u"old pw", folder).GetUuid();
    auto* dialog = new chrome::TFrmAutoSave(nullptr, Form("alice", "new pw"), m_vault, m_qtDialogs);
    dialog->show();
    // The first login entry is the old login; choosing it fills the title with "Old".
    dialog->cboReplace->setCurrentIndex(1);
    EXPECT_EQ(dialog->edtTitle->text(), "Old");
    dialog->btnSave->click();
    // Replacing keeps the item's folder, adds the old password to the end of its history, and
    // leaves a single login.
    EXPECT_EQ(Python("__import__('json').loads(a[0].decode())['folderUuid']", {ItemFile(uuid)}), folder);
    EXPECT_EQ(PeerSecure(uuid, "s['fields'][1]['value'] + '|' + s['passwordHistory'][-1]['value']"),
              "new pw|old pw");
    EXPECT_EQ(KeychainScans(m_vault).ListItems("webforms").size(), 1u);
}

TEST_F(ChromeSaveDialog, NeverForThisSiteAddsTheDomainToTheIgnoreList) {
    auto* dialog = new chrome::TFrmAutoSave(nullptr, Form("alice", "pw"), m_vault, m_qtDialogs);
    dialog->show();
    // Ignoring the site records its domain and saves no login.
    dialog->btnIgnore->click();
    std::vector<std::string> ignore;
    ASSERT_TRUE(m_settings.ReadIgnoreList(ignore));
    EXPECT_EQ(ignore, std::vector<std::string>{"bank.test"});
    EXPECT_TRUE(KeychainScans(m_vault).ListItems("webforms").empty());
}

// What the extension answers a call whose answer the host could not read: the
// call fails at once with that reason, and an ordinary error keeps its text.
TEST(ExtensionLinkAnswers, AnErrorReplyEndsTheCallAtOnceWithItsReason) {
    // The extension's error reply, and the exception text the call should end with.
    struct Case {
        QJsonObject reply;
        const char* expected;
    };
    const Case cases[] = {
        {{{"reply", 1}, {"error", "The page's answer is too long for Quillet."}, {"tooLong", true}},
         "The page's answer was too long for Quillet to read."},
        {{{"reply", 1}, {"error", "The page cannot be reached."}},
         "The page could not be reached: The page cannot be reached."},
    };
    for (const Case& c : cases) {
        int pumped = 0;
        TQlExtensionLink* self = nullptr;
        // The pump hands back the case's reply on its first run; self is set after construction
        // because the lambda reads it by reference.
        TQlExtensionLink link([](const QJsonObject&) {},
                              [&](int) {
                                  ++pumped;
                                  self->TakeReply(c.reply);
                                  return true;
                              });
        self = &link;
        // The long timeout means only the reply can end the call, not the clock.
        link.TimeoutMs = 600000;
        try {
            // Call throws the reason after a single pump run, and the link is no longer waiting.
            link.Call(1, "snapshot", {});
            ADD_FAILURE() << "the call succeeded";
        } catch (const EQuillet& e) {
            EXPECT_STREQ(e.what(), c.expected);
        }
        EXPECT_EQ(pumped, 1) << c.expected;
        EXPECT_FALSE(link.Waiting());
    }
}

}  // namespace
}  // namespace quillet::addon::test
