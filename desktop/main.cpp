#include <QApplication>
#include <cstdio>

#include "desktop/desktop_app.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    quillet::InitDesktopApplication(app);
    // The main window comes with the next steps of the desktop program.
    std::fputs("TamberQuillet: the main window is not built yet.\n", stderr);
    return 1;
}
