#include "vault/ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QWidget>
#include <algorithm>
#include <limits>

#include "platform/errors.h"

namespace quillet {

namespace {

constexpr int kTickMs = 1000;

QClipboard& SystemClipboard() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw EQuillet("The clipboard needs the application object to be created first.");
    return *QGuiApplication::clipboard();
}

}  // namespace

TQlClipboard::TQlClipboard(std::shared_ptr<platform::MonotonicClock> clock, QObject* parent)
    : QObject(parent), m_clock(clock ? std::move(clock) : platform::CreateBootClock()) {
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &TQlClipboard::TimerTick);
}

TQlClipboard::~TQlClipboard() {
    m_timer.stop();
}

void TQlClipboard::CopyText(std::u16string_view text) {
    m_timer.stop();
    QClipboard& clipboard = SystemClipboard();
    auto data = std::make_unique<QMimeData>();
    data->setText(QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size())));
    data->setData(QString::fromLatin1(kSecretHintFormat), QByteArrayLiteral("secret"));
    m_ours = data.get();
    clipboard.setMimeData(data.release(), QClipboard::Clipboard);
    m_pending = true;
    if (m_autoClear) {
        m_copiedAt = m_clock->NowMilliseconds();
        m_timer.start();
    }
    if (m_minimizeOnCopy && m_mainForm)
        m_mainForm->showMinimized();
}

void TQlClipboard::Clear() {
    try {
        if (HoldsOurCopy())
            SystemClipboard().clear(QClipboard::Clipboard);
        m_pending = false;
    } catch (const EQuillet&) {
        // Nothing to clear without a clipboard; Pending stays as it was.
    }
}

bool TQlClipboard::HoldsOurCopy() const {
    return m_ours && SystemClipboard().mimeData(QClipboard::Clipboard) == m_ours.data();
}

void TQlClipboard::SetClearTime(int seconds) {
    const std::int64_t ms = std::int64_t(seconds) * 1000;
    m_clearTimeMs = int(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<int>::max()));
}

TQlClipboardWindowScope::TQlClipboardWindowScope(TQlClipboard& clipboard, QWidget& window)
    : m_clipboard(clipboard) {
    m_clipboard.m_mainForm = &window;
}

TQlClipboardWindowScope::~TQlClipboardWindowScope() {
    m_clipboard.m_mainForm = nullptr;
}

std::u16string TQlClipboard::GetText() const {
    const QString text = SystemClipboard().text(QClipboard::Clipboard);
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

bool TQlClipboard::HasFormat(std::string_view mimeType) const {
    const QMimeData* data = SystemClipboard().mimeData(QClipboard::Clipboard);
    return data && data->hasFormat(QString::fromUtf8(mimeType.data(), qsizetype(mimeType.size())));
}

void TQlClipboard::TimerTick() {
    if (!m_timer.isActive())
        return;
    if (m_clock->NowMilliseconds() - m_copiedAt < m_clearTimeMs)
        return;
    m_timer.stop();
    Clear();
}

}  // namespace quillet
