#include "addon/capture.h"

#include <QString>
#include <QUrl>
#include <algorithm>

#include "addon/addon_keychain.h"
#include "addon/dom_text.h"
#include "addon/page_snapshot.h"
#include "addon/ql_dom.h"
#include "platform/code_page.h"
#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/app/settings.h"
#include "vault/files/file_procs.h"
#include "vault/items/login_fields.h"
#include "vault/net/domain.h"

namespace quillet::addon {

namespace {

using platform::crypt2::SecretU16;
using platform::crypt2::SecretUtf8;

int HexDigit(char16_t ch) {
    if (ch >= u'0' && ch <= u'9')
        return ch - u'0';
    if (ch >= u'a' && ch <= u'f')
        return ch - u'a' + 10;
    if (ch >= u'A' && ch <= u'F')
        return ch - u'A' + 10;
    return -1;
}

bool IsBlankOrControl(char16_t ch) {
    return ch >= 1 && ch <= u' ';
}

// Of several page fields named like a posted entry, the one holding the posted
// value (ignoring case), else the first.
TQlElement PickByValue(TQlDOM& controller, const TQlElements& elements, const std::u16string& value) {
    if (elements.empty())
        return nullptr;
    if (elements.size() == 1 || platform::SameTextUnicodeFolded(controller.GetValue(elements[0]), value))
        return elements[0];
    for (std::size_t i = 1; i < elements.size(); ++i)
        if (platform::SameTextUnicodeFolded(controller.GetValue(elements[i]), value))
            return elements[i];
    return elements[0];
}

// The page field the password was posted from; may be null.
TQlElement FindPasswordElement(TQlDOM& controller, const TQlCapturedField& password) {
    const TQlElements elements = controller.FindElements(password.Name, password.Value.Get());
    if (elements.empty())
        return nullptr;
    TQlElement taken = elements[0];
    if (elements.size() == 1)
        return taken;
    if (controller.GetFieldKind(taken) != fkPassword) {
        for (std::size_t i = 1; i < elements.size(); ++i)
            if (controller.GetFieldKind(elements[i]) == fkPassword) {
                taken = elements[i];
                break;
            }
    }
    if (!platform::SameTextUnicodeFolded(controller.GetValue(taken), password.Value.Get())) {
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (elements[i] == taken || controller.GetFieldKind(elements[i]) != fkPassword)
                continue;
            if (platform::SameTextUnicodeFolded(controller.GetValue(elements[i]), password.Value.Get())) {
                taken = elements[i];
                break;
            }
        }
    }
    return taken;
}

// Scheme, host and port agree: the posting document's fields are the page's.
bool SameOrigin(const std::u16string& a, const std::u16string& b) {
    const QUrl ua(platform::ToQString(a));
    const QUrl ub(platform::ToQString(b));
    return ua.isValid() && ub.isValid() && platform::SameTextUnicodeFolded(ua.scheme(), ub.scheme()) &&
           platform::SameTextUnicodeFolded(ua.host(), ub.host()) && ua.port(-1) == ub.port(-1);
}

}  // namespace

// --- Entry routines

int CountPasswordValues(const TQlCapturedForm& fields) {
    return static_cast<int>(std::count_if(fields.begin(), fields.end(), [](const TQlCapturedField& f) {
        return f.Kind == fkPassword && !f.Value.Empty();
    }));
}

int IndexOfKindFrom(const TQlCapturedForm& fields, std::uint8_t kind, int start) {
    for (int i = std::max(start, 0); i < static_cast<int>(fields.size()); ++i)
        if (fields[static_cast<std::size_t>(i)].Kind == kind)
            return i;
    return -1;
}

int PickPasswordEntry(const TQlCapturedForm& fields) {
    // The page's own mark wins over any name: a sign-up's "new-password" is
    // not the password of a form that also asks for the current one.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].Kind == fkPassword && !fields[i].Value.Empty() && fields[i].Mark == fmCurrentPassword)
            return static_cast<int>(i);
    int first = -1;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const TQlCapturedField& f = fields[i];
        if (f.Kind != fkPassword || f.Value.Empty())
            continue;
        if (first < 0)
            first = static_cast<int>(i);
        else if (NamedLikePassword(f.Name))
            return static_cast<int>(i);
    }
    return first;
}

bool HasNonStarChar(std::u16string_view text) {
    return std::any_of(text.begin(), text.end(), [](char16_t ch) { return ch != u'*'; });
}

// --- Decoding

namespace {

// Values decode inside secrets: they grow without leaving copies behind.
SecretU16 URLDecodeSecret(std::u16string_view text) {
    SecretU16 result;
    // Escaped bytes (with the plain ASCII around them) gather here and are read
    // as one text, so a character escaped as several UTF-8 bytes comes out whole.
    SecretUtf8 bytes;
    auto flush = [&] {
        if (bytes.Empty())
            return;
        result.Append(SecretU16(platform::Utf8OrCodePageToUtf16(bytes.Get())).Get());
        bytes.Clear();
    };
    const auto addByte = [&bytes](char byte) { bytes.Append(std::string_view(&byte, 1)); };
    for (std::size_t i = 0; i < text.size();) {
        const char16_t ch = text[i];
        if (ch == u'%') {
            const std::size_t count = std::min<std::size_t>(2, text.size() - i - 1);
            int code = count > 0 ? 0 : -1;
            for (std::size_t k = 1; k <= count && code >= 0; ++k) {
                const int digit = HexDigit(text[i + k]);
                code = digit < 0 ? -1 : code * 16 + digit;
            }
            if (code >= 0)
                addByte(static_cast<char>(code));
            i += 1 + count;
        } else if (ch == u'+') {
            addByte(' ');
            ++i;
        } else if (ch < 0x80) {
            addByte(static_cast<char>(ch));
            ++i;
        } else {
            flush();
            result.Append(std::u16string_view(&ch, 1));
            ++i;
        }
    }
    flush();
    return result;
}

}  // namespace

std::u16string URLDecode(std::u16string_view text) {
    return URLDecodeSecret(text).Get();
}

TQlCapturedForm SplitPostData(std::u16string_view postData) {
    // Text ends at its first NUL, as it does in the browser's hands.
    postData = postData.substr(0, postData.find(u'\0'));
    std::vector<SecretU16> entries;
    std::size_t p = 0;
    const std::size_t n = postData.size();
    auto skipBlanks = [&] {
        while (p < n && IsBlankOrControl(postData[p]))
            ++p;
    };
    skipBlanks();
    while (p < n) {
        SecretU16 entry;
        if (postData[p] == u'"') {
            ++p;
            while (p < n) {
                if (postData[p] == u'"') {
                    if (p + 1 < n && postData[p + 1] == u'"') {
                        entry.Append(u"\"");
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                entry.Append(postData.substr(p++, 1));
            }
        } else {
            const std::size_t start = p;
            while (p < n && postData[p] > u' ' && postData[p] != u'&')
                ++p;
            entry.Append(postData.substr(start, p - start));
        }
        entries.push_back(std::move(entry));
        skipBlanks();
        if (p < n && postData[p] == u'&') {
            if (p + 1 == n)
                entries.emplace_back();
            ++p;
            skipBlanks();
        }
    }

    TQlCapturedForm fields;
    fields.reserve(entries.size());
    for (const SecretU16& entry : entries) {
        TQlCapturedField field;
        const std::size_t eq = entry.Get().find(u'=');
        field.Name = entry.Get().substr(0, eq);
        if (eq != std::u16string::npos)
            field.Value = SecretU16(entry.Get().substr(eq + 1));
        fields.push_back(std::move(field));
    }
    return fields;
}

// --- Whether to offer

bool IsAutoSaveAllowed(TQlSettings& settings, const std::u16string& domain) {
    if (!settings.GetFresh(setting::AutoSave))
        return false;
    std::vector<std::string> ignore;
    settings.ReadIgnoreList(ignore);
    const QString wanted = platform::ToQString(domain);
    for (const std::string& entry : ignore) {
        if (entry.empty())
            continue;
        const QString text = QString::fromStdString(entry);
        // An older entry may name the site in Unicode, the key in ASCII form.
        if (platform::SameTextUnicodeFolded(text, wanted) ||
            DomainKeyForm(platform::ToU16String(text)) == DomainKeyForm(domain))
            return false;
        if (text.endsWith(u'*')) {
            const QString prefix = text.chopped(1);
            if (wanted.size() >= prefix.size() && platform::StartsWithTextUnicodeFolded(wanted, prefix))
                return false;
        }
    }
    return true;
}

void IgnoreSite(TQlSettings& settings, const std::u16string& domain) {
    const std::string site = platform::Utf16ToUtf8(domain);
    if (site.empty())
        return;
    std::vector<std::string> ignore;
    settings.ReadIgnoreList(ignore);
    if (std::find(ignore.begin(), ignore.end(), site) == ignore.end()) {
        ignore.push_back(site);
        settings.WriteIgnoreList(ignore);
    }
}

bool IsAutoSaveAllowed(TQlDOM& controller) {
    return IsAutoSaveAllowed(controller.Settings(), DomainOfURL(controller.GetURL()));
}

// --- Title

std::u16string MakeLoginTitle(IQlItemVault& vault, const std::u16string& url) {
    std::u16string title = DomainOfURL(url);
    const std::string ascii = platform::Utf16ToUtf8(title);
    // The longest listed suffix goes: "school.k12.ak.us" is "school", not "school.k12".
    std::size_t longest = 0;
    for (const std::string& suffix : GetCcTLDList())
        if (suffix.size() > longest && ascii.size() > suffix.size() &&
            ascii.compare(ascii.size() - suffix.size(), suffix.size(), suffix) == 0)
            longest = suffix.size();
    if (longest > 0) {
        title = platform::Utf8ToUtf16(ascii.substr(0, ascii.size() - longest));
    } else {
        const std::size_t dot = title.rfind(u'.');
        if (dot != std::u16string::npos)
            title.erase(dot);
    }
    title = DomainForDisplay(title);  // a title is read by people: "bücher", not its ASCII form

    while (IndexOfItemTitle(vault, title) >= 0) {
        std::size_t start = title.size();
        while (start > 0 && title[start - 1] >= u'0' && title[start - 1] <= u'9')
            --start;
        if (start == title.size()) {
            title += u" 1";
            continue;
        }
        // The run as a number, plus one, done on the digits so no run is too long.
        std::u16string digits = title.substr(start);
        const std::size_t nonZero = digits.find_first_not_of(u'0');
        digits = nonZero == std::u16string::npos ? u"0" : digits.substr(nonZero);
        std::size_t k = digits.size();
        while (k > 0 && digits[k - 1] == u'9')
            digits[--k] = u'0';
        if (k == 0)
            digits.insert(digits.begin(), u'1');
        else
            ++digits[k - 1];
        title = title.substr(0, start) + digits;
    }
    return CapitalizeFirst(title);
}

// --- The address kept

std::u16string AddressWithoutTypedValues(const std::u16string& url, const TQlCapturedForm& fields) {
    const auto typed = [&fields](const QString& encoded) {
        const std::u16string value =
            platform::ToU16String(QUrl::fromPercentEncoding(QString(encoded).replace(u'+', u' ').toUtf8()));
        if (value.empty())
            return false;
        return std::any_of(fields.begin(), fields.end(), [&value](const TQlCapturedField& f) {
            return !f.Value.Empty() && platform::SameTextUnicodeFolded(f.Value.Get(), value);
        });
    };
    QUrl address(platform::ToQString(url));
    if (!address.isValid())
        return url;
    bool changed = false;
    if (address.hasQuery()) {
        QStringList kept;
        for (const QString& pair : address.query(QUrl::FullyEncoded).split(u'&')) {
            const qsizetype eq = pair.indexOf(u'=');
            if (eq >= 0 && typed(pair.mid(eq + 1))) {
                changed = true;
                continue;
            }
            kept << pair;
        }
        if (changed) {
            if (kept.isEmpty())
                address.setQuery(QString());
            else
                address.setQuery(kept.join(u'&'), QUrl::StrictMode);
        }
    }
    if (address.hasFragment()) {
        // A fragment is either a value itself or pairs like a query's.
        const QString fragment = address.fragment(QUrl::FullyEncoded);
        bool holds = typed(fragment);
        for (const QString& pair : fragment.split(u'&'))
            if (const qsizetype eq = pair.indexOf(u'='); eq >= 0)
                holds = holds || typed(pair.mid(eq + 1));
        if (holds) {
            address.setFragment(QString());
            changed = true;
        }
    }
    return changed ? platform::ToU16String(address.toString(QUrl::FullyEncoded)) : url;
}

// --- The dialog

void OfferSave(TQlDOM& controller, const std::u16string& url, const TQlCapturedForm& fields,
               const TQlFormInfo& formInfo) {
    // The address is kept in the clear part of the item file: what the person
    // typed (a user name the page put into its address) stays out of it.
    controller.Windows().OfferSave(controller, AddressWithoutTypedValues(url, fields), DomainOfURL(url),
                                   fields, formInfo);
}

// --- The capture

void CaptureSubmit(TQlDOM& controller, const std::u16string& postData, const std::u16string& postURL) {
    // The posted page read once.
    const TQlPageSnapshotLayer snapshot(controller);
    const std::u16string pageURL = controller.GetURL();
    const std::u16string url = postURL.empty() ? pageURL : postURL;
    // The page's fields say nothing about a post from a frame of another site
    // (that frame's fields are out of reach), and must not lend it their values.
    const bool matchFields = postURL.empty() || SameOrigin(postURL, pageURL);
    const std::u16string domain = DomainOfURL(url);
    // A post from no address has no site to save it for; nor has a sandboxed
    // page, whatever its address says (no fill goes there either).
    if (domain.empty())
        return;
    if (const TQlPageBinding binding(controller, std::nullopt); binding.Bound() && binding.Facts().Opaque)
        return;
    if (!controller.IsKeychainWritable(false))
        return;
    const auto& cryptoInstalled = controller.StartupEnv.CryptoInstalled;
    if (!(cryptoInstalled ? cryptoInstalled() : CryptoComponentsInstalled()))
        return;
    if (!IsAutoSaveAllowed(controller.Settings(), domain))
        return;
    if (controller.Windows().RaiseAutoSave(controller, domain))
        return;

    TQlCapturedForm fields = SplitPostData(postData);
    for (TQlCapturedField& field : fields) {
        if (field.Value.Empty())
            continue;
        field.Name = URLDecode(field.Name);
        {
            // The encoded value is wiped before its buffer is reused or freed.
            field.Value = URLDecodeSecret(field.Value.Get());
        }
        if (!matchFields)
            continue;
        const TQlElement element = PickByValue(
            controller, controller.FindElements(field.Name, field.Value.Get()), field.Value.Get());
        if (!element)
            continue;
        field.Kind = controller.GetFieldKind(element);
        field.Mark = FieldMarkOf(controller.GetAttribute(element, u"autocomplete"));
        // A password the person typed, shown as text by now: still the password.
        const std::vector<std::u16string>& typed = controller.TypedPasswords();
        if (field.Kind == fkText && std::find(typed.begin(), typed.end(), field.Name) != typed.end())
            field.Kind = fkPassword;
        // The page may have changed what it posted (a script that encodes the
        // password): the user's own text is in the field.
        SecretU16 pageValue(controller.GetValue(element));
        if (!pageValue.Empty() && !platform::SameTextUnicodeFolded(pageValue.Get(), field.Value.Get()))
            field.Value = std::move(pageValue);
    }

    // A one-time code is spent by this very post: never kept for the next sign-in.
    std::erase_if(fields, [](const TQlCapturedField& f) { return IsOneTimeCodeField(f.Name, f.Mark); });

    auto firstUnmatched = [&](auto named) -> TQlCapturedField* {
        for (TQlCapturedField& f : fields)
            if (f.Kind == fkNone && !f.Value.Empty() && named(f.Name))
                return &f;
        return nullptr;
    };
    if (PickPasswordEntry(fields) < 0)
        if (TQlCapturedField* f = firstUnmatched(NamedLikePassword))
            f->Kind = fkPassword;
    if (FindLoginField(fields, fkText) < 0) {
        if (TQlCapturedField* f = firstUnmatched(NamedLikeUsername)) {
            f->Kind = fkText;
        } else {
            bool found = false;
            if (CountPasswordValues(fields) > 1) {
                for (TQlCapturedField& p : fields)
                    if (p.Kind == fkPassword && !p.Value.Empty() && NamedLikeUsername(p.Name)) {
                        p.Kind = fkText;
                        found = true;
                        break;
                    }
            }
            const int p = PickPasswordEntry(fields);
            if (!found && p > 0 && !fields[static_cast<std::size_t>(p)].Value.Empty()) {
                TQlCapturedField& before = fields[static_cast<std::size_t>(p - 1)];
                if (before.Kind == fkNone && !before.Value.Empty())
                    before.Kind = fkText;
            }
        }
    }
    std::erase_if(fields, [](const TQlCapturedField& f) { return f.Kind == fkNone; });

    const int p = PickPasswordEntry(fields);
    if (p < 0 || !HasNonStarChar(fields[static_cast<std::size_t>(p)].Value.Get()))
        return;
    const TQlCapturedField& password = fields[static_cast<std::size_t>(p)];

    TKeychain& keychain = controller.GetKeychain(false);
    if (keychain.Locked()) {
        const int u = FindLoginField(fields, fkText);
        if (u >= 0 &&
            FindLoginByUsernameHash(keychain, fields[static_cast<std::size_t>(u)].Value.Get(), domain) >= 0)
            return;
    } else if (FindLoginByPassword(keychain, password.Value.Get(), domain) >= 0) {
        return;
    }

    const TQlElement element = matchFields ? FindPasswordElement(controller, password) : nullptr;
    // A saved login that the page's length limit cut as it was filled is
    // still that login, never a new one.
    if (element && !keychain.Locked()) {
        bool limited = false;
        const int max =
            QString::fromStdU16String(controller.GetAttribute(element, u"maxlength")).toInt(&limited);
        if (limited && max > 0 &&
            FindLoginByPassword(keychain, password.Value.Get(), domain, static_cast<std::size_t>(max)) >= 0)
            return;
    }
    const TQlFormInfo formInfo = controller.GetFormInfo(controller.GetForm(element));
    OfferSave(controller, url, fields, formInfo);
}

}  // namespace quillet::addon
