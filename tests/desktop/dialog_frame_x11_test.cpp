#include <gtest/gtest.h>

#include <spawn.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/stop_process.h"
#include "tests/support/wait_until.h"
#include "vault/ui/progress_dlg_form.h"
#include "widgets/desktop_app.h"

// Xlib last: its macros (Bool, Status...) clash with Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace quillet {
namespace {

// What another X client reads on a window: atoms by name, and 32-bit values.
class TWindowProperties {
public:
    TWindowProperties() : m_display(XOpenDisplay(nullptr)) {}
    ~TWindowProperties() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    TWindowProperties(const TWindowProperties&) = delete;
    TWindowProperties& operator=(const TWindowProperties&) = delete;

    bool Open() const { return m_display != nullptr; }
    unsigned long Root() const { return DefaultRootWindow(m_display); }

    // Whether a window manager holds the window in a frame of its own.
    bool Framed(unsigned long window) const {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, window, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        return parent != root;
    }
    bool Viewable(unsigned long window) const {
        XWindowAttributes attributes;
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
    }
    // Maps a window of its own until a window manager frames it: one that has
    // just claimed the screen may drop a map request made meanwhile.
    bool WaitForWindowManager() const {
        const ::Window probe = XCreateSimpleWindow(m_display, Root(), 0, 0, 10, 10, 0, 0, 0);
        const bool framed = test::WaitUntil(
            [&] {
                XMapWindow(m_display, probe);
                XSync(m_display, False);
                return Framed(probe);
            },
            "a window manager to frame a window");
        XDestroyWindow(m_display, probe);
        XSync(m_display, False);
        return framed;
    }
    void Delete(unsigned long window, const char* name) const {
        XDeleteProperty(m_display, window, XInternAtom(m_display, name, False));
        XSync(m_display, False);
    }

    std::vector<unsigned long> Values(unsigned long window, const char* name) const {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        std::vector<unsigned long> values;
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, name, False), 0, 1024, False,
                               AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
            data && format == 32) {
            const auto* longs = reinterpret_cast<const unsigned long*>(data);  // Xlib's 32-bit format
            values.assign(longs, longs + count);
        }
        if (data)
            XFree(data);
        return values;
    }
    std::vector<std::string> Atoms(unsigned long window, const char* name) const {
        std::vector<std::string> names;
        for (unsigned long atom : Values(window, name)) {
            char* text = XGetAtomName(m_display, atom);
            names.emplace_back(text ? text : "");
            if (text)
                XFree(text);
        }
        return names;
    }

    // The pixels of the window's area as the screen shows it that are far
    // darker than a light background: drawn text.
    int DarkPixels(unsigned long window, int width, int height) const {
        XImage* image = XGetImage(m_display, window, 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!image)
            return -1;
        int dark = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                const unsigned long sum = ((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff);
                dark += sum < 3 * 96 ? 1 : 0;
            }
        XDestroyImage(image);
        return dark;
    }

private:
    Display* m_display;
};

// The program's set-up, once for the whole test program.
void SetUpAsTheProgram() {
    static const bool done = (InitDesktopApplication(*qApp), true);
    (void)done;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Openbox on the program's private X server, as the outside testers ran it.
class DialogFramesUnderOpenbox : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SetUpAsTheProgram(); }

    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs Xvfb";
        if (::access("/usr/bin/openbox", X_OK) != 0)
            GTEST_SKIP() << "needs openbox as the window manager";
        ASSERT_TRUE(m_x.Open());
        char* args[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
        ASSERT_EQ(::posix_spawn(&m_wm, "/usr/bin/openbox", nullptr, nullptr, args, environ), 0);
        ASSERT_TRUE(m_x.WaitForWindowManager());
    }
    void TearDown() override { test::StopChildProcess(m_wm); }

    // What openbox allows the dialog once it frames it: the actions it
    // states match the buttons it draws.
    std::vector<std::string> AllowedActions(QWidget& dialog) {
        const unsigned long id = dialog.winId();
        EXPECT_TRUE(test::WaitUntil(
            [&] {
                return m_x.Framed(id) &&
                       Has(m_x.Atoms(id, "_NET_WM_ALLOWED_ACTIONS"), "_NET_WM_ACTION_CLOSE");
            },
            "openbox to frame the dialog"));
        return m_x.Atoms(id, "_NET_WM_ALLOWED_ACTIONS");
    }

    TWindowProperties m_x;
    pid_t m_wm = -1;
};

struct DialogCase {
    const char* name;
    std::function<std::unique_ptr<QDialog>(QWidget& owner)> make;
    bool resizable;
};

// Every kind of dialog the program shows gets a frame with a title and a
// close button: it moves, closes and, where its size may change, resizes;
// it neither minimises nor maximises. Shown again, it stays so.
TEST_F(DialogFramesUnderOpenbox, DialogsNeitherMinimiseNorMaximise) {
    QWidget owner;
    owner.setWindowTitle("Owner");
    owner.resize(400, 300);
    owner.show();
    const DialogCase cases[] = {
        {"owned, resizable",
         [](QWidget& o) {
             auto d = std::make_unique<QDialog>(&o);
             d->resize(300, 200);
             d->setSizeGripEnabled(true);
             return d;
         },
         true},
        {"alone, fixed size",
         [](QWidget&) {
             auto d = std::make_unique<QDialog>();
             d->setFixedSize(260, 140);
             return d;
         },
         false},
        {"progress", [](QWidget& o) { return std::make_unique<TFrmProgressDlg>(&o); }, false},
        {"message box",
         [](QWidget& o) -> std::unique_ptr<QDialog> {
             return std::make_unique<QMessageBox>(QMessageBox::Question, "Quillet", "Save it?",
                                                  QMessageBox::Yes | QMessageBox::No, &o);
         },
         false},
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> dialog = c.make(owner);
        dialog->setWindowTitle(c.name);
        for (int shown = 1; shown <= 2; ++shown) {
            SCOPED_TRACE(shown);
            dialog->show();
            const auto actions = AllowedActions(*dialog);
            EXPECT_FALSE(Has(actions, "_NET_WM_ACTION_MINIMIZE"));
            EXPECT_FALSE(Has(actions, "_NET_WM_ACTION_MAXIMIZE_HORZ"));
            EXPECT_FALSE(Has(actions, "_NET_WM_ACTION_MAXIMIZE_VERT"));
            EXPECT_TRUE(Has(actions, "_NET_WM_ACTION_MOVE"));
            if (c.resizable) {
                EXPECT_TRUE(Has(actions, "_NET_WM_ACTION_RESIZE"));
            }
            // A title bar above it, and the dialog type kept for any reader.
            const auto extents = m_x.Values(dialog->winId(), "_NET_FRAME_EXTENTS");
            ASSERT_EQ(extents.size(), 4u);
            EXPECT_GT(extents[2], extents[3]);
            EXPECT_TRUE(Has(m_x.Atoms(dialog->winId(), "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DIALOG"));
            // The Motif hints still leave out minimise and maximise for other managers.
            const auto motif = m_x.Values(dialog->winId(), "_MOTIF_WM_HINTS");
            ASSERT_GE(motif.size(), 3u);
            EXPECT_TRUE(motif[0] & 1);           // functions named
            EXPECT_EQ(motif[1] & (8 | 16), 0u);  // neither minimise nor maximise
            // Let go of by openbox, the window keeps what it was told; the
            // next showing must be told anew.
            dialog->hide();
            ASSERT_TRUE(test::WaitUntil([&] { return !m_x.Framed(dialog->winId()); }, "openbox to let go"));
            m_x.Delete(dialog->winId(), "_NET_WM_ALLOWED_ACTIONS");
        }
    }
}

// A progress window comes before work that keeps the event loop waiting: it
// is on screen with its message drawn when the work starts, not an empty
// frame that openbox shows a moment after.
TEST_F(DialogFramesUnderOpenbox, AProgressWindowIsDrawnBeforeTheWorkGoesOn) {
    QWidget owner;
    owner.setWindowTitle("Owner");
    owner.resize(600, 300);
    owner.show();
    ASSERT_TRUE(test::WaitUntil([&] { return m_x.Framed(owner.winId()); }, "openbox to frame the owner"));
    const std::unique_ptr<TFrmProgressDlg> progress =
        ShowProgress(&owner, QStringLiteral("Please wait while we import 12 login(s)..."), false);
    // No event handled since: what the screen shows now is what the person sees during the work.
    ASSERT_TRUE(progress->windowHandle()->isExposed());
    EXPECT_TRUE(m_x.Framed(progress->winId()));
    EXPECT_TRUE(m_x.Viewable(progress->winId()));
    EXPECT_GT(m_x.DarkPixels(progress->winId(), progress->width(), progress->height()), 50);
}

// A dialog that asks for a maximise button keeps it.
TEST_F(DialogFramesUnderOpenbox, ADialogThatAsksToMaximiseMay) {
    QDialog dialog;
    dialog.setWindowFlags(dialog.windowFlags() | Qt::WindowMaximizeButtonHint);
    dialog.resize(300, 200);
    dialog.show();
    const auto actions = AllowedActions(dialog);
    EXPECT_TRUE(Has(actions, "_NET_WM_ACTION_MAXIMIZE_HORZ"));
    EXPECT_TRUE(Has(actions, "_NET_WM_ACTION_MAXIMIZE_VERT"));
}

// Without openbox (no window manager, or one that has gone and left its
// check window's id behind) the dialog keeps the type Qt gives it.
TEST(DialogFramesElsewhere, KeepTheDialogType) {
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs Xvfb";
    SetUpAsTheProgram();
    TWindowProperties x;
    ASSERT_TRUE(x.Open());
    QDialog dialog;
    dialog.show();
    ASSERT_TRUE(test::WaitUntil([&] { return x.Viewable(dialog.winId()); }, "the dialog to show"));
    const auto types = x.Atoms(dialog.winId(), "_NET_WM_WINDOW_TYPE");
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "_NET_WM_WINDOW_TYPE_DIALOG");
}

}  // namespace
}  // namespace quillet
