#pragma once

// The X clipboard as another program sees it: xclip, run while this
// program's event loop serves the selection it asks for.

#include <QByteArray>
#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>
#include <optional>

namespace quillet::test {

// xclip on the CLIPBOARD selection; its output, or nothing when it failed.
inline std::optional<QByteArray> XClip(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                QStringList{QStringLiteral("-selection"), QStringLiteral("clipboard")} + arguments);
    if (!xclip.waitForStarted(60000))
        return std::nullopt;
    if (!input.isEmpty())
        xclip.write(input);
    xclip.closeWriteChannel();
    QDeadlineTimer deadline(60000);
    while (xclip.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        xclip.waitForFinished(20);
    }
    if (xclip.state() != QProcess::NotRunning || xclip.exitStatus() != QProcess::NormalExit ||
        xclip.exitCode() != 0)
        return std::nullopt;
    return xclip.readAllStandardOutput();
}

// What another program reads from the clipboard; nothing when no program holds it.
inline std::optional<QByteArray> ReadXClipboard(const QString& target = QStringLiteral("UTF8_STRING")) {
    return XClip({QStringLiteral("-o"), QStringLiteral("-t"), target});
}

inline bool XClipInstalled() {
    return QProcess::execute(QStringLiteral("xclip"), {QStringLiteral("-version")}) == 0;
}

// Another program copies text; true once this program has heard that it no
// longer holds the clipboard.
inline bool CopyInAnotherProgram(const QByteArray& text) {
    QSignalSpy changed(QGuiApplication::clipboard(), &QClipboard::changed);
    if (!XClip({QStringLiteral("-i")}, text))
        return false;
    return !changed.isEmpty() || changed.wait(60000);
}

}  // namespace quillet::test
