#include "vault/net/domain.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/crypt2.h"
#include "platform/unicode.h"
#include "tests/support/test_env.h"
#include "vault/crypt/crypt.h"

namespace quillet {
namespace {

// The public suffix list's registrable domain for each host, from the `psl` command
// line over Debian's list: an independent reading of the same data.
std::map<std::string, std::string> PslRegisteredDomains(const std::vector<std::string>& hosts) {
    QStringList args{"--load-psl-file", "/usr/share/publicsuffix/public_suffix_list.dat",
                     "--print-reg-domain"};
    for (const auto& h : hosts)
        args << QString::fromStdString(h);
    QProcess psl;
    psl.start("psl", args);
    if (!psl.waitForFinished(30000) || psl.exitCode() != 0)
        return {};
    std::map<std::string, std::string> result;
    for (const QString& line : QString::fromUtf8(psl.readAllStandardOutput()).split(u'\n')) {
        const qsizetype sep = line.lastIndexOf(u": ");
        if (sep > 0)
            result[line.left(sep).toStdString()] = line.mid(sep + 2).toLower().toStdString();
    }
    return result;
}

struct HostCase {
    const char* host;
    const char* want;  // ours
    const char* psl;   // the public suffix list's answer; "(null)": no registrable domain
};

// A key in the ASCII form every key is given in, from the form a table writes it in.
std::string Ace(const char* key) {
    const QByteArray ace = QUrl::toAce(QString::fromUtf8(key));
    return ace.isEmpty() ? std::string(key) : ace.toStdString();
}

void CheckAgainstPsl(const std::vector<HostCase>& cases) {
    std::vector<std::string> hosts;
    for (const auto& c : cases)
        hosts.emplace_back(c.host);
    const auto psl = PslRegisteredDomains(hosts);
    ASSERT_FALSE(psl.empty()) << "the psl command line is missing (build.sh installs it)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(DomainOfURL(std::string(c.host)), Ace(c.want));
        ASSERT_TRUE(psl.contains(c.host));
        EXPECT_EQ(psl.at(c.host), c.psl);
    }
}

struct DomainCase {
    const char* host;
    const char* domain;  // ours and the list's alike
};

void CheckAgreesWithPsl(const std::vector<DomainCase>& cases) {
    std::vector<HostCase> both;
    for (const auto& c : cases)
        both.push_back({c.host, c.domain, c.domain});
    CheckAgainstPsl(both);
}

// Hosts we keep whole where the list has no registrable domain for them.
void CheckKeptWholeWherePslHasNone(const std::vector<const char*>& hosts) {
    std::vector<HostCase> cases;
    for (const char* host : hosts)
        cases.push_back({host, host, "(null)"});
    CheckAgainstPsl(cases);
}

// The public suffix project's own test vectors where our rules give the same answer.
TEST(DomainOfURL, AgreesWithThePublicSuffixList) {
    CheckAgreesWithPsl({
        {"example.COM", "example.com"},
        {"WwW.example.COM", "example.com"},
        {"example.example", "example.example"},
        {"b.example.example", "example.example"},
        {"a.b.example.example", "example.example"},
        {"domain.biz", "domain.biz"},
        {"a.b.domain.biz", "domain.biz"},
        {"b.example.com", "example.com"},
        {"a.b.example.com", "example.com"},
        {"test.ac", "test.ac"},
        {"www.test.jp", "test.jp"},
        {"test.ac.jp", "test.ac.jp"},
        {"www.test.ac.jp", "test.ac.jp"},
        {"test.kyoto.jp", "test.kyoto.jp"},
        {"b.ide.kyoto.jp", "b.ide.kyoto.jp"},
        {"a.b.ide.kyoto.jp", "b.ide.kyoto.jp"},
        {"www.ck", "www.ck"},
        {"www.www.ck", "www.ck"},
        {"www.test.us", "test.us"},
        {"test.ak.us", "test.ak.us"},
        {"www.test.ak.us", "test.ak.us"},
        {"test.k12.ak.us", "test.k12.ak.us"},
        {"www.test.k12.ak.us", "test.k12.ak.us"},
        {"a.b.c.example.co.uk", "example.co.uk"},
        {"食狮.com.cn", "食狮.com.cn"},
        {"食狮.公司.cn", "食狮.公司.cn"},
        {"www.食狮.公司.cn", "食狮.公司.cn"},
        {"shishi.公司.cn", "shishi.公司.cn"},
        {"www.食狮.中国", "食狮.中国"},
        {"shishi.中国", "shishi.中国"},
        {"xn--85x722f.com.cn", "xn--85x722f.com.cn"},
        {"www.xn--85x722f.xn--55qx5d.cn", "xn--85x722f.xn--55qx5d.cn"},
        {"shishi.xn--55qx5d.cn", "shishi.xn--55qx5d.cn"},
        {"www.xn--85x722f.xn--fiqs8s", "xn--85x722f.xn--fiqs8s"},
        // Wildcard and exception rules.
        {"a.b.c.mm", "b.c.mm"},
        {"a.b.test.ck", "b.test.ck"},
        {"city.kobe.jp", "city.kobe.jp"},
        {"www.city.kobe.jp", "city.kobe.jp"},
        {"b.c.kobe.jp", "b.c.kobe.jp"},
        {"b.example.uk.com", "example.uk.com"},
    });
}

// Hosting domains under which people register their own sites: each site is
// its own domain, so one person's login is never offered on another's site.
TEST(DomainOfURL, KeepsSitesUnderAHostingDomainApart) {
    CheckAgreesWithPsl({
        {"alice.github.io", "alice.github.io"},
        {"www.mallory.github.io", "mallory.github.io"},
        {"shop.example.herokuapp.com", "example.herokuapp.com"},
        {"alice.blogspot.com", "alice.blogspot.com"},
        {"alice.blogspot.co.uk", "alice.blogspot.co.uk"},
        {"app.netlify.app", "app.netlify.app"},
        {"preview.my-site.pages.dev", "my-site.pages.dev"},
        {"ec2-1-2-3-4.us-west-2.compute.amazonaws.com", "ec2-1-2-3-4.us-west-2.compute.amazonaws.com"},
        // The hosting company's own site is an ordinary domain.
        {"github.com", "github.com"},
        {"docs.github.com", "github.com"},
    });
}

// Where our rules differ on purpose: a host that is itself a suffix is kept whole
// (it is still somebody's site).
TEST(DomainOfURL, DiffersFromThePublicSuffixListWhereDesigned) {
    CheckKeptWholeWherePslHasNone({"com", "example", "co.uk", "k12.ak.us", "xn--55qx5d.cn", "公司.cn", "中国",
                                   "c.mm", "test.ck", "github.io", "c.kobe.jp"});
}

// Every rule of the list, plain, wildcard or exception, from both its sections,
// gives the registrable domain the public suffix list's own reader gives.
TEST(DomainOfURL, AgreesWithThePublicSuffixListOnEveryRule) {
    QFile resource(":/scripts/ccTLDs");
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    std::vector<std::string> hosts;
    for (const QByteArray& raw : resource.readAll().split('\n')) {
        const std::string line = raw.trimmed().toStdString();
        if (line.starts_with(".*."))
            hosts.push_back("www.example.any" + line.substr(2));
        else if (line.starts_with("!."))
            hosts.push_back("www" + line.substr(1));
        else if (line.starts_with("."))
            hosts.push_back("www.example" + line);
    }
    ASSERT_GT(hosts.size(), 7000u);
    const auto psl = PslRegisteredDomains(hosts);
    ASSERT_EQ(psl.size(), hosts.size()) << "the psl command line is missing (build.sh installs it)";
    int differ = 0;
    for (const std::string& host : hosts)
        if (DomainOfURL(host) != psl.at(host) && ++differ <= 10)
            ADD_FAILURE() << host << ": ours " << DomainOfURL(host) << ", the list's " << psl.at(host);
    EXPECT_EQ(differ, 0);
}

struct UrlCase {
    const char16_t* url;
    const char16_t* want;
};

void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << platform::Utf16ToUtf8(c.url);
}

class DomainOfUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(DomainOfUrlTest, ReducesTheAddressToItsDomain) {
    EXPECT_EQ(DomainOfURL(std::u16string(GetParam().url)), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, DomainOfUrlTest,
    ::testing::Values(
        UrlCase{u"http://www.bbc.co.uk/news/index.html", u"bbc.co.uk"},
        UrlCase{u"https://a.b.c.example.com:8443/login?x=1", u"example.com"},
        UrlCase{u"HTTPS://Login.Example.COM/", u"example.com"},
        UrlCase{u"www.example.com/path", u"example.com"}, UrlCase{u"example.com:8080", u"example.com"},
        // A listed suffix inside the host but not at its end counts for nothing.
        UrlCase{u"http://co.uk.example.org/", u"example.org"},
        // Longest suffix: one school's login is not offered on another school's site.
        UrlCase{u"http://www.school1.k12.ak.us/", u"school1.k12.ak.us"},
        // Credentials, fragments, queries and backslashes do not hide the real host.
        UrlCase{u"https://bank.com:x@evil.example/", u"evil.example"},
        UrlCase{u"https://bank.com@evil.example/login", u"evil.example"},
        UrlCase{u"http://evil.example\\@bank.com/", u"evil.example"},
        UrlCase{u"http://evil.example#@bank.com/", u"evil.example"},
        UrlCase{u"http://evil.example?@bank.com/", u"evil.example"},
        UrlCase{u"http:\\\\www.example.com\\x", u"example.com"},
        UrlCase{u"http://192.168.1.20:8080/admin", u"192.168.1.20"},
        UrlCase{u"http://[2001:DB8::1]:8080/", u"2001:db8::1"}, UrlCase{u"https://user:pw@[::1]/", u"::1"},
        UrlCase{u"http://www.%65xample.com/", u"example.com"},
        // Keys are in the ASCII form browsers report hosts in, whatever form was typed.
        UrlCase{u"https://Login.BÜCHER.de/", u"xn--bcher-kva.de"},
        UrlCase{u"https://www.bücher.de/", u"xn--bcher-kva.de"},
        UrlCase{u"https://www.xn--bcher-kva.de/", u"xn--bcher-kva.de"},
        UrlCase{u"file:///home/user/page.html", u""},
        UrlCase{u"C:\\Users\\Me\\Page.HTML", u"c:\\users\\me\\page.html"},
        UrlCase{u"/home/Me/Page.html", u"/home/me/page.html"}, UrlCase{u"", u""}, UrlCase{u"http://", u""},
        UrlCase{u"localhost", u"localhost"}, UrlCase{u"http://a b.example.com/", u"example.com"},
        // Hosting domains, with ports and paths.
        UrlCase{u"https://alice.github.io/", u"alice.github.io"},
        UrlCase{u"https://mallory.github.io:8443/login", u"mallory.github.io"},
        UrlCase{u"https://Alice.GitHub.IO/repo/", u"alice.github.io"},
        // A final dot names the same host.
        UrlCase{u"https://bank.com./", u"bank.com"},
        UrlCase{u"https://www.bank.co.uk.:443/login", u"bank.co.uk"},
        UrlCase{u"http://alice.github.io./", u"alice.github.io"},
        UrlCase{u"https://www.bücher.de./", u"xn--bcher-kva.de"},
        UrlCase{u"http://192.168.1.20./", u"192.168.1.20"}));

struct SiteKeyCase {
    const char* name;
    const char16_t* location;
    const char16_t* storedKey;
    const char16_t* want;
};
void PrintTo(const SiteKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class SiteKeyTest : public ::testing::TestWithParam<SiteKeyCase> {};

// Keys stored by an older suffix list ("github.io" for every site under it) or
// with a final dot give way to the key of the stored address.
TEST_P(SiteKeyTest, ComesFromTheStoredLocation) {
    EXPECT_EQ(SiteKeyOf(GetParam().location, GetParam().storedKey), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Logins, SiteKeyTest,
    ::testing::Values(
        SiteKeyCase{"HostingDomainKey", u"https://alice.github.io/", u"github.io", u"alice.github.io"},
        SiteKeyCase{"FinalDotKey", u"https://bank.com./login", u"com.", u"bank.com"},
        SiteKeyCase{"CurrentKey", u"https://www.example.co.uk/", u"example.co.uk", u"example.co.uk"},
        SiteKeyCase{"NoLocation", u"", u"example.com", u"example.com"},
        SiteKeyCase{"LocationWithoutHost", u"file:///home/me/page.html", u"old.example", u"old.example"},
        // Older saves keyed an address typed in Unicode by its Unicode form.
        SiteKeyCase{"UnicodeLocation", u"https://bücher.example/", u"bücher.example",
                    u"xn--bcher-kva.example"},
        SiteKeyCase{"UnicodeKeyAlone", u"", u"B\u00fccher.Example", u"xn--bcher-kva.example"},
        SiteKeyCase{"PunycodeLocation", u"https://www.xn--bcher-kva.example/login", u"xn--bcher-kva.example",
                    u"xn--bcher-kva.example"},
        // A key written in full, with its final dot, is the site's key.
        SiteKeyCase{"FinalDotKeyAlone", u"", u"bank.test.", u"bank.test"},
        SiteKeyCase{"FinalDotsUnicodeKeyAlone", u"", u"B\u00fccher.example..", u"xn--bcher-kva.example"}),
    [](const ::testing::TestParamInfo<SiteKeyCase>& info) { return std::string(info.param.name); });

// Keys compare in one form; people read them in theirs.
TEST(DomainKeys, CompareInTheAsciiFormAndShowInUnicode) {
    const struct {
        const char16_t* key;       // as stored, old or new
        const char16_t* compared;  // DomainKeyForm
        const char16_t* shown;     // DomainForDisplay of that
    } cases[] = {
        {u"bücher.example", u"xn--bcher-kva.example", u"bücher.example"},
        {u"XN--BCHER-KVA.example", u"xn--bcher-kva.example", u"bücher.example"},
        {u"食狮.公司.cn", u"xn--85x722f.xn--55qx5d.cn", u"食狮.公司.cn"},
        {u"Example.COM", u"example.com", u"example.com"},
        {u"192.168.1.20", u"192.168.1.20", u"192.168.1.20"},
        {u"", u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.key));
        EXPECT_EQ(DomainKeyForm(c.key), c.compared);
        EXPECT_EQ(DomainForDisplay(c.compared), c.shown);
    }
    EXPECT_EQ(AddressForDisplay(u"https://www.xn--bcher-kva.example:8443/a?q=xn--x#f"),
              u"https://www.bücher.example:8443/a?q=xn--x#f");
    EXPECT_EQ(AddressForDisplay(u"https://bank.example/login"), u"https://bank.example/login");
}

// A name is shown in Unicode only where a browser would show it so: one
// everyday script per label, or Latin with the scripts of Chinese, Japanese or
// Korean, no label of Cyrillic letters that all pass for Latin ones, and no
// character that passes for another where it stands. Anything else shows in
// its ASCII form, so no look-alike passes for the real site.
TEST(DomainKeys, ShowLookAlikesInTheAsciiForm) {
    const struct {
        const char16_t* name;  // as a person would type it
        bool unicode;          // shown so; otherwise in its ASCII form
    } cases[] = {
        {u"b\u00fccher.example", true},
        {u"\u98df\u72ee.\u516c\u53f8.cn", true},                       // Han
        {u"\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444", true},  // пример.рф
        {u"\u03b5\u03bb\u03bb\u03ac\u03b4\u03b1.gr", true},            // ελλάδα
        {u"\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8.jp", true},      // Han and Katakana
        {u"sony\u30b9\u30c8\u30a2.jp", true},                          // Latin and Katakana
        {u"abc\ud55c\uad6d\uc5b4.kr", true},                           // Latin and Hangul
        {u"\u0430\u0440\u0440\u04cf\u0435.\u0440\u0444", true},        // under a Cyrillic top level
        {u"p\u0430ypal.com", false},                                   // a Cyrillic а among Latin
        {u"g\u03bfogle.com", false},                                   // a Greek ο among Latin
        {u"\u0430\u0440\u0440\u04cf\u0435.com", false},   // аррӏе: all Cyrillic, all look Latin
        {u"\u03bf\u03bd\u03b9\u03ba\u03b1.com", false},   // ονικα: all Greek, all look Latin
        {u"\ud55c\u30c6\u30b9\u30c8.com", false},         // Hangul with Katakana
        {u"bank\u2044login.com", false},                  // a fraction slash
        {u"www.p\u0430ypal.b\u00fccher.example", false},  // one bad label among good
        // Characters that pass for others where they stand.
        {u"goog\u4e28e.com", false},          // 丨 for an l
        {u"my\u4e00bank.com", false},         // 一 for a dash
        {u"g\u3007\u3007gle.com", false},     // 〇 for an o
        {u"goog\u3127e.com", false},          // Bopomofo ㄧ for an l
        {u"bank\u30ceexample.com", false},    // ノ for a slash
        {u"bank\u30fcexample.com", false},    // ー for a dash
        {u"bank\u02d0login.com", false},      // modifier letter ː for a colon
        {u"bank\u0338login.com", false},      // an overlay slash through the k
        {u"\u0261oogle.com", false},          // IPA ɡ
        {u"\u0251pple.com", false},           // IPA ɑ
        {u"p\u1d00ypal.com", false},          // small capital ᴀ
        {u"pi\u0307xel.com", false},          // a dot above i hides
        {u"gruz\u0300\u0300ere.com", false},  // a doubled mark looks single
        {u"\u0915\u0916\u09671.com", false},  // Devanagari १ beside 1
        {u"\u13e3\u13b3\u13a9.com", false},   // Cherokee, no everyday script
        {u"t\u0131ktok.com", false},          // dotless ı for an i
        {u"g\u0131thub.com", false},
        {u"\u0237ava.com", false},                // dotless ȷ for a j
        {u"g\u110b\u110bgle.com", false},         // Hangul ᄋ for an o
        {u"goog\u1175e.com", false},              // Hangul ᅵ for an l
        {u"my\u30d8bank.com", false},             // Katakana ヘ beside Latin
        {u"\u3078\ud55c\uad6d.com", false},       // Hiragana へ beside Hangul
        {u"\u0578\u0585\u0578.com", false},       // ոօո: all Armenian, all look Latin
        {u"\u0570\u0585\u0574\u0568.com", true},  // հօմը: Armenian that does not
        {u"\u0570\u0561\u0575\u0561\u057d\u057f\u0561\u0576.am", true},  // հայաստան
        {u"\u0578\u0585\u0578.\u0570\u0561\u0575", true},                // ոօո under an Armenian top level
        {u"\u03bf\u03bd\u03b9\u03ba\u03b1.\u03b5\u03bb", true},          // ονικα under a Greek one
        {u"\ud55c\uad6d.kr", true},                                      // 한국, whole syllables
        {u"\u3078\u3044\u305b\u3044.jp", true},                          // へいせい, へ among kana
        {u"\u30d8\u30eb\u30d7\u4e2d\u5fc3.jp", true},         // ヘルプ中心, ヘ among Han and kana
        {u"\u043f\u0440\u0438\u043c\u0435\u0440.com", true},  // пример, not all look Latin
        // The same characters where they are plain writing.
        {u"\u4e00\u5b9a.jp", true},                                                // 一 among Han
        {u"\u4e00123.com", true},                                                  // 一 beside digits
        {u"\u30b3\u30de\u30fc\u30b9.jp", true},                                    // ー after kana
        {u"\u30ce\u30f3\u30bd.jp", true},                                          // ノ among kana
        {u"\u4f8b\u3048.jp", true},                                                // 例え
        {u"m\u00fcnchen.de", true},                                                // münchen
        {u"ail\u0259.az", true},                                                   // ə, everyday Azerbaijani
        {u"\u0442\u043e\u043b\u0441\u0442\u043e\u0301\u0439.\u0440\u0444", true},  // толсто́й
        {u"\u043f\u0440\u0430\u0432\u0438\u0442\u0435\u043b\u044c\u0441\u0442\u0432\u043e.\u0440\u0444",
         true},  // правительство.рф
    };
    for (const auto& c : cases) {
        const QString unicode = QString::fromStdU16String(c.name);
        const QString ace = QString::fromLatin1(QUrl::toAce(unicode));
        SCOPED_TRACE(ace.toStdString());
        ASSERT_FALSE(ace.isEmpty());
        ASSERT_TRUE(ace.contains("xn--"));
        const std::u16string shown = c.unicode ? c.name : ace.toStdU16String();
        EXPECT_EQ(DomainForDisplay(ace.toStdU16String()), shown);
        // A key saved in Unicode by an older version is shown the same way.
        EXPECT_EQ(DomainForDisplay(c.name), shown);
        EXPECT_EQ(AddressForDisplay(u"https://" + ace.toStdU16String() + u":8443/login?next=/"),
                  u"https://" + shown + u":8443/login?next=/");
        EXPECT_EQ(AddressForDisplay(u"https://alice@" + std::u16string(c.name) + u"/"),
                  u"https://alice@" + shown + u"/");
    }
    // ASCII names, and labels that are not valid IDNA, as they are.
    for (const char16_t* name : {u"example.com", u"Example.COM", u"xn--a.com", u"xn--.com", u"xn--zz-.com",
                                 u"xn--bcher-kva-.example", u"xn--abc-.example", u"XN--PYPAL-4VE.COM"}) {
        SCOPED_TRACE(platform::Utf16ToUtf8(name));
        EXPECT_EQ(DomainForDisplay(name), name);
        EXPECT_EQ(AddressForDisplay(u"https://" + std::u16string(name) + u"/"),
                  u"https://" + std::u16string(name) + u"/");
    }
}

TEST(CcTLDList, HoldsSortedMultiLabelSuffixes) {
    const auto& list = GetCcTLDList();
    ASSERT_GT(list.size(), 3000u);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    for (const auto& entry : list) {
        SCOPED_TRACE(entry);
        ASSERT_GE(entry.size(), 4u);
        EXPECT_EQ(entry[0], '.');
        EXPECT_NE(entry.find('.', 1), std::string::npos);
        EXPECT_EQ(entry.find_first_of("*! \r\n"), std::string::npos);
        EXPECT_TRUE(std::all_of(entry.begin(), entry.end(), [](char c) { return (c & 0x80) == 0; }));
    }
    for (const char* want : {".co.uk", ".com.au", ".k12.ak.us", ".xn--55qx5d.cn"})
        EXPECT_TRUE(std::binary_search(list.begin(), list.end(), want)) << want;
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

TEST(DomainList, WritesCompactJSON) {
    const TQlDomainList list{{"example.com", {"example.net", "example.org"}}, {"solo.example", {}}};
    EXPECT_EQ(DomainListToJSON(list, 3),
              R"({"version":3,"values":[["example.com","example.net","example.org"],["solo.example"]]})");
    EXPECT_EQ(DomainListToJSON({}, 0), R"({"version":0,"values":[]})");
}

TEST(DomainList, RoundTripsAnyText) {
    const TQlDomainList list{{"quote\"back\\slash", {"line\r\nbreak\ttab", std::string("\x01\x1f", 2)}},
                             {"bücher.de", {"食狮.中国", "\xE2\x80\xA8"}}};
    TQlDomainList back;
    int version = -1;
    ASSERT_TRUE(DomainListFromJSON(DomainListToJSON(list, 7), back, version));
    EXPECT_EQ(version, 7);
    EXPECT_EQ(back, list);
}

TEST(DomainList, DropsGroupsThatNameNoDomain) {
    TQlDomainList list;
    int version = 0;
    ASSERT_TRUE(DomainListFromJSON(
        R"({"version":2,"values":[["a.com","b.com",5,null,"c.com"],[],[""],"x.com",{"d":1},[7,"e.com"],["f.com"]]})",
        list, version));
    EXPECT_EQ(version, 2);
    EXPECT_EQ(list, (TQlDomainList{{"a.com", {"b.com", "c.com"}}, {"f.com", {}}}));
}

TEST(DomainList, MalformedTextLeavesListAndVersionUntouched) {
    for (const char* text : {"", "[]", "{", R"({"version":1})", R"({"version":1,"values":{}})",
                             "{\"version\":1,\"values\":[[\"\xff\"]]}", "({version:1,values:[]})"}) {
        TQlDomainList list{{"keep.example", {}}};
        int version = 9;
        EXPECT_FALSE(DomainListFromJSON(text, list, version)) << text;
        EXPECT_EQ(version, 9);
        EXPECT_EQ(list.size(), 1u);
    }
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

constexpr const char* kBuiltInKeyHex = "673C3F37EAA02BAA3911ECAA5B2AA5E7C621D86776491A0DBF85DA33D42F55BD";

// The openssl command line reads the file: MD5 key derivation over the key and
// the file's salt (as "openssl enc" does it), then AES-128-CBC.
std::string DecryptWithOpenssl(const std::string& file, const std::string& keyHex) {
    test::TempDir dir;
    test::WriteFile(dir.Path() / "peer.py", R"(
import base64, hashlib, subprocess, sys
data = base64.b64decode(open(sys.argv[1]).read())
assert data[:8] == b"Salted__"
salt, key = data[8:16], bytes.fromhex(sys.argv[2])
d1 = hashlib.md5(key + salt).digest()
d2 = hashlib.md5(d1 + key + salt).digest()
out = subprocess.run(["openssl", "enc", "-d", "-aes-128-cbc", "-K", d1.hex(), "-iv", d2.hex()],
                     input=data[16:], capture_output=True, check=True).stdout
sys.stdout.buffer.write(out)
)");
    const std::string cmd =
        QUILLET_PYTHON " '" + dir / "peer.py" + "' '" + file + "' " + keyHex + " > '" + dir / "out" + "'";
    if (std::system(cmd.c_str()) != 0)
        return "(openssl could not decrypt)";
    return test::ReadFile(dir.Path() / "out");
}

class DomainListFileTest : public ::testing::Test {
protected:
    std::string Folder() const { return m_vault.Path().string(); }
    std::string File() const { return Folder() + "/config/domains"; }

    test::ScopedUserEnvironment m_env;
    test::TempDir m_vault;
    const TQlDomainList m_list{{"example.com", {"example.net", "exämple.org"}}, {"solo.example", {}}};
};

TEST_F(DomainListFileTest, SavedListLoadsBackAndOpensslReadsIt) {
    ASSERT_TRUE(SaveDomainList(Folder(), std::nullopt, m_list, 3));
    const std::string text = test::ReadFile(File());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(DecryptWithOpenssl(File(), kBuiltInKeyHex), DomainListToJSON(m_list, 3));

    TQlDomainList back;
    int version = 0;
    ASSERT_TRUE(LoadDomainList(Folder(), std::nullopt, version, back));
    EXPECT_EQ(version, 3);
    EXPECT_EQ(back, m_list);

    // A second save of the same list differs (fresh salt) and loads the same.
    ASSERT_TRUE(SaveDomainList(Folder(), std::nullopt, m_list, 3));
    EXPECT_NE(test::ReadFile(File()), text);
}

TEST_F(DomainListFileTest, KeyComesFromTheSettingsWhenSet) {
    const std::string otherKey(64, 'A');
    ASSERT_TRUE(SaveDomainList(Folder(), otherKey, m_list, 5));
    EXPECT_EQ(DecryptWithOpenssl(File(), otherKey), DomainListToJSON(m_list, 5));

    // Under the built-in key the file is unreadable: no list, nothing changed.
    TQlDomainList list{{"keep.example", {}}};
    int version = 1;
    EXPECT_FALSE(LoadDomainList(Folder(), std::nullopt, version, list));
    EXPECT_EQ(version, 1);
    EXPECT_EQ(list.size(), 1u);
    ASSERT_TRUE(LoadDomainList(Folder(), otherKey, version, list));
    EXPECT_EQ(list, m_list);

    // A value that is no 32-byte key counts as absent.
    for (const std::string& bad : std::vector<std::string>{"not hex", "", std::string(62, 'A')}) {
        ASSERT_TRUE(SaveDomainList(Folder(), bad, m_list, 6));
        EXPECT_EQ(DecryptWithOpenssl(File(), kBuiltInKeyHex), DomainListToJSON(m_list, 6)) << bad;
    }
}

TEST_F(DomainListFileTest, DamagedFilesLoadAsNoList) {
    TQlChars key;
    ASSERT_TRUE(platform::crypt2::HexToBytes(kBuiltInKeyHex, key));
    auto encrypted = [&](const std::string& plain) {
        return EncodeBase64(EncryptWithKeyBytes(TQlChars(plain.begin(), plain.end()), key));
    };
    const std::string cases[] = {
        "",
        "not base64 at all !!!",
        EncodeBase64(platform::crypt2::RandomBytes(64)),
        encrypted("hello, not JSON"),
        encrypted(R"({"version":2,"values":)"),
        encrypted(R"({"version":2,"values":{}})"),
    };
    std::filesystem::create_directories(m_vault.Path() / "config");
    for (const auto& text : cases) {
        test::WriteFile(File(), text);
        TQlDomainList list;
        int version = 4;
        EXPECT_FALSE(LoadDomainList(Folder(), std::nullopt, version, list)) << text;
        EXPECT_EQ(version, 4);
        EXPECT_TRUE(list.empty());
    }
    // The sound case under the same helper loads, so the cases above fail for their damage.
    test::WriteFile(File(), encrypted(R"({"version":2,"values":[["a.com","b.com"]]})"));
    TQlDomainList list;
    int version = 4;
    EXPECT_TRUE(LoadDomainList(Folder(), std::nullopt, version, list));
    EXPECT_EQ(version, 2);

    int untouched = 4;
    EXPECT_FALSE(LoadDomainList(Folder() + "/missing", std::nullopt, untouched, list));
    EXPECT_FALSE(LoadDomainList("", std::nullopt, untouched, list));
    EXPECT_FALSE(SaveDomainList("", std::nullopt, m_list, 1));
}

}  // namespace
}  // namespace quillet
