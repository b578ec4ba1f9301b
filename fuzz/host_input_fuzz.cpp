// What a browser sends the host: native-messaging frames holding the
// extension's requests, and its answers to the host's own calls to the page.
//
// Input: one message a line, each framed here as the browser frames it; the
// messages after the first arrive while the host waits for the page, as they
// would. An input that starts with "#raw\n" is the byte stream itself; one
// that starts with "#firefox\n" comes from the Firefox extension.
// QUILLET_FUZZ_TRACE=1 prints what the host writes, for making seeds.
#include <QApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>

#include "addon/host/extension_ids.h"
#include "addon/host/host_server.h"
#include "addon/host/native_messaging.h"
#include "fuzz/fuzz_vault.h"
#include "tests/support/fake_auto_lock.h"
#include "tests/support/fake_auto_lock_watches.h"
#include "vault/keychain.h"
#include "vault/settings.h"
#include "vault/ui/ql_dialogs.h"

using namespace quillet;
using namespace quillet::addon;

namespace {

// Every question is answered no.
class TNoDialogs : public IQlDialogs {
public:
    TModalResult MessageBox(QWidget*, TMsgDlgType, const QString&, const QString&, TMsgDlgButtons,
                            TMsgDlgBtn) override {
        return mrCancel;
    }
    bool OpenFile(QWidget*, TFileDialogRequest&) override { return false; }
    bool SaveFile(QWidget*, TFileDialogRequest&) override { return false; }
    bool SelectFolder(QWidget*, const QString&, QString&) override { return false; }
};

// A frame the browser would refuse is a finding: the host must never write one.
void CheckFrame(const QByteArray& frame) {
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
}

// The pieces the browser's bytes arrive in.
std::deque<QByteArray> Pieces(std::string_view input) {
    std::deque<QByteArray> pieces;
    if (input.starts_with("#raw\n")) {
        input.remove_prefix(5);
        // In pieces of a size the input picks, so frames are cut anywhere.
        const std::size_t piece = 1 + (input.empty() ? 0 : std::uint8_t(input.back()) % 64);
        for (std::size_t at = 0; at < input.size(); at += piece)
            pieces.emplace_back(input.data() + at, qsizetype(std::min(piece, input.size() - at)));
        return pieces;
    }
    std::size_t index = 0;
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        const QByteArray frame = FrameMessage(QByteArray(line.data(), qsizetype(line.size())));
        // Now and then a message comes in two reads.
        if (++index % 3 == 0 && frame.size() > 2) {
            pieces.push_back(frame.left(frame.size() / 2));
            pieces.push_back(frame.mid(frame.size() / 2));
        } else {
            pieces.push_back(frame);
        }
    }
    return pieces;
}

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
    SetSettingString(kSettingLocation, vault.Path());
    SetSettingBool(kSettingDownloadThumbs, false);
    static TNoDialogs dialogs;
    static TScopedDialogs installed(dialogs);
    // A dialog that waits for the person (the unlock prompt, an error box) is
    // closed as soon as its own event loop runs.
    static QTimer closer;
    closer.setInterval(1);
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    closer.start();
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
    std::deque<QByteArray> pieces = Pieces(input);
    TQlHostServer* server = nullptr;
    // While the host waits for the page, the rest of the input arrives.
    auto pump = [&](int) {
        if (pieces.empty() || !server || server->Ended())
            return false;
        const QByteArray piece = std::move(pieces.front());
        pieces.pop_front();
        server->Receive(piece.constData(), std::size_t(piece.size()));
        return !server->Ended();
    };
    {
        TQlHostServer host(caller, &CheckFrame, pump,
                           {.AutoLock = std::make_shared<quillet::test::FakeAutoLock>()});
        server = &host;
        TQlDOM& controller = host.Methods().Controller();
        controller.StartupEnv.StartProgram = [](const std::string&) { return false; };
        controller.StartupEnv.CryptoInstalled = [] { return true; };
        host.Methods().Clock = clock;
        // Inside the event loop, as the host reads its input: what the
        // requests leave for the loop (windows closed, deleted later) happens
        // where it would.
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            while (!pieces.empty() && !host.Ended()) {
                const QByteArray piece = std::move(pieces.front());
                pieces.pop_front();
                host.Receive(piece.constData(), std::size_t(piece.size()));
            }
            loop.quit();
        });
        loop.exec();
        CleanUp(vault);
        server = nullptr;
    }
    return 0;
}
