#include "vault/net/thumbs.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QImage>
#include <QImageWriter>
#include <QThread>
#include <QTimer>

#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/temp_files.h"
#include "tests/support/direct_proxy.h"
#include "tests/support/event_loop.h"
#include "tests/support/in_use_clock.h"
#include "tests/support/test_env.h"
#include "tests/vault/local_servers.h"
#include "vault/files/vault_lock.h"
#include "vault/net/proxy.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

const std::string kItemId = "0123456789ABCDEF0123456789ABCDEF";

// A red square with a white top-left pixel, in the format asked for.
std::string ImageBytes(const char* format, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(200, 0, 0));
    image.setPixel(0, 0, qRgb(255, 255, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        throw std::runtime_error("cannot write " + std::string(format) + ": " +
                                 writer.errorString().toStdString());
    return bytes.toStdString();
}

std::string Fixture(const std::string& name) {
    return ReadFile(fs::path(QUILLET_FIXTURES_DIR) / "images" / name);
}

QImage Decode(const std::string& png) {
    return QImage::fromData(QByteArray::fromStdString(png), "PNG");
}

// --- Recognising and converting the download

struct KindCase {
    std::string data;
    TQlImageKind want;
};
void PrintTo(const KindCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.data);
}
class ImageKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(ImageKindTest, RecognisesTheFirstBytes) {
    EXPECT_EQ(GetImageKind(GetParam().data), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(
    Kinds, ImageKindTest,
    ::testing::Values(KindCase{std::string("\0\0\1\0\1\0", 6), TQlImageKind::Icon},
                      KindCase{std::string("\0\0\0\0\0\0", 6), TQlImageKind::Icon},
                      KindCase{std::string("\0\0\2\0\1\0", 6), TQlImageKind::None},  // a cursor
                      KindCase{std::string("\0\0\1\0\1", 5), TQlImageKind::None},
                      KindCase{std::string("\x89PNG\r\n\x1a\n", 8), TQlImageKind::PNG},
                      KindCase{std::string("\x89PNG\r\n\x1a", 7), TQlImageKind::None},
                      KindCase{"GIF89a", TQlImageKind::GIF}, KindCase{"GIF8", TQlImageKind::GIF},
                      KindCase{"BM01234567890123", TQlImageKind::Bitmap},
                      KindCase{"BM0123456789", TQlImageKind::None},
                      KindCase{"<html><head></head></html>", TQlImageKind::None},
                      KindCase{"", TQlImageKind::None}));

struct ConvertCase {
    const char* name;
    std::string data;
    int width;  // of the stored PNG; 0: nothing stored
    int height;
};
void PrintTo(const ConvertCase& c, std::ostream* os) {
    *os << c.name;
}
class MakeThumbTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(MakeThumbTest, StoresThePngOfTheRightSize) {
    const auto& c = GetParam();
    const std::string png = MakeThumbPNG(c.data);
    if (c.width == 0) {
        EXPECT_TRUE(png.empty());
        return;
    }
    const QImage image = Decode(png);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(c.width, c.height));
}

std::uint32_t Crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string PngChunk(const std::string& kind, const std::string& data) {
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    return be32(static_cast<std::uint32_t>(data.size())) + kind + data + be32(Crc32(kind + data));
}

// A valid black RGB PNG of 4500 x 4500 pixels: under 100 kB as a download, about
// 80 MB once decoded, more than an icon may make the decoder allocate.
std::string HugePng() {
    constexpr std::uint32_t side = 4500;
    const QByteArray raw(static_cast<qsizetype>(side * (1 + 3 * side)), '\0');
    const QByteArray zlib = qCompress(raw, 9).mid(4);  // without Qt's length prefix
    std::string ihdr;
    for (std::uint32_t v : {side, side})
        ihdr += std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                            static_cast<char>(v)};
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) +
           PngChunk("IDAT", zlib.toStdString()) + PngChunk("IEND", "");
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, MakeThumbTest,
    ::testing::Values(ConvertCase{"png32", ImageBytes("png", 32, 32), 16, 16},
                      ConvertCase{"pngWide", ImageBytes("png", 40, 10), 16, 16},
                      ConvertCase{"png8", ImageBytes("png", 8, 8), 8, 8},
                      ConvertCase{"gif16", Fixture("icon16.gif"), 16, 16},
                      ConvertCase{"gif24", Fixture("icon24.gif"), 16, 16},
                      ConvertCase{"bmp20", ImageBytes("bmp", 20, 20), 16, 16},
                      ConvertCase{"bmp10", ImageBytes("bmp", 10, 12), 10, 12},
                      ConvertCase{"ico32", ImageBytes("ico", 32, 32), 16, 16},
                      ConvertCase{"ico16", ImageBytes("ico", 16, 16), 16, 16},
                      ConvertCase{"ico8", ImageBytes("ico", 8, 8), 16, 16},
                      ConvertCase{"html", "<html><link rel=icon></html>", 0, 0},
                      ConvertCase{"brokenPng", std::string("\x89PNG\r\n\x1a\nnot really", 18), 0, 0},
                      ConvertCase{"brokenGif", "GIF89a\x10\x00\x10", 0, 0},
                      ConvertCase{"iconLookalike", std::string("\0\0\1\0\1\0garbage", 13), 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MakeThumb, RefusesAnImageTooLargeToDecode) {
    const std::string png = HugePng();
    ASSERT_LT(png.size(), kMaxThumbDownload);
    EXPECT_EQ(MakeThumbPNG(png), "");
}

TEST(MakeThumb, StoresOnlyTheImageOfASmallPng) {
    // Bytes a site appends to an icon must never reach the vault's file.
    const std::string png = ImageBytes("png", 16, 16) + "\nssh-rsa AAAA planted\n";
    const std::string stored = MakeThumbPNG(png);
    EXPECT_EQ(stored.find("planted"), std::string::npos);
    const QImage image = Decode(stored);
    ASSERT_EQ(image.size(), QSize(16, 16));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(5, 5), qRgb(200, 0, 0));
}

TEST(MakeThumb, KeepsTheGifsTransparency) {
    const QImage image = Decode(MakeThumbPNG(Fixture("icon16.gif")));
    ASSERT_EQ(image.size(), QSize(16, 16));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(image.pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(0, 5), qRgb(0, 0, 255));
}

// --- Finding the icon's address in a page

struct LinkCase {
    const char* page;
    const char* want;  // nullptr: no link
};
void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.page;
}
class FindIconLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(FindIconLinkTest, FindsTheLink) {
    const auto& c = GetParam();
    std::size_t start = 99, end = 99;
    const std::string page = c.page;
    const bool found = FindIconLink(page, start, end);
    if (!c.want) {
        EXPECT_FALSE(found);
        return;
    }
    ASSERT_TRUE(found);
    ASSERT_LE(start, end);
    EXPECT_EQ(page.substr(start, end - start), c.want);
}
INSTANTIATE_TEST_SUITE_P(
    Pages, FindIconLinkTest,
    ::testing::Values(LinkCase{R"(<link rel="icon" href="/i/site.png">)", "/i/site.png"},
                      LinkCase{R"(<LINK REL="Shortcut Icon" HREF='Img/A.ico'>)", "Img/A.ico"},
                      LinkCase{R"(<link rel='icon' type='image/png' href='x.png'>)", "x.png"},
                      // href before the marker, in the same tag
                      LinkCase{R"(<link href="before.png" rel="icon">)", "before.png"},
                      // an href behind the tag's end does not count
                      LinkCase{R"(<link rel="icon"><a href="page.html">)", nullptr},
                      LinkCase{R"(<a href="x.html">a</a><link rel="icon">)", nullptr},
                      // favicon.ico anywhere, in its quotes, wins
                      LinkCase{R"(<link rel="icon" href="/a.png"><img src='/static/FAVICON.ico?v=2'>)",
                               "/static/FAVICON.ico?v=2"},
                      LinkCase{R"(<link rel=icon href=/plain.png>)", nullptr},
                      LinkCase{R"(<link rel="shortcut icon" href=/unquoted.ico >)", "/unquoted.ico"},
                      LinkCase{R"(<link rel="icon" href="unclosed)", nullptr},
                      LinkCase{"<html><body>no icon here</body></html>", nullptr}, LinkCase{"", nullptr}));

struct AddressCase {
    const char* page;
    const char* base;
    const char* link;
    const char* want;  // "": refused
};
void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.page << " + " << c.base << " + " << c.link;
}
class IconAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(IconAddressTest, ResolvesAgainstThePage) {
    const auto& c = GetParam();
    EXPECT_EQ(IconAddress(c.page, c.base, c.link), c.want);
}
INSTANTIATE_TEST_SUITE_P(
    Addresses, IconAddressTest,
    ::testing::Values(AddressCase{"http://h:8080/a/b.html", "", "i.png", "http://h:8080/a/i.png"},
                      AddressCase{"http://h:8080/a/b", "", "i.png", "http://h:8080/a/i.png"},
                      AddressCase{"http://h:8080/a/", "", "../i.png", "http://h:8080/i.png"},
                      AddressCase{"https://h:8443/a/b", "", "/i.png", "https://h:8443/i.png"},
                      AddressCase{"https://h/a/b", "", "//cdn.example/i.png", "https://cdn.example/i.png"},
                      AddressCase{"http://h/a/b", "", "https://other/x.ico#frag", "https://other/x.ico"},
                      AddressCase{"http://h:81/a/b?q=1", "", "", "http://h:81/favicon.ico"},
                      AddressCase{"http://h/a/b", "/static/", "i.png", "http://h/static/i.png"},
                      AddressCase{"http://h/a/b", "https://cdn/s/", "i.png", "https://cdn/s/i.png"},
                      AddressCase{"http://h/a/b", "file:///etc/", "i.png",
                                  "http://h/a/i.png"},  // base ignored
                      AddressCase{"http://h/a/b", "/static/", "", "http://h/favicon.ico"},
                      AddressCase{"http://h/a/b", "", "file:///etc/passwd", ""},
                      AddressCase{"http://h/a/b", "", "ftp://h/i.ico", ""},
                      AddressCase{"http://h/a/b", "", "javascript:alert(1)", ""},
                      AddressCase{"file:///a/b", "", "i.png", ""}));

struct SourceCase {
    const char* url;
    const char* want;  // "": not downloaded
};
void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.url;
}
class ThumbSourceTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(ThumbSourceTest, KeepsOnlyTheWebAddress) {
    EXPECT_EQ(ThumbSourceURL(GetParam().url), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(
    Logins, ThumbSourceTest,
    ::testing::Values(SourceCase{"https://user:secret@bank.example:8443/login?session=42#top",
                                 "https://bank.example:8443/login"},
                      SourceCase{"HTTP://Example.COM/", "http://example.com/"},
                      SourceCase{"http://example.com", "http://example.com"},
                      SourceCase{"ftp://example.com/", ""}, SourceCase{"file:///etc/passwd", ""},
                      SourceCase{"javascript://x", ""}, SourceCase{"http:///nohost", ""}));

TEST(ThumbFileName, JoinsTheVaultFolderAndChecksTheId) {
    EXPECT_EQ(ThumbFileName("/v/vault", kItemId), "/v/vault/a/default/thumb/s/" + kItemId);
    EXPECT_EQ(ThumbFileName("/v/vault/", kItemId), "/v/vault/a/default/thumb/s/" + kItemId);
    EXPECT_EQ(ThumbFileName("", kItemId), "");
    EXPECT_EQ(ThumbFileName("/v", "../../../etc/passwd"), "");
    EXPECT_EQ(ThumbFileName("/v", kItemId.substr(1)), "");
}

// --- The download against a local web site

using test::DirectProxy;

class IconSite {
public:
    IconSite() {
        m_server.emplace(std::vector<std::string>{
            QUILLET_PYTHON, std::string(QUILLET_FIXTURES_DIR) + "/icon_test_server.py", Root()});
        const auto line = m_server->ReadLine();
        if (!line)
            throw std::runtime_error("the icon test site did not start");
        m_port = std::stoi(*line);
    }
    std::string Root() const { return m_root.Path().string(); }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int Port() const { return m_port; }

    // "{ROOT}", "{BASE}" and "{PORT}" in the text stand for the site's folder, address and port.
    std::string Expand(std::string text) const {
        const std::pair<std::string, std::string> keys[] = {
            {"{ROOT}", Root()}, {"{BASE}", Base()}, {"{PORT}", std::to_string(m_port)}};
        for (const auto& [key, value] : keys)
            for (std::size_t pos; (pos = text.find(key)) != std::string::npos;)
                text.replace(pos, key.size(), value);
        return text;
    }
    void Put(const std::string& path, const std::string& bytes) const {
        const fs::path file = m_root.Path() / path;
        fs::create_directories(file.parent_path());
        WriteFile(file, bytes);
    }
    std::vector<std::string> Requests() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(m_root.Path() / "requests.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool Requested(const std::string& path) const {
        for (const auto& line : Requests())
            if (line.starts_with(path + " "))
                return true;
        return false;
    }

private:
    test::TempDir m_root;
    std::optional<test::ServerProcess> m_server;
    int m_port = 0;
};

class ThumbDownloadTest : public ::testing::Test {
protected:
    void TearDown() override { TQlCreateThumb::StopAll(); }

    std::string Target() const { return ThumbFileName(m_vaultFolder, kItemId); }

    // Starts the download and runs the event loop until it reports; the result
    // is what it reported, or nothing when it did not report in time.
    std::optional<bool> Download(const std::string& url, QObject* receiver = nullptr) {
        QObject local;
        if (!receiver)
            receiver = &local;
        std::optional<bool> result;
        QEventLoop loop;
        m_thread = StartThumbDownload(
            m_vaultFolder, kItemId, receiver,
            [&](bool stored) {
                result = stored;
                m_reportedOn = QThread::currentThread();
                loop.quit();
            },
            url, m_proxy, m_inUseClock.Wait());
        if (!m_thread)
            return std::nullopt;
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        return result;
    }
    // Runs the event loop until the download has freed itself; false when it
    // had not within a minute.
    static bool Freed(const QPointer<TQlCreateThumb>& thread) {
        const QDeadlineTimer deadline(60000);
        while (!thread.isNull() && !deadline.hasExpired())
            test::RunEventLoopFor(50);
        return thread.isNull();
    }

    test::ScopedUserEnvironment m_env;
    test::ScopedCoreApplication m_app;
    test::TempDir m_vault;
    std::string m_vaultFolder = m_vault.Path().string();
    IconSite m_site;
    std::shared_ptr<IQlProxySettings> m_proxy = std::make_shared<DirectProxy>();
    test::InUseClock m_inUseClock;
    QPointer<TQlCreateThumb> m_thread;
    QThread* m_reportedOn = nullptr;
};

struct SiteCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path, contents ("{ROOT}", "{BASE}" expanded)
    const char* login;                                       // path on the site
    int storedSize;                                          // 0: nothing stored
    const char* mustRequest;                                 // a path the download must have asked for
};
void PrintTo(const SiteCase& c, std::ostream* os) {
    *os << c.name;
}
class ThumbSiteTest : public ThumbDownloadTest, public ::testing::WithParamInterface<SiteCase> {};

TEST_P(ThumbSiteTest, StoresTheSitesIcon) {
    const auto& c = GetParam();
    for (const auto& [path, contents] : c.files)
        m_site.Put(path, m_site.Expand(contents));
    const auto stored = Download(m_site.Base() + c.login);
    ASSERT_TRUE(stored.has_value()) << "no report";
    EXPECT_EQ(*stored, c.storedSize != 0);
    if (c.storedSize) {
        const QImage icon = Decode(ReadFile(Target()));
        EXPECT_EQ(icon.size(), QSize(c.storedSize, c.storedSize));
    } else {
        EXPECT_FALSE(fs::exists(Target()));
    }
    if (c.mustRequest) {
        EXPECT_TRUE(m_site.Requested(c.mustRequest)) << c.mustRequest;
    }
    // No temporary file is left behind.
    const fs::path folder = fs::path(Target()).parent_path();
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().string(), Target());
    }
    const fs::path tmp = platform::PrivateTempFolder();
    EXPECT_TRUE(fs::is_empty(tmp)) << tmp;
}

const std::string kPage = "<html><head><title>t</title>";

INSTANTIATE_TEST_SUITE_P(
    Sites, ThumbSiteTest,
    ::testing::Values(
        SiteCase{"relativeLink",
                 {{"site/page.html", kPage + R"(<link rel="icon" href="img/i.png"></head></html>)"},
                  {"site/img/i.png", ImageBytes("png", 32, 32)}},
                 "/site/page.html",
                 16,
                 "/site/img/i.png"},
        SiteCase{"rootLinkToAnIcon",
                 {{"a/page.html", kPage + R"(<link rel="shortcut icon" href="/x/site.ico">)"},
                  {"x/site.ico", ImageBytes("ico", 32, 32)}},
                 "/a/page.html",
                 16,
                 "/x/site.ico"},
        SiteCase{"noLinkFavicon",
                 {{"a/page.html", kPage + "no icon</html>"}, {"favicon.ico", ImageBytes("bmp", 20, 20)}},
                 "/a/page.html",
                 16,
                 "/favicon.ico"},
        SiteCase{"missingLinkFallsBack",
                 {{"page.html", kPage + R"(<link rel="icon" href="/missing.png">)"},
                  {"favicon.ico", Fixture("icon16.gif")}},
                 "/page.html",
                 16,
                 "/missing.png"},
        SiteCase{"missingPage",
                 {{"favicon.ico", ImageBytes("ico", 32, 32)}},
                 "/nothing/here.html",
                 16,
                 "/favicon.ico"},
        SiteCase{"baseHref",
                 {{"a/page.html", kPage + R"(<base href="/other/"><link rel="icon" href="i.png">)"},
                  {"other/i.png", ImageBytes("png", 32, 32)}},
                 "/a/page.html",
                 16,
                 "/other/i.png"},
        SiteCase{"schemeRelativeKeepsThePort",
                 {{"page.html", kPage + R"(<link rel="icon" href="//127.0.0.1:{PORT}/p/i.png">)"},
                  {"p/i.png", ImageBytes("png", 8, 8)}},
                 "/page.html",
                 8,
                 "/p/i.png"},
        SiteCase{"htmlBodyStoresNothing",
                 {{"page.html", kPage + R"(<link rel="icon" href="other.html">)"},
                  {"other.html", "<html><body>an icon? no</body></html>"},
                  {"favicon.ico", ImageBytes("png", 16, 16)}},
                 "/page.html",
                 0,
                 "/other.html"},
        SiteCase{"fileLinkRefused",
                 {{"page.html", kPage + R"(<link rel="icon" href="file://{ROOT}/i.png">)"},
                  {"i.png", ImageBytes("png", 16, 16)}},
                 "/page.html",
                 0,
                 "/favicon.ico"},
        SiteCase{"redirectToFileRefused",
                 {{"page.html", kPage + R"(<link rel="icon" href="/redirect?to=file://{ROOT}/i.png">)"},
                  {"i.png", ImageBytes("png", 16, 16)}},
                 "/page.html",
                 0,
                 "/redirect"},
        SiteCase{"oversizedBodyCutOff",
                 {{"page.html", kPage + R"(<link rel="icon" href="big.png">)"},
                  {"big.png", ImageBytes("png", 16, 16) + std::string(2 * 1024 * 1024, 'x')}},
                 "/page.html",
                 0,
                 "/big.png"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThumbDownloadTest, SendsNeitherCredentialsNorQuery) {
    m_site.Put("page.html", kPage + "</html>");
    m_site.Put("favicon.ico", ImageBytes("png", 16, 16));
    const std::string login =
        "http://user:secret@127.0.0.1:" + std::to_string(m_site.Port()) + "/page.html?session=42#top";
    ASSERT_EQ(Download(login), std::optional<bool>(true));
    const auto requests = m_site.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "/page.html - - Mozilla/4.0 (compatible; MSIE 7.0)");
    EXPECT_EQ(requests[1], "/favicon.ico - - Mozilla/4.0 (compatible; MSIE 7.0)");
    EXPECT_EQ(m_reportedOn, QThread::currentThread());
    // The thread frees itself once it has ended.
    EXPECT_TRUE(Freed(m_thread));
}

TEST_F(ThumbDownloadTest, ReplacesAnOlderIcon) {
    m_site.Put("favicon.ico", ImageBytes("png", 32, 32));
    fs::create_directories(fs::path(Target()).parent_path());
    WriteFile(Target(), "old");
    ASSERT_EQ(Download(m_site.Base() + "/"), std::optional<bool>(true));
    EXPECT_EQ(Decode(ReadFile(Target())).size(), QSize(16, 16));
}

TEST_F(ThumbDownloadTest, APlantedLinkInTheVaultIsNeverWrittenThrough) {
    // An icon with a line of its own behind the image, and a file outside the vault.
    m_site.Put("favicon.ico", ImageBytes("png", 16, 16) + "\nssh-rsa AAAA planted\n");
    test::TempDir home;
    const std::string keys = home / "authorized_keys";
    const std::string thumbFolder = m_vault.Path() / "a/default/thumb";
    const std::pair<std::string, std::string> links[] = {
        {Target(), keys},                   // the icon file itself
        {thumbFolder + "/s", home.Path()},  // a folder on the way
        {thumbFolder, home.Path()},         // a folder further up
    };
    for (const auto& [link, target] : links) {
        SCOPED_TRACE(link);
        WriteFile(keys, "ssh-ed25519 AAAA mine\n");
        fs::remove_all(thumbFolder);
        fs::create_directories(fs::path(link).parent_path());
        fs::create_symlink(target, link);
        EXPECT_EQ(Download(m_site.Base() + "/"), std::optional<bool>(false));
        EXPECT_EQ(ReadFile(keys), "ssh-ed25519 AAAA mine\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(home.Path()), fs::directory_iterator()), 1);
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

TEST_F(ThumbDownloadTest, TheIconIsWrittenUnderTheVaultLock) {
    m_site.Put("favicon.ico", ImageBytes("png", 16, 16));
    m_vaultFolder = m_vault / "Mine.tamberkeychain";
    fs::create_directories(m_vaultFolder + "/data/default");
    // A writer that holds the vault's lock the whole time (other threads wait for
    // it as other processes do): after the usual waits the icon is given up, not
    // written in the middle of that writer's changes.
    TVaultLock writer(m_vaultFolder);
    writer.Lock();
    EXPECT_EQ(Download(m_site.Base() + "/"), std::optional<bool>(false));
    EXPECT_FALSE(fs::exists(Target()));
    EXPECT_EQ(m_inUseClock.Waited(), test::InUseClock::GaveUp());
    writer.Unlock();
    EXPECT_EQ(Download(m_site.Base() + "/"), std::optional<bool>(true));
    EXPECT_EQ(Decode(ReadFile(Target())).size(), QSize(16, 16));
    EXPECT_EQ(m_inUseClock.Waited(), test::InUseClock::GaveUp());
}

TEST_F(ThumbDownloadTest, TheIconIsWrittenOnceTheOtherWriterLetsGoWithinTheWait) {
    m_site.Put("favicon.ico", ImageBytes("png", 16, 16));
    m_vaultFolder = m_vault / "Mine.tamberkeychain";
    fs::create_directories(m_vaultFolder + "/data/default");
    // Another writer (a thread here, waited for as another program is) holds
    // the vault and lets go at the third wait.
    std::promise<void> held, go;
    std::thread holder([&] {
        TVaultLock lock(m_vaultFolder);
        lock.Lock();
        held.set_value();
        go.get_future().wait();
    });
    held.get_future().wait();
    m_inUseClock.onWait = [&](int wait) {
        if (wait == 3) {
            go.set_value();
            holder.join();
        }
    };
    EXPECT_EQ(Download(m_site.Base() + "/"), std::optional<bool>(true));
    if (holder.joinable()) {
        go.set_value();
        holder.join();
    }
    EXPECT_EQ(m_inUseClock.Waited(), test::InUseClock::Spans(3, std::chrono::milliseconds(500)));
    EXPECT_EQ(Decode(ReadFile(Target())).size(), QSize(16, 16));
}

TEST_F(ThumbDownloadTest, UnreachableSiteReportsNothingStored) {
    const std::string url = "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/";
    EXPECT_EQ(Download(url), std::optional<bool>(false));
    EXPECT_FALSE(fs::exists(Target()));
}

TEST_F(ThumbDownloadTest, StartsNothingForUnusableArguments) {
    auto start = [&](const std::string& vault, const std::string& id, const std::string& url) {
        return StartThumbDownload(vault, id, nullptr, nullptr, url, m_proxy, m_inUseClock.Wait());
    };
    const std::string vault = m_vault.Path().string();
    const std::string web = m_site.Base() + "/";
    EXPECT_TRUE(start(vault, kItemId, "").isNull());
    EXPECT_TRUE(start(vault, kItemId, "www.example.com").isNull());
    EXPECT_TRUE(start(vault, kItemId, "ftp://127.0.0.1/").isNull());
    EXPECT_TRUE(start(vault, kItemId, "file:///etc/passwd").isNull());
    EXPECT_TRUE(start("", kItemId, web).isNull());
    EXPECT_TRUE(start(vault, "../../x", web).isNull());
    EXPECT_TRUE(m_site.Requests().empty());
}

TEST_F(ThumbDownloadTest, ReceiverGoneFirstStopsTheDownloadQuietly) {
    m_site.Put("page.html", kPage + R"(<link rel="icon" href="i.png">)");
    m_site.Put("i.png", ImageBytes("png", 16, 16));
    bool reported = false;
    auto receiver = std::make_unique<QObject>();
    QPointer<TQlCreateThumb> thread = StartThumbDownload(
        m_vault.Path().string(), kItemId, receiver.get(), [&](bool) { reported = true; },
        m_site.Base() + "/slow/page.html", m_proxy, m_inUseClock.Wait());
    ASSERT_FALSE(thread.isNull());
    receiver.reset();  // the window closes while the page is still on its way
    EXPECT_TRUE(Freed(thread)) << "the thread did not end";
    test::RunEventLoopFor(100);
    EXPECT_FALSE(reported);
    EXPECT_FALSE(fs::exists(Target()));
}

TEST_F(ThumbDownloadTest, ReceiverGoneAfterTheReportWasSentIsSafe) {
    m_site.Put("favicon.ico", ImageBytes("png", 16, 16));
    bool reported = false;
    auto receiver = std::make_unique<QObject>();
    QPointer<TQlCreateThumb> thread = StartThumbDownload(
        m_vault.Path().string(), kItemId, receiver.get(), [&](bool) { reported = true; }, m_site.Base() + "/",
        m_proxy, m_inUseClock.Wait());
    ASSERT_FALSE(thread.isNull());
    thread->Wait();  // ended, its report queued for the receiver
    receiver.reset();
    test::RunEventLoopFor(200);
    EXPECT_FALSE(reported);
    EXPECT_TRUE(Freed(thread));
    EXPECT_TRUE(fs::exists(Target()));  // it had stored the icon before the receiver went
}

TEST_F(ThumbDownloadTest, StopAllEndsARunningDownloadWithoutWriting) {
    m_site.Put("favicon.ico", ImageBytes("png", 16, 16));
    QPointer<TQlCreateThumb> thread =
        StartThumbDownload(m_vault.Path().string(), kItemId, nullptr, nullptr, m_site.Base() + "/slow/x",
                           m_proxy, m_inUseClock.Wait());
    ASSERT_FALSE(thread.isNull());
    TQlCreateThumb::StopAll();
    EXPECT_TRUE(thread->Finished());
    EXPECT_FALSE(fs::exists(Target()));
}

// Proxy settings that note the thread of every read; no proxy.
class ThreadNotingProxy : public IQlProxySettings {
public:
    int ProxyMode() override { return Note(0); }
    std::string ProxyHost() override { return Note(std::string()); }
    std::string ProxyPort() override { return Note(std::string()); }
    std::string ProxyUser() override { return Note(std::string()); }
    std::string ProxyPassword() override { return Note(std::string()); }
    std::string ProxyAutoConfigURL() override { return Note(std::string()); }
    std::vector<std::thread::id> Threads() {
        std::lock_guard guard(m_lock);
        return m_threads;
    }

private:
    template <typename T>
    T Note(T value) {
        std::lock_guard guard(m_lock);
        m_threads.push_back(std::this_thread::get_id());
        return value;
    }
    std::mutex m_lock;
    std::vector<std::thread::id> m_threads;
};

// The program's settings (or a test's) may go while a slow site keeps the
// download running: it reads them before it leaves the caller's thread.
TEST_F(ThumbDownloadTest, TheProxySettingsAreReadOnTheCallersThreadOnly) {
    m_site.Put("favicon.ico", ImageBytes("png", 16, 16));
    const auto proxy = std::make_shared<ThreadNotingProxy>();
    m_proxy = proxy;
    ASSERT_EQ(Download(m_site.Base() + "/"), std::optional<bool>(true));
    const std::vector<std::thread::id> threads = proxy->Threads();
    ASSERT_FALSE(threads.empty());
    for (const std::thread::id id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace quillet
