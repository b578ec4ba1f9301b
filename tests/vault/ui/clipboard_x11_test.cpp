#include <gtest/gtest.h>

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>

#include "tests/support/xclip.h"
#include "vault/ui/clipboard.h"

namespace quillet {
namespace {

class FakeClock : public platform::MonotonicClock {
public:
    std::int64_t NowMilliseconds() const override { return now; }
    std::int64_t now = 0;
};

using test::XClip;

std::optional<QByteArray> ReadClipboard(const QString& target = QStringLiteral("UTF8_STRING")) {
    return test::ReadXClipboard(target);
}

// What another program reads once the clipboard has been let go: waits
// until no program offers text there (at most a minute), and tells what it read.
std::optional<QByteArray> ReadOnceEmptied() {
    std::optional<QByteArray> read = ReadClipboard();
    for (QDeadlineTimer deadline(60000); read && !read->isEmpty() && !deadline.hasExpired();
         read = ReadClipboard())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return read;
}

class ClipboardX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
        if (QProcess::execute(QStringLiteral("xclip"), {QStringLiteral("-version")}) != 0)
            GTEST_SKIP() << "xclip is not installed (package xclip)";
    }
    void Pass(int seconds) {
        clock->now += seconds * 1000;
        manager.TimerTick();
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    TQlClipboard manager{clock};
};

TEST_F(ClipboardX11Test, OtherProgramsSeeTheSecretAndItsHint) {
    manager.CopyText(u"s\u00e9cret");
    EXPECT_EQ(ReadClipboard(), QByteArray("s\xc3\xa9"
                                          "cret"));
    EXPECT_EQ(ReadClipboard(QString::fromLatin1(TQlClipboard::kSecretHintFormat)), QByteArray("secret"));
    Pass(90);
    const auto after = ReadOnceEmptied();
    EXPECT_TRUE(!after || after->isEmpty()) << after->constData();
}

TEST_F(ClipboardX11Test, ACopyInAnotherProgramIsKept) {
    manager.CopyText(u"secret");
    ASSERT_TRUE(test::CopyInAnotherProgram("copied elsewhere"));
    EXPECT_FALSE(manager.HoldsOurCopy());
    Pass(90);
    manager.Clear();
    // This program asks the X server who holds the clipboard, after anything
    // the clear sent it: a clear that took or dropped the other program's
    // copy is seen here.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("copied elsewhere"));
    EXPECT_EQ(ReadClipboard(), QByteArray("copied elsewhere"));
    EXPECT_FALSE(manager.Pending());
}

}  // namespace
}  // namespace quillet
