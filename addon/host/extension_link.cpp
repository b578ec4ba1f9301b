/*
 * Sends the host's numbered calls to the extension and waits for their answers. Call writes a
 * request and then pumps the connection until TakeReply has stored the reply with the same number,
 * the time runs out, or the connection ends. TQlExtensionChannel adds the choice of tab and
 * refuses every call once a lock has stopped the bound operation.
 */
#include "addon/host/extension_link.h"

#include <QElapsedTimer>

#include "platform/errors.h"

namespace quillet::addon {

namespace {

constexpr char kStoppedByLock[] = "The vault was locked, so Quillet stopped.";

}  // namespace

QJsonValue TQlExtensionLink::Call(int tab, const QString& method, const QJsonObject& args) {
    // Numbers start at 1 and only rise. The guard keeps Waiting() true during the pump and lowers
    // the count on every exit, thrown ones included.
    const int call = m_nextCall++;
    ++m_waiting;
    struct TDone {
        int& waiting;
        ~TDone() { --waiting; }
    } done{m_waiting};
    m_write(QJsonObject{{"call", call}, {"tab", tab}, {"method", method}, {"args", args}});
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (auto found = m_replies.find(call); found != m_replies.end()) {
            const QJsonObject reply = std::move(found->second);
            m_replies.erase(found);
            if (reply.value("tooLong").toBool())
                throw EQuillet("The page's answer was too long for Quillet to read.");
            if (reply.contains("error"))
                throw EQuillet("The page could not be reached: " +
                               reply.value("error").toString().toStdString());
            return reply.value("result");
        }
        // With TimeoutMs 10000 and 9990 ms gone, the pump waits at most 10 ms.
        const qint64 left = TimeoutMs - clock.elapsed();
        if (left <= 0)
            throw EQuillet("The browser did not answer in time.");
        if (!m_pump(int(left)))
            throw EQuillet("The browser closed the connection.");
    }
}

void TQlExtensionLink::TakeReply(const QJsonObject& reply) {
    // A message without a number gives -1, which is rejected along with any number not yet handed
    // out.
    const int call = reply.value("reply").toInt(-1);
    if (call > 0 && call < m_nextCall)  // never a reply to a call we did not make
        m_replies[call] = reply;
}

QJsonValue TQlExtensionChannel::Call(const QString& method, const QJsonObject& args) {
    if (m_stopped)
        throw EQuillet(kStoppedByLock);
    const std::optional<int> tab = CurrentTab();
    if (!tab)
        throw EQuillet("No browser tab is known yet.");
    QJsonValue answer = m_link.Call(*tab, method, args);
    // A lock that came while the page answered: nothing read now may go on.
    if (m_stopped)
        throw EQuillet(kStoppedByLock);
    return answer;
}

}  // namespace quillet::addon
