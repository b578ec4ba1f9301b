/*
 * Starts a local Python web server and a headless Chromium for add-on tests, and lets tests act on
 * pages and read what the server received. TLocalSite spawns the server with a private folder and
 * learns its port from the server's first output line. It then reads the server's JSON-lines post
 * log and its served-pages list straight from disk. TChromiumHarness builds the site first, then
 * the DevTools channel, then the page binding. ChromiumHarness() keeps one harness for the whole
 * program and registers a listener whose StartCase call resets posts, held posts, pending events
 * and the binding before each later case.
 */
#include "tests/addon/chromium_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/wait_until.h"

extern char** environ;

namespace quillet::addon::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The temporary folder the program started with: tests point TMPDIR at folders
// of their own that go before the browser and the site do.
const std::string kStartTemp = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp");
}();

// A JavaScript string literal of the text.
QString Literal(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

}  // namespace

// --- TLocalSite

TLocalSite::TLocalSite() {
    std::string folder = kStartTemp + "/quillet-site-XXXXXX";
    if (!::mkdtemp(folder.data()))
        throw std::runtime_error("cannot create a folder for the test site");
    m_folder = folder;
    m_log = m_folder + "/posts.jsonl";
    m_pages = m_folder + "/pages.txt";

    // O_CLOEXEC keeps these pipes out of any other child, and dup2 gives the server clean copies
    // as stdin and stdout. The parent keeps only the write end of in, which the server watches to
    // know when to stop.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot create pipes for the test site");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = QUILLET_TEST_SERVER;
    std::string root = QUILLET_TEST_PAGES;
    std::vector<std::string> args = {QUILLET_PYTHON, script, "--root",  root,
                                     "--log",        m_log,  "--pages", m_pages};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&m_pid, QUILLET_PYTHON, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_input = in[1];
    if (rc != 0) {
        ::close(out[0]);
        m_pid = -1;
        throw std::runtime_error("cannot start python3 for the test site");
    }
    // Blocks until the server prints its port and a newline; if the server exits first, the read
    // ends, the line is empty, and atoi gives 0.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    m_port = std::atoi(line.c_str());
    if (m_port <= 0)
        throw std::runtime_error("the test site did not start");
}

// Closing the input asks the server to stop; it then gets 2 seconds, polled every 10 ms, before
// SIGKILL and a blocking wait reap it.
TLocalSite::~TLocalSite() {
    if (m_input >= 0)
        ::close(m_input);  // the server ends when its input closes
    if (m_pid > 0) {
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Removal errors are ignored so the destructor never throws; the folder holds the log and the
    // pages list.
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

std::optional<TReceivedPost> TLocalSite::WaitForPostWhere(
    const std::function<bool(const TReceivedPost&)>& pick, std::chrono::milliseconds limit) const {
    std::optional<TReceivedPost> found;
    // Each try rereads the whole log and takes the first matching post in log order; found stays
    // nullopt when no try matched.
    quillet::test::WaitUntil(
        [&] {
            for (const TReceivedPost& post : Posts())
                if (pick(post)) {
                    found = post;
                    return true;
                }
            return false;
        },
        "a post", limit);
    return found;
}

std::vector<TReceivedPost> TLocalSite::Posts() const {
    std::vector<TReceivedPost> posts;
    QFile file(QString::fromStdString(m_log));
    if (!file.open(QIODevice::ReadOnly))
        return posts;
    // Each line holds one JSON object; the empty piece after the last newline, and any line that
    // does not parse, gives an empty object and is skipped. A log that does not exist yet gives no
    // posts.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty())
            continue;
        // The body goes through Latin-1, so each character comes back as one byte.
        posts.push_back({o.value("path").toString().toStdString(), o.value("host").toString().toStdString(),
                         o.value("contentType").toString().toStdString(),
                         o.value("body").toString().toLatin1().toStdString()});
    }
    return posts;
}

int TLocalSite::TimesServed(const std::string& path) const {
    std::ifstream file(m_pages);
    int count = 0;
    // Only lines exactly equal to the path count; a missing pages file reads as no lines and gives
    // 0.
    for (std::string line; std::getline(file, line);)
        count += line == path;
    return count;
}

void TLocalSite::ClearPosts() {
    std::error_code ignored;
    std::filesystem::remove(m_log, ignored);
}

// --- TChromiumHarness

TChromiumHarness::TChromiumHarness() {
    // The site starts before the browser, and its std::runtime_error is not caught here, so a
    // server that cannot start fails the harness rather than skipping it.
    m_site = std::make_unique<TLocalSite>();
    TQlChromiumOptions options;
    // Sends every .test host, such as bank.test or evil.test, to the local server, so one server
    // answers for all fixture hosts.
    options.HostResolverRules = {QStringLiteral("MAP *.test 127.0.0.1")};
    options.ProfileParent = kStartTemp;
    // A busy machine starts the browser slowly: that is no reason to skip.
    options.CallTimeoutMs = 120000;
    try {
        m_channel = std::make_unique<TQlDevToolsChannel>(options);
    } catch (const EQuillet& e) {
        m_skipReason =
            std::string("Chromium cannot run here, so this real-page test is skipped: ") + e.what();
        return;
    }
    m_page = std::make_unique<TQlFirefoxCallbacks>(*m_channel);
}

TChromiumHarness::~TChromiumHarness() = default;

std::string TChromiumHarness::Url(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(m_site->Port()) + path;
}

bool TChromiumHarness::Open(const std::string& url, int timeoutMs) {
    const QJsonValue answer = m_channel->Call("navigate", {{"url", QString::fromStdString(url)}});
    // The load wait runs only when the navigate answer says ok, so a refused navigation returns
    // false at once.
    return answer.toObject().value("ok").toBool() && WaitLoaded(timeoutMs);
}

bool TChromiumHarness::WaitLoaded(int timeoutMs) {
    return m_channel->WaitLoaded(timeoutMs);
}

void TChromiumHarness::Type(const std::string& selector, const std::u16string& text) {
    // The selector goes in as a string literal, so quotes in it cannot break the script.
    const QString element = "document.querySelector(" + Literal(QString::fromStdString(selector)) + ")";
    const QJsonValue found = m_channel->EvaluateInPage(
        "(() => { const e = " + element + "; if (!e) return false; e.focus(); return true; })()");
    if (!found.toBool())
        throw EQuillet("No element in the page matches " + selector);
    // insertText types into whatever has focus, which is why the script above must focus the
    // element first; the call goes over the pipe in the page's session.
    m_channel->Pipe().Call("Input.insertText", {{"text", QString::fromStdU16String(text)}},
                           m_channel->Session());
}

void TChromiumHarness::Click(const std::string& selector) {
    const QJsonValue found = m_channel->EvaluateInPage(
        "(() => { const e = document.querySelector(" + Literal(QString::fromStdString(selector)) +
        "); if (!e) return false; e.click(); return true; })()");
    if (!found.toBool())
        throw EQuillet("No element in the page matches " + selector);
}

QJsonValue TChromiumHarness::Evaluate(const std::string& expression) {
    return m_channel->EvaluateInPage(QString::fromStdString(expression));
}

std::optional<TReceivedPost> TChromiumHarness::WaitForPost(const std::string& path, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Polls the log every 20 ms and returns the first post to the exact path, oldest first.
        for (const auto& post : m_site->Posts())
            if (post.path == path)
                return post;
        if (Clock::now() > deadline)
            return std::nullopt;
        // Keep the browser's events flowing (a held-back request must go on).
        m_channel->Pump(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void TChromiumHarness::CaptureFormPosts(bool on) {
    m_channel->Call("captureFormPosts", {{"on", on}});
    // Remembered so StartCase can turn capturing off for the next case.
    m_capturing = on;
}

std::optional<QJsonObject> TChromiumHarness::WaitForFormPost(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        // The wait for each event uses only the time still left, so the whole call never waits
        // much past timeoutMs. Events of other types are dropped while waiting.
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        auto event = m_channel->WaitEvent(std::max(left, 0));
        if (event && event->value("type").toString() == "formPost")
            return event;
    }
    return std::nullopt;
}

void TChromiumHarness::ContinuePost(const QJsonObject& formPost) {
    m_channel->Call("continuePost", {{"id", formPost.value("id")}});
}

void TChromiumHarness::StartCase() {
    // Posts are cleared even when no browser runs, because the site exists either way.
    m_site->ClearPosts();
    if (!Ready())
        return;
    if (m_capturing)
        CaptureFormPosts(false);
    // Drains every pending event, such as unanswered form posts, so the next case does not see
    // them.
    while (m_channel->WaitEvent(0)) {
    }
    // A fresh binding replaces the one that later cases would otherwise inherit.
    m_page = std::make_unique<TQlFirefoxCallbacks>(*m_channel);
}

namespace {

// Starts each case of the program afresh on the shared browser.
class TCaseStart : public ::testing::EmptyTestEventListener {
public:
    explicit TCaseStart(TChromiumHarness& harness) : m_harness(harness) {}
    void OnTestStart(const ::testing::TestInfo&) override {
        // An exception becomes a failure of the starting case instead of escaping the listener.
        try {
            m_harness.StartCase();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "The shared browser could not start the case afresh: " << e.what();
        }
    }

private:
    TChromiumHarness& m_harness;
};

}  // namespace

// The listener is appended the first time this is called, which is during a case, so that case's
// start has already passed and only later cases are reset. gtest's Append takes ownership of the
// listener, and the static flag makes sure it is appended only once.
TChromiumHarness& ChromiumHarness() {
    static TChromiumHarness harness;
    // The test framework owns the listener; the first case has the browser new.
    [[maybe_unused]] static const bool listening = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new TCaseStart(harness));
        return true;
    }();
    return harness;
}

}  // namespace quillet::addon::testing
