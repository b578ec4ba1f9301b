#include "vault/net/domain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/crypt2.h"
#include "platform/errors.h"
#include "platform/unicode.h"
#include "vault/crypt/crypt.h"
#include "vault/files/file_procs.h"
#include "vault/files/tw_file.h"

namespace quillet {
namespace {

struct SuffixTable {
    std::vector<std::string> list;           // plain suffixes: ".co.uk"
    std::unordered_set<std::string> set;     // the same
    std::unordered_set<std::string> wild;    // ".kobe.jp" for the rule "*.kobe.jp"
    std::unordered_set<std::string> except;  // ".city.kobe.jp" for "!city.kobe.jp"
};

const SuffixTable& Suffixes() {
    static const SuffixTable table = [] {
        SuffixTable t;
        QFile file(QStringLiteral(":/scripts/ccTLDs"));
        if (!file.open(QIODevice::ReadOnly))
            throw EQuillet("The resource ccTLDs is missing from the program.");
        const QByteArray data = file.readAll();
        for (const QByteArray& raw : data.split('\n')) {
            const std::string line = raw.trimmed().toStdString();
            if (line.starts_with(".*."))
                t.wild.insert(line.substr(2));
            else if (line.starts_with("!."))
                t.except.insert(line.substr(1));
            else if (line.starts_with("."))
                t.list.push_back(line);
        }
        t.set.insert(t.list.begin(), t.list.end());
        return t;
    }();
    return table;
}

// No scheme and the form of a file path: a drive letter, a UNC name or a root path.
bool IsFilePath(const QString& text) {
    if (text.size() >= 2 && text[1] == u':' && text[0].isLetter())
        return true;
    if (text.startsWith(u"\\\\"))
        return true;
    return text.startsWith(u'/') && !text.startsWith(u"//");
}

// The host as the address writes it, for when the URL parser refuses the address,
// and to tell whether the address wrote the host in Unicode. Authority ends where
// a browser ends it; credentials are everything up to the last "@".
QString RawHost(const QString& url) {
    qsizetype start = url.indexOf(u"://");
    start = start < 0 ? 0 : start + 3;
    qsizetype end = start;
    while (end < url.size() && url[end] != u'/' && url[end] != u'?' && url[end] != u'#')
        ++end;
    QString authority = url.mid(start, end - start);
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0)
        authority = authority.mid(at + 1);
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        return close < 0 ? authority.mid(1) : authority.mid(1, close - 1);
    }
    const qsizetype colon = authority.indexOf(u':');
    return colon < 0 ? authority : authority.left(colon);
}

bool IsDigitsAndDots(const QString& host) {
    for (const QChar c : host) {
        if (c != u'.' && !c.isDigit())
            return false;
    }
    return true;
}

bool IsAscii(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return false;
    }
    return true;
}

// The registrable part of an ASCII (punycode) host: one label in front of the
// longest public suffix that ends it. A host that is itself a suffix is given
// whole: it is still somebody's site.
std::string ReduceHost(const std::string& host) {
    const SuffixTable& table = Suffixes();
    const std::string dotted = "." + host;
    // Candidates from the longest down, each with its leading dot.
    for (size_t dot = 0; dot != std::string::npos && dot + 1 < dotted.size();
         dot = dotted.find('.', dot + 1)) {
        const std::string_view candidate = std::string_view(dotted).substr(dot);
        // An exception names a registrable domain inside a wildcard.
        if (table.except.contains(std::string(candidate)))
            return std::string(candidate.substr(1));
        const size_t next = candidate.find('.', 1);
        const bool listed = table.set.contains(std::string(candidate)) ||
                            (next != std::string_view::npos && next > 1 &&
                             table.wild.contains(std::string(candidate.substr(next))));
        if (!listed)
            continue;
        if (dot == 0)
            return host;
        const size_t previous = dotted.rfind('.', dot - 1);
        return dotted.substr(previous + 1);
    }
    const size_t last = host.rfind('.');
    if (last == std::string::npos || last == 0)
        return host;
    const size_t second = host.rfind('.', last - 1);
    return second == std::string::npos ? host : host.substr(second + 1);
}

}  // namespace

const std::vector<std::string>& GetCcTLDList() {
    return Suffixes().list;
}

std::u16string DomainOfURL(const std::u16string& url) {
    QString text = QString::fromStdU16String(url).toLower();
    if (!text.contains(u"://") && IsFilePath(text))
        return text.toStdU16String();

    // Browsers read a backslash in a web address as a slash: so must we, or
    // "http://evil.example\@bank.example" would count as bank.example.
    text.replace(u'\\', u'/');
    if (!text.contains(u"://"))
        text.prepend(u"http://");

    const QString raw = RawHost(text);
    const QUrl parsed(text, QUrl::TolerantMode);
    QString host = parsed.isValid() ? parsed.host(QUrl::FullyEncoded) : QString();
    if (host.isEmpty() && !raw.isEmpty()) {
        const QByteArray ace = QUrl::toAce(raw);
        host = ace.isEmpty() ? raw : QString::fromLatin1(ace);
    }
    host = host.toLower();
    // "bank.com." is bank.com written in full: without its final dot the key
    // would be "com.", shared by every site under com.
    while (host.endsWith(u'.') && !host.contains(u':'))
        host.chop(1);
    if (host.contains(u':') || IsDigitsAndDots(host))
        return host.toStdU16String();

    // Keys are always in the ASCII (punycode) form browsers report hosts in,
    // so a login saved at a typed Unicode address matches the page.
    return QString::fromStdString(ReduceHost(host.toStdString())).toStdU16String();
}

std::string DomainOfURL(const std::string& url) {
    return platform::Utf16ToUtf8(DomainOfURL(platform::Utf8ToUtf16(url)));
}

std::u16string DomainKeyForm(const std::u16string& key) {
    QString text = QString::fromStdU16String(key).toLower();
    if (IsFilePath(text))
        return text.toStdU16String();
    // "bank.com." is bank.com written in full, as DomainOfURL reads it.
    while (text.endsWith(u'.'))
        text.chop(1);
    if (IsAscii(text))
        return text.toStdU16String();
    const QByteArray ace = QUrl::toAce(text);
    return ace.isEmpty() ? text.toStdU16String() : QString::fromLatin1(ace).toLower().toStdU16String();
}

namespace {

// Cyrillic, Greek and Armenian letters that pass for Latin ones: a name made
// of them alone reads as a Latin name ("аррӏе" is no apple, "ոօո" no "non").
bool LooksLatin(char32_t c) {
    static constexpr std::u32string_view kLookAlikes =
        U"\u0430\u0441\u0501\u0435\u04bb\u0456\u0458\u04cf\u043e\u0440\u051b\u0455\u051d\u0445"
        U"\u0443\u044a\u044c\u04bd\u043f\u0433\u0475\u0461"  // асԁеһіјӏорԛѕԝхуъьҽпгѵѡ
        U"\u03bf\u03bd\u03b9\u03ba\u03b1\u03c1\u03c5\u03c7"  // ονικαρυχ
        U"\u0561\u0563\u0566\u056c\u0570\u0575\u0578\u057c\u057d\u0581\u0582\u0584\u0585";  // ագզլհյոռսցւքօ
    return kLookAlikes.find(c) != std::u32string_view::npos;
}

struct CodeRange {
    char32_t first;
    char32_t last;
};

// Latin and modifier letters outside everyday writing: phonetic (IPA) letters,
// small capitals, archaic and technical forms, and modifier letters that look
// like primes or a colon. They are not among Unicode's characters recommended
// for identifiers (UTS #39), so browsers show a name holding one in its ASCII
// form: "ɡoogle" and "ɑpple" read as the real sites. Forms the ASCII
// conversion maps away (ligatures, fullwidth letters) never reach the display.
constexpr CodeRange kRareLetters[] = {
    {0x0180, 0x018E}, {0x0190, 0x019F},   {0x01A2, 0x01AE}, {0x01B1, 0x01CC}, {0x01DD, 0x01DD},
    {0x01E4, 0x01E5}, {0x01F6, 0x01F7},   {0x021C, 0x021D}, {0x0220, 0x0225}, {0x0234, 0x0258},
    {0x025A, 0x02BA}, {0x02BD, 0x02C1},   {0x02C6, 0x02D1}, {0x02E0, 0x02E4}, {0x02EE, 0x02EE},
    {0x1D00, 0x1D25}, {0x1D2C, 0x1D5C},   {0x1D62, 0x1D65}, {0x1D6B, 0x1D77}, {0x1D79, 0x1DBE},
    {0x1E9A, 0x1E9D}, {0x1E9F, 0x1E9F},   {0x1EFA, 0x1EFF}, {0x214E, 0x214E}, {0x2183, 0x2184},
    {0x2C60, 0x2C7F}, {0x2E2F, 0x2E2F},   {0xA722, 0xA787}, {0xA78B, 0xA78C}, {0xA78E, 0xA791},
    {0xA794, 0xA7A9}, {0xA7AB, 0xA7BF},   {0xA7F2, 0xA7FF}, {0xAB30, 0xAB5A}, {0xAB5C, 0xAB64},
    {0xAB68, 0xAB69}, {0x10780, 0x107BA},
};

// Characters never shown, whatever surrounds them: an overlay that draws a
// slash through the letter before it.
constexpr char32_t kNeverShown[] = {0x0338};

// Chinese characters and Bopomofo letters that look like a stroke, a digit or
// a Latin letter (一 丨 〇 七 十 工 ㄒ ㄧ ...): plain writing among Chinese,
// Japanese or Korean, a fake letter beside a letter of another script
// ("goog丨e", "my一bank").
constexpr char32_t kCjkLookAlikes[] = {0x4E00, 0x3127, 0x4E28, 0x4E5B, 0x4E03, 0x4E05, 0x5341,
                                       0x3007, 0x3112, 0x311A, 0x311F, 0x3128, 0x3129, 0x3108,
                                       0x31BA, 0x31B3, 0x5DE5, 0x31B2, 0x8BA0, 0x4E01};

// Kana and Chinese characters that look like a slash (ノ ソ ゾ ン 丶 丿 ...):
// between two characters of other scripts they fake a path.
constexpr char32_t kSlashLookAlikes[] = {0x30CE, 0x30BD, 0x30BE, 0x30F3, 0x4E36, 0x4E40, 0x4E41, 0x4E3F};

// Latin letters that read as everyday ones: ı and ȷ as i and j, ĸ as k. Among
// other Latin letters they fake a name ("tıktok", "gıthub").
constexpr char32_t kDotlessLetters[] = {0x0131, 0x0237, 0x0138};

// Kana that look like a Latin or Chinese sign (へ べ ぺ ヘ ベ ペ, a caret or
// a roof): plain writing among Japanese, a fake letter beside another script
// ("myヘbank").
constexpr char32_t kKanaLookAlikes[] = {0x3078, 0x3079, 0x307A, 0x30D8, 0x30D9, 0x30DA};

// Hangul letters written alone rather than joined into syllables: ᄋ and ᅵ
// pass for o and l beside Latin letters ("gᄋᄋgle").
constexpr CodeRange kHangulJamo[] = {{0x1100, 0x11FF}, {0x3131, 0x318E}, {0xA960, 0xA97F}, {0xD7B0, 0xD7FF}};

// The Japanese long-vowel mark looks like a dash or 一 unless it follows kana.
constexpr char32_t kLongVowelMark = 0x30FC;

// The scripts in everyday use, recommended for names; a label in any other
// (Cherokee, Lisu, old and historic scripts) is shown in its ASCII form, as
// browsers do: many of their letters pass for Latin ones.
constexpr QChar::Script kEverydayScripts[] = {
    QChar::Script_Arabic,    QChar::Script_Armenian,   QChar::Script_Bengali,  QChar::Script_Bopomofo,
    QChar::Script_Cyrillic,  QChar::Script_Devanagari, QChar::Script_Ethiopic, QChar::Script_Georgian,
    QChar::Script_Greek,     QChar::Script_Gujarati,   QChar::Script_Gurmukhi, QChar::Script_Han,
    QChar::Script_Hangul,    QChar::Script_Hebrew,     QChar::Script_Hiragana, QChar::Script_Kannada,
    QChar::Script_Katakana,  QChar::Script_Khmer,      QChar::Script_Lao,      QChar::Script_Latin,
    QChar::Script_Malayalam, QChar::Script_Myanmar,    QChar::Script_Oriya,    QChar::Script_Sinhala,
    QChar::Script_Tamil,     QChar::Script_Telugu,     QChar::Script_Thaana,   QChar::Script_Thai,
    QChar::Script_Tibetan,
};

template <typename Table, typename Value>
bool Holds(const Table& table, Value c) {
    return std::find(std::begin(table), std::end(table), c) != std::end(table);
}

bool IsRareLetter(char32_t c) {
    return std::any_of(std::begin(kRareLetters), std::end(kRareLetters),
                       [c](const CodeRange& range) { return c >= range.first && c <= range.last; });
}

bool IsHangulJamo(char32_t c) {
    return std::any_of(std::begin(kHangulJamo), std::end(kHangulJamo),
                       [c](const CodeRange& range) { return c >= range.first && c <= range.last; });
}

bool IsKana(char32_t c) {
    const QChar::Script script = QChar::script(c);
    return script == QChar::Script_Hiragana || script == QChar::Script_Katakana || c == kLongVowelMark;
}

// Written in Chinese, Japanese or Korean.
bool IsCjk(char32_t c) {
    const QChar::Script script = QChar::script(c);
    return IsKana(c) || script == QChar::Script_Han || script == QChar::Script_Bopomofo ||
           script == QChar::Script_Hangul;
}

bool IsForeignLetter(char32_t c) {
    return QChar::isLetter(c) && !IsCjk(c);
}

// Marks that hide in the letter before them: a dot above i, j or l (or on a
// dotless i) is invisible, a mark doubled looks single, and one on a
// character outside Latin, Greek and Cyrillic turns it into another sign.
bool IsHidingMark(char32_t previous, char32_t c) {
    if (QChar::category(c) != QChar::Mark_NonSpacing)
        return false;
    if (previous == 0 || previous == c || previous == 0x0131)
        return true;
    if (c == 0x0307 && (previous == u'i' || previous == u'j' || previous == u'l'))
        return true;
    const QChar::Script script = QChar::script(previous);
    return c >= 0x0300 && c <= 0x0339 && script != QChar::Script_Latin && script != QChar::Script_Greek &&
           script != QChar::Script_Cyrillic;
}

// A character that passes for another in its place: browsers show a label
// holding one in its ASCII form whatever its scripts.
bool HasLookAlike(const QList<uint>& chars) {
    const bool latin = std::any_of(chars.begin(), chars.end(),
                                   [](char32_t c) { return QChar::script(c) == QChar::Script_Latin; });
    // A letter neither Japanese nor Chinese.
    const bool notJapanese = std::any_of(chars.begin(), chars.end(), [](char32_t c) {
        return QChar::isLetter(c) && !IsKana(c) && QChar::script(c) != QChar::Script_Han;
    });
    char32_t zero = 0;  // the numbering system of the label's digits
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        const char32_t previous = i > 0 ? chars[i - 1] : 0;
        const char32_t next = i + 1 < chars.size() ? chars[i + 1] : 0;
        if (IsRareLetter(c) || Holds(kNeverShown, c) || IsHidingMark(previous, c))
            return true;
        if (Holds(kCjkLookAlikes, c) && (IsForeignLetter(previous) || IsForeignLetter(next)))
            return true;
        if (Holds(kSlashLookAlikes, c) && previous != 0 && next != 0 && !IsCjk(previous) && !IsCjk(next))
            return true;
        if (c == kLongVowelMark && !IsKana(previous))
            return true;
        if (Holds(kDotlessLetters, c) || (IsHangulJamo(c) && latin) ||
            (Holds(kKanaLookAlikes, c) && notJapanese))
            return true;
        // Digits of two systems: a Bengali "৪" (four) among "0"-"9" reads as an 8.
        if (QChar::category(c) == QChar::Number_DecimalDigit) {
            const char32_t itsZero = c - static_cast<char32_t>(QChar::digitValue(c));
            if (zero != 0 && itsZero != zero)
                return true;
            zero = itsZero;
        }
    }
    return false;
}

// The scripts a label may mix, beyond one script alone: Latin with the
// scripts Chinese, Japanese and Korean are written in together.
constexpr QChar::Script kMixes[][4] = {
    {QChar::Script_Latin, QChar::Script_Han, QChar::Script_Hiragana, QChar::Script_Katakana},
    {QChar::Script_Latin, QChar::Script_Han, QChar::Script_Bopomofo, QChar::Script_Bopomofo},
    {QChar::Script_Latin, QChar::Script_Han, QChar::Script_Hangul, QChar::Script_Hangul},
};

// The one script of a label's letters (Common and Inherited characters
// aside); Script_Unknown for a mix of scripts that browsers do not show.
// nullopt for a label browsers never show in Unicode (symbols, unassigned,
// scripts out of everyday use, characters that pass for others).
std::optional<QChar::Script> ShownScript(const QString& label, bool& onlyLookAlikes) {
    std::vector<QChar::Script> scripts;
    onlyLookAlikes = true;
    const QList<uint> chars = label.toUcs4();
    if (HasLookAlike(chars))
        return std::nullopt;
    for (const char32_t c : chars) {
        const QChar::Script script = QChar::script(c);
        if (script == QChar::Script_Inherited)
            continue;
        if (script == QChar::Script_Common) {
            // Digits and the hyphen; a dot, slash or other sign that only
            // looks like one would fake the name's structure.
            if (c > 0x7F && !QChar::isLetterOrNumber(c))
                return std::nullopt;
            continue;
        }
        if (!Holds(kEverydayScripts, script))
            return std::nullopt;
        if (std::find(scripts.begin(), scripts.end(), script) == scripts.end())
            scripts.push_back(script);
        onlyLookAlikes = onlyLookAlikes && LooksLatin(c);
    }
    if (scripts.empty())
        return QChar::Script_Common;
    if (scripts.size() == 1)
        return scripts.front();
    for (const auto& mix : kMixes)
        if (std::all_of(scripts.begin(), scripts.end(), [&mix](QChar::Script script) {
                return std::find(std::begin(mix), std::end(mix), script) != std::end(mix);
            }))
            return QChar::Script_Han;
    return QChar::Script_Unknown;
}

// One label as a person should see it: in Unicode where a browser would show
// it so (one script in everyday use, or Latin with Chinese, Japanese or
// Korean; no character that passes for another in its place; no name of
// Cyrillic, Greek or Armenian letters that all pass for Latin ones, unless
// under a top-level domain of that script), otherwise in its ASCII form, so that no fake
// site ever shows under a real site's name.
QString LabelForDisplay(const QString& label, std::optional<QChar::Script> topLevelScript) {
    if (!label.startsWith(u"xn--", Qt::CaseInsensitive) || !IsAscii(label))
        return label;
    const QString shown = QUrl::fromAce(label.toLatin1(), QUrl::IgnoreIDNWhitelist);
    // Not valid IDNA, or not the one ASCII form of its Unicode name.
    if (shown.isEmpty() || IsAscii(shown) ||
        QString::fromLatin1(QUrl::toAce(shown)).compare(label, Qt::CaseInsensitive) != 0)
        return label;
    bool onlyLookAlikes = false;
    const std::optional<QChar::Script> script = ShownScript(shown, onlyLookAlikes);
    if (!script || *script == QChar::Script_Unknown)
        return label;
    // Under a top level of its own script the name cannot pass for a Latin one.
    if (onlyLookAlikes && *script != QChar::Script_Latin && *script != QChar::Script_Common &&
        *script != topLevelScript)
        return label;
    return shown;
}

std::optional<QChar::Script> ScriptOfLabel(const QString& label) {
    const QString shown = label.startsWith(u"xn--", Qt::CaseInsensitive)
                              ? QUrl::fromAce(label.toLatin1(), QUrl::IgnoreIDNWhitelist)
                              : label;
    bool onlyLookAlikes = false;
    return shown.isEmpty() ? std::nullopt : ShownScript(shown, onlyLookAlikes);
}

}  // namespace

std::u16string DomainForDisplay(const std::u16string& key) {
    QString text = QString::fromStdU16String(key);
    if (IsFilePath(text))
        return key;
    // A key kept in Unicode by an older version is judged as its ASCII form is.
    if (!IsAscii(text))
        text = QString::fromStdU16String(DomainKeyForm(key));
    if (!text.contains(u"xn--", Qt::CaseInsensitive))
        return text.toStdU16String();
    // One label a browser would not show in Unicode shows the whole name in
    // its ASCII form: half a name in Unicode would still read as the other site.
    QStringList labels = text.split(u'.');
    const std::optional<QChar::Script> topLevelScript =
        labels.size() > 1 ? ScriptOfLabel(labels.back()) : std::nullopt;
    for (QString& label : labels) {
        const QString shown = LabelForDisplay(label, topLevelScript);
        if (shown.compare(label, Qt::CaseInsensitive) == 0 && label.startsWith(u"xn--", Qt::CaseInsensitive))
            return text.toStdU16String();
        label = shown;
    }
    return labels.join(u'.').toStdU16String();
}

std::u16string AddressForDisplay(const std::u16string& url) {
    const QString text = QString::fromStdU16String(url);
    // The host as the address writes it, in either form.
    const QString host = RawHost(QString(text).replace(u'\\', u'/'));
    if (host.isEmpty() || (IsAscii(host) && !host.contains(u"xn--", Qt::CaseInsensitive)))
        return url;
    const qsizetype at = text.indexOf(host);
    if (at < 0)
        return url;
    const QString shown = QString::fromStdU16String(DomainForDisplay(host.toStdU16String()));
    return QString(text).replace(at, host.size(), shown).toStdU16String();
}

std::u16string SiteKeyOf(const std::u16string& location, const std::u16string& storedKey) {
    if (location.empty())
        return DomainKeyForm(storedKey);
    // Every listing of a site's logins asks for each login's key: the answers
    // never change while the program runs, so they are kept.
    thread_local std::unordered_map<std::u16string, std::u16string> known;
    auto found = known.find(location);
    if (found == known.end()) {
        if (known.size() >= 20000)
            known.clear();
        found = known.emplace(location, DomainOfURL(location)).first;
    }
    return found->second.empty() ? DomainKeyForm(storedKey) : found->second;
}

namespace {

void AppendJSONString(std::string& out, const std::string& text) {
    static const char* const kHex = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

}  // namespace

std::string DomainListToJSON(const TQlDomainList& list, int version) {
    std::string out = "{\"version\":" + std::to_string(version) + ",\"values\":[";
    for (size_t g = 0; g < list.size(); ++g) {
        if (g > 0)
            out += ',';
        out += '[';
        AppendJSONString(out, list[g].domain);
        for (const auto& equivalent : list[g].equivalents) {
            out += ',';
            AppendJSONString(out, equivalent);
        }
        out += ']';
    }
    out += "]}";
    return out;
}

bool DomainListFromJSON(std::string_view json, TQlDomainList& list, int& version) {
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject object = doc.object();
    if (!object.value(u"values").isArray())
        return false;
    TQlDomainList groups;
    for (const QJsonValue& value : object.value(u"values").toArray()) {
        if (!value.isArray())
            continue;
        TQlDomainGroup group;
        bool first = true;
        for (const QJsonValue& member : value.toArray()) {
            if (first) {
                first = false;
                group.domain = member.toString().toStdString();
                if (group.domain.empty())
                    break;
            } else if (member.isString()) {
                group.equivalents.push_back(member.toString().toStdString());
            }
        }
        if (!group.domain.empty())
            groups.push_back(std::move(group));
    }
    list = std::move(groups);
    if (object.value(u"version").isDouble())
        version = object.value(u"version").toInt();
    return true;
}

namespace {

// The program's own key of the domain list: the same in every installation, so
// that installations sharing a vault read each other's list.
constexpr std::uint8_t kBuiltInDomainListKey[32] = {
    0x67, 0x3C, 0x3F, 0x37, 0xEA, 0xA0, 0x2B, 0xAA, 0x39, 0x11, 0xEC, 0xAA, 0x5B, 0x2A, 0xA5, 0xE7,
    0xC6, 0x21, 0xD8, 0x67, 0x76, 0x49, 0x1A, 0x0D, 0xBF, 0x85, 0xDA, 0x33, 0xD4, 0x2F, 0x55, 0xBD};

TQlChars DomainListKey(const std::optional<std::string>& storedKey) {
    TQlChars key;
    if (storedKey) {
        if (platform::crypt2::HexToBytes(*storedKey, key) && key.size() == 32)
            return key;
        platform::crypt2::Wipe(key);
    }
    return TQlChars(std::begin(kBuiltInDomainListKey), std::end(kBuiltInDomainListKey));
}

std::string DomainListFile(const std::string& vaultFolder) {
    return JoinPath(JoinPath(vaultFolder, "config"), "domains");
}

}  // namespace

bool LoadDomainList(const std::string& vaultFolder, const std::optional<std::string>& storedKey, int& version,
                    TQlDomainList& list) {
    try {
        if (vaultFolder.empty())
            return false;
        const std::string file = DomainListFile(vaultFolder);
        if (!FileExistsQuiet(file))
            return false;
        const std::string text = ReadTextFile(file);
        if (text.empty())
            return false;
        TQlChars key = DomainListKey(storedKey);
        const platform::crypt2::ScopedWipe keyGuard(key);
        const TQlChars plain = DecryptWithKeyBytes(Base64ToChars(text), key);
        if (plain.empty() || plain.front() != '{')
            return false;
        return DomainListFromJSON(std::string(plain.begin(), plain.end()), list, version);
    } catch (const std::exception&) {
        return false;
    }
}

bool SaveDomainList(const std::string& vaultFolder, const std::optional<std::string>& storedKey,
                    const TQlDomainList& list, int version) {
    if (vaultFolder.empty())
        return false;
    const std::string json = DomainListToJSON(list, version);
    TQlChars key = DomainListKey(storedKey);
    const platform::crypt2::ScopedWipe keyGuard(key);
    const TQlChars cipher = EncryptWithKeyBytes(TQlChars(json.begin(), json.end()), key);
    const std::string file = DomainListFile(vaultFolder);
    if (!CreateFolderTree(ExtractFolder(file)))
        throw EQuillet("Cannot create the folder " + ExtractFolder(file) + ".");
    return SaveTextFile(file, EncodeBase64(cipher));
}

}  // namespace quillet
