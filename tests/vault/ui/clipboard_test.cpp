#include "vault/ui/clipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <QWidget>

namespace quillet {
namespace {

class FakeClock : public platform::MonotonicClock {
public:
    std::int64_t NowMilliseconds() const override { return now; }
    std::int64_t now = 1'000'000;
};

// The clipboard manager on a fake clock; each step lets seconds pass with the
// timer ticking every second.
class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override { QGuiApplication::clipboard()->clear(); }
    void Pass(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            clock->now += 1000;
            manager.TimerTick();
        }
    }
    static QString Text() { return QGuiApplication::clipboard()->text(); }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    TQlClipboard manager{clock};
};

TEST_F(ClipboardTest, CopiesTheTextMarkedAsSecret) {
    const std::u16string text = u"p\u00e4ss \U0001F511 w\u00f6rd";
    manager.CopyText(text);
    EXPECT_TRUE(manager.Pending());
    EXPECT_EQ(manager.GetText(), text);
    EXPECT_TRUE(manager.HasFormat("text/plain"));
    ASSERT_TRUE(manager.HasFormat(TQlClipboard::kSecretHintFormat));
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(TQlClipboard::kSecretHintFormat), "secret");
    EXPECT_FALSE(manager.HasFormat("text/html"));
}

TEST_F(ClipboardTest, ClearsAfterTheClearTimeCountedFromTheLastCopy) {
    EXPECT_EQ(manager.GetClearTime(), 90000);
    manager.CopyText(u"first");
    Pass(60);
    manager.CopyText(u"second");
    Pass(89);
    EXPECT_EQ(Text(), "second");
    EXPECT_TRUE(manager.Pending());
    Pass(1);
    EXPECT_EQ(Text(), "");
    EXPECT_FALSE(manager.Pending());
    EXPECT_FALSE(manager.HasFormat(TQlClipboard::kSecretHintFormat));
}

TEST_F(ClipboardTest, ASleepCountsTowardsTheClear) {
    manager.SetClearTime(30);
    EXPECT_EQ(manager.GetClearTime(), 30000);
    manager.CopyText(u"secret");
    clock->now += 60 * 60 * 1000;  // the machine slept an hour
    manager.TimerTick();
    EXPECT_EQ(Text(), "");
}

TEST_F(ClipboardTest, AlaterCopyOfTheUserIsNeverWiped) {
    manager.CopyText(u"secret");
    QGuiApplication::clipboard()->setText(QStringLiteral("the user's own text"));
    Pass(90);
    EXPECT_EQ(Text(), "the user's own text");
    EXPECT_FALSE(manager.Pending());
    // Nor by the clear on exit.
    manager.CopyText(u"secret");
    QGuiApplication::clipboard()->setText(QStringLiteral("copied again"));
    manager.Clear();
    EXPECT_EQ(Text(), "copied again");
}

TEST_F(ClipboardTest, WithoutAutoClearTheCopyStays) {
    manager.SetAutoClear(false);
    manager.CopyText(u"secret");
    Pass(600);
    EXPECT_EQ(Text(), "secret");
    EXPECT_TRUE(manager.Pending());
    manager.Clear();  // the clear on exit
    EXPECT_EQ(Text(), "");
    EXPECT_FALSE(manager.Pending());
}

TEST_F(ClipboardTest, MinimizesTheMainFormWhenAsked) {
    QWidget form;
    form.show();
    TQlClipboardWindowScope window(manager, form);
    manager.CopyText(u"a");
    EXPECT_FALSE(form.isMinimized());
    manager.SetMinimizeOnCopy(true);
    manager.CopyText(u"b");
    EXPECT_TRUE(form.isMinimized());
}

TEST(ClipboardManager, ClearsOnItsOwnTimer) {
    TQlClipboard manager;  // on the boot clock
    manager.SetClearTime(1);
    manager.CopyText(u"secret");
    EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text().isEmpty(); }, 60000));
    EXPECT_FALSE(manager.Pending());
}

}  // namespace
}  // namespace quillet
