#include "addon/host/native_messaging.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>

#include "addon/host/extension_ids.h"

namespace quillet::addon {

QByteArray FrameMessage(const QByteArray& json) {
    const auto length = static_cast<std::uint32_t>(json.size());
    QByteArray frame(sizeof length, Qt::Uninitialized);
    std::memcpy(frame.data(), &length, sizeof length);
    frame += json;
    return frame;
}

void TQlNativeReader::Feed(const char* data, std::size_t size) {
    const std::size_t dropped = std::size_t(std::min<std::uint64_t>(m_skip, size));
    m_skip -= dropped;
    m_buffer.append(data + dropped, static_cast<qsizetype>(size - dropped));
}

std::optional<TQlIncoming> TQlNativeReader::Next() {
    std::uint32_t length = 0;
    if (m_buffer.size() < qsizetype(sizeof length))
        return std::nullopt;
    std::memcpy(&length, m_buffer.constData(), sizeof length);
    if (length > kMaxIncomingMessage) {
        m_buffer.remove(0, qsizetype(sizeof length));
        const qsizetype dropped = qsizetype(std::min<std::uint64_t>(length, std::uint64_t(m_buffer.size())));
        m_buffer.remove(0, dropped);
        m_skip = length - std::uint64_t(dropped);
        return TQlIncoming{{}, true};
    }
    if (m_buffer.size() < qsizetype(sizeof length + length))
        return std::nullopt;
    TQlIncoming incoming{m_buffer.mid(sizeof length, length), false};
    m_buffer.remove(0, qsizetype(sizeof length + length));
    return incoming;
}

std::vector<QByteArray> ReplyFrames(const QJsonObject& reply, std::size_t limit) {
    const QByteArray json = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    if (std::size_t(json.size()) <= limit)
        return {FrameMessage(json)};

    // Each part carries a slice of the JSON text as a string; escaping can grow
    // a character to six, so a slice is a sixth of the limit less the envelope.
    const qsizetype slice = qsizetype(limit / 6) - 100;
    const QString text = QString::fromUtf8(json);
    std::vector<QString> slices;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype n = std::min(slice, text.size() - at);
        if (at + n < text.size() && text.at(at + n).isLowSurrogate())
            --n;  // never split a surrogate pair
        slices.push_back(text.mid(at, n));
        at += n;
    }
    std::vector<QByteArray> frames;
    const int parts = int(slices.size());
    for (int i = 0; i < parts; ++i) {
        QJsonObject part{
            {"id", reply.value("id")}, {"part", i}, {"parts", parts}, {"data", slices[std::size_t(i)]}};
        frames.push_back(FrameMessage(QJsonDocument(part).toJson(QJsonDocument::Compact)));
    }
    return frames;
}

TQlCaller IdentifyCaller(const QStringList& arguments) {
    TQlCaller caller;
    if (arguments.isEmpty())
        return caller;
    static const QRegularExpression origin(QStringLiteral("^chrome-extension://([a-p]{32})/$"));
    if (const QRegularExpressionMatch m = origin.match(arguments.first()); m.hasMatch()) {
        caller.Browser = TQlBrowserKind::Chromium;
        caller.ExtensionId = m.captured(1).toStdString();
        return caller;
    }
    // Firefox: the manifest's path, then the extension's id.
    if (arguments.size() >= 2 && arguments.first().endsWith(QStringLiteral(".json"))) {
        caller.Browser = TQlBrowserKind::Firefox;
        caller.ExtensionId = arguments.at(1).toStdString();
    }
    return caller;
}

bool IsAllowedCaller(const TQlCaller& caller) {
    switch (caller.Browser) {
        case TQlBrowserKind::Chromium:
            return caller.ExtensionId == kChromiumExtensionId;
        case TQlBrowserKind::Firefox:
            return caller.ExtensionId == kFirefoxExtensionId;
        case TQlBrowserKind::None:
            break;
    }
    return false;
}

}  // namespace quillet::addon
