#pragma once

// The browser side of the host's connection, faked: tabs that each show one
// document with its own agent token and a login form (user name and password
// in a form "login"). It answers the host's page calls as the extension and
// the page agent do, and lets a test act between two of them (switch tabs,
// load another document) the way a browser does while the host waits.
//
// Like the agent, a document refuses a call that names another document's
// token; calls that name none are answered, so a host that binds nothing is
// seen doing so (UntokenedCalls).

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "addon/host/native_messaging.h"
#include "platform/text.h"

namespace quillet::addon::test {

struct TFakeField {
    QString name;
    QString type;
    QString value;
};

struct TFakeDocument {
    QString token;
    QString url;
    bool opaque = false;  // a sandboxed document
    std::vector<TFakeField> fields{{"user", "text", ""}, {"pass", "password", ""}};
    bool submitted = false;
    int submits = 0;  // times the page was sent, by any way

    std::string Value(const QString& name) const {
        for (const TFakeField& f : fields)
            if (f.name == name)
                return f.value.toStdString();
        return "?";
    }
    // Every value the page holds, joined.
    std::string Values() const {
        QStringList values;
        for (const TFakeField& f : fields)
            values << f.value;
        return values.join('|').toStdString();
    }
};

class TFakeBrowser {
public:
    // Frames waiting to reach the host: answers, and requests a test put in.
    std::deque<QByteArray> ToHost;
    // Runs before the host's call is answered; it may change the tabs and add requests.
    std::function<void(int tab, const QString& method, const QJsonObject& args)> BeforeAnswer;
    // Calls to the agent that named no document, by method (document and url may).
    QStringList UntokenedCalls;
    // What Enter does in the page, and what the host hears of it.
    enum class TEnter {
        Refused,         // the page takes no Enter: the answer is false
        Sends,           // the page is sent, and the answer is true
        SendsUnheard,    // the page is sent, but no answer reaches the host in time
        SendsAndCloses,  // the page is sent and its tab closes (a sign-in window) before the answer
        SendsAndMoves,   // the page is sent and the tab shows the next page before the answer
    };
    TEnter Enter = TEnter::Refused;
    // The methods of every call, in order.
    QStringList Calls;

    // A new document in the tab (a navigation): a new token, fresh fields.
    TFakeDocument& Show(int tab, const QString& url, bool opaque = false) {
        auto document = std::make_shared<TFakeDocument>();
        document->token = QStringLiteral("doc%1").arg(++m_documents);
        document->url = url;
        document->opaque = opaque;
        m_tabs[tab] = document;
        m_shown.push_back(document);
        return *document;
    }
    TFakeDocument& In(int tab) { return *m_tabs.at(tab); }
    // The person closes the tab.
    void Close(int tab) { m_tabs.erase(tab); }
    bool Shows(int tab) const { return m_tabs.count(tab) > 0; }

    // A request of the extension, framed.
    void Request(const QString& method, const QJsonArray& args) {
        ToHost.push_back(Frame(QJsonObject{{"id", m_nextRequest++}, {"method", method}, {"args", args}}));
    }
    // One of a tab that another opened: share names the first tab of its openers.
    void Request(const QString& method, const QJsonArray& args, int share) {
        ToHost.push_back(Frame(
            QJsonObject{{"id", m_nextRequest++}, {"method", method}, {"args", args}, {"share", share}}));
    }

    // What the host wrote: its calls are answered (into ToHost), its replies kept.
    void FromHost(const QByteArray& frame) {
        const QJsonObject message = QJsonDocument::fromJson(frame.mid(4)).object();
        if (!message.contains("call")) {
            Replies.push_back(message);
            return;
        }
        const int tab = message.value("tab").toInt();
        const QString method = message.value("method").toString();
        const QJsonObject args = message.value("args").toObject();
        Calls << method;
        if (BeforeAnswer)
            BeforeAnswer(tab, method, args);
        QJsonObject reply{{"reply", message.value("call")}};
        try {
            reply.insert("result", Answer(tab, method, args));
        } catch (const std::exception& e) {
            reply.insert("error", QString::fromUtf8(e.what()));
        }
        ToHost.push_back(Frame(reply));
    }

    // The host's answers to requests, and how many requests were made.
    std::vector<QJsonObject> Replies;
    int Requested() const { return m_nextRequest - 1; }

private:
    static QByteArray Frame(const QJsonObject& message) {
        return FrameMessage(QJsonDocument(message).toJson(QJsonDocument::Compact));
    }

    static constexpr int kForm = 1000;

    QJsonValue Describe(const TFakeDocument& d, int index) const {
        if (index == kForm)
            return QJsonObject{{"c", d.token}, {"i", kForm}, {"tag", "form"}, {"type", ""}};
        if (index < 0 || index >= int(d.fields.size()))
            return QJsonValue::Null;
        return QJsonObject{
            {"c", d.token}, {"i", index + 1}, {"tag", "input"}, {"type", d.fields[index].type}};
    }
    // The field (0-based) or the form (kForm) a handle names in this document; -1 for none.
    static int Resolve(const TFakeDocument& d, const QJsonValue& handle) {
        const QJsonObject h = handle.toObject();
        if (h.value("c").toString() != d.token)
            return -1;
        const int i = h.value("i").toInt();
        if (i == kForm)
            return kForm;
        return i >= 1 && i <= int(d.fields.size()) ? i - 1 : -1;
    }
    static QString FormAttribute(const TFakeDocument& d, const QString& name) {
        if (platform::SameTextUnicodeFolded(name, QStringLiteral("id")))
            return "login";
        if (platform::SameTextUnicodeFolded(name, QStringLiteral("action")))
            return d.url;
        return "";
    }
    static QString FieldAttribute(const TFakeField& f, const QString& name) {
        const QString n = name.toLower();
        if (n == "name")
            return f.name;
        if (n == "type")
            return f.type;
        if (n == "value")
            return f.value;
        return "";
    }
    // Whether an element with the attribute reader matches the query's name and value pairs.
    template <class Attr>
    static bool Matches(const QJsonObject& a, Attr attr) {
        const QJsonArray names = a.value("names").toArray(), values = a.value("values").toArray();
        for (int k = 0; k < names.size(); ++k) {
            const QString value = attr(names[k].toString());
            if (value.isEmpty())
                continue;
            const QString wanted = k < values.size() ? values[k].toString() : "*";
            if (wanted == "*" || platform::SameTextUnicodeFolded(value, wanted) ||
                (a.value("prefix").toBool() && platform::StartsWithTextUnicodeFolded(value, wanted)))
                return true;
        }
        return false;
    }
    QJsonArray AllFields(const TFakeDocument& d) const {
        QJsonArray list;
        for (int i = 0; i < int(d.fields.size()); ++i)
            list.append(Describe(d, i));
        return list;
    }

    QJsonValue Answer(int tab, const QString& method, const QJsonObject& a) {
        if (method == "isBusy")
            return false;
        if (method == "sendEnter" && Enter == TEnter::Refused)
            return false;
        if (method == "windowRect")
            return QJsonValue::Null;
        if (method == "tabOpen")
            return m_tabs.count(tab) > 0;
        if (method == "navigate") {
            Show(tab, a.value("url").toString());
            return QJsonObject{{"ok", true}};
        }
        if (!m_tabs.count(tab))
            throw std::runtime_error("The page cannot be reached.");
        TFakeDocument& d = *m_tabs.at(tab);
        if (a.contains("doc") && a.value("doc").toString() != d.token)
            throw std::runtime_error("another document");
        if (method == "sendEnter") {
            d.submitted = true;
            ++d.submits;
            switch (Enter) {
                case TEnter::Sends:
                    return true;
                case TEnter::SendsAndCloses:
                    Close(tab);
                    throw std::runtime_error("The page cannot be reached.");
                case TEnter::SendsAndMoves:
                    Show(tab, d.url + "/welcome");
                    throw std::runtime_error("another document");
                default:
                    throw std::runtime_error("The browser did not answer in time.");
            }
        }
        if (!a.contains("doc") && method != "document" && method != "url" && method != "snapshot")
            UntokenedCalls << method;
        if (method == "document")
            return QJsonObject{{"doc", d.token}, {"url", d.url}, {"opaque", d.opaque}};
        if (method == "url")
            return d.url;
        if (method == "fields")
            return QJsonObject{{"list", AllFields(d)}, {"denied", 0}};
        if (method == "fieldsIn")
            return AllFields(d);
        if (method == "query" || method == "findFirstField") {
            QJsonArray found;
            const QJsonArray tags = a.value("tags").toArray();
            if (method == "query" && tags.contains("form")) {
                if (Matches(a, [&](const QString& n) { return FormAttribute(d, n); }))
                    found.append(Describe(d, kForm));
            } else {
                for (int i = 0; i < int(d.fields.size()); ++i)
                    if (Matches(a, [&](const QString& n) { return FieldAttribute(d.fields[i], n); }))
                        found.append(Describe(d, i));
            }
            if (method == "findFirstField" || a.value("first").toBool())
                return found.isEmpty() ? QJsonValue::Null : found.at(0);
            return found;
        }
        if (method == "findFieldIn") {
            for (int i = 0; i < int(d.fields.size()); ++i)
                if (platform::SameTextUnicodeFolded(FieldAttribute(d.fields[i], a.value("name").toString()),
                                                    a.value("value").toString()) &&
                    !a.value("value").toString().isEmpty())
                    return Describe(d, i);
            return QJsonValue::Null;
        }
        const int el = Resolve(d, a.value("el"));
        if (method == "adjacent")
            return QJsonObject{{"list", AllFields(d)}, {"at", el == kForm ? -1 : el}};
        if (el < 0)
            return QJsonValue::Null;
        if (method == "formInfo")
            return el == kForm ? QJsonValue(QJsonObject{
                                     {"id", "login"}, {"name", ""}, {"method", "post"}, {"action", d.url}})
                               : QJsonValue::Null;
        if (method == "submit") {
            d.submitted = el == kForm;
            d.submits += d.submitted ? 1 : 0;
            return d.submitted;
        }
        if (el == kForm)
            return QJsonValue::Null;
        TFakeField& f = d.fields[el];
        if (method == "describe")
            return Describe(d, el);
        if (method == "facts")
            return QJsonObject{{"tag", "input"},
                               {"type", f.type},
                               {"value", f.value},
                               {"checked", false},
                               {"options", QJsonArray{}}};
        if (method == "write") {
            f.value = a.value("value").toString();
            return QJsonObject{{"done", true}};
        }
        if (method == "getAttribute")
            return FieldAttribute(f, a.value("name").toString());
        if (method == "setAttribute")
            return true;
        if (method == "label")
            return QJsonObject{{"markup", ""}, {"tag", "INPUT"}, {"name", f.name}, {"id", ""}};
        if (method == "getForm")
            return QJsonObject{{"node", true}, {"form", Describe(d, kForm)}};
        if (method == "focus")
            return QJsonObject{{"node", true}, {"focused", true}};
        if (method == "fireEvent")
            return 1;
        throw std::runtime_error("no such method: " + method.toStdString());
    }

    std::map<int, std::shared_ptr<TFakeDocument>> m_tabs;
    std::vector<std::shared_ptr<TFakeDocument>> m_shown;  // kept, so a replaced document can still be read
    int m_documents = 0;
    int m_nextRequest = 1;
};

}  // namespace quillet::addon::test
