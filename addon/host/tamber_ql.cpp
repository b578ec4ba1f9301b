#include "addon/host/tamber_ql.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "addon/page_snapshot.h"
#include "addon/ui/popup_form.h"
#include "platform/text.h"

namespace quillet::addon {

namespace {

constexpr std::uint32_t kUnexpected = 0x8000FFFF;
constexpr std::uint32_t kRequestStart = 0x1, kStop = 0x10, kIsWindow = 0x80000;
constexpr std::array<std::string_view, 6> kOperations = {"SetWindow",    "ShowPopup",    "StateChange",
                                                         "ClosePopups1", "ClosePopups2", "ClosePopups3"};

std::optional<int> TabArg(const QJsonArray& args) {
    if (args.isEmpty() || !args.at(0).isDouble())
        return std::nullopt;
    return args.at(0).toInt();
}

// A state report's flags; none when they are no whole number a 32-bit set
// can hold (converting one that is out of range is undefined).
std::optional<std::uint32_t> FlagsArg(const QJsonValue& value) {
    const double flags = value.toDouble();
    if (!(flags >= 0 && flags <= double(UINT32_MAX)) || std::trunc(flags) != flags)
        return std::nullopt;
    return std::uint32_t(flags);
}

}  // namespace

TTamberQl::TTamberQl(TQlExtensionChannel& channel, TQlDOM& controller, TQlOpenWindows& windows)
    : m_channel(channel), m_controller(controller), m_windows(windows) {}

TTamberQl::~TTamberQl() = default;

bool TTamberQl::HasOperation(std::string_view name) {
    return std::find(kOperations.begin(), kOperations.end(), name) != kOperations.end();
}

std::uint32_t TTamberQl::Invoke(std::string_view name, const QJsonArray& args) {
    const std::optional<int> tab = TabArg(args);
    if (name == "SetWindow") {
        SetWindow(tab);
        return 0;
    }
    if (name == "ShowPopup")
        return ShowPopup(tab, args.size() > 1 && args.at(1).toBool());
    if (name == "StateChange") {
        const std::optional<std::uint32_t> flags = FlagsArg(args.at(2));
        return flags ? StateChange(tab, args.at(1).toObject(), *flags, args.at(3)) : kUnexpected;
    }
    if (name == "ClosePopups2") {
        ClosePopups(tab, false);
        return 0;
    }
    ClosePopups(tab, true);
    return 0;
}

void TTamberQl::SetWindow(std::optional<int> tab) {
    if (tab)
        m_channel.Tab = tab;
}

std::uint32_t TTamberQl::ShowPopup(std::optional<int> tab, bool fill) {
    m_channel.Tab = tab;
    // The hot key fills nothing while a window of ours is open: it shows that window.
    if (fill && HotKeyRests()) {
        HotKeyWhileResting();
        return 0;
    }
    try {
        // The popup and its fill serve this tab, whatever the browser names meanwhile.
        TQlPageBinding pin(m_controller, tab, false);
        // What the popup reads of the page, and the fill the hot key starts, from one read.
        TQlPageSnapshotLayer snapshot(m_controller);
        m_controller.ShowPopup(fill);
    } catch (const std::exception&) {
        return kUnexpected;
    }
    return 0;
}

std::uint32_t TTamberQl::StateChange(std::optional<int> tab, const QJsonObject& request, std::uint32_t flags,
                                     const QJsonValue& postData) {
    // Any tab may start loading, most of them in the background: that names
    // no tab for what comes next. Only the capture reads the tab that posted.
    try {
        if (flags & kRequestStart) {
            TQlPageBinding pin(m_controller, tab, false);
            CapturePostedForm(request, postData);
        }
        if ((flags & kStop) && (flags & kIsWindow))
            m_loading = false;
    } catch (const std::exception&) {
        return kUnexpected;
    }
    return 0;
}

void TTamberQl::ClosePopups(std::optional<int> tab, bool keepWindow) {
    if (keepWindow)
        m_channel.Tab = tab;
    addon::ClosePopups(m_windows);
}

void TTamberQl::CapturePostedForm(const QJsonObject& request, const QJsonValue& postData) {
    m_loading = true;
    if (!platform::SameTextUnicodeFolded(request.value("method").toString(), QStringLiteral("POST")) ||
        !postData.isObject())
        return;
    // The extension hands the post as the agent read it: its content type
    // and its urlencoded body, and the address of the frame that posted.
    const QJsonObject post = postData.toObject();
    const QString data = "Content-Type: " + post.value("contentType").toString() + "\r\n\r\n" +
                         post.value("postData").toString();
    const std::u16string text = PostedFormText(data.toStdU16String());
    std::vector<std::u16string> typedPasswords;
    for (const QJsonValue& name : post.value("passwords").toArray())
        if (name.isString())
            typedPasswords.push_back(name.toString().toStdU16String());
    if (!text.empty())
        m_controller.CaptureSubmit(text, post.value("frameUrl").toString().toStdU16String(),
                                   std::move(typedPasswords));
}

std::u16string PostedFormText(const std::u16string& postData) {
    const QString data = QString::fromStdU16String(postData);
    if (data.isEmpty() || !data.toLower().contains("application/x-www-form-urlencoded"))
        return {};
    QString text;
    for (const QString& line : data.split(QRegularExpression("\r\n|\r|\n"))) {
        const QString upper = line.toUpper();
        if (line.trimmed().isEmpty() || upper.contains("CONTENT-TYPE:") || upper.contains("CONTENT-LENGTH:"))
            continue;
        text += line + "\r\n";
    }
    return text.toStdU16String();
}

}  // namespace quillet::addon
