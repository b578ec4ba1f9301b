// What a browser sends the host: native-messaging frames holding the
// extension's requests, and its answers to the host's own calls to the page;
// and what a person does meanwhile in the host's windows.
//
// Input: one message a line, each framed here as the browser frames it; the
// messages after the first arrive while the host waits for the page, as they
// would. An input that starts with "#raw\n" is the byte stream itself; one
// that starts with "#firefox\n" comes from the Firefox extension. Lines that
// start with "#" are events other than messages, each in its turn:
//   #tab N URL [sandboxed]  tab N shows a document at URL (a login form with the
//                           fuzz login's fields), whose agent answers the host's
//                           calls into tab N from then on
//   #click NAME             the person clicks the button NAME of our window
//                           (of the dialog that is open, if one is)
//   #answer yes|no          the person answers the dialog that is open
//   #lock                   the auto-lock's own watch fires (screen saver, session)
//   #later                  half a second passes: popups no longer count as just shown
// A dialog that opens stays open for every message and event up to the
// "#answer" that closes it, as the browser's input keeps arriving while it
// shows; one still open when the input ends is answered no. The page calls
// wait only for messages up to the next event.
// QUILLET_FUZZ_TRACE=1 prints what the host writes, for making seeds.
#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "addon/host/extension_ids.h"
#include "addon/host/host_services.h"
#include "addon/host/native_messaging.h"
#include "addon/ui/login_form.h"
#include "addon/ui/popup_form.h"
#include "fuzz/fuzz_vault.h"
#include "tests/addon/host/fake_browser.h"
#include "tests/addon/test_services.h"
#include "tests/support/fake_auto_lock.h"
#include "tests/support/fake_auto_lock_watches.h"
#include "vault/app/settings.h"
#include "vault/keychain/keychain.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/ql_dialogs.h"

using namespace quillet;
using namespace quillet::addon;
using quillet::addon::test::TFakeBrowser;

namespace {

// A frame the browser would refuse is a finding: the host must never write one.
QJsonObject CheckFrame(const QByteArray& frame) {
    std::uint32_t length = 0;
    if (frame.size() < qsizetype(sizeof length))
        std::abort();
    std::memcpy(&length, frame.constData(), sizeof length);
    if (qsizetype(length) != frame.size() - qsizetype(sizeof length) || length > kMaxOutgoingMessage)
        std::abort();
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(frame.mid(sizeof length), &error);
    if (error.error != QJsonParseError::NoError || !json.isObject())
        std::abort();
    if (std::getenv("QUILLET_FUZZ_TRACE"))
        std::fprintf(stderr, "host: %s\n", frame.mid(sizeof length).constData());
    return json.object();
}

// One thing that happens to the host: bytes of the browser's stream arrive, or
// an event of the browser's tabs or of the person.
struct TInputEvent {
    enum TKind { Bytes, Show, Click, Answer, Lock, Later } Kind = Bytes;
    QByteArray Data;  // Bytes: the piece; Show: the address; Click: the button's name
    int Tab = 0;
    bool Flag = false;  // Show: sandboxed; Answer: yes
};

// The event a "#" line names; none for a line that is a message.
std::optional<TInputEvent> EventOfLine(std::string_view line) {
    const QList<QByteArray> words = QByteArray(line.data(), qsizetype(line.size())).split(' ');
    const QByteArray& name = words.front();
    TInputEvent event;
    if (name == "#tab" && words.size() >= 3) {
        event.Kind = TInputEvent::Show;
        event.Tab = words[1].toInt();
        event.Data = words[2];
        event.Flag = words.size() > 3 && words[3] == "sandboxed";
    } else if (name == "#click" && words.size() == 2) {
        event.Kind = TInputEvent::Click;
        event.Data = words[1];
    } else if (name == "#answer" && words.size() == 2) {
        event.Kind = TInputEvent::Answer;
        event.Flag = words[1] == "yes";
    } else if (name == "#lock" && words.size() == 1) {
        event.Kind = TInputEvent::Lock;
    } else if (name == "#later" && words.size() == 1) {
        event.Kind = TInputEvent::Later;
    } else {
        return std::nullopt;
    }
    return event;
}

std::deque<TInputEvent> Events(std::string_view input) {
    std::deque<TInputEvent> events;
    const auto bytes = [&events](QByteArray piece) {
        events.push_back(TInputEvent{.Kind = TInputEvent::Bytes, .Data = std::move(piece)});
    };
    if (input.starts_with("#raw\n")) {
        input.remove_prefix(5);
        // In pieces of a size the input picks, so frames are cut anywhere.
        const std::size_t piece = 1 + (input.empty() ? 0 : std::uint8_t(input.back()) % 64);
        for (std::size_t at = 0; at < input.size(); at += piece)
            bytes(QByteArray(input.data() + at, qsizetype(std::min(piece, input.size() - at))));
        return events;
    }
    std::size_t index = 0;
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        if (line.starts_with('#')) {
            if (std::optional<TInputEvent> event = EventOfLine(line)) {
                events.push_back(std::move(*event));
                continue;
            }
        }
        const QByteArray frame = FrameMessage(QByteArray(line.data(), qsizetype(line.size())));
        // Now and then a message comes in two reads.
        if (++index % 3 == 0 && frame.size() > 2) {
            bytes(frame.left(frame.size() / 2));
            bytes(frame.mid(frame.size() / 2));
        } else {
            bytes(frame);
        }
    }
    return events;
}

int LoopLevel() {
    return QThread::currentThread()->loopLevel();
}

// Plays the events to the host, one per turn of whichever event loop runs (a
// dialog's too), so what the host leaves for the loop happens where it would.
class TPlayer {
public:
    TPlayer(std::deque<TInputEvent> events, TFakeBrowser& browser, quillet::test::FakeAutoLock& lock,
            QEventLoop& loop)
        : m_events(std::move(events)), m_browser(browser), m_lock(lock), m_loop(loop) {}

    void Start(TQlHostServer& host) {
        m_host = &host;
        m_homeLevel = LoopLevel() + 1;
        Next();
    }

    // While the host waits for the page: the fake page's answers, then the
    // messages of the input up to its next event.
    bool Pump() {
        if (!m_host || m_host->Ended())
            return false;
        QByteArray piece;
        if (!m_browser.ToHost.empty()) {
            piece = std::move(m_browser.ToHost.front());
            m_browser.ToHost.pop_front();
        } else if (!m_events.empty() && m_events.front().Kind == TInputEvent::Bytes) {
            piece = std::move(m_events.front().Data);
            m_events.pop_front();
        } else {
            return false;
        }
        m_host->Receive(piece.constData(), std::size_t(piece.size()));
        return !m_host->Ended();
    }

private:
    void Next() {
        QTimer::singleShot(0, &m_loop, [this] { Step(); });
    }

    static QWidget* OpenDialog() {
        QWidget* modal = QApplication::activeModalWidget();
        return modal && modal->isVisible() ? modal : nullptr;
    }

    void Step() {
        if (m_host->Ended())
            m_events.clear();  // what is left goes nowhere; open dialogs are answered no
        QWidget* dialog = OpenDialog();
        const bool nested = LoopLevel() > m_homeLevel;
        // Requests held while a dialog ran run before anything else happens,
        // so one input always plays the same way.
        if (!dialog && !nested && m_host->Holding())
            return Next();
        if (m_events.empty()) {
            if (dialog)
                Answer(dialog, false);
            else if (!nested && !m_host->Holding())
                return m_loop.quit();  // a loop above ours ends first
            return Next();
        }
        TInputEvent event = std::move(m_events.front());
        m_events.pop_front();
        Next();
        switch (event.Kind) {
            case TInputEvent::Bytes:
                m_host->Receive(event.Data.constData(), std::size_t(event.Data.size()));
                break;
            case TInputEvent::Show:
                m_browser.Show(event.Tab, QString::fromUtf8(event.Data), event.Flag).fields = {
                    {"u", "text", ""}, {"p", "password", ""}};
                break;
            case TInputEvent::Click:
                Click(dialog, QString::fromUtf8(event.Data));
                break;
            case TInputEvent::Answer:
                if (dialog)
                    Answer(dialog, event.Flag);
                break;
            case TInputEvent::Lock:
                m_lock.Fire();
                break;
            case TInputEvent::Later:
                for (QWidget* window : QApplication::topLevelWidgets())
                    if (auto* popup = qobject_cast<TFrmMain*>(window))
                        popup->Showing->stop();
                break;
        }
    }

    // Only the open dialog takes clicks while it shows, as for a person.
    static void Click(QWidget* dialog, const QString& name) {
        const QList<QWidget*> windows = dialog ? QList<QWidget*>{dialog} : QApplication::topLevelWidgets();
        for (QWidget* window : windows) {
            auto* button = window->findChild<QAbstractButton*>(name);
            if (window->isVisible() && button && button->isEnabled() && button->isVisible()) {
                button->click();
                return;
            }
        }
    }

    static void Answer(QWidget* dialog, bool yes) {
        if (auto* unlock = qobject_cast<TFrmLogin*>(dialog); unlock && yes) {
            unlock->edtPassword->setText(QString::fromLatin1(fuzz::FuzzVault::kPassword));
            unlock->btnUnlock->click();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(dialog); box && yes) {
            for (QMessageBox::StandardButton answer : {QMessageBox::Yes, QMessageBox::Ok})
                if (QAbstractButton* button = box->button(answer)) {
                    button->click();
                    return;
                }
        }
        if (auto* other = qobject_cast<QDialog*>(dialog))
            yes ? other->accept() : other->reject();
        else
            dialog->close();
    }

    std::deque<TInputEvent> m_events;
    TFakeBrowser& m_browser;
    quillet::test::FakeAutoLock& m_lock;
    QEventLoop& m_loop;
    TQlHostServer* m_host = nullptr;
    int m_homeLevel = 0;
};

// Takes away what an input left: windows, saved items, the unlocked state.
void CleanUp(fuzz::FuzzVault& vault) {
    for (QWidget* window : QApplication::topLevelWidgets())
        window->close();
    for (QWidget* window : QApplication::topLevelWidgets())
        window->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::error_code ec;
    const std::string kept = std::string(fuzz::FuzzVault::kItemUuid) + ".quillet";
    for (const auto& entry : std::filesystem::directory_iterator(vault.Path() + "/data/default", ec))
        if (entry.path().extension() == ".quillet" && entry.path().filename() != kept)
            std::filesystem::remove(entry.path(), ec);
    vault.Restore();
}

}  // namespace

// Fontconfig keeps what Qt's first font lookup made until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    fuzz::SetApplicationFactory([](int& argc, char** argv) { new QApplication(argc, argv); });
    fuzz::FuzzVault& vault = fuzz::FuzzVault::Get();
    vault.Settings().Set(setting::Location, vault.Path());
    vault.Settings().Set(setting::DownloadThumbs, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzVault& vault = fuzz::FuzzVault::Get();
    static const auto clock = std::make_shared<quillet::test::FakeClock>();
    clock->now += 60'000;  // the unlock slow-down of one input never holds up the next

    std::string_view input(reinterpret_cast<const char*>(data), size);
    TQlCaller caller{TQlBrowserKind::Chromium, kChromiumExtensionId};
    if (input.starts_with("#firefox\n")) {
        input.remove_prefix(9);
        caller = TQlCaller{TQlBrowserKind::Firefox, kFirefoxExtensionId};
    }
    TFakeBrowser browser;
    const auto lock = std::make_shared<quillet::test::FakeAutoLock>();
    QEventLoop loop;
    TPlayer player(Events(input), browser, *lock, loop);
    // The host's calls into a tab the input showed are answered by its page.
    const auto write = [&browser](const QByteArray& frame) {
        const QJsonObject message = CheckFrame(frame);
        if (message.contains("call") && browser.Shows(message.value("tab").toInt()))
            browser.FromHost(frame);
    };
    {
        TQlSettings settings;
        // The Qt dialogs, a clipboard of its own and no sound.
        const quillet::addon::testing::TestServices services(settings);
        // Limits small enough for an input to pass them.
        TQlHostConnection connection(caller, write, [&player](int) { return player.Pump(); },
                                     {.AutoLock = lock,
                                      .Keychain = {},
                                      .Addon = services.Get(),
                                      .Hold = {.Bytes = 1024, .Requests = 8}});
        TQlHostServer& host = connection.Server();
        TQlDOM& controller = host.Methods().Controller();
        controller.StartupEnv.StartProgram = [](const std::string&) { return false; };
        controller.StartupEnv.CryptoInstalled = [] { return true; };
        host.Methods().Clock = clock;
        // Inside the event loop, as the host reads its input.
        player.Start(host);
        loop.exec();
        CleanUp(vault);
    }
    return 0;
}
