#include "desktop/hyperlink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTest>
#include <QUrl>

#include <filesystem>

#include "tests/support/mock_dialogs.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"

namespace quillet {
namespace {

using test::TempDir;
using ::testing::_;
using ::testing::Return;

// Records what would have left the process.
class FakeUrlOpener : public IQlUrlOpener {
public:
    bool StartProgram(const std::string& program, const std::vector<std::string>& arguments) override {
        started.push_back(program);
        started.insert(started.end(), arguments.begin(), arguments.end());
        return true;
    }
    bool OpenUrl(const QUrl& url) override {
        opened.push_back(url.toString());
        return openSucceeds;
    }
    std::vector<std::string> started;
    std::vector<QString> opened;
    bool openSucceeds = true;
};

class OpenUrl : public ::testing::Test {
protected:
    OpenUrl() { settings.Set(setting::WebBrowser, std::string()); }
    std::string Browser(const std::string& name) {
        const std::string path = dir / name;
        test::WriteFile(path, "#!/bin/sh\n");
        settings.Set(setting::WebBrowser, "  " + path + "  ");
        return path;
    }
    void OpenURL(const QString& address, TUrlOrigin origin = TUrlOrigin::VaultData) {
        quillet::OpenURL(links, address, origin);
    }

    test::ScopedUserEnvironment env;
    TQlSettings settings;  // fresh for each test
    TempDir dir;
    FakeUrlOpener opener;
    test::MockDialogs dialogs;
    const TQlLinkServices links{settings, dialogs, opener};
};

struct BrowserCase {
    const char* name;
    const char* program;
    const char* address;
    std::vector<std::string> arguments;
};
void PrintTo(const BrowserCase& c, std::ostream* os) {
    *os << c.name;
}

class BrowserArguments : public OpenUrl, public ::testing::WithParamInterface<BrowserCase> {};

TEST_P(BrowserArguments, AddressIsOneArgumentOfItsOwn) {
    const BrowserCase& c = GetParam();
    const std::string program = Browser(c.program);
    EXPECT_CALL(dialogs, MessageBox).Times(0);
    OpenURL(QString::fromUtf8(c.address));
    std::vector<std::string> want = {program};
    want.insert(want.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(opener.started, want);
    EXPECT_TRUE(opener.opened.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Browsers, BrowserArguments,
    ::testing::Values(BrowserCase{"Plain", "firefox", "https://example.com/a b", {"https://example.com/a b"}},
                      BrowserCase{"QuotesStayInsideTheOneArgument",
                                  "chromium",
                                  "http://x/\" --incognito \"",
                                  {"http://x/\" --incognito \""}},
                      BrowserCase{"SafariTakesUrlFirst",
                                  "MySafari",
                                  "ftp://files.example.com/",
                                  {"-url", "ftp://files.example.com/"}},
                      BrowserCase{
                          "MailTo", "firefox", "MAILTO:someone@example.com", {"MAILTO:someone@example.com"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenUrl, WithoutABrowserTheDesktopOpensIt) {
    settings.Set(setting::WebBrowser, dir / "no-such-browser");
    OpenURL("https://example.com/");
    EXPECT_TRUE(opener.started.empty());
    EXPECT_EQ(opener.opened, std::vector<QString>{"https://example.com/"});
}

TEST_F(OpenUrl, VaultAddressesOfOtherSchemesOpenOnlyWhenTheUserAgrees) {
    for (const char* address :
         {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "smb://host/share"}) {
        EXPECT_CALL(dialogs,
                    MessageBox(_, TMsgDlgType::mtWarning, _, ::testing::Truly([address](const QString& text) {
                                   return text.contains(address);
                               }),
                               mbYes | mbNo, mbNo))
            .WillOnce(Return(mrNo));
        OpenURL(address);
    }
    EXPECT_TRUE(opener.opened.empty());

    EXPECT_CALL(dialogs, MessageBox).WillOnce(Return(mrYes));
    OpenURL("file:///home/user/readme.txt");
    EXPECT_EQ(opener.opened, std::vector<QString>{"file:///home/user/readme.txt"});

    // The program's own addresses are not asked about.
    EXPECT_CALL(dialogs, MessageBox).Times(0);
    OpenURL("file:///usr/share/doc/quillet/index.html", TUrlOrigin::Program);
    EXPECT_EQ(opener.opened.size(), 2u);
}

TEST_F(OpenUrl, AnAddressThatLooksLikeAnOptionNeverReachesTheBrowser) {
    Browser("chromium");
    EXPECT_CALL(dialogs, MessageBox).WillOnce(Return(mrYes));
    OpenURL("--renderer-cmd-prefix=/bin/sh");
    EXPECT_TRUE(opener.started.empty());
}

TEST_F(OpenUrl, OnlyAFailedMailToIsReported) {
    opener.openSucceeds = false;
    EXPECT_CALL(dialogs, MessageBox).Times(0);
    OpenURL("https://example.com/");
    ::testing::Mock::VerifyAndClearExpectations(&dialogs);
    EXPECT_CALL(dialogs, MessageBox(_, TMsgDlgType::mtError, _, _, mbOK, _)).WillOnce(Return(mrOk));
    OpenURL("mailto:someone@example.com");
}

TEST_F(OpenUrl, LinkLabelOpensOnClickAndPlainTextDoesNothing) {
    TQlLabel label(links);
    label.resize(300, 20);
    label.SetURL("<b>www.example.com</b>");
    EXPECT_FALSE(label.IsLink());
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.text(), "<b>www.example.com</b>");
    QTest::mouseClick(&label, Qt::LeftButton);
    EXPECT_TRUE(opener.opened.empty());

    label.SetURL("https://example.com/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z/page.html");
    EXPECT_TRUE(label.IsLink());
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_TRUE(label.text().endsWith("page.html"));
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.text()), 300);
    QTest::mouseClick(&label, Qt::LeftButton);
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_TRUE(opener.opened[0].endsWith("z/page.html"));
}

// A link shows a look-alike host in its ASCII form, a real international one
// in its own letters; it opens the address as stored.
TEST_F(OpenUrl, LinkLabelShowsALookAlikeHostInItsAsciiForm) {
    TQlLabel label(links);
    label.resize(400, 20);
    const struct {
        const char* stored;
        QString shown;
    } cases[] = {
        {"https://www.xn--pypal-4ve.com/login", "https://www.xn--pypal-4ve.com/login"},
        {"https://xn--80ak6aa92e.com/", "https://xn--80ak6aa92e.com/"},
        {"https://www.xn--bcher-kva.example/",
         QString::fromStdU16String(u"https://www.b\u00fccher.example/")},
        {"https://xn--a.com/", "https://xn--a.com/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        label.SetURL(c.stored);
        EXPECT_EQ(label.text(), c.shown);
    }
}

TEST(DoubleAmpersands, EveryAmpersandIsDoubled) {
    EXPECT_EQ(DoubleAmpersands("Tom & Jerry && Co&"), "Tom && Jerry &&&& Co&&");
    EXPECT_EQ(DoubleAmpersands(""), "");
}

}  // namespace
}  // namespace quillet
