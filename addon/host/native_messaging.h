#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet::addon {

// Browsers talk to the host in messages of UTF-8 JSON, each preceded by its
// length as a 32-bit number in the machine's byte order.

// The longest message the host reads; a longer one is passed over unread.
inline constexpr std::uint32_t kMaxIncomingMessage = 8u * 1024u * 1024u;
// Browsers refuse messages to them above 1 MiB; we stay well below.
inline constexpr std::size_t kMaxOutgoingMessage = 1000u * 1000u;

// The frame of one message.
QByteArray FrameMessage(const QByteArray& json);

// One message read off the stream: its text, or only that it was too long.
struct TQlIncoming {
    QByteArray Json;
    bool TooLong = false;  // above kMaxIncomingMessage: its text was dropped as it came
};

// Cuts the incoming byte stream into messages. Bytes arrive in any pieces.
// A message too long to read is dropped, never kept, and the next one is
// read after it: one page's huge post must not end the connection.
class TQlNativeReader {
public:
    void Feed(const char* data, std::size_t size);
    // The next whole message, or a too long one as soon as its length is read.
    std::optional<TQlIncoming> Next();

private:
    QByteArray m_buffer;
    std::uint64_t m_skip = 0;  // bytes of a too long message still to drop
};

// The frames of a reply: one frame when its JSON fits below the browser's
// limit; else parts {"id":n,"part":i,"parts":k,"data":"..."} whose data texts,
// joined in order, are the reply's JSON.
std::vector<QByteArray> ReplyFrames(const QJsonObject& reply, std::size_t limit = kMaxOutgoingMessage);

// Who started the host, from its command line: Chromium passes the caller's
// origin "chrome-extension://ID/"; Firefox the manifest's path and the
// extension's id.
enum class TQlBrowserKind { None, Chromium, Firefox };
struct TQlCaller {
    TQlBrowserKind Browser = TQlBrowserKind::None;
    std::string ExtensionId;
};
TQlCaller IdentifyCaller(const QStringList& arguments);  // arguments without the program
// Only our own extension is served.
bool IsAllowedCaller(const TQlCaller& caller);

}  // namespace quillet::addon
