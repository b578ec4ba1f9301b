#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "desktop/forms/about_form.h"
#include "tests/desktop/harness/desktop_fixture.h"
#include "tests/desktop/harness/find_control.h"
#include "vault/ui/ql_dialogs.h"

namespace quillet {
namespace {

class AboutForm : public test::DesktopTest {};

// Pixels of white text in the band below top, from x 16 on (the picture itself is dark there).
int WhitePixels(const QImage& image, int top) {
    int white = 0;
    for (int y = top; y < top + 20; ++y)
        for (int x = 16; x < 200; ++x)
            white += qGray(image.pixel(x, y)) > 200;
    return white;
}

TEST_F(AboutForm, ShowsTheNameAndVersionOnThePictureAndCloses) {
    const QImage picture = TFrmAbout::Picture(QFont()).toImage();
    ASSERT_EQ(picture.size(), QSize(400, 249));
    EXPECT_GT(WhitePixels(picture, 16), 20);   // "Quillet for Linux"
    EXPECT_GT(WhitePixels(picture, 204), 20);  // "Version ..."
    EXPECT_EQ(WhitePixels(picture, 100), 0);   // and nothing between

    for (bool escape : {false, true}) {
        TFrmAbout about;
        EXPECT_TRUE(about.windowFlags().testFlag(Qt::FramelessWindowHint));
        test::WhenModal<TFrmAbout>([escape](TFrmAbout* dlg) {
            test::SaveScreenshot(dlg, "about_form");
            if (escape)
                QTest::keyClick(dlg, Qt::Key_Escape);
            else
                test::Control<QPushButton>(*dlg, "btnClose")->click();
        });
        EXPECT_EQ(about.exec(), mrCancel);
    }
}

}  // namespace
}  // namespace quillet
