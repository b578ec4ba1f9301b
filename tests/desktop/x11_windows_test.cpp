/*
 * Drives DesktopWindows on a private X session with a window manager, against a peer program that
 * reports the text each of its windows received. Fixture tests skip when the session cannot run;
 * otherwise they open DesktopWindows on its display first. The cases cover typing under different
 * keyboard layouts, refusing to type once another window has the focus, and listing titled windows
 * below a given one in stacking order. Window ids and received text come from PeerProgram.
 */
#include "platform/x11_windows.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/desktop/x_session.h"

namespace quillet::platform {
namespace {

using test::PeerProgram;
using test::XSession;

std::vector<std::string> Titles(const std::vector<DesktopWindows::Window>& windows) {
    std::vector<std::string> titles;
    for (const auto& w : windows)
        titles.push_back(w.title);
    return titles;
}

class DesktopWindowsTest : public ::testing::Test {
protected:
    // A skip here ends the test before its body, so bodies use m_windows without checking; a
    // failed open fails with the reason.
    void SetUp() override {
        if (!m_x.SkipReason().empty())
            GTEST_SKIP() << m_x.SkipReason();
        std::string why;
        m_windows = OpenDesktopWindows(m_x.Display(), &why);
        ASSERT_TRUE(m_windows) << why;
    }

    XSession m_x;
    std::unique_ptr<DesktopWindows> m_windows;
};

TEST(DesktopWindowsOpen, NoDisplaySaysWhy) {
    std::string why;
    // A display with no server must fail to open and say so.
    EXPECT_FALSE(OpenDesktopWindows(":9999", &why));
    EXPECT_NE(why.find("No X11 display"), std::string::npos);
}

struct TypingCase {
    const char* name;
    const char* layout;
    std::u32string text;
    std::string received;  // UTF-8, as the target's line edit reads it
};

void PrintTo(const TypingCase& c, std::ostream* os) {
    *os << c.name;
}

class TypingTest : public DesktopWindowsTest, public ::testing::WithParamInterface<TypingCase> {};

// Received waits for as many bytes as the expected UTF-8 text holds and then returns everything,
// so extra characters also fail the comparison.
TEST_P(TypingTest, TheTargetReceivesExactlyTheText) {
    const TypingCase& c = GetParam();
    ASSERT_EQ(m_x.Run(std::string("setxkbmap ") + c.layout), 0);
    PeerProgram peer(m_x.Display(), {"Target"});
    ASSERT_TRUE(peer.WaitReady());
    ASSERT_TRUE(m_windows->ForceForegroundWindow(peer.Window(0)));

    EXPECT_TRUE(m_windows->TypeText(peer.Window(0), c.text));
    EXPECT_EQ(peer.Received(0, c.received.size()), c.received);
    m_windows->RestoreKeyboard();
}

// CR LF must arrive as one line break, and é and Cyrillic must arrive although the us layout has
// no keys for them. The control-character text is split into three literals because \x01b and
// \x7fc would each be read as one longer hex escape.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TypingTest,
    ::testing::Values(
        TypingCase{"AsciiWithShiftedCharacters", "us", U"Abc xyz!@#$%^&*()_+{}|:\"<>?~`-=[]\\;',./ 0189",
                   "Abc xyz!@#$%^&*()_+{}|:\"<>?~`-=[]\\;',./ 0189"},
        TypingCase{"AltGrCharactersOnGerman", "de", U"@€{}[]\\|~ yz", "@€{}[]\\|~ yz"},
        TypingCase{"LettersTheLayoutLacksOnASpareKey", "us", U"café Пароль ÉÉ", "café Пароль ÉÉ"},
        TypingCase{"TabAndLineBreaksAsKeys", "us", U"a\tb\r\nc\nd", "a\tb\nc\nd"},
        TypingCase{"ControlCharactersSkipped", "us",
                   U"a\x01"
                   U"b\x7f"
                   U"c",
                   "abc"}),
    [](const auto& info) { return std::string(info.param.name); });

// Caps Lock is turned on before typing and off at the end; "aBc1!é" is 7 UTF-8 bytes, é taking
// two, and must arrive with its case unchanged.
TEST_F(DesktopWindowsTest, CapsLockDoesNotChangeTheCase) {
    if (m_x.Run("command -v xdotool") != 0)
        GTEST_SKIP() << "xdotool is not installed";
    ASSERT_EQ(m_x.Run("setxkbmap us"), 0);
    PeerProgram peer(m_x.Display(), {"Target"});
    ASSERT_TRUE(peer.WaitReady());
    ASSERT_EQ(m_x.Run("xdotool key Caps_Lock"), 0);
    ASSERT_TRUE(m_windows->ForceForegroundWindow(peer.Window(0)));
    EXPECT_TRUE(m_windows->TypeText(peer.Window(0), U"aBc1!é"));
    EXPECT_EQ(peer.Received(0, 7), "aBc1!é");
    m_windows->RestoreKeyboard();
    m_x.Run("xdotool key Caps_Lock");
}

// The target must end with the six bytes "user", Tab and "#", and chat with its single marker, so
// "secret" reaching either window fails the test.
TEST_F(DesktopWindowsTest, TypingStopsOnceAnotherWindowHasTheFocus) {
    PeerProgram peer(m_x.Display(), {"Target", "Chat"});
    ASSERT_TRUE(peer.WaitReady());
    const auto target = peer.Window(0), chat = peer.Window(1);
    ASSERT_TRUE(m_windows->ForceForegroundWindow(target));
    ASSERT_TRUE(m_windows->TypeText(target, U"user"));
    ASSERT_TRUE(m_windows->TypeKey(target, DesktopWindows::Key::Tab));

    ASSERT_TRUE(m_windows->ForceForegroundWindow(chat));
    EXPECT_FALSE(m_windows->HasFocus(target));
    EXPECT_FALSE(m_windows->TypeText(target, U"secret"));
    EXPECT_FALSE(m_windows->TypeKey(target, DesktopWindows::Key::Enter));

    // A marker typed into each window afterwards arrives after anything sent
    // before it, so the windows' texts are complete once the markers are in.
    ASSERT_TRUE(m_windows->TypeText(chat, U"!"));
    EXPECT_EQ(peer.Received(1, 1), "!");
    ASSERT_TRUE(m_windows->ForceForegroundWindow(target));
    ASSERT_TRUE(m_windows->TypeText(target, U"#"));
    EXPECT_EQ(peer.Received(0, 6), "user\t#");
}

// The expected list runs from the nearest window downward and leaves out the untitled window and
// the one expected to be invisible; a zero id, or one that no window has, gives an empty list.
TEST_F(DesktopWindowsTest, ListsVisibleTitledWindowsBelowInStackingOrder) {
    PeerProgram peer(m_x.Display(), {"Far", "Minimized:min", "Untitled", "Nähe ✓ <b>", "Ours", "Above"});
    ASSERT_TRUE(peer.WaitReady());
    const auto far = peer.Window(0), minimized = peer.Window(1), untitled = peer.Window(2),
               near = peer.Window(3), ours = peer.Window(4), above = peer.Window(5);
    // Activation raises: this makes the stacking order Far, Untitled, Nähe, Ours, Above.
    for (auto w : {far, untitled, near, ours, above})
        ASSERT_TRUE(m_windows->ForceForegroundWindow(w));
    // xprop takes the id in decimal; removing both name properties leaves the window with no
    // title.
    char id[32];
    std::snprintf(id, sizeof id, "%llu", static_cast<unsigned long long>(untitled));
    ASSERT_EQ(m_x.Run(std::string("xprop -id ") + id + " -remove _NET_WM_NAME -remove WM_NAME"), 0);

    EXPECT_FALSE(m_windows->IsVisible(minimized));
    EXPECT_EQ(Titles(m_windows->VisibleWindowsBelow(ours)), (std::vector<std::string>{"Nähe ✓ <b>", "Far"}));
    const auto belowAbove = m_windows->VisibleWindowsBelow(above);
    ASSERT_FALSE(belowAbove.empty());
    EXPECT_EQ(belowAbove.front().id, ours);
    EXPECT_TRUE(m_windows->VisibleWindowsBelow(0).empty());
    EXPECT_TRUE(m_windows->VisibleWindowsBelow(12345).empty());  // not a managed window

    // Bringing a minimized window forward restores it.
    EXPECT_TRUE(m_windows->ForceForegroundWindow(minimized));
    EXPECT_TRUE(m_windows->IsVisible(minimized));
    EXPECT_EQ(m_windows->ActiveWindow(), minimized);
}

// 300 copies of é are 600 UTF-8 bytes; the title is cut at 255 characters, which is 510 bytes, so
// no character is split.
TEST_F(DesktopWindowsTest, LongTitlesAreCutTo255Characters) {
    std::string title;
    for (int i = 0; i < 300; ++i)
        title += "é";
    PeerProgram peer(m_x.Display(), {title, "Ours"});
    ASSERT_TRUE(peer.WaitReady());
    ASSERT_TRUE(m_windows->ForceForegroundWindow(peer.Window(0)));
    ASSERT_TRUE(m_windows->ForceForegroundWindow(peer.Window(1)));
    const auto below = m_windows->VisibleWindowsBelow(peer.Window(1));
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(below.front().title, title.substr(0, 255 * 2));
}

}  // namespace
}  // namespace quillet::platform
