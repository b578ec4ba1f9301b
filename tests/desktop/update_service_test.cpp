/*
 * Tests the desktop update check end to end against a local Python update service on two loopback
 * ports, one https and one plain http, using keys and a certificate made by the openssl command
 * line. Each test writes control.json to choose how the service answers. It then runs the check as
 * the main window would, with timers that answer the offer form or press Cancel on the progress
 * window while the check's own event loop runs. Afterwards it reads the service's request log and
 * the stored last-check setting. Further groups test the download on its own, the signature check
 * that decides whether an installer may be opened, and the offer form with its release notes. The
 * keys are made once per process, before any test, and only when a test of this file is selected.
 */
#include "desktop/update_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#include "desktop/forms/update_available_form.h"
#include "desktop/hyperlink.h"
#include "quillet_version.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "tests/support/mock_dialogs.h"
#include "tests/vault/fake_proxy_settings.h"
#include "tests/vault/local_servers.h"
#include "vault/app/settings.h"
#include "vault/files/tw_file_version.h"
#include "vault/net/proxy.h"
#include "vault/ui/progress_dlg_form.h"

namespace quillet {
namespace {

using test::TempDir;
using ::testing::_;
using ::testing::AllOf;
using ::testing::DoAll;
using ::testing::HasSubstr;
using ::testing::Return;
using ::testing::SaveArg;
using ::testing::StartsWith;

// Runs a program by argument vector; its standard output. Fails the test when
// the program fails.
std::string RunTool(const std::vector<std::string>& argv) {
    // Collects lines until ReadLine, given 60000, returns none. Each line gets its newline back,
    // so the output of a one-line program ends in "\n".
    test::ServerProcess child(argv);
    std::string out;
    while (auto line = child.ReadLine(60000))
        out += *line + "\n";
    return out;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads in binary so that signatures and installer bytes come back exactly. A file that cannot
    // be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keys and the certificate made once for the whole program by the openssl
// command line: the service's certificate (trusted by these tests alone), the
// signing key the program is given, and another key it must not accept.
struct Keys {
    TempDir dir;
    std::string cert = dir / "cert.pem", certKey = dir / "cert-key.pem";
    std::string signing = dir / "signing.pem", signingPublic = dir / "signing-public.pem";
    std::string other = dir / "other.pem";
    Keys() {
        // A one-day P-256 certificate for the loopback address, named both in the subject and as
        // an IP subject alternative name, because https clients match the address against it.
        // -nodes leaves its key unencrypted so the server can load it.
        RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                 "-keyout", certKey, "-out", cert});
        // The pair the program is handed: the private key signs releases and its public half goes
        // into the update configuration.
        RunTool({"openssl", "genpkey", "-algorithm", "ed25519", "-out", signing});
        RunTool({"openssl", "pkey", "-in", signing, "-pubout", "-out", signingPublic});
        // A second Ed25519 key, used for signatures the program must refuse.
        RunTool({"openssl", "genpkey", "-algorithm", "ed25519", "-out", other});
    }
};

// Whether a test of this file runs in this process: the program's other
// files' tests need no keys.
bool RunsATestOfThisFile() {
    // Matches each selected test's source file against this file's __FILE__. Key generation, which
    // runs openssl four times, therefore happens only when a test here will run, and not, for
    // example, under a filter that names only other files' tests.
    const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < all.total_test_suite_count(); ++i) {
        const ::testing::TestSuite& suite = *all.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j)
            if (suite.GetTestInfo(j)->should_run() &&
                std::string_view(suite.GetTestInfo(j)->file()) == __FILE__)
                return true;
    }
    return false;
}

// Made before any test points TMPDIR at its own folder, and kept for them all.
std::unique_ptr<Keys> g_keys;
class KeysEnvironment : public ::testing::Environment {
public:
    // Global environments are set up before the first test, so the keys exist before any test
    // points TMPDIR elsewhere. When none of this file's tests run, g_keys stays empty.
    void SetUp() override {
        if (RunsATestOfThisFile())
            g_keys = std::make_unique<Keys>();
    }
    void TearDown() override { g_keys.reset(); }
};
// Registering at static initialisation hands the environment to googletest, which owns and runs
// it. The pointer is kept only so that the registration happens.
const auto* const g_keysEnvironment = ::testing::AddGlobalTestEnvironment(new KeysEnvironment);

const Keys& TestKeys() {
    // Dereferences without a check, so it is valid only while a test of this file runs, which is
    // when KeysEnvironment has made the keys.
    return *g_keys;
}

// A version above the running program's.
std::string NewerVersion() {
    // One major version above the running one, with minor 0, so it counts as newer. For example, a
    // running major of 2 gives "3.0".
    return std::to_string(QUILLET_VERSION_MAJOR + 1) + ".0";
}

// The version line, then openssl's Ed25519 signature of "quillet-update VERSION\n"
// and the file's bytes.
void SignFile(const std::string& file, const std::string& key, const std::string& version,
              const std::string& signatureFile) {
    // The message and the raw signature are written next to the signature file and removed once it
    // is built.
    const std::string message = signatureFile + ".message", raw = signatureFile + ".raw";
    test::WriteFile(message, "quillet-update " + version + "\n" + ReadAll(file));
    // -rawin signs the message itself, as Ed25519 requires, rather than a digest of it.
    RunTool({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", message, "-out", raw});
    // The version line followed by the raw signature bytes. The VersionRaised case relies on this
    // layout when it swaps the version text.
    test::WriteFile(signatureFile, version + "\n" + ReadAll(raw));
    std::filesystem::remove(message);
    std::filesystem::remove(raw);
}

// The stand-in service (tests/desktop/update_server.py) on two loopback ports.
class UpdateServer {
public:
    UpdateServer() {
        // files/ is made before the process starts, because PutFile and Sign write there.
        std::filesystem::create_directories(m_dir.Path() / "files");
        m_process.emplace(std::vector<std::string>{QUILLET_PYTHON, QUILLET_UPDATE_SERVER, TestKeys().cert,
                                                   TestKeys().certKey, m_dir.Path().string()});
        // The process's first line names the two ports, https first, then plain http. With no line
        // the constructor throws and the fixture is not built.
        const auto line = m_process->ReadLine();
        if (!line)
            throw std::runtime_error("the update server did not start");
        std::istringstream(*line) >> m_securePort >> m_plainPort;
    }
    std::string Host() const { return "https://127.0.0.1:" + std::to_string(m_securePort); }
    std::string PlainHost() const { return "http://127.0.0.1:" + std::to_string(m_plainPort); }
    // Rewritten per test to choose the service's answers. The keys these tests use are body,
    // status, reason, delay, hops and redirect.
    void Control(const std::string& json) const { test::WriteFile(m_dir.Path() / "control.json", json); }
    std::string Path(const std::string& name) const { return m_dir / ("files/" + name); }
    std::string PutFile(const std::string& name, const std::string& bytes) const {
        const std::string path = m_dir / ("files/" + name);
        test::WriteFile(path, bytes);
        return path;
    }
    // Signs the file NAME as the given version with the key into NAME.sig, as a
    // release would be signed.
    void Sign(const std::string& name, const std::string& key,
              const std::string& version = NewerVersion()) const {
        SignFile(m_dir / ("files/" + name), key, version, m_dir / ("files/" + name + ".sig"));
    }
    // One entry per request, in the form the tests match: the scheme, a space, then the path. The
    // list is empty when the log file does not exist yet.
    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        std::ifstream in(m_dir / "log");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    TempDir m_dir;
    std::optional<test::ServerProcess> m_process;
    int m_securePort = 0, m_plainPort = 0;
};

// Records instead of opening anything and reports success, so tests can check which installer or
// link would have been opened.
class RecordingUrlOpener : public IQlUrlOpener {
public:
    bool StartProgram(const std::string& program, const std::vector<std::string>&) override {
        started.push_back(program);
        return true;
    }
    bool OpenUrl(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> started;
    std::vector<QUrl> opened;
};

class UpdateCheck : public test::DesktopTest {
protected:
    double LastCheck() { return ReadSettingDays(); }
    static double ReadSettingDays() {
        TQlSettings reread;  // what was stored, not what this process last saw
        return reread.Get(setting::WebUpdateLastCheck);
    }
    // Now in the stored form, days since 1899-12-30 local time.
    static double NowDays() {
        const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
        // Milliseconds from that local midnight to now, divided by 86,400,000 per day. For
        // example, 36 hours after that epoch gives 1.5.
        return static_cast<double>(epoch.msecsTo(QDateTime::currentDateTime())) / 86400000.0;
    }

    struct Outcome {
        bool offered = false, installerStarted = false, cancelled = false;
        std::string errorText;
    };
    // A check as the main window runs it; the offer, when one shows, is answered
    // with the named button.
    Outcome Check(const QString& answer = QStringLiteral("btnNo"), const std::function<void()>& onDone = {},
                  const TQlProgressHandler& onProgress = {}) {
        Outcome o;
        // CheckForUpdate shows the offer modally and runs its own event loop. This timer, firing
        // every 10 milliseconds, finds the form and clicks the answer. It stops when Check returns
        // and the timer goes out of scope.
        QTimer offerDriver;
        QObject::connect(&offerDriver, &QTimer::timeout, [&] {
            auto* form = qobject_cast<TFrmUpdateAvailable*>(QApplication::activeModalWidget());
            // Before the form shows, or after it has closed, the tick does nothing.
            if (!form || !form->isVisible())
                return;
            // Kept for the tests that check the offered text.
            m_offeredText = form->lblVersion->text();
            test::Control<QPushButton>(*form, answer)->click();
        });
        offerDriver.start(10);
        // The return value says whether an update was offered; the other results come back through
        // the Outcome's fields.
        o.offered =
            CheckForUpdate(nullptr, m_services, m_state, TFormStyle::Normal, QStringLiteral("Quillet"),
                           o.installerStarted, o.cancelled, o.errorText, onDone, onProgress);
        return o;
    }

    // Runs the step once, when the check's progress window shows and its request
    // has reached the server; the timer that watches for it goes with the result.
    std::unique_ptr<QTimer> WhenProgressShows(std::function<void(TFrmProgressDlg*)> step) {
        auto poll = std::make_unique<QTimer>();
        QObject::connect(poll.get(), &QTimer::timeout, [this, timer = poll.get(), step = std::move(step)] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* progress = qobject_cast<TFrmProgressDlg*>(w);
                // Waiting for a logged request as well as a visible window makes the step land
                // while the request is outstanding, not before it was sent.
                if (!progress || !progress->isVisible() || m_server.Log().empty())
                    continue;
                // Stopped before the step runs, so a step that blocks, as a nested check does, is
                // not entered again by later ticks.
                timer->stop();
                step(progress);
                return;
            }
        });
        poll->start(20);
        // The caller must keep the returned timer alive across the check; dropping it stops the
        // polling.
        return poll;
    }

    // Made before the services below, which hold a copy of the pointer.
    std::shared_ptr<test::FakeProxySettings> m_proxy = std::make_shared<test::FakeProxySettings>();
    // Declared before m_services, which reads its Host() while being built; members are built in
    // declaration order.
    UpdateServer m_server;
    TQlSettings m_settings;
    ::testing::StrictMock<test::MockDialogs> m_dialogs;
    RecordingUrlOpener m_opener;
    // The configuration: the secure host, the public signing key as PEM text, and the test
    // certificate as the CA file.
    TQlUpdateServices m_services{{m_server.Host(), ReadAll(TestKeys().signingPublic), TestKeys().cert},
                                 m_proxy,
                                 m_settings,
                                 m_dialogs,
                                 m_opener};
    TQlUpdateCheckState m_state;
    QString m_offeredText;
};

// --- The request

TEST_F(UpdateCheck, RequestCarriesTheExactQuery) {
    // The platform as Python reads the kernel's release, independently of us.
    const std::string platform =
        RunTool({QUILLET_PYTHON, "-c",
                 "import os, re\n"
                 "m = re.match(r'(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?', os.uname().release)\n"
                 "print('.'.join(g or '0' for g in m.groups()))"});
    // Takes up to three dotted numbers from the kernel release and fills missing ones with 0, so a
    // release such as 6.1-rc2 gives 6.1.0. The substr drops the newline RunTool added, and
    // allow_betas is left open for YES or NO.
    const std::string expected =
        "/autoupdate/check?product=VURI&buildnum=" + std::to_string(QUILLET_VERSION_BUILD) +
        "&platform=" + platform.substr(0, platform.size() - 1) + "&locale=English&allow_betas=";
    m_server.Control("{}");
    // Both settings are checked in one test; back() is the request made by the check just run.
    for (const bool betas : {false, true}) {
        m_settings.Set(setting::AllowBetas, betas);
        Check();
        ASSERT_FALSE(m_server.Log().empty());
        // Each log line begins "https ", six characters. Cutting at the first space from index 6
        // on keeps only the path and query.
        EXPECT_EQ(m_server.Log().back().substr(0, m_server.Log().back().find(' ', 6)),
                  "https " + expected + (betas ? "YES" : "NO"));
    }
}

// --- The answer

struct AnswerCase {
    const char* name;
    const char* control;  // what the service answers
    bool offered;
    const char* error;  // a part of the error text; "" for none
    bool stamped;       // setting 32 written
};

// Names each case by its name field in failure messages, instead of a byte dump.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateAnswer : public UpdateCheck, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(UpdateAnswer, DecidesOfferErrorAndLastCheck) {
    const AnswerCase& c = GetParam();
    m_server.Control(c.control);
    const double before = LastCheck();
    const Outcome o = Check();
    EXPECT_EQ(o.offered, c.offered);
    EXPECT_FALSE(o.cancelled);
    EXPECT_FALSE(o.installerStarted);
    // An empty error field means the check must report no error at all.
    if (*c.error) {
        EXPECT_THAT(o.errorText, HasSubstr(c.error));
    } else {
        EXPECT_EQ(o.errorText, "");
    }
    // Stamped means the stored last check moved to now, within an hour either way. Otherwise it
    // must be exactly what it was before.
    if (c.stamped) {
        EXPECT_NEAR(LastCheck(), NowDays(), 1.0 / 24);
    } else {
        EXPECT_EQ(LastCheck(), before);
    }
    if (c.offered) {
        EXPECT_EQ(m_offeredText,
                  "Version 2.0 <b>beta</b> is available! Do you want to download and install it?");
    }
}

// Members shared by the offer cases: a name with markup and one download address. They are spliced
// into the escaped JSON body by joining adjacent string literals.
#define OFFER_MEMBERS \
    R"(\"upgrade_to_name\": \"2.0 <b>beta</b>\", \"download_urls\": [{\"url\": \"https://127.0.0.1/x\"}])"

// Read together, the cases say an offer needs up_to_date given as false, either as a string or a
// boolean, plus a non-empty name and a first download address that is not empty. A missing
// up_to_date counts as true. HTTP failures and unreadable or non-object bodies leave the last
// check unstamped, and a body written as script is refused as unreadable.
INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateAnswer,
    ::testing::Values(
        AnswerCase{"EmptyObjectMeansUpToDate", R"({"body": "{}"})", false, "", true},
        AnswerCase{"EmptyBodyMeansNothing", R"({"body": ""})", false, "", true},
        AnswerCase{"UpToDateInAnyCase", R"({"body": "{\"up_to_date\": \"TRUE\", )" OFFER_MEMBERS "}\"}",
                   false, "", true},
        AnswerCase{"MissingUpToDateCountsAsTrue", R"({"body": "{)" OFFER_MEMBERS "}\"}", false, "", true},
        AnswerCase{"Offer", R"({"body": "{\"up_to_date\": \"false\", )" OFFER_MEMBERS "}\"}", true, "", true},
        AnswerCase{
            "OfferWithBooleanAndUnknownMembers",
            R"({"body": "{\"up_to_date\": false, \"sha256\": \"ab\", \"release_notes_url\": \"\", )" OFFER_MEMBERS
            "}\"}",
            true, "", true},
        AnswerCase{
            "EmptyNameOffersNothing",
            R"({"body": "{\"up_to_date\": \"false\", \"upgrade_to_name\": \"\", \"download_urls\": [{\"url\": \"https://h/x\"}]}"})",
            false, "", true},
        AnswerCase{
            "EmptyDownloadListOffersNothing",
            R"({"body": "{\"up_to_date\": \"false\", \"upgrade_to_name\": \"2.0\", \"download_urls\": []}"})",
            false, "", true},
        AnswerCase{
            "EmptyDownloadAddressOffersNothing",
            R"({"body": "{\"up_to_date\": \"false\", \"upgrade_to_name\": \"2.0\", \"download_urls\": [{\"url\": \"\"}]}"})",
            false, "", true},
        AnswerCase{"NotFoundGivesTheStatusText", R"({"status": 404, "reason": "Not Found", "body": "gone"})",
                   false, "Not Found", false},
        AnswerCase{"NoStatusTextGivesTheBody", R"({"status": 500, "reason": "", "body": "service down"})",
                   false, "service down", false},
        AnswerCase{"NothingToSayGivesTheStatus", R"({"status": 503, "reason": "", "body": ""})", false,
                   "The update server answered: status 503", false},
        AnswerCase{"TextThatIsNoJson", R"({"body": "up_to_date=false"})", false, "cannot be read", false},
        AnswerCase{
            "ScriptIsNeverRun",
            R"js({"body": "({\"up_to_date\": (function () { return 'false'; })(), \"upgrade_to_name\": \"2.0\"})"})js",
            false, "cannot be read", false},
        AnswerCase{"ArrayIsNoAnswer", R"({"body": "[{\"up_to_date\": \"false\"}]"})", false, "not an object",
                   false}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// --- Redirects

TEST_F(UpdateCheck, RedirectsAreFollowedWithinTheBoundAndKeepThePort) {
    // Ten hops plus the final answer make 11 requests, all within the bound.
    m_server.Control(R"({"hops": 10, "body": "{\"up_to_date\": \"false\", )" OFFER_MEMBERS "}\"}");
    const Outcome o = Check();
    EXPECT_TRUE(o.offered) << o.errorText;
    EXPECT_EQ(m_server.Log().size(), 11u);
}

TEST_F(UpdateCheck, RedirectChainOverTheBoundFails) {
    // One hop more than the bound, so the check gives up without requesting the eleventh
    // redirect's target.
    m_server.Control(R"({"hops": 11, "body": "{\"up_to_date\": \"false\", )" OFFER_MEMBERS "}\"}");
    const double before = LastCheck();
    const Outcome o = Check();
    EXPECT_FALSE(o.offered);
    EXPECT_FALSE(o.errorText.empty());
    EXPECT_EQ(LastCheck(), before);
    EXPECT_EQ(m_server.Log().size(), 11u);  // the first answer and ten redirects, no more
}

TEST_F(UpdateCheck, RedirectBackToTheCheckAddressIsNotFollowed) {
    // The redirect points at the check's own address, built as the program builds it. Following it
    // would ask again, so only the first request may reach the service.
    m_server.Control(R"({"redirect": ")" + BuildUpdateCheckURL(m_services.Config, m_settings) + R"("})");
    const Outcome o = Check();
    EXPECT_FALSE(o.offered);
    EXPECT_FALSE(o.errorText.empty());
    EXPECT_EQ(m_server.Log().size(), 1u);
}

TEST_F(UpdateCheck, RedirectFromHttpsToHttpIsRefused) {
    // The redirect target is the plain port. Every logged line must be https, so the plain port
    // never receives the request.
    m_server.Control(R"({"redirect": ")" + m_server.PlainHost() + R"(/autoupdate/check"})");
    const double before = LastCheck();
    const Outcome o = Check();
    EXPECT_FALSE(o.offered);
    EXPECT_FALSE(o.errorText.empty());
    EXPECT_EQ(LastCheck(), before);
    for (const std::string& line : m_server.Log())
        EXPECT_TRUE(line.starts_with("https ")) << line;
}

TEST_F(UpdateCheck, UntrustedCertificateIsRefused) {
    m_services.Config.caFile.clear();  // the system's authorities, which do not know the test's
    m_server.Control(R"({"body": "{}"})");
    const double before = LastCheck();
    const Outcome o = Check();
    EXPECT_FALSE(o.offered);
    EXPECT_THAT(o.errorText, StartsWith("Could not reach the update server: "));
    EXPECT_THAT(o.errorText, HasSubstr("certificate"));
    EXPECT_EQ(LastCheck(), before);
    // The handshake fails before any request is logged.
    EXPECT_TRUE(m_server.Log().empty());
}

// --- Cancel and the running state

TEST_F(UpdateCheck, CancelEndsASlowCheckPromptlyAndChangesNothing) {
    m_server.Control(R"({"delay": 30, "body": "{}"})");
    const double before = LastCheck();
    QSignalSpy running(&m_state, &TQlUpdateCheckState::RunningChanged);

    QElapsedTimer sinceCancel;
    Outcome second;
    // Starts true, so the expectation below proves the nested call both ran and returned false.
    bool secondOffered = true;
    const auto poll = WhenProgressShows([&](TFrmProgressDlg* progress) {
        // A second check while this one runs starts nothing.
        EXPECT_TRUE(m_state.IsRunning());
        // Called from inside the first check's event loop, it must return at once: it offers
        // nothing, makes no request and reports itself cancelled.
        secondOffered =
            CheckForUpdate(nullptr, m_services, m_state, TFormStyle::Normal, QStringLiteral("Quillet"),
                           second.installerStarted, second.cancelled, second.errorText);
        // Timed from the click, so waited measures how long the first check took to end after
        // Cancel.
        sinceCancel.start();
        progress->btnCancel->click();
    });
    const Outcome o = Check();
    const qint64 waited = sinceCancel.elapsed();

    // A QElapsedTimer that was never started is invalid, which is how a progress window that never
    // appeared shows up here.
    ASSERT_TRUE(sinceCancel.isValid()) << "the progress window never showed";
    EXPECT_LT(waited, 20000);  // the server would answer after 30 s
    EXPECT_FALSE(o.offered);
    EXPECT_TRUE(o.cancelled);
    EXPECT_EQ(o.errorText, "");
    EXPECT_EQ(LastCheck(), before);
    EXPECT_FALSE(secondOffered);
    EXPECT_TRUE(second.cancelled);
    EXPECT_EQ(m_server.Log().size(), 1u);
    EXPECT_FALSE(m_state.IsRunning());
    // Exactly two signals, on then off, prove the nested check did not toggle the running state.
    ASSERT_EQ(running.size(), 2);
    EXPECT_EQ(running.at(0).at(0).toBool(), true);
    EXPECT_EQ(running.at(1).at(0).toBool(), false);
}

// The program's check holds its own running state: a second check through it
// meanwhile starts nothing, and its progress window's Cancel ends the first.
TEST_F(UpdateCheck, TheProgramsCheckHoldsItsRunningState) {
    m_server.Control(R"({"delay": 30, "body": "{}"})");
    // Holds its own TQlUpdateCheckState, reached through State(), rather than the fixture's
    // m_state.
    TQlServiceUpdateCheck check(m_services);
    QSignalSpy running(&check.State(), &TQlUpdateCheckState::RunningChanged);
    TUpdateCheckResult second;
    bool polled = false;
    const auto poll = WhenProgressShows([&](TFrmProgressDlg* progress) {
        polled = true;
        EXPECT_TRUE(check.State().IsRunning());
        second = check.CheckForUpdate(nullptr, QStringLiteral("Quillet"), {}, {});
        progress->btnCancel->click();
    });
    const TUpdateCheckResult first = check.CheckForUpdate(nullptr, QStringLiteral("Quillet"), {}, {});

    ASSERT_TRUE(polled) << "the progress window never showed";
    EXPECT_TRUE(first.cancelled);
    EXPECT_TRUE(second.cancelled);
    EXPECT_FALSE(second.offered);
    EXPECT_EQ(m_server.Log().size(), 1u);
    EXPECT_FALSE(check.State().IsRunning());
    EXPECT_EQ(running.size(), 2);
}

// The events go on during the check, so the owner may be closed meanwhile.
TEST_F(UpdateCheck, OwnerClosedDuringTheCheckEndsItQuietly) {
    m_server.Control(R"({"delay": 30, "body": "{}"})");
    auto* owner = new QWidget;
    owner->show();
    // The single-shot timer's context is the owner itself and it deletes the owner 300
    // milliseconds into the check. The check must notice this and end cancelled without an error.
    QTimer::singleShot(300, owner, [owner] { delete owner; });
    Outcome o;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(CheckForUpdate(owner, m_services, m_state, TFormStyle::Normal, QStringLiteral("Quillet"),
                                o.installerStarted, o.cancelled, o.errorText));
    EXPECT_LT(timer.elapsed(), 20000);  // the request ends with its window, not after the server's 30 s
    EXPECT_TRUE(o.cancelled);
    EXPECT_EQ(o.errorText, "");
    EXPECT_FALSE(m_state.IsRunning());
}

// --- Download, signature and start

struct SignatureCase {
    const char* name;
    enum { Good, WrongContent, Missing, OtherKey, SameVersion, VersionRaised } signature;
};

void PrintTo(const SignatureCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateInstall : public UpdateCheck, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(UpdateInstall, RunsOnlyWhatTheBuiltInKeySigned) {
    const SignatureCase& c = GetParam();
    // One repeated letter, so the refusal text can be checked for holding none of the installer's
    // content.
    const std::string installer(200000, 'q');
    m_server.PutFile("Setup.deb", installer);
    switch (c.signature) {
        case SignatureCase::Good:
            m_server.Sign("Setup.deb", TestKeys().signing);
            break;
        case SignatureCase::WrongContent:
            // Signed over one extra byte, then the original bytes are put back, so the signature
            // matches other content.
            m_server.PutFile("Setup.deb", installer + "x");
            m_server.Sign("Setup.deb", TestKeys().signing);
            m_server.PutFile("Setup.deb", installer);
            break;
        case SignatureCase::Missing:
            break;
        case SignatureCase::OtherKey:
            m_server.Sign("Setup.deb", TestKeys().other);
            break;
        case SignatureCase::SameVersion:
            // Signed as the running version itself, which is not newer.
            m_server.Sign("Setup.deb", TestKeys().signing, GetAppVersion());
            break;
        case SignatureCase::VersionRaised: {
            // An old signed installer whose version line was edited afterwards.
            m_server.Sign("Setup.deb", TestKeys().signing, "1.0");
            const std::string sig = m_server.Path("Setup.deb.sig");
            // substr(3) drops the three characters of "1.0" and keeps the newline and the
            // signature. The version line now names a newer release that the signature was not
            // made over.
            test::WriteFile(sig, NewerVersion() + ReadAll(sig).substr(3));
            break;
        }
    }
    m_server.Control(
        R"({"body": "{\"up_to_date\": \"false\", \"upgrade_to_name\": \"2.0\", \"download_urls\": [{\"url\": \")" +
        m_server.Host() + R"(/files/Setup.deb\"}]}"})");
    const bool good = c.signature == SignatureCase::Good;
    QString shown;
    // Each refused installer must bring exactly one error box. The strict mock fails any other
    // dialog, which for the good case means no dialog at all.
    if (!good) {
        EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtError, QString("Quillet"), _, mbOK, _))
            .WillOnce(DoAll(SaveArg<3>(&shown), Return(mrOk)));
    }
    int done = 0;
    std::int64_t lastPosition = -1, lastMaximum = -1;
    const Outcome o = Check(
        QStringLiteral("btnYes"), [&] { ++done; },
        [&](std::int64_t position, std::int64_t maximum) {
            // Progress must never pass its maximum, and the last report must reach the full size.
            EXPECT_LE(position, maximum);
            lastPosition = position;
            lastMaximum = maximum;
        });

    EXPECT_TRUE(o.offered);
    // The done callback runs once after the download, whether or not the installer is then opened.
    EXPECT_EQ(done, 1);
    EXPECT_EQ(lastPosition, static_cast<std::int64_t>(installer.size()));
    EXPECT_EQ(lastMaximum, static_cast<std::int64_t>(installer.size()));
    const std::string folder = UpdateDownloadFolder();
    const std::string file = folder + "/" + kUpdateFileName;
    EXPECT_EQ(ReadAll(file), installer);  // kept, whole, in the private folder
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The download folder must be private to its owner, with permission bits 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (good) {
        EXPECT_TRUE(o.installerStarted);
        ASSERT_EQ(m_opener.opened.size(), 1u);
        // A good installer is opened through the opener as a local file URL and never started as a
        // program.
        EXPECT_EQ(m_opener.opened[0], QUrl::fromLocalFile(QString::fromStdString(file)));
    } else {
        EXPECT_FALSE(o.installerStarted);
        EXPECT_TRUE(m_opener.opened.empty());
        // The refusal names the file but carries none of its content.
        EXPECT_THAT(shown.toStdString(), AllOf(HasSubstr("could not be verified"), HasSubstr(file),
                                               ::testing::Not(HasSubstr("qqqq"))));
    }
    EXPECT_TRUE(m_opener.started.empty());
    // The download names the program as the service expects.
    bool sawDownload = false;
    for (const std::string& line : m_server.Log()) {
        if (line.starts_with("https /files/Setup.deb ")) {
            sawDownload = true;
            // Downloads send this user agent, carrying the product name given to the check.
            EXPECT_THAT(line, HasSubstr("Mozilla/4.0 (compatible; Quillet)"));
        }
    }
    EXPECT_TRUE(sawDownload);
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, UpdateInstall,
    ::testing::Values(SignatureCase{"GoodSignatureRuns", SignatureCase::Good},
                      SignatureCase{"SignatureOfOtherBytesNeverRuns", SignatureCase::WrongContent},
                      SignatureCase{"MissingSignatureNeverRuns", SignatureCase::Missing},
                      SignatureCase{"OtherKeysSignatureNeverRuns", SignatureCase::OtherKey},
                      SignatureCase{"SameVersionNeverRuns", SignatureCase::SameVersion},
                      SignatureCase{"VersionEditedAfterSigningNeverRuns", SignatureCase::VersionRaised}),
    [](const ::testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

// Only a signature over the version and the bytes together, of a version above
// the running one, lets an installer run.
TEST(UpdateSignature, CoversTheVersionWhichMustBeNewer) {
    TempDir dir;
    const std::string installer = dir / "Setup.deb", sig = dir / "Setup.deb.sig";
    test::WriteFile(installer, "installer bytes");
    const std::string key = ReadAll(TestKeys().signingPublic);
    struct Case {
        const char* signedAs;
        const char* running;
        bool runs;
    };
    const Case cases[] = {
        {"1.0.0.2", "1.0.0.1", true},  {"2", "1.9.9.9", true},    {"10.0", "9.99", true},
        {"1.0.0.1", "1.0.0.1", false}, {"1.0", "1.0.0.0", false}, {"1.0.0.0", "1.0.0.1", false},
        {"1.9.9.9", "2.0", false},     {"1..2", "1.0", false},    {"1.2.3.4.5", "1.0", false},
        {"v2", "1.0", false},          {"100000", "1.0", false},
    };
    for (const Case& c : cases) {
        SignFile(installer, TestKeys().signing, c.signedAs, sig);
        std::string why;
        EXPECT_EQ(VerifyUpdateSignature(installer, sig, key, c.running, why), c.runs)
            << c.signedAs << " over " << c.running << ": " << why;
        // A reason is reported only for a refusal; a passing check leaves why empty.
        EXPECT_EQ(why.empty(), c.runs) << why;
    }
    SignFile(installer, TestKeys().signing, "1.0", sig);
    std::string why;
    EXPECT_FALSE(VerifyUpdateSignature(installer, sig, key, "1.0.0.1", why));
    EXPECT_THAT(why, HasSubstr("not newer"));
    // A signature of the bytes alone names no version and is refused.
    RunTool({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", TestKeys().signing, "-in", installer, "-out",
             sig});
    EXPECT_FALSE(VerifyUpdateSignature(installer, sig, key, "0.1", why));
}

// The proxy of the settings carries the question, the installer and its
// signature, with its user name and password.
TEST_F(UpdateCheck, QueryAndDownloadGoThroughTheSettingsProxy) {
    test::LocalProxy proxy("alice", "s3cret-Pw");
    // A manual proxy with a user name and password, listening on loopback, through which each
    // connection of the check must pass.
    m_proxy->mode = kProxyManual;
    m_proxy->host = "127.0.0.1";
    m_proxy->port = std::to_string(proxy.Port());
    m_proxy->user = "alice";
    m_proxy->password = "s3cret-Pw";
    m_server.PutFile("Setup.deb", "installer");
    m_server.Sign("Setup.deb", TestKeys().signing);
    m_server.Control(
        R"({"body": "{\"up_to_date\": \"false\", \"upgrade_to_name\": \"2.0\", \"download_urls\": [{\"url\": \")" +
        m_server.Host() + R"(/files/Setup.deb\"}]}"})");
    const Outcome o = Check(QStringLiteral("btnYes"));
    EXPECT_TRUE(o.installerStarted) << o.errorText;
    const std::string log = proxy.Log();
    const std::string tunnel = "Established connection to host \"127.0.0.1\"";
    std::size_t tunnels = 0;
    // Counts each tunnel line by searching again from one past the last match.
    for (auto at = log.find(tunnel); at != std::string::npos; at = log.find(tunnel, at + 1))
        ++tunnels;
    EXPECT_EQ(tunnels, 3u) << log;  // the question, the installer, its signature
    // Three requests reached the service: the query, the installer and its signature.
    EXPECT_EQ(m_server.Log().size(), 3u);
}

TEST_F(UpdateCheck, NoLeavesTheOfferAlone) {
    m_server.PutFile("Setup.deb", "installer");
    m_server.Sign("Setup.deb", TestKeys().signing);
    m_server.Control(
        R"({"body": "{\"up_to_date\": \"false\", \"upgrade_to_name\": \"2.0\", \"download_urls\": [{\"url\": \")" +
        m_server.Host() + R"(/files/Setup.deb\"}]}"})");
    int done = 0;
    const Outcome o = Check(QStringLiteral("btnNo"), [&] { ++done; });
    EXPECT_TRUE(o.offered);
    EXPECT_FALSE(o.installerStarted);
    EXPECT_EQ(done, 0);
    // Declining downloads nothing and does not call the done callback.
    EXPECT_EQ(m_server.Log().size(), 1u);
    EXPECT_TRUE(m_opener.opened.empty());
}

TEST_F(UpdateCheck, FailedDownloadIsShownAndNothingRuns) {
    m_server.Control(
        R"({"body": "{\"up_to_date\": \"false\", \"upgrade_to_name\": \"2.0\", \"download_urls\": [{\"url\": \")" +
        m_server.Host() + R"(/files/Missing.deb\"}]}"})");
    QString shown;
    EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtError, QString("Quillet"), _, mbOK, _))
        .WillOnce(DoAll(SaveArg<3>(&shown), Return(mrOk)));
    int done = 0;
    const Outcome o = Check(QStringLiteral("btnYes"), [&] { ++done; });
    EXPECT_TRUE(o.offered);
    EXPECT_FALSE(o.installerStarted);
    EXPECT_EQ(done, 1);
    // The service's reason is shown, after a prefix that names the download server.
    EXPECT_EQ(shown, "The download server answered: Not Found");
    EXPECT_TRUE(m_opener.opened.empty());
}

// --- DownloadFile on its own

class Download : public UpdateCheck {
protected:
    // DownloadFile takes the address by reference and leaves the last address it followed there,
    // which m_lastAddress keeps for the tests. fileOrError receives the saved path on success and
    // the reason on failure.
    bool Fetch(std::string address, std::string& fileOrError) {
        m_lastAddress = address;
        const bool ok =
            DownloadFile(m_services.Config, m_lastAddress, "Quillet", {}, fileOrError, {}, {}, {}, {});
        return ok;
    }
    // Every download is written here, whatever its name on the service.
    std::string Target() { return UpdateDownloadFolder() + "/" + kUpdateFileName; }
    std::string m_lastAddress;
};

TEST_F(Download, ReplacesAnOlderFileAndFollowsRedirects) {
    m_server.PutFile("Setup.deb", "new installer");
    // An older, longer file must be replaced whole, not overwritten in place with its tail left
    // behind.
    test::WriteFile(Target(), "old installer, longer than the new one");
    std::string file;
    // The /moved/ path ends at /files/Setup.deb after redirects, as the last address checked below
    // shows.
    ASSERT_TRUE(Fetch(m_server.Host() + "/moved/3/Setup.deb", file)) << file;
    EXPECT_EQ(file, Target());
    EXPECT_EQ(ReadAll(file), "new installer");
    EXPECT_EQ(m_lastAddress, m_server.Host() + "/files/Setup.deb");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The file itself may be read and written by its owner only, 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

struct DownloadFailure {
    const char* name;
    const char* path;  // on the service; an address of its own when it has "://"
    const char* error;
};

void PrintTo(const DownloadFailure& c, std::ostream* os) {
    *os << c.name;
}

class DownloadFails : public Download, public ::testing::WithParamInterface<DownloadFailure> {};

TEST_P(DownloadFails, WithAReasonAndNoFile) {
    const DownloadFailure& c = GetParam();
    m_server.PutFile("Setup.deb", std::string(5000, 'i'));
    m_server.PutFile("Empty.deb", "");
    std::string error;
    // A path containing "://" that starts with "http:" loses those five characters and goes to the
    // plain port. Any other path containing "://" is used as it is, and every remaining path is
    // appended to the secure host.
    const std::string path = c.path;
    const std::string address =
        path.find("://") != std::string::npos
            ? (path.starts_with("http:") ? m_server.PlainHost() + path.substr(5) : path)
            : m_server.Host() + path;
    EXPECT_FALSE(Fetch(address, error));
    EXPECT_THAT(error, HasSubstr(c.error));
    // No partial or empty file may be left behind, whatever the failure.
    EXPECT_FALSE(std::filesystem::exists(Target()));
}

// The short path is expected to announce 6000 bytes for the 5000-byte file, and the reason for too
// many redirects is expected to contain "Found".
INSTANTIATE_TEST_SUITE_P(
    Downloads, DownloadFails,
    ::testing::Values(DownloadFailure{"ShortBody", "/short/Setup.deb",
                                      "ended before all of its 6000 bytes came"},
                      DownloadFailure{"NotFound", "/files/Missing.deb", "Not Found"},
                      DownloadFailure{"EmptyBody", "/files/Empty.deb", "is empty"},
                      DownloadFailure{"RedirectsOverTheBound", "/moved/11/Setup.deb", "Found"},
                      DownloadFailure{"PlainHttp", "http:/files/Setup.deb", "not a secure (https) address"},
                      DownloadFailure{"AddressEndingInASlash", "/files/", "Not Found"}),
    [](const ::testing::TestParamInfo<DownloadFailure>& info) { return std::string(info.param.name); });

TEST_F(Download, WriteErrorFailsAndLeavesNoPart) {
    m_server.PutFile("Setup.deb", std::string(200000, 'i'));
    const std::string target = Target();  // the folder exists before the limit
    // A file-size limit makes the write fail as a full disk would.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // When the limit is passed, SIGXFSZ would end the process. With the signal ignored, the write
    // fails with an error that the download must report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // 4096 bytes, far below the 200000-byte file.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool ok = Fetch(m_server.Host() + "/files/Setup.deb", error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_THAT(error, HasSubstr("Cannot write " + target));
    // The partial file is removed after the write error.
    EXPECT_FALSE(std::filesystem::exists(target));
}

// --- The offer

// Links in the notes go through the dialogs and opener the form is handed.
class OfferForm : public UpdateCheck {
protected:
    TQlLinkServices Links() { return {m_settings, m_dialogs, m_opener}; }
};

TEST_F(OfferForm, FoldsAndUnfoldsTheReleaseNotes) {
    m_server.PutFile("notes.html",
                     "<html><head><meta charset=\"utf-8\"></head><body><h2>What\xE2\x80\x99s new in 2.0</h2>"
                     "<p>Faster unlocking.</p><img src=\"" +
                         m_server.Host() + "/files/pixel.png\"></body></html>");
    // The version text holds markup that must appear exactly as written.
    TFrmUpdateAvailable form(nullptr, QString::fromStdString(m_server.Host() + "/files/notes.html"),
                             QStringLiteral("2.0 <i>final</i>"), m_services.Config, m_proxy, Links());
    form.show();
    EXPECT_EQ(form.windowTitle(), "New version is available!");
    EXPECT_EQ(form.lblVersion->text(),
              "Version 2.0 <i>final</i> is available! Do you want to download and install it?");
    // Plain text, so the name's tags are shown as characters and never rendered.
    EXPECT_EQ(form.lblVersion->textFormat(), Qt::PlainText);
    EXPECT_TRUE(form.btnYes->isDefault());
    EXPECT_FALSE(form.Expanded());
    EXPECT_FALSE(form.WB->isVisible());
    // Folded, the form cannot be resized and its height ends where the notes view starts.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());  // folded: no resizing
    EXPECT_EQ(form.width(), 428);
    EXPECT_EQ(form.height(), form.WB->y());
    EXPECT_TRUE(m_server.Log().empty());  // notes load only when asked for
    test::SaveScreenshot(&form, "update_available_folded");

    QSignalSpy shown(&form, &TFrmUpdateAvailable::ReleaseNotesShown);
    form.btnMoreInfo->click();
    EXPECT_TRUE(form.Expanded());
    EXPECT_TRUE(form.WB->isVisible());
    // Unfolded to 282 pixels high, with the notes view ending 8 pixels above the bottom edge; the
    // + 1 is there because bottom() is inclusive.
    EXPECT_EQ(form.height(), 282);
    EXPECT_EQ(form.WB->geometry().bottom() + 1 + 8, form.height());
    EXPECT_LT(form.minimumHeight(), form.maximumHeight());
    // Waits for the notes to load; the signal's argument says whether they did.
    ASSERT_TRUE(shown.wait(60000));
    EXPECT_TRUE(shown.at(0).at(0).toBool());
    EXPECT_TRUE(form.WB->toPlainText().contains(QStringLiteral("What\u2019s new in 2.0")));
    test::SaveScreenshot(&form, "update_available_notes");

    form.resize(600, 400);  // unfolded, the notes grow with the form
    EXPECT_EQ(form.WB->geometry().bottom() + 1 + 8, 400);
    form.btnMoreInfo->click();
    EXPECT_FALSE(form.Expanded());
    EXPECT_EQ(form.height(), form.WB->y());
    form.btnMoreInfo->click();  // the notes are not fetched again; the height is kept
    EXPECT_EQ(form.height(), 400);
    // Lets any late signal arrive before the signals are counted.
    QApplication::processEvents();
    EXPECT_EQ(shown.size(), 1);
    ASSERT_EQ(m_server.Log().size(), 1u);  // the notes, never the picture they show
    EXPECT_TRUE(m_server.Log()[0].starts_with("https /files/notes.html "));
}

TEST_F(OfferForm, NotesThatCannotBeLoadedSaySo) {
    // A plain http address for the notes is not fetched: the service logs nothing and the view
    // says the notes could not be loaded.
    TFrmUpdateAvailable form(nullptr, QString::fromStdString(m_server.PlainHost() + "/files/notes.html"),
                             QStringLiteral("2.0"), m_services.Config, m_proxy, Links());
    QSignalSpy shown(&form, &TFrmUpdateAvailable::ReleaseNotesShown);
    form.SetExpanded(true);
    ASSERT_TRUE(shown.wait(60000));
    EXPECT_FALSE(shown.at(0).at(0).toBool());
    EXPECT_TRUE(form.WB->toPlainText().contains(QStringLiteral("could not be loaded")));
    EXPECT_TRUE(m_server.Log().empty());
}

// Links of the notes open outside, resolved against the notes' address; one
// that is no web address opens only when the user agrees.
TEST_F(OfferForm, LinksOpenInTheBrowserOnlyAsWebAddresses) {
    TFrmUpdateAvailable form(nullptr, QStringLiteral("https://updates.example.com/notes/2.0.html"),
                             QStringLiteral("2.0"), m_services.Config, m_proxy, Links());
    // A relative link resolves against the notes' address, up out of the notes folder to the
    // site's download page, and opens without asking.
    emit form.WB->anchorClicked(QUrl(QStringLiteral("../download.html")));
    // A file: link is no web address. The warning offers Yes and No, defaulting to No, and
    // answering No opens nothing.
    EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtWarning, _, _, mbYes | mbNo, mbNo))
        .WillOnce(Return(mrNo));
    emit form.WB->anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
    ASSERT_EQ(m_opener.opened.size(), 1u);
    EXPECT_EQ(m_opener.opened[0], QUrl(QStringLiteral("https://updates.example.com/download.html")));
}

TEST_F(UpdateCheck, UpToDateBox) {
    EXPECT_CALL(m_dialogs, MessageBox(_, TMsgDlgType::mtInformation, QString("Quillet"),
                                      QString("You are running the latest version of Quillet.\n\n"
                                              "Thank you for staying up-to-date!"),
                                      mbOK, _))
        .WillOnce(Return(mrOk));
    ShowUpToDate(m_dialogs, QStringLiteral("Quillet"));
}

}  // namespace
}  // namespace quillet
