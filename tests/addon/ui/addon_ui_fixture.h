/*
 * Builds the fixtures for the add-on's window tests: TTestPage keeps a TPageModel in memory and
 * wires every call of a TScriptedPage to read and change it, and TAddonVault creates and unlocks a
 * keychain in a test folder and adds items through the vault's factories. AddonWindowsTest ties
 * these together and makes its TQlDOM controller lazily, on the first Controller() call, from the
 * page, the TTestAddonWindows, the settings, the chosen dialogs and a clipboard. For that reason
 * GiveDialogs must come before the controller is made. MakeVault writes the vault's path into the
 * Location setting, and UnlockedAddonVault unlocks the controller's own keychain with the same
 * password. On teardown the add-on's top-level windows are deleted before the controller.
 */
#pragma once

// What the tests of the add-on's windows share: a small page held in memory and
// served through the scripted page double, and a vault built for each test with
// the logins, cards and folders it needs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "addon/ql_dom.h"
#include "addon/ui/addon_windows.h"
#include "addon/ui/auto_save_form.h"
#include "addon/ui/open_windows.h"
#include "addon/ui/popup_form.h"
#include "platform/text.h"
#include "tests/addon/scripted_page.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/support/fake_auto_lock.h"
#include "tests/support/modal.h"
#include "tests/support/qt_print.h"
#include "vault/app/settings.h"
#include "vault/items/login_fields.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/error_dlg.h"

namespace quillet::addon::test {

using quillet::addon::testing::ElementId;
using quillet::addon::testing::MakeElement;
using quillet::addon::testing::TScriptedPage;

// Closes the next error box, noting its text.
inline std::shared_ptr<QString> CloseNextErrorBox() {
    // The string is shared with the handler, so the caller still holds it after the handler fills
    // it; it stays empty if no error box was handled.
    auto text = std::make_shared<QString>();
    quillet::test::WhenModal<TFrmErrorDlg>([text](TFrmErrorDlg* box) {
        // Each label's text is added with a newline, so a box with labels "a" and "b" gives
        // "a\nb\n", and a test can match a part of it with contains.
        for (QLabel* label : box->findChildren<QLabel*>())
            *text += label->text() + "\n";
        box->accept();
    });
    return text;
}

// One field of a page in memory. Options of a select: value and text; an
// option without a value answers to its text.
struct TPageField {
    // FindElements and FindField match a name against both id and name, without regard to case.
    std::u16string id{};
    std::u16string name{};
    std::uint8_t kind = fkText;
    std::u16string value{};
    // Each pair is (value, text); SelectOption and HasValue use the text wherever the value is
    // empty.
    std::vector<std::pair<std::u16string, std::u16string>> options{};
    std::u16string label{};
    // GetForm returns the form element only for fields with this set, so false models a field
    // outside the form.
    bool inForm = true;
};

struct TPageModel {
    std::u16string url;
    std::vector<TPageField> fields;
    // GetFormInfo returns this for the form element, and FindForm matches against its ID, Name and
    // Action.
    TQlFormInfo form{u"login", u"login", u"post", u"/session"};
};

// A page of one form served through the page contract. Navigating loads the
// page registered under the address (which may stand at another address: a
// redirect), after a few polls that report it busy. Every value written is
// recorded, in order.
class TTestPage {
public:
    // Field numbers run from 1 to the field count, so this number stays apart from them on any
    // page of fewer than 1000 fields, and Field returns nullptr for it.
    static constexpr int kFormId = 1000;

    // The wired lambdas capture this, so a copy of a TTestPage would carry a page that still reads
    // and writes the original's model.
    TTestPage() { Wire(); }

    // Navigate replaces the whole model, so pointers from Field and references from Named are
    // valid only until the next successful navigation.
    TPageModel Model;
    // Navigate copies the entry into Model, so writes to the current page never change the
    // registered site.
    std::map<std::u16string, TPageModel> Sites;  // by the address navigated to
    // IsBusy reports busy while this is positive; Navigate sets it to 2.
    int BusyPolls = 0;
    // Every address navigated to is recorded, including those with no registered site.
    std::vector<std::u16string> Navigations;
    // Both SetValue and SelectOption append here; only SetValue calls OnWrite first.
    std::vector<std::pair<std::u16string, std::u16string>> Writes;  // field name, value
    // The element numbers of submitted forms, so kFormId for the page's own form.
    std::vector<int> Submits;
    int EntersSent = 0;
    // Runs before the write is recorded and stored, so the field it receives still holds the old
    // value.
    std::function<void(const TPageField&, const std::u16string&)> OnWrite;  // before the value lands

    TScriptedPage& Page() { return m_page; }

    // Element number n maps to fields[n - 1], so on the login page 2 gives the password field;
    // null handles, kFormId and numbers past the end give nullptr.
    TPageField* Field(const TQlElement& element) {
        const int id = ElementId(element);
        if (id < 1 || id > static_cast<int>(Model.fields.size()))
            return nullptr;
        return &Model.fields[static_cast<std::size_t>(id - 1)];
    }
    // Returns the first field with that name; throws when no field has it.
    const TPageField& Named(const std::u16string& name) const {
        for (const TPageField& field : Model.fields)
            if (field.name == name)
                return field;
        throw std::runtime_error("no such field");
    }
    std::u16string ValueOf(const std::u16string& name) const { return Named(name).value; }

private:
    // Returns handles numbered 1..N, in page order.
    TQlElements All() const {
        TQlElements all;
        for (std::size_t i = 0; i < Model.fields.size(); ++i)
            all.push_back(MakeElement(static_cast<int>(i + 1)));
        return all;
    }
    // Non-radio fields always match, and an empty radioValue matches any radio; otherwise a radio
    // matches only when its value equals radioValue.
    static bool RadioMatches(const TPageField& field, const std::u16string& radioValue) {
        return field.kind != fkRadio || radioValue.empty() || field.value == radioValue;
    }

    void Wire() {
        TScriptedPage& p = m_page;
        p.OnGetURL = [this]() -> std::optional<std::u16string> { return Model.url; };
        // Counts down while positive and answers true: after Navigate sets 2, polls give true,
        // true, then false, and the short-circuit keeps the count at 0 rather than below.
        p.OnIsBusy = [this]() -> std::optional<bool> { return BusyPolls > 0 && BusyPolls-- > 0; };
        // An unknown address answers false and leaves the current page as it is; a known one loads
        // a copy whose url may differ from the address asked for.
        p.OnNavigate = [this](const std::u16string& url) -> std::optional<bool> {
            Navigations.push_back(url);
            const auto site = Sites.find(url);
            if (site == Sites.end())
                return false;
            Model = site->second;
            BusyPolls = 2;
            return true;
        };
        p.OnGetFields = [this]() -> std::optional<TQlElements> { return All(); };
        // An unknown element answers fkNone rather than std::nullopt, so the engine sees a known
        // answer.
        p.OnGetFieldKind = [this](const TQlElement& e) -> std::optional<std::uint8_t> {
            const TPageField* f = Field(e);
            return f ? f->kind : std::uint8_t{fkNone};
        };
        p.OnGetValue = [this](const TQlElement& e) -> std::optional<std::u16string> {
            const TPageField* f = Field(e);
            return f ? f->value : std::u16string();
        };
        // Answers false for an unknown element; otherwise calls OnWrite, then records the write,
        // then stores the value.
        p.OnSetValue = [this](const TQlElement& e, const std::u16string& value) {
            TPageField* f = Field(e);
            if (!f)
                return false;
            if (OnWrite)
                OnWrite(*f, value);
            Writes.emplace_back(f->name, value);
            f->value = value;
            return true;
        };
        // The index is checked against the option list; for options {{u"", u"Visa"}}, index 0
        // stores "Visa", because the empty value falls back to the text.
        p.OnSelectOption = [this](const TQlElement& e, std::int32_t index) {
            TPageField* f = Field(e);
            if (!f || index < 0 || index >= static_cast<int>(f->options.size()))
                return false;
            const auto& option = f->options[static_cast<std::size_t>(index)];
            f->value = option.first.empty() ? option.second : option.first;
            Writes.emplace_back(f->name, f->value);
            return true;
        };
        // A radio compares its own value; any other field searches its options with the same
        // value-or-text rule, so a text field without options answers false.
        p.OnHasValue = [this](const TQlElement& e, const std::u16string& value) -> std::optional<bool> {
            const TPageField* f = Field(e);
            if (!f)
                return false;
            if (f->kind == fkRadio)
                return f->value == value;
            for (const auto& [optionValue, text] : f->options)
                if ((optionValue.empty() ? text : optionValue) == value)
                    return true;
            return false;
        };
        // Only "name" and "id" are modelled; any other attribute, and any unknown element, answer
        // an empty string rather than std::nullopt.
        p.OnGetAttribute = [this](const TQlElement& e,
                                  const std::u16string& name) -> std::optional<std::u16string> {
            const TPageField* f = Field(e);
            if (!f)
                return std::u16string();
            if (name == u"name")
                return f->name;
            if (name == u"id")
                return f->id;
            return std::u16string();
        };
        // Every attribute write is accepted and nothing is stored, so GetAttribute never sees it.
        p.OnSetAttribute = [](const TQlElement&, const std::u16string&, const std::u16string&) {
            return true;
        };
        p.OnGetLabel = [this](const TQlElement& e) -> std::optional<std::u16string> {
            const TPageField* f = Field(e);
            return f ? f->label : std::u16string();
        };
        // Collects every field whose id or name equals the name under Unicode case folding and
        // that passes RadioMatches, in page order; when nothing is found the answer is an empty
        // list, not std::nullopt.
        p.OnFindElements = [this](const std::u16string& name,
                                  const std::u16string& radio) -> std::optional<TQlElements> {
            TQlElements found;
            for (std::size_t i = 0; i < Model.fields.size(); ++i) {
                const TPageField& f = Model.fields[i];
                if ((platform::SameTextUnicodeFoldedReadingBom(f.id, name) ||
                     platform::SameTextUnicodeFoldedReadingBom(f.name, name)) &&
                    RadioMatches(f, radio))
                    found.push_back(MakeElement(static_cast<int>(i + 1)));
            }
            return found;
        };
        p.OnFindField = [this](const TQlElementInfo&, const std::u16string& name,
                               const std::u16string& radio) -> std::optional<TQlElement> {
            // A pass over ids comes before a pass over names, so a later field whose id matches
            // wins over an earlier one whose name matches; the element info is ignored.
            for (bool byId : {true, false})
                for (std::size_t i = 0; i < Model.fields.size(); ++i) {
                    const TPageField& f = Model.fields[i];
                    if (platform::SameTextUnicodeFoldedReadingBom(byId ? f.id : f.name, name) &&
                        RadioMatches(f, radio))
                        return MakeElement(static_cast<int>(i + 1));
                }
            // No match answers a null element, not std::nullopt.
            return TQlElement();
        };
        // Kind 0 selects every field; the element info is ignored.
        p.OnFindFieldsIn = [this](const TQlElementInfo&, std::uint8_t kind) -> std::optional<TQlElements> {
            TQlElements found;
            for (std::size_t i = 0; i < Model.fields.size(); ++i)
                if (kind == 0 || Model.fields[i].kind == kind)
                    found.push_back(MakeElement(static_cast<int>(i + 1)));
            return found;
        };
        p.OnFindAdjacentField = [this](const TQlElement& e, std::int32_t direction,
                                       std::uint8_t kind) -> std::optional<TQlElement> {
            const int id = ElementId(e);
            const int count = static_cast<int>(Model.fields.size());
            // Direction 0 walks backward from id - 1 and any other value walks forward from id +
            // 1, giving the first field of exactly that kind: on the login page, from 2 backward
            // for fkText gives 1. A null start (id 0) walking backward finds nothing.
            for (int i = direction == 0 ? id - 1 : id + 1; i >= 1 && i <= count; i += direction == 0 ? -1 : 1)
                if (Model.fields[static_cast<std::size_t>(i - 1)].kind == kind)
                    return MakeElement(i);
            return TQlElement();
        };
        p.OnGetForm = [this](const TQlElement& e) -> std::optional<TQlElement> {
            const TPageField* f = Field(e);
            // Every in-form field answers the same form element, since the page has one form.
            return f && f->inForm ? MakeElement(kFormId) : TQlElement();
        };
        p.OnGetFormInfo = [this](const TQlElement& form) -> std::optional<TQlFormInfo> {
            // Any element other than the form answers a default-constructed TQlFormInfo.
            return ElementId(form) == kFormId ? Model.form : TQlFormInfo();
        };
        p.OnFindForm = [this](const std::u16string& attr, const std::u16string& value,
                              bool prefix) -> std::optional<TQlElement> {
            // "id" and "name" select the form's ID and Name; any other attribute compares against
            // Action.
            const std::u16string own = attr == u"id"     ? Model.form.ID
                                       : attr == u"name" ? Model.form.Name
                                                         : Model.form.Action;
            const bool match =
                prefix ? platform::StartsWithTextUnicodeFolded(platform::ToQStringReadingBom(own),
                                                               platform::ToQStringReadingBom(value))
                       : own == value;
            // An empty value never matches, even as a prefix.
            return match && !value.empty() ? MakeElement(kFormId) : TQlElement();
        };
        // Focus succeeds only for elements that map to a field.
        p.OnFocusElement = [this](const TQlElement& e) -> std::optional<bool> { return Field(e) != nullptr; };
        p.OnFireEvent = [](const TQlElement&, const std::u16string&) -> std::optional<std::int32_t> {
            return 0;
        };
        // Always answers Sent and records the form's number; the field values are left as they
        // are.
        p.OnSubmitForm = [this](const TQlElement& form) {
            Submits.push_back(ElementId(form));
            return TQlEnter::Sent;
        };
        // Always answers Sent and only counts; the page does not change.
        p.OnSendEnter = [this] {
            ++EntersSent;
            return TQlEnter::Sent;
        };
    }

    TScriptedPage m_page;
};

// A login to put into a test vault.
struct TLoginFixture {
    std::u16string title{};
    std::u16string location{};  // the address it was saved on
    std::u16string user{};
    std::u16string password{};
    // AddLogin sets scope 3 when this is true.
    bool never = false;  // scope "Never"
    std::string folderUuid{};
    // AddLogin sets it only when it is non-empty, leaving the key the item was made with
    // otherwise.
    std::u16string storedKey{};  // the location key an older version stored; empty: today's
};

// A QString argument that holds the text.
MATCHER_P(QContains, text, "") {
    // Both sides are converted to QString, so the matcher takes any argument and text that QString
    // can be built from.
    return QString(arg).contains(QString(text));
}

// A vault made new for a test, written through the vault's own classes with a
// keychain of its own (the add-on under test opens the folder itself). The
// folder becomes the Location setting of the settings given.
class TAddonVault {
public:
    // UnlockedAddonVault unlocks the controller's own keychain with this too.
    static constexpr char16_t kPassword[] = u"addon password";

    // Throws when the new vault fails to open or unlock; categories are made only after the
    // unlock, and the settings are written only for a vault that opened.
    TAddonVault(const std::filesystem::path& folder, TQlSettings& settings)
        : m_keychain({.Settings = &settings}) {
        m_path = CreateKeychainFromTemplate((folder / "Addon").string(), kPassword, 1000);
        if (!m_keychain.Open(m_path) || !m_keychain.Unlock(kPassword))
            throw std::runtime_error("the test vault does not open");
        m_categories = std::make_unique<TQlCategories>(m_keychain);
        settings.Set(setting::Location, m_path);
        settings.Set(setting::DownloadThumbs, false);
    }

    TKeychain& Keychain() { return m_keychain; }
    TQlCategories& Categories() { return *m_categories; }
    const std::string& Path() const { return m_path; }
    // For uuid "abc" this gives the vault path followed by "/data/default/abc.quillet".
    std::string ItemFile(const std::string& uuid) const {
        return m_path + "/data/default/" + uuid + ".quillet";
    }

    // Saves a folder under the given parent (empty by default) and returns its uuid; Keep throws
    // if saving fails.
    std::string AddFolder(const std::u16string& title, const std::string& parent = {}) {
        TQlFolderFactory factory(m_keychain, parent, title, *m_categories);
        return Keep(factory);
    }

    // The login is saved first, so it has a uuid, and then its location, scope and fields are set
    // on the saved item and saved again.
    std::string AddLogin(const TLoginFixture& wanted) {
        TQlLoginFactory factory(m_keychain, wanted.folderUuid, {}, wanted.title, m_categories->GetLogins());
        const std::string uuid = Keep(factory);
        auto* login = dynamic_cast<TQlLogin*>(factory.Item());
        login->SetLocation(wanted.location);
        if (!wanted.storedKey.empty())
            login->SetLocationKey(wanted.storedKey);
        // Scope 3 is saved at once, before the fields are written.
        if (wanted.never) {
            login->SetScope(3);
            login->Save();
        }
        // The field list writes itself as it goes: no update around it.
        TQlFields& fields = login->GetFields();
        // Default fields are created only when loading finds none, so the user name and password
        // always have fields to go into.
        fields.Load();
        if (fields.GetCount() == 0)
            fields.CreateDefaultFields();
        fields.SetUsername(wanted.user);
        fields.SetPassword(wanted.password);
        fields.Save();
        login->Save();
        return uuid;
    }

    // A credit card with the values given by member name ("ccnum", "expiry_mm"...).
    std::string AddCard(const std::u16string& title, const std::map<std::string, std::u16string>& values,
                        bool never = false) {
        // The values are written inside one TQlItemUpdate, and Commit saves them together with the
        // scope.
        TQlItemFactory factory(m_keychain, {}, {}, title, "wallet.financial.CreditCard",
                               m_categories->GetWallet());
        const std::string uuid = Keep(factory);
        TQlItem* card = factory.Item();
        TQlItemUpdate update(*card);
        for (const auto& [name, value] : values)
            card->SetSecureString(name, value);
        if (never)
            card->SetScope(3);
        update.Commit();
        return uuid;
    }

    std::string AddGeneratedPassword(const std::u16string& title, const std::string& password) {
        TQlItemFactory factory(m_keychain, {}, {}, title, "passwords.Password",
                               m_categories->GetGeneratedPasswords());
        const std::string uuid = Keep(factory);
        // The password is set after the item is saved; this does not save again.
        dynamic_cast<TQlPassword*>(factory.Item())->SetPassword(password);
        return uuid;
    }

private:
    // Turns a failed save into an exception carrying the factory's error text, so a test stops at
    // setup rather than running on a missing item.
    std::string Keep(TQlCustomFactory& factory) {
        if (!factory.SaveContents())
            throw std::runtime_error("the test item was not made: " + factory.Error());
        return factory.Uuid();
    }

    // Declared before m_keychain, so it is initialised first; the constructor body fills it in
    // after the keychain exists.
    std::string m_path;
    TKeychain m_keychain;
    std::unique_ptr<TQlCategories> m_categories;
};

// The add-on's windows, except that the test may answer the unlock dialog itself.
class TTestAddonWindows : public TQlAddonWindows {
public:
    using TQlAddonWindows::TQlAddonWindows;
    // Gets the keychain and owner window; returning true stands for a successful unlock, as far as
    // the caller's use of the result goes.
    std::function<bool(TKeychain&, TWindowHandle owner)> OnPromptUnlock;  // empty: the real dialog

    bool PromptUnlock(TQlDOM& controller, TKeychain& keychain, TWindowHandle owner) override {
        // The real dialog is reached only when the test left OnPromptUnlock empty.
        return OnPromptUnlock ? OnPromptUnlock(keychain, owner)
                              : TQlAddonWindows::PromptUnlock(controller, keychain, owner);
    }
};

// A controller over a test page, with the add-on's windows, on a private user
// environment.
class AddonWindowsTest : public quillet::test::DesktopTest {
protected:
    // Each test starts on a login page at this address; tests replace the model or register Sites
    // to change it.
    AddonWindowsTest() { m_page.Model = LoginPage(u"https://bank.test/login"); }
    ~AddonWindowsTest() override {
        // The add-on's windows go before the controller they work for.
        // (Deleting a popup deletes its menus, which are top-level windows too.)
        std::vector<QPointer<QWidget>> windows;
        // The windows are gathered into QPointers first, because deleting one may delete others; a
        // QPointer to a window already gone is null, and deleting null does nothing.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (qobject_cast<TFrmMain*>(window) || qobject_cast<TFrmAutoSave*>(window))
                windows.emplace_back(window);
        for (const QPointer<QWidget>& window : windows)
            delete window.data();
        // Reset here, after the windows are gone, rather than left to member destruction.
        m_dom.reset();
    }

    // The dialogs the controller is given, instead of the Qt ones: before it is made.
    void GiveDialogs(IQlDialogs& dialogs) {
        // Throws once the controller exists, because it was already built with the dialogs held at
        // that time.
        if (m_dom)
            throw std::logic_error("the controller was made with other dialogs");
        m_dialogs = &dialogs;
    }

    TQlDOM& Controller() {
        if (!m_dom) {
            // Made on first use, with a fresh FakeAutoLock and the recording beep; everything that
            // depends on settings or dialogs must be arranged before this call.
            m_dom = std::make_unique<TQlDOM>(
                m_page.Page(), m_windows, std::make_shared<quillet::test::FakeAutoLock>(),
                TQlAddonServices{Settings(), *m_dialogs, m_clipboard, RecordingBeep()},
                TKeychainServices{.Disk = Disk().Disk()});
            // Crypto is reported installed, and starting a program always reports failure.
            m_dom->StartupEnv.CryptoInstalled = [] { return true; };
            m_dom->StartupEnv.StartProgram = [](const std::string&) { return false; };
        }
        return *m_dom;
    }

    // The windows open for the controller, as a connection keeps them.
    TQlOpenWindows& Windows() { return m_openWindows; }
    TTestAddonWindows& AddonWindows() { return m_windows; }

    // Made once per test under the environment root; later calls return the same vault.
    TAddonVault& MakeVault() {
        if (!m_vault)
            m_vault = std::make_unique<TAddonVault>(Environment().Root(), Settings());
        return *m_vault;
    }
    // The add-on's own vault object, unlocked.
    TKeychain& UnlockedAddonVault() {
        // Calling this makes the controller if it does not exist yet; it unlocks only when the
        // keychain is locked and throws if the password is refused.
        TKeychain& keychain = Controller().GetKeychain();
        if (keychain.Locked() && !keychain.Unlock(TAddonVault::kPassword))
            throw std::runtime_error("the add-on's vault does not unlock");
        return keychain;
    }

    // A page with a user name and a password field.
    static TPageModel LoginPage(const std::u16string& url) {
        TPageModel model;
        model.url = url;
        // The two fields get element numbers 1 and 2, with the same id as name.
        model.fields = {{u"user", u"user", fkText, {}, {}, {}, true},
                        {u"password", u"password", fkPassword, {}, {}, {}, true}};
        return model;
    }

    TTestPage m_page;
    std::unique_ptr<TAddonVault> m_vault;
    // Qt dialogs by default; GiveDialogs replaces them before the controller is made.
    IQlDialogs* m_dialogs = &QtDialogs();
    TQlClipboard m_clipboard;  // the host's
    TQlOpenWindows m_openWindows;
    // Built from m_openWindows, which is declared before it and so already exists.
    TTestAddonWindows m_windows{m_openWindows};
    // Declared last, so it is destroyed first among the members, before the windows objects and
    // the page it uses.
    std::unique_ptr<TQlDOM> m_dom;
};

}  // namespace quillet::addon::test
