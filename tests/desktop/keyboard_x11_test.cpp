#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "widgets/keyboard_form.h"

// Xlib last: its macros (Bool, Status...) clash with Qt's headers.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

#include "tests/support/stop_process.h"

namespace quillet {
namespace {

// The keyboard on a real X server with a window manager: clicks on its keys must
// leave the focus in the edit, and the X keyboard's Caps Lock must reach its keys.
class KeyboardOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs Xvfb";
        if (::access("/usr/bin/openbox", X_OK) != 0)
            GTEST_SKIP() << "needs openbox as the window manager";
        m_display = XOpenDisplay(nullptr);
        ASSERT_NE(m_display, nullptr);
        char* args[] = {const_cast<char*>("openbox"), nullptr};
        ASSERT_EQ(::posix_spawn(&m_wm, "/usr/bin/openbox", nullptr, nullptr, args, environ), 0);
        ASSERT_TRUE(WaitFor([this] { return WindowManagerRunning(); }));
        // Openbox announces itself a moment before it manages new windows.
        QTest::qWait(500);
    }
    void TearDown() override {
        if (m_display) {
            XkbLockModifiers(m_display, XkbUseCoreKbd, LockMask, 0);
            XCloseDisplay(m_display);
        }
        if (m_wm > 0) {
            test::StopChildProcess(m_wm);
        }
    }

    static bool WaitFor(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > 60000)
                return false;
            QTest::qWait(20);
        }
        return true;
    }

    bool WindowManagerRunning() {
        const Atom check = XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(m_display, DefaultRootWindow(m_display), check, 0, 1, False,
                                              XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                           count == 1;
        if (data)
            XFree(data);
        return found;
    }

    void ClickAt(QWidget* widget) {
        const QPoint p = widget->mapToGlobal(widget->rect().center());
        XTestFakeMotionEvent(m_display, -1, p.x(), p.y(), 0);
        XTestFakeButtonEvent(m_display, 1, True, 0);
        XTestFakeButtonEvent(m_display, 1, False, 0);
        XFlush(m_display);
    }

    void PressKey(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(m_display, sym);
        XTestFakeKeyEvent(m_display, code, True, 0);
        XTestFakeKeyEvent(m_display, code, False, 0);
        XFlush(m_display);
    }

    Display* m_display = nullptr;
    pid_t m_wm = -1;
};

TEST_F(KeyboardOnX11, KeysTypeWhileTheEditKeepsTheFocusAndCapsLockShiftsThem) {
    QDialog dialog;
    dialog.resize(520, 120);
    auto* edit = new QLineEdit(&dialog);
    edit->setGeometry(10, 10, 200, 24);
    auto* other = new QLineEdit(&dialog);
    other->setGeometry(330, 50, 180, 24);  // beside the keyboard, not under it
    auto* ok = new QPushButton("OK", &dialog);
    ok->setGeometry(230, 10, 75, 25);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 60000));
    ClickAt(edit);  // the user's click gives the window the focus
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 60000));
    edit->setFocus();

    TQlOnScreenKeyboard owner;
    TFrmKeyboard* keyboard = owner.Show(TFormStyle::Normal, edit, ok);
    keyboard->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(keyboard, 60000));
    ASSERT_EQ(keyboard->Key(13)->text(), "q");

    ClickAt(keyboard->Key(13));
    ASSERT_TRUE(WaitFor([&] { return edit->text() == "q"; })) << edit->text().toStdString();
    EXPECT_TRUE(dialog.isActiveWindow());
    EXPECT_EQ(QApplication::focusWidget(), edit);

    // The physical Caps Lock goes to the edit; the keys read the new state from the X keyboard.
    PressKey(XK_Caps_Lock);
    ASSERT_TRUE(WaitFor([&] { return keyboard->Key(13)->text() == "Q"; }));
    ClickAt(keyboard->Key(13));
    ASSERT_TRUE(WaitFor([&] { return edit->text() == "qQ"; }));
    EXPECT_TRUE(keyboard->isVisible());

    // Going elsewhere in the window closes the keyboard.
    ClickAt(other);
    EXPECT_TRUE(WaitFor([&] { return !keyboard->isVisible(); }));
}

}  // namespace
}  // namespace quillet
