#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "addon/page_contract.h"
#include "addon/ql_dom.h"
#include "platform/monotonic_clock.h"
#include "vault/app/auto_lock.h"
#include "vault/keychain/unlock_throttle.h"

namespace quillet::addon::chrome {

// A page binding that offers nothing: the script methods need the add-on's
// vault and its wiring, never a page.
class TQlNoPage : public IQlPage {
public:
    bool Provides(TQlCallback) const override { return false; }
};

// One listed item of "itemsOfType".
struct TQlListedItem {
    std::string Uuid;
    std::u16string Title;
    std::u16string Location;
};

// The ten script methods the extension calls: lock and unlock the vault, the
// fill hot key, list items, read an item with its secrets, save a captured
// login or a whole item, and the auto-submit switch. Every method returns
// normally; failures show as false, an empty list or object, or no action.
class TFrmMain {
public:
    // The methods work on the controller's vault: the one the browser's page
    // operations use too, so unlocking here unlocks for the popup.
    explicit TFrmMain(TQlDOM& controller);
    ~TFrmMain();
    TFrmMain(const TFrmMain&) = delete;
    TFrmMain& operator=(const TFrmMain&) = delete;

    // Exactly the ten names, in their letter case.
    static bool HasMethod(std::string_view name);
    // Runs a method with the arguments as the extension sent them; the
    // result is a JSON value (null for the methods without one). A name that
    // is not a method raises EQuillet; arguments of the wrong type count as
    // missing.
    QJsonValue Invoke(std::string_view name, const QJsonArray& args);

    void Lock();
    bool Unlock(std::optional<std::string>& password);  // none: no argument; wiped
    static QJsonObject HotKeys(int shortCut);
    bool IsLocked();
    void AutoSave(const QJsonObject& form);
    bool SaveObject(const QJsonObject& item);  // true when the file was written
    std::vector<TQlListedItem> ItemsOfType(const std::optional<std::string>& prefix,
                                           const std::optional<std::string>& pageAddress);
    QJsonObject JsonForUuid(const std::string& uuid);
    void EnableAutosubmit(bool enable);
    bool IsAutosubmitEnabled();

    // The controller that holds the add-on's vault and its wiring.
    TQlDOM& Controller() { return m_controller; }

    // The clock of the unlock slow-down, for tests.
    std::shared_ptr<platform::MonotonicClock> Clock = platform::CreateBootClock();

private:
    TQlDOM& m_controller;
    std::string m_throttlePath;
    std::unique_ptr<TQlUnlockThrottle> m_throttle;
};

// The hot key as the original text form: JSON without blanks.
std::string HotKeysText(int shortCut);
// The item list as a script literal: {uuid:'..', title:'..', location:'..'}
// entries, UTF-8, apostrophes escaped.
std::string ItemsOfTypeText(const std::vector<TQlListedItem>& items);
QJsonArray ItemsToJson(const std::vector<TQlListedItem>& items);

}  // namespace quillet::addon::chrome
