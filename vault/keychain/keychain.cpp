/*
 * Keeps one open vault: it loads the key file into a script engine, unlocks and locks the two
 * security levels with the master password, moves the vault folder and saves the contents index.
 * Open reads the key file through LoadEncryptionKeys, and Unlock then reloads it if it changed on
 * disk before trying each password form. Once an unlock succeeds, leftover key-file copies are
 * tidied, either at once or later through PostAfterUnlock and FinishUnlockWork. The engine and
 * crypto object are created lazily on first use, and every evaluation helper goes through
 * GetEngine. The keychain's own state changes are reported through the OnLockChange and
 * OnPathChange handlers.
 */
#include "vault/keychain/keychain.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <utility>

#include <QFile>

#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/sound.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/crypt/crypt.h"

#include "vault/app/settings.h"
#include "vault/files/broker.h"
#include "vault/files/file_procs.h"
#include "vault/files/tw_file.h"
#include "vault/files/vault_lock.h"
#include "vault/items/contents_index.h"
#include "vault/items/ql_items.h"
#include "vault/keychain/dropbox.h"
#include "vault/keychain/keychain_keys.h"
#include "vault/keychain/vault_folder.h"
#include "vault/scan/keychain_scans.h"
#include "vault/scan/vault_caches.h"
#include "vault/script/vault_engine.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// The canonical form of an existing or not yet existing path; empty on failure.
std::string CanonicalPath(const std::string& path) {
    // An empty path gives empty rather than the current directory, which fs::absolute would
    // otherwise return.
    if (path.empty())
        return {};
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec)
        return {};
    // weakly_canonical resolves the existing leading part and keeps the rest as spelt, so a target
    // folder that does not exist yet still compares correctly.
    const fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? std::string() : platform::WithoutTrailingSlash(canonical.string());
}

// Both paths must already be canonical. For example, with folder "/a/v" the prefix is "/a/v/", so
// "/a/v/sub" is inside while "/a/vx" and "/a/v" itself are not.
bool IsInsideFolder(const std::string& canonicalChild, const std::string& canonicalFolder) {
    const std::string prefix = canonicalFolder == "/" ? "/" : canonicalFolder + "/";
    return canonicalChild.size() > prefix.size() && canonicalChild.compare(0, prefix.size(), prefix) == 0;
}

// Counts regular files and links anywhere below the folder, and gives (size_t)-1 when the walk
// hits an error.
size_t CountFiles(const std::string& folder) {
    size_t count = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) || it->is_symlink(ec))
            ++count;
    }
    return ec ? static_cast<size_t>(-1) : count;
}

// Script values read back as text can be the words "null" or "undefined", which callers treat as
// absent. The match ignores ASCII case.
bool IsNullWord(std::string_view text) {
    return platform::SameTextAscii(text, "null") || platform::SameTextAscii(text, "undefined");
}

// The same on UTF-16 text, without a copy of what may be a secret.
bool IsNullTextW(std::u16string_view text) {
    return platform::SameTextAscii(text, "null") || platform::SameTextAscii(text, "undefined");
}

// Calls the busy handler around a scope.
class TBusyScope {
public:
    // Holds a reference to the handler, so the std::function must outlive the scope. A handler
    // swapped while the scope is open gets the closing false call.
    explicit TBusyScope(const std::function<void(bool)>& onBusy) : m_onBusy(onBusy) {
        if (m_onBusy)
            m_onBusy(true);
    }
    ~TBusyScope() {
        if (m_onBusy)
            m_onBusy(false);
    }
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    const std::function<void(bool)>& m_onBusy;
};

}  // namespace

void PlaySoundResource(const std::string& name) {
    // Reads the named WAVE data from the Qt resources compiled into the program, under
    // ":/sounds/".
    QFile resource(QString::fromStdString(":/sounds/" + name));
    if (!resource.open(QIODevice::ReadOnly))
        return;  // no default sound in its place
    const QByteArray bytes = resource.readAll();
    platform::PlayWaveSound(name, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

// Stays silent while the Sounds setting is off, before any player or resource is touched.
void PlayLockSound(TQlSettings& settings, bool locked, const TLockSoundPlayer& player) {
    if (!settings.Get(setting::Sounds))
        return;
    const std::string name = locked ? "lockClosing" : "lockOpening";
    if (player)
        player(name);
    else
        PlaySoundResource(name);
}

// --- TKeychain -------------------------------------------------------------

TKeychain::TKeychain(TKeychainServices services) : m_services(std::move(services)) {
    // Settings are dereferenced unchecked later on (LockChanged, Settings()), so their absence is
    // refused here.
    if (!m_services.Settings)
        throw EQuillet("A vault needs its settings.");
    // Without shared caches, the keychain owns a set and points the services at it. m_ownCaches is
    // declared before m_services so the pointer never outlives it.
    if (!m_services.Caches) {
        m_ownCaches = std::make_unique<TQlVaultCaches>();
        m_services.Caches = m_ownCaches.get();
    }
    if (!m_services.ProxySettings)
        m_services.ProxySettings = CreateProxySettings(*m_services.Settings);
}

std::shared_ptr<IQlProxySettings> TKeychain::ProxySettings() const {
    return m_services.ProxySettings;
}

// The crypto object and every wrapper go before the engine they belong to.
TKeychain::~TKeychain() {
    // Members go in reverse order of declaration, and m_engine is declared after m_crypt, so by
    // default the engine would go first. The crypto object, built on the engine, is therefore
    // reset explicitly.
    m_crypt.reset();
    m_engine.reset();
}

TQlScriptEngine& TKeychain::GetEngine() {
    if (!m_engine)
        m_engine = NewVaultEngine();
    return *m_engine;
}

TQlCrypt& TKeychain::GetCrypt() {
    if (!m_crypt)
        m_crypt = std::make_unique<TQlCrypt>(GetEngine());
    return *m_crypt;
}

std::string TKeychain::GetKeysFileName() const {
    return JoinPath(m_path, kKeyFileName);
}

// A trailing slash is dropped first, so "/x/v/" and "/x/v" count as the same open vault and the
// second call does nothing.
bool TKeychain::Open(const std::string& path) {
    const std::string newPath = platform::WithoutTrailingSlash(path);
    if (newPath == m_path)
        return true;
    const std::string keysFile = JoinPath(newPath, kKeyFileName);
    if (!FileExistsQuiet(keysFile))
        throw EQuillet(keysFile + " does not exist.");
    // On failure m_path stays as it was, so the keychain still names the old folder.
    if (!LoadEncryptionKeys(keysFile))
        return false;
    m_path = newPath;
    PathChanged();
    // Every newly opened vault starts locked, whatever state the previous one was in.
    Lock();
    return true;
}

bool TKeychain::LoadEncryptionKeys(const std::string& file) {
    if (!FileExistsQuiet(file))
        return false;
    bool replaced = false;
    // When the text had to be replaced by the "{}" fallback, the file counts as unreadable rather
    // than as an empty key set.
    const std::string text = RepairDataFileText(ReadTextFile(file), "{}", &replaced);
    if (replaced)
        return false;
    TQlScriptEngine& engine = GetEngine();
    try {
        // Parsed as data, never run: the key file comes from a shared folder.
        IQlObjectPtr keys;
        if (!engine.ParseJSON8(text, keys, file) || !keys)
            return false;
        // The parsed object is handed to the script through a temporary global, with the iteration
        // and entry caps, and the global is cleared again in the same script.
        if (!engine.Global()->SetObject("loadedKeys", keys) ||
            !engine.Execute("keychain.setEncryptionKeys(loadedKeys, " + std::to_string(kMaxKeyIterations) +
                            ", " + std::to_string(kMaxKeyEntries) + "); loadedKeys = undefined;"))
            return false;
    } catch (const EQlJavaScript&) {
        // The temporary global is cleared here as well, so a script error does not leave the key
        // object reachable from the engine.
        engine.Execute("loadedKeys = undefined;");
        return false;
    }
    // Each level's iteration count is read back from the engine; a failed read or a value of 0 or
    // less falls back to 1000.
    for (auto [expression, iterations] : {std::pair{"keychain.iterations.SL3", &m_iterationsSL3},
                                          std::pair{"keychain.iterations.SL5", &m_iterationsSL5}}) {
        std::int32_t value = 0;
        *iterations = engine.EvalInteger(expression, value) && value > 0 ? value : 1000;
    }
    // Records the stamp so that ReloadKeysIfChanged and UnlockedWithKeysOnDisk can tell whether
    // the file was replaced afterwards.
    m_keysFileAge = GetFileStamp(file);
    return true;
}

void TKeychain::ReloadKeysIfChanged() {
    // Only in use when ReloadNewerKeys is set and a vault is open.
    if (!ReloadNewerKeys || m_path.empty())
        return;
    const std::string file = GetKeysFileName();
    // Any change counts, not only a later time: clocks of synced machines differ.
    if (FileExistsQuiet(file) && !(GetFileStamp(file) == m_keysFileAge))
        LoadEncryptionKeys(file);
}

bool TKeychain::Unlock(std::u16string_view password) {
    TBusyScope busy(OnBusy);
    ReloadKeysIfChanged();
    TQlCrypt& crypt = GetCrypt();
    // Each candidate byte form of the password is wiped when Unlock leaves, whichever way it
    // leaves.
    std::vector<std::string> forms = PasswordForms(password);
    const platform::crypt2::WipeOnLeave wipeForms([&forms] {
        for (std::string& form : forms)
            platform::crypt2::WipeText(form);
    });
    bool unlocked = false;
    for (auto& form : forms) {
        // The first form that opens SL5 also opens SL3 with that same form; the forms after it are
        // not tried.
        if (!unlocked && crypt.UnlockSecurityLevel(true, true, m_iterationsSL5, form)) {
            unlocked = true;
            // SL3 is checked against its validation too when the key file has
            // one: a wrong key would read every SL3 item as garbage.
            std::string validation;
            EvalString("keychain.encryptedHighEncryptionKeyVerification.SL3", validation);
            crypt.UnlockSecurityLevel(false, !validation.empty() && !IsNullWord(validation), m_iterationsSL3,
                                      form);
        }
    }
    if (unlocked)
        m_unlockedKeysAge = m_keysFileAge;
    // m_locked follows the result, and LockChanged fires, with its sound and handler, only when
    // the state actually changes.
    if (unlocked == m_locked) {
        m_locked = !unlocked;
        LockChanged();
    }
    // Copies an interrupted change of the master password left go once the
    // key file in force has opened with this password.
    if (unlocked && !m_path.empty()) {
        if (PostAfterUnlock) {
            // Asked later by the unlock's own key file instead of the password,
            // which is not kept.
            m_tidyPending = true;
            PostAfterUnlock([this] { FinishUnlockWork(); });
        } else {
            TidyKeyFilesAfterUnlock(m_path, password, m_services.Disk);
        }
    }
    return !m_locked;
}

void TKeychain::FinishUnlockWork() {
    // std::exchange clears the flag, so a posted task runs the tidy at most once. A Lock in
    // between also clears it, and the task then does nothing.
    if (!std::exchange(m_tidyPending, false) || m_locked || m_path.empty())
        return;
    TidyKeyFilesAfterUnlock(
        m_path, [this] { return UnlockedWithKeysOnDisk(); }, m_services.Disk);
}

bool TKeychain::UnlockedWithKeysOnDisk() const {
    // False once the key file on disk has another stamp than the one loaded at unlock, for example
    // after a sync tool replaced it.
    return !m_locked && !m_path.empty() && m_unlockedKeysAge.Valid() &&
           GetFileStamp(GetKeysFileName()) == m_unlockedKeysAge;
}

void TKeychain::EndInUseWait() {
    if (m_services.EndInUseWait)
        m_services.EndInUseWait();
}

void TKeychain::Lock() {
    // A save of this program waiting on another program gives up first, before the keys are
    // cleared.
    EndInUseWait();
    m_tidyPending = false;  // the next unlock tidies
    if (m_locked)
        return;
    // The vault is marked locked only when both level keys were cleared in the engine; if either
    // script fails, the state is left as it was.
    if (Execute("keychain.encryptionKey.SL3 = null;") && Execute("keychain.encryptionKey.SL5 = null;")) {
        m_locked = true;
        ReleaseItemSecrets(*this);  // decrypted parts and notes never outlive the unlock
        LockChanged();
    }
}

bool TKeychain::RequestUnlock() {
    if (!m_locked)
        return true;
    ReloadKeysIfChanged();
    // The handler decides and may show an unlock window owned by GetOwnerWindow. Without a handler
    // the result is true even while locked.
    if (OnUnlockRequest)
        return OnUnlockRequest(*this, GetOwnerWindow());
    return true;
}

void TKeychain::LockChanged() {
    PlayLockSound(*m_services.Settings, m_locked, m_services.LockSound);
    if (OnLockChange)
        OnLockChange(*this);
}

void TKeychain::PathChanged() {
    if (OnPathChange)
        OnPathChange(*this);
}

TWindowHandle TKeychain::GetOwnerWindow() {
    // Stays 0 when no handler is set or the handler leaves it unchanged.
    TWindowHandle window = 0;
    if (OnGetOwnerWindow)
        OnGetOwnerWindow(*this, window);
    return window;
}

bool TKeychain::MoveTo(const std::string& newPath) {
    const std::string target = platform::WithoutTrailingSlash(newPath);
    if (m_path.empty() || target.empty() || target == m_path)
        return false;
    // Comparing canonical forms catches the same folder reached through links or relative
    // spellings, which the plain string check above misses.
    const std::string from = CanonicalPath(m_path);
    const std::string to = CanonicalPath(target);
    // The same folder however spelt, or a place inside the vault, would lose it.
    if (from.empty() || to.empty() || from == to || IsInsideFolder(to, from) || !IsDirectory(from))
        return false;
    std::error_code ec;
    // symlink_status makes a dangling link count as existing. An existing file, or a folder that
    // is not empty, refuses the move.
    if (fs::exists(fs::symlink_status(to, ec)) && !(fs::is_directory(to, ec) && fs::is_empty(to, ec)))
        return false;

    // The vault lock, taken on its key file, keeps other processes from writing the vault while it
    // moves.
    TVaultLock lock(JoinPath(from, kKeyFileName));
    lock.Lock();
    if (!MoveFolder(from, to))
        return false;
    lock.Unlock();

    // The stamp is read again at the new place; m_path keeps the target as the caller spelt it,
    // not its canonical form.
    m_keysFileAge = GetFileStamp(JoinPath(target, kKeyFileName));
    m_path = target;
    PathChanged();
    return true;
}

// Renames on one file system; otherwise copies into a temporary sibling of the
// target, checks the copy, puts it in place and only then deletes the original.
bool TKeychain::MoveFolder(const std::string& from, const std::string& to) {
    const std::string parent = ExtractFolder(to);
    if (!CreateFolderTree(parent))
        return false;
    // Within one file system this rename moves the folder in a single step.
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EXDEV)
        return false;

    // The name keeps the vault extension, so the copy validates as a vault.
    std::string temp = JoinPath(parent, ".quillet-move.tamberkeychain-XXXXXX");
    // mkdtemp replaces the XXXXXX with a unique suffix in place and creates the folder, so no
    // earlier file or link is reused.
    if (!::mkdtemp(temp.data()))
        return false;
    std::error_code ec;
    // Links are copied as links rather than followed, so nothing outside the vault is drawn into
    // the copy.
    fs::copy(from, temp, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    // The copy must match the source's file count and validate as a vault before it is renamed
    // into place. Any failure removes the temporary folder and leaves the source untouched.
    if (ec || CountFiles(temp) != CountFiles(from) || ValidateKeychainFolder(temp, false) != 0 ||
        ::rename(temp.c_str(), to.c_str()) != 0) {
        fs::remove_all(temp, ec);
        return false;
    }
    // The original goes only after the copy is in place, so at every moment at least one whole
    // vault exists.
    ShellDeleteFiles(from);
    return true;
}

bool TKeychain::Execute(std::string_view script) {
    return GetEngine().Execute(script);
}

bool TKeychain::EvalString(std::string_view expression, std::string& value) {
    // The output is reset before the call, so a failed evaluation leaves it empty; the
    // EvalInteger, EvalBoolean and EvalObject wrappers do the same with 0, false and null.
    value.clear();
    return GetEngine().EvalString(expression, value);
}

bool TKeychain::EvalInteger(std::string_view expression, std::int32_t& value) {
    value = 0;
    return GetEngine().EvalInteger(expression, value);
}

bool TKeychain::EvalBoolean(std::string_view expression, bool& value) {
    value = false;
    return GetEngine().EvalBoolean(expression, value);
}

bool TKeychain::EvalObject(std::string_view expression, IQlObjectPtr& value) {
    value.reset();
    return GetEngine().EvalObject(expression, value);
}

std::u16string TKeychain::GetObjectWideString(const IQlObjectPtr& object, std::string_view member,
                                              const std::string& fileName) {
    std::u16string value;
    if (!object || !object->GetStringW(member, value))
        throw EQuillet("Error evaluating " + fileName + "." + std::string(member));
    return IsNullTextW(value) ? std::u16string() : value;
}

std::string TKeychain::GetObjectString(const IQlObjectPtr& object, std::string_view member,
                                       const std::string& fileName) {
    std::string value;
    if (!object || !object->GetStringA(member, value))
        throw EQuillet("Error evaluating " + fileName + "." + std::string(member));
    return IsNullWord(value) ? std::string() : value;
}

int TKeychain::GetObjectInteger(const IQlObjectPtr& object, std::string_view member,
                                const std::string& fileName) {
    // The whole string must be a decimal integer: "42" gives 42, while "42a", "" and "null" give
    // 0.
    const std::string text = GetObjectString(object, member, fileName);
    int value = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    return err == std::errc() && end == text.data() + text.size() ? value : 0;
}

void TKeychain::LoadContents() {
    LoadContentsIndex(GetEngine(), GetContentsFileName());
}

bool TKeychain::SaveContents(bool wait, bool overDamaged) {
    const std::string file = GetContentsFileName();
    TVaultLock lock(file);
    // Without wait, an empty wait object is passed, so the lock and the save do not wait on
    // another program.
    const TVaultLockWait inUseWait = wait ? m_services.InUseWait : TVaultLockWait();
    // Held from the check of the file on disk to its replacement.
    if (!lock.LockWithInUseWait(inUseWait))
        return false;
    // With overDamaged the file on disk is not read, so the repair can write over a damaged file.
    const std::string onDisk = overDamaged ? std::string() : ReadTextFile(file);
    // A missing or empty file has nothing to lose, so it is not checked.
    if (!onDisk.empty()) {
        bool replaced = false;
        const std::string text = RepairDataFileText(onDisk, "[]", &replaced);
        bool parses = !replaced;
        if (parses) {
            try {
                IQlObjectPtr check;
                parses = GetEngine().ParseJSON8(text, check, file);
            } catch (const EQlJavaScript&) {
                parses = false;
            }
        }
        if (!parses)
            throw EQuillet(file + " is damaged. It was not overwritten.");
    }
    return SaveTextFile(file, ContentsIndexText(GetEngine()), inUseWait, m_services.Watch, m_services.Disk);
}

TQlKeychainScans KeychainScans(TKeychain& keychain) {
    // The locked check captures the keychain by reference, so the scans must not outlive it.
    return TQlKeychainScans(keychain.Path(), keychain.GetEngine(), keychain.Caches(),
                            [&keychain] { return keychain.Locked(); });
}

}  // namespace quillet
