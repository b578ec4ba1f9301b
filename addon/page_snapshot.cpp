/*
 * Lays a copy of a page's form fields, read once, over the page binding, so that queries are
 * answered from memory and changes are queued as JSON operations to be sent together. Ready()
 * reads the copy through IQlPageBatch on first use or once it is stale, and Parse() fills the
 * fields, the forms and the id index. Each query goes to the forwarding base when the copy cannot
 * be read or does not know the element. Changes update the copy and append to m_ops, and
 * Flush()/Apply() send them before any call that needs the live page. A refused batch marks the
 * snapshot lost, so later flushes fail too. TQlPageSnapshotLayer puts one snapshot on the
 * controller's TQlPageSwitch for the span of an operation.
 */
#include "addon/page_snapshot.h"

#include <QCoreApplication>
#include <QEvent>
#include <QUrl>
#include <QWidget>

#include "addon/dom_text.h"
#include "addon/ql_dom.h"
#include "platform/text.h"

namespace quillet::addon {

namespace {

// GetValue gives this for a checked checkbox, and SetValue checks a checkbox for any non-empty
// value, so the mark reads back as checked.
const std::u16string kCheckMark = u"\u2713";
// Set by Apply() when a batch is refused, and only if the sender carries no error text yet.
const std::u16string kPageChanged = u"The page changed while Quillet was filling it, so Quillet stopped.";

// Every caller-supplied string goes through here before it is compared with the QStrings read from
// the snapshot.
QString Q(const std::u16string& text) {
    return platform::ToQStringReadingBom(text);
}

// Equal as the agent compares names and values: exactly, or in lower or upper case.
bool Same(const QString& a, const QString& b) {
    // Two empty strings are Same, so callers test for emptiness first wherever an empty id or name
    // must not count as a match.
    return a == b || a.toLower() == b.toLower() || a.toUpper() == b.toUpper();
}

std::uint8_t KindOf(const QString& tag, const QString& type) {
    return ClassifyField(platform::ToU16String(tag), platform::ToU16String(type));
}

std::map<QString, QString> Attributes(const QJsonValue& value) {
    // Keys are lowercased so that FieldAttr and FormAttr, which lowercase the name asked for, find
    // them; when two keys differ only in case, the one iterated later overwrites the other.
    std::map<QString, QString> attrs;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        attrs[it.key().toLower()] = it.value().toString();
    return attrs;
}

// Marks the snapshot stale when a window of this program shows: a dialog ran
// its own event loop, and the page may have changed meanwhile.
class TShowWatch : public QObject {
public:
    explicit TShowWatch(TQlPageSnapshot& snapshot) : m_snapshot(snapshot) {
        // Installed on the application, so Show events of every object pass through eventFilter
        // while m_watch lives.
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show && object->isWidgetType() &&
            static_cast<QWidget*>(object)->isWindow())
            m_snapshot.MarkStale();
        // Returns false always, so every event still reaches its object; the filter only watches.
        return false;
    }

private:
    TQlPageSnapshot& m_snapshot;
};

}  // namespace

QString SiteOfAddress(const std::u16string& url) {
    const QUrl parsed(Q(url));
    const QString scheme = parsed.scheme().toLower();
    QString host = parsed.host(QUrl::FullyEncoded).toLower();
    if (!parsed.isValid() || host.isEmpty())
        return {};
    // A host with a colon is an IPv6 literal, which QUrl returns without brackets; they are put
    // back, so that the port separator stays unambiguous.
    if (host.contains(':'))
        host = '[' + host + ']';
    const int port = parsed.port();
    return scheme + "://" + host + (port >= 0 ? ':' + QString::number(port) : QString());
}

TQlPageSnapshot::TQlPageSnapshot(IQlPage& inner, IQlPageBatch& batch) : m_inner(inner), m_batch(batch) {
    // The watch is only made when an application object exists, since TShowWatch installs itself
    // through QCoreApplication::instance().
    if (QCoreApplication::instance())
        m_watch = std::make_unique<TShowWatch>(*this);
}

TQlPageSnapshot::~TQlPageSnapshot() = default;

bool TQlPageSnapshot::Ready(TQlDOM& sender) {
    // Answers whether the copy can serve calls: it is already read and fresh, or it is read anew
    // here. Failed is final: after one failed read, every later call gets false and goes to the
    // page below.
    if (m_state == TState::Read && !m_stale)
        return true;
    if (m_state == TState::Failed)
        return false;
    // What was decided before goes to the page before it is read again.
    if (m_state == TState::Read && Pending() && !Flush(sender))
        return false;
    // Cleared before the read, so a window shown while the read runs marks the new copy stale
    // again.
    m_stale = false;
    const std::optional<QJsonObject> snapshot = m_batch.ReadSnapshot();
    // When the binding holds a document, the snapshot must be of that same one; an empty binding
    // accepts any document.
    const QString bound = QString::fromStdString(m_inner.Target().Document);
    if (!snapshot || !Parse(*snapshot) || (!bound.isEmpty() && bound != m_document)) {
        // The page below answers call by call, and finds out itself what went wrong.
        m_state = TState::Failed;
        return false;
    }
    m_state = TState::Read;
    return true;
}

// Returns false and leaves every member as it was when the document id is empty or a form index is
// out of range. Only a complete parse replaces the copy, and then all parts at once.
bool TQlPageSnapshot::Parse(const QJsonObject& snapshot) {
    const QString document = snapshot.value("doc").toString();
    if (document.isEmpty())
        return false;
    std::vector<TField> fields;
    std::vector<TForm> forms;
    std::map<int, TPlace> byId;
    for (const QJsonValue& f : snapshot.value("fields").toArray()) {
        const QJsonObject o = f.toObject();
        TField field;
        // An id missing from the JSON reads as 0.
        field.Id = o.value("i").toInt();
        field.Tag = o.value("tag").toString();
        field.Type = o.value("type").toString();
        field.Attrs = Attributes(o.value("attrs"));
        field.Value = o.value("value").toString();
        field.Checked = o.value("checked").toBool();
        // Read only when "purpose" is an object: "role" "new", a non-empty "asks" and "asks"
        // "change" become flags, and "seen" counts as true when absent.
        if (const QJsonValue p = o.value("purpose"); p.isObject()) {
            const QJsonObject purpose = p.toObject();
            const QString asks = purpose.value("asks").toString();
            field.Purpose = TQlFieldPurpose{purpose.value("trap").toBool(),
                                            purpose.value("role").toString() == QStringLiteral("new"),
                                            !asks.isEmpty(),
                                            asks == QStringLiteral("change"),
                                            purpose.value("seen").toBool(true),
                                            purpose.value("masked").toBool()};
        }
        for (const QJsonValue& option : o.value("options").toArray())
            field.Options.push_back(
                {option.toObject().value("selected").toBool(), option.toObject().value("text").toString()});
        // -1 means the field belongs to no form.
        field.Form = o.value("form").toInt(-1);
        for (const QJsonValue& k : o.value("forms").toArray())
            field.Forms.push_back(k.toInt(-1));
        // Fields and forms share this map by page id; forms are entered later, so a form whose id
        // equals a field's takes over that entry.
        byId[field.Id] = {false, fields.size()};
        fields.push_back(std::move(field));
    }
    for (const QJsonValue& f : snapshot.value("forms").toArray()) {
        const QJsonObject o = f.toObject();
        const QJsonObject info = o.value("info").toObject();
        TForm form;
        form.Id = o.value("i").toInt();
        form.Listed = o.value("listed").toBool();
        form.Attrs = Attributes(o.value("attrs"));
        form.Info = {platform::ToU16String(info.value("id").toString()),
                     platform::ToU16String(info.value("name").toString()),
                     platform::ToU16String(info.value("method").toString()),
                     platform::ToU16String(info.value("action").toString())};
        byId[form.Id] = {true, forms.size()};
        forms.push_back(std::move(form));
    }
    // Form numbers point into the list, or the snapshot is not one to trust.
    for (const TField& field : fields) {
        // A Form of -1 passes this test; every entry of Forms must be a valid index, since
        // InContainer indexes m_forms with them directly.
        if (field.Form >= static_cast<int>(forms.size()))
            return false;
        for (int k : field.Forms)
            if (k < 0 || k >= static_cast<int>(forms.size()))
                return false;
    }
    m_document = document;
    m_url = platform::ToU16String(snapshot.value("url").toString());
    m_opaque = snapshot.value("opaque").toBool();
    // Reset first, so a snapshot without a window does not keep the rectangle of the one before.
    m_window.reset();
    if (const QJsonObject r = snapshot.value("window").toObject(); !r.isEmpty())
        m_window = QRect(r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(),
                         r.value("height").toInt());
    m_fields = std::move(fields);
    m_forms = std::move(forms);
    m_byId = std::move(byId);
    return true;
}

std::optional<TQlPageSnapshot::TPlace> TQlPageSnapshot::Find(const TQlElement& element) const {
    // The key pairs a document with an id, so a handle from another document never matches, even
    // when its id is present here.
    const std::optional<std::pair<QString, int>> key = m_batch.ElementKey(element);
    if (!key || key->first != m_document)
        return std::nullopt;
    const auto it = m_byId.find(key->second);
    if (it == m_byId.end())
        return std::nullopt;
    return it->second;
}

TQlPageSnapshot::TField* TQlPageSnapshot::FieldOf(const TQlElement& element) {
    const std::optional<TPlace> place = Find(element);
    // Null for forms and for unknown elements; the pointer stays valid only until m_fields is
    // replaced by the next Parse().
    return place && !place->Form ? &m_fields[place->At] : nullptr;
}

TQlElement TQlPageSnapshot::Handle(const TField& field) const {
    // Handles are built from the document and page id, the same pair that ElementKey gives back in
    // Find().
    return m_batch.ElementFor(m_document, field.Id, field.Tag, field.Type);
}

TQlElement TQlPageSnapshot::Handle(const TForm& form) const {
    return m_batch.ElementFor(m_document, form.Id, QStringLiteral("form"), {});
}

std::optional<QString> TQlPageSnapshot::FieldAttr(const TField& field, const QString& name) const {
    const QString n = name.toLower();
    // An input's "value" is its value now.
    if (n == "value" && field.Tag == "input")
        return field.Value;
    const auto it = field.Attrs.find(n);
    return it == field.Attrs.end() ? std::nullopt : std::optional<QString>(it->second);
}

std::optional<QString> TQlPageSnapshot::FormAttr(const TForm& form, const QString& name) const {
    const auto it = form.Attrs.find(name.toLower());
    return it == form.Attrs.end() ? std::nullopt : std::optional<QString>(it->second);
}

// Answers in three ways: true when one of the field's forms fits the container, false when none
// does, and nullopt when the snapshot cannot decide, because the container is not a form or a form
// lacks the attribute. With no AttrName any form fits; with no AttrValue any non-empty value fits.
// Example: container {form, "name", "login"} and a field in form 0 named "Login" gives true.
std::optional<bool> TQlPageSnapshot::InContainer(const TField& field, const TQlElementInfo& info) const {
    if (!Same(Q(info.Tag), QStringLiteral("form")))
        return std::nullopt;
    for (int k : field.Forms) {
        if (info.AttrName.empty())
            return true;
        const std::optional<QString> a = FormAttr(m_forms[static_cast<std::size_t>(k)], Q(info.AttrName));
        if (!a)
            return std::nullopt;
        if (!a->isEmpty() && (info.AttrValue.empty() || Same(*a, Q(info.AttrValue))))
            return true;
    }
    return false;
}

bool TQlPageSnapshot::MatchesRadio(const TField& field, const QString& radio) const {
    // Only radio inputs are filtered, and an empty radio value lets every field through.
    return radio.isEmpty() || field.Tag != "input" || !Same(field.Type, QStringLiteral("radio")) ||
           Same(field.Value, radio);
}

// --- Queries

std::optional<std::u16string> TQlPageSnapshot::GetURL(TQlDOM& sender) {
    // Like every query here: with no usable copy, the forwarding base asks the page.
    if (!Ready(sender))
        return TQlForwardingPage::GetURL(sender);
    return m_url;
}

std::optional<TQlDocumentFacts> TQlPageSnapshot::CurrentDocument(TQlDOM& sender) {
    if (!Ready(sender))
        return TQlForwardingPage::CurrentDocument(sender);
    // The document id stored as a QString goes back as a std::string, with the URL and the opaque
    // flag read with the snapshot.
    return TQlDocumentFacts{m_document.toStdString(), m_url, m_opaque};
}

// Marking stale instead of re-reading at once lets the next Ready() flush pending changes first
// and then read the newly bound document.
void TQlPageSnapshot::SetTarget(const TQlPageTarget& target) {
    TQlForwardingPage::SetTarget(target);
    // Bound to another document than the one read: read that one.
    if (m_state == TState::Read && !target.Document.empty() &&
        QString::fromStdString(target.Document) != m_document)
        m_stale = true;
}

std::optional<TQlElements> TQlPageSnapshot::GetFields(TQlDOM& sender) {
    if (!Ready(sender))
        return TQlForwardingPage::GetFields(sender);
    TQlElements list;
    // Fields come in snapshot order; forms are not included.
    for (const TField& field : m_fields)
        list.push_back(Handle(field));
    return list;
}

std::optional<TQlElements> TQlPageSnapshot::FindElements(TQlDOM& sender, const std::u16string& name,
                                                         const std::u16string& radioValue) {
    if (!Ready(sender))
        return TQlForwardingPage::FindElements(sender, name, radioValue);
    const QString wanted = Q(name);
    const QString radio = Q(radioValue);
    TQlElements found;
    for (const TField& field : m_fields) {
        // at() is reached only after count() found the key, so a field without an id or name gets
        // an empty string instead of an exception.
        const QString id = field.Attrs.count("id") ? field.Attrs.at("id") : QString();
        const QString nm = field.Attrs.count("name") ? field.Attrs.at("name") : QString();
        if (id.isEmpty() && nm.isEmpty())
            continue;
        // "*" matches any field that has an id or a name.
        if (wanted != "*" && !Same(id, wanted) && !Same(nm, wanted))
            continue;
        if (MatchesRadio(field, radio))
            found.push_back(Handle(field));
    }
    return found;
}

std::optional<TQlElement> TQlPageSnapshot::FindField(TQlDOM& sender, const TQlElementInfo& info,
                                                     const std::u16string& name,
                                                     const std::u16string& radioValue) {
    if (!Ready(sender))
        return TQlForwardingPage::FindField(sender, info, name, radioValue);
    const QString wanted = Q(name);
    const QString radio = Q(radioValue);
    const auto attr = [](const TField& field, const char* n) {
        const auto it = field.Attrs.find(QString::fromLatin1(n));
        return it == field.Attrs.end() ? QString() : it->second;
    };
    // With no container given, tags are tried in a fixed order, so a matching input always wins
    // over a matching select.
    if (info.AttrName.empty()) {
        // The first input (radio filter applied), else select, else text area.
        for (const char* tag : {"input", "select", "textarea"})
            for (const TField& field : m_fields) {
                if (field.Tag != QLatin1String(tag))
                    continue;
                const QString id = attr(field, "id"), nm = attr(field, "name");
                if (id.isEmpty() && nm.isEmpty())
                    continue;
                if (wanted != "*" && !Same(id, wanted) && !Same(nm, wanted))
                    continue;
                if (field.Tag != "input" || MatchesRadio(field, radio))
                    return Handle(field);
            }
        // An empty element, not nullopt: the snapshot knows there is no such field, so the page is
        // not asked.
        return TQlElement();
    }
    // By id, else by name, inside the container.
    for (const char* by : {"id", "name"})
        for (const TField& field : m_fields) {
            // The radio filter applies here to every tag; MatchesRadio lets anything that is not a
            // radio input pass.
            if (!MatchesRadio(field, radio))
                continue;
            const QString value = attr(field, by);
            if (value.isEmpty() || !Same(value, wanted))
                continue;
            // No container tag: the first field matching by id, or else by name, is the answer.
            if (info.Tag.empty())
                return Handle(field);
            const std::optional<bool> inside = InContainer(field, info);
            // One undecidable field sends the whole search to the page, so the answer never rests
            // on part of the copy.
            if (!inside)
                return TQlForwardingPage::FindField(sender, info, name, radioValue);
            if (*inside)
                return Handle(field);
        }
    return TQlElement();
}

std::optional<TQlElements> TQlPageSnapshot::FindFieldsIn(TQlDOM& sender, const TQlElementInfo& info,
                                                         std::uint8_t kind) {
    if (!Ready(sender))
        return TQlForwardingPage::FindFieldsIn(sender, info, kind);
    TQlElements found;
    for (const TField& field : m_fields) {
        // The container test runs only when a tag is given; as in FindField, one undecidable field
        // hands the whole query to the page.
        if (!info.Tag.empty()) {
            const std::optional<bool> inside = InContainer(field, info);
            if (!inside)
                return TQlForwardingPage::FindFieldsIn(sender, info, kind);
            if (!*inside)
                continue;
        }
        // Kind 0 takes fields of any kind.
        if (kind == 0 || KindOf(field.Tag, field.Type) == kind)
            found.push_back(Handle(field));
    }
    return found;
}

std::optional<TQlElement> TQlPageSnapshot::FindAdjacentField(TQlDOM& sender, const TQlElement& element,
                                                             std::int32_t direction, std::uint8_t kind) {
    if (!Ready(sender))
        return TQlForwardingPage::FindAdjacentField(sender, element, direction, kind);
    const std::optional<TPlace> place = Find(element);
    // Direction 0 walks back and 1 walks forward from the element's own index; a form, an unknown
    // element or any other direction gives an empty element. Example: a field at index 3 with
    // direction 1 checks 4, 5 and onward until one has the wanted kind.
    if (!place || place->Form || (direction != 0 && direction != 1))
        return TQlElement();
    const int step = direction == 0 ? -1 : 1;
    for (int i = static_cast<int>(place->At) + step; i >= 0 && i < static_cast<int>(m_fields.size());
         i += step)
        if (KindOf(m_fields[static_cast<std::size_t>(i)].Tag, m_fields[static_cast<std::size_t>(i)].Type) ==
            kind)
            return Handle(m_fields[static_cast<std::size_t>(i)]);
    return TQlElement();
}

std::optional<std::uint8_t> TQlPageSnapshot::GetFieldKind(TQlDOM& sender, const TQlElement& element) {
    // A null element has kind 0 without the snapshot being read.
    if (!element)
        return 0;
    if (!Ready(sender))
        return TQlForwardingPage::GetFieldKind(sender, element);
    if (const TField* field = FieldOf(element))
        return KindOf(field->Tag, field->Type);
    // A known form gets the kind ClassifyField gives the tag "form".
    if (const std::optional<TPlace> place = Find(element))
        return KindOf(QStringLiteral("form"), {});
    return TQlForwardingPage::GetFieldKind(sender, element);
}

std::optional<TQlFieldPurpose> TQlPageSnapshot::FieldPurpose(TQlDOM& sender, const TQlElement& element) {
    if (!element || !Ready(sender))
        return TQlForwardingPage::FieldPurpose(sender, element);
    if (const TField* field = FieldOf(element))
        return field->Purpose;
    return TQlForwardingPage::FieldPurpose(sender, element);
}

std::optional<std::u16string> TQlPageSnapshot::GetValue(TQlDOM& sender, const TQlElement& element) {
    // A null element reads as empty without the snapshot being read.
    if (!element)
        return std::u16string();
    if (!Ready(sender))
        return TQlForwardingPage::GetValue(sender, element);
    const TField* field = FieldOf(element);
    if (!field)
        return Find(element) ? std::u16string() : TQlForwardingPage::GetValue(sender, element);
    switch (KindOf(field->Tag, field->Type)) {
        // Among fields of no kind, only hidden inputs give their value.
        case fkNone:
            return field->Tag == "input" && Same(field->Type, QStringLiteral("hidden"))
                       ? platform::ToU16String(field->Value)
                       : std::u16string();
        case fkCheckBox:
            return field->Checked ? kCheckMark : std::u16string();
        case fkSelect: {
            // The last selected option wins, as in a list that allows several.
            QString selected;
            for (const TOption& o : field->Options)
                if (o.Selected)
                    selected = o.Text;
            return platform::ToU16String(selected);
        }
        case fkRadio:
            // A radio gives its value only while it is checked.
            return field->Checked ? platform::ToU16String(field->Value) : std::u16string();
        default:
            return platform::ToU16String(field->Value);
    }
}

std::optional<bool> TQlPageSnapshot::HasValue(TQlDOM& sender, const TQlElement& element,
                                              const std::u16string& value) {
    // Tells whether the field can take the value: a select when some option's text matches under
    // Unicode folding, a radio when its own value does, and no other kind.
    if (!element)
        return std::nullopt;
    if (!Ready(sender))
        return TQlForwardingPage::HasValue(sender, element, value);
    const TField* field = FieldOf(element);
    if (!field)
        return Find(element) ? std::optional<bool>(false)
                             : TQlForwardingPage::HasValue(sender, element, value);
    const QString wanted = Q(value);
    switch (KindOf(field->Tag, field->Type)) {
        case fkSelect:
            for (const TOption& o : field->Options)
                if (platform::SameTextUnicodeFolded(o.Text, wanted))
                    return true;
            return false;
        case fkRadio:
            return platform::SameTextUnicodeFolded(field->Value, wanted);
        default:
            return false;
    }
}

std::optional<std::u16string> TQlPageSnapshot::GetAttribute(TQlDOM& sender, const TQlElement& element,
                                                            const std::u16string& name) {
    // Fields and forms are looked up in their own attribute maps; an input's "value" comes from
    // the current value through FieldAttr.
    if (!element || !Ready(sender))
        return TQlForwardingPage::GetAttribute(sender, element, name);
    const std::optional<TPlace> place = Find(element);
    std::optional<QString> value;
    if (place)
        value = place->Form ? FormAttr(m_forms[place->At], Q(name)) : FieldAttr(m_fields[place->At], Q(name));
    if (value)
        return platform::ToU16String(*value);
    // Not read with the snapshot: the page answers, after what was decided so far.
    if (!Flush(sender))
        return std::u16string();
    return TQlForwardingPage::GetAttribute(sender, element, name);
}

std::optional<TQlFormInfo> TQlPageSnapshot::GetFormInfo(TQlDOM& sender, const TQlElement& form) {
    // A null form gives empty info without the snapshot being read.
    if (!form)
        return TQlFormInfo{};
    if (!Ready(sender))
        return TQlForwardingPage::GetFormInfo(sender, form);
    const std::optional<TPlace> place = Find(form);
    if (!place)
        return TQlForwardingPage::GetFormInfo(sender, form);
    // A known element that is a field, not a form, gets empty info.
    return place->Form ? m_forms[place->At].Info : TQlFormInfo{};
}

std::optional<TQlElement> TQlPageSnapshot::FindForm(TQlDOM& sender, const std::u16string& attrName,
                                                    const std::u16string& attrValue, bool prefix) {
    if (!Ready(sender))
        return TQlForwardingPage::FindForm(sender, attrName, attrValue, prefix);
    const QString name = Q(attrName);
    const QString wanted = Q(attrValue);
    for (const TForm& form : m_forms) {
        // Forms that are not listed are skipped, so only listed forms can be found here.
        if (!form.Listed)
            continue;
        const std::optional<QString> a = FormAttr(form, name);
        // One listed form lacking the attribute hands the whole search to the page.
        if (!a)
            return TQlForwardingPage::FindForm(sender, attrName, attrValue, prefix);
        if (a->isEmpty())
            continue;
        // "*" takes any non-empty value; with prefix set the match is case-insensitive startsWith
        // and an empty wanted value never matches; otherwise Same. Example: prefix "log" finds a
        // form whose id is "Login".
        if (wanted == "*" ||
            (prefix ? !wanted.isEmpty() && a->toLower().startsWith(wanted.toLower()) : Same(*a, wanted)))
            return Handle(form);
    }
    return TQlElement();
}

std::optional<TQlElement> TQlPageSnapshot::GetForm(TQlDOM& sender, const TQlElement& element) {
    if (!element)
        return TQlElement();
    if (!Ready(sender))
        return TQlForwardingPage::GetForm(sender, element);
    const std::optional<TPlace> place = Find(element);
    if (!place)
        return TQlForwardingPage::GetForm(sender, element);
    if (place->Form)
        return Handle(m_forms[place->At]);  // a form is its own
    const TField& field = m_fields[place->At];
    // A field with Form -1 has no form, and gets an empty element.
    return field.Form >= 0 ? Handle(m_forms[static_cast<std::size_t>(field.Form)]) : TQlElement();
}

std::optional<QRect> TQlPageSnapshot::GetWindowRect(TQlDOM& sender) {
    // The rectangle is used only when the snapshot carried one; otherwise the page answers.
    if (Ready(sender) && m_window)
        return m_window;
    return TQlForwardingPage::GetWindowRect(sender);
}

// --- Changes, kept until the page is needed

void TQlPageSnapshot::Keep(QJsonObject op, const TField& field) {
    // Each operation names its field by document and page id and is appended, so the page receives
    // changes in the order they were made.
    op.insert("el", QJsonObject{{"c", m_document}, {"i", field.Id}});
    m_ops.append(op);
}

bool TQlPageSnapshot::SetValue(TQlDOM& sender, const TQlElement& element, const std::u16string& value) {
    if (!element)
        return false;
    // An element the copy does not hold is set on the page directly, after pending changes are
    // sent, so the page still sees every change in call order.
    TField* field = Ready(sender) ? FieldOf(element) : nullptr;
    if (!field)
        return Flush(sender) && TQlForwardingPage::SetValue(sender, element, value);
    const QString v = Q(value);
    const std::uint8_t kind = KindOf(field->Tag, field->Type);
    // The operation carries the kind computed here, so the page receives the classification the
    // copy was updated by.
    Keep({{"op", "value"}, {"tag", field->Tag}, {"type", field->Type}, {"kind", kind}, {"value", v}}, *field);
    // What the page will hold, as the agent writes it.
    switch (kind) {
        case fkCheckBox:
            // Any non-empty value checks the box and the empty value clears it.
            field->Checked = !v.isEmpty();
            break;
        case fkSelect:
            for (TOption& o : field->Options)
                o.Selected = Same(o.Text, v);
            break;
        case fkTextArea:
            field->Value = v;
            break;
        case fkRadio:
            field->Checked = Same(field->Value, v);
            break;
        default:
            // Other kinds change the copy only for inputs; the operation is still queued for any
            // tag.
            if (field->Tag == "input")
                field->Value = v;
            break;
    }
    return true;
}

bool TQlPageSnapshot::SelectOption(TQlDOM& sender, const TQlElement& element, std::int32_t index) {
    if (!element)
        return false;
    TField* field = Ready(sender) ? FieldOf(element) : nullptr;
    if (!field)
        return Flush(sender) && TQlForwardingPage::SelectOption(sender, element, index);
    Keep({{"op", "option"}, {"index", index}}, *field);
    // An index out of range leaves no option selected in the copy; for a tag other than select the
    // operation is queued but the copy is unchanged.
    if (field->Tag == "select")
        for (std::size_t i = 0; i < field->Options.size(); ++i)
            field->Options[i].Selected = static_cast<std::int32_t>(i) == index;
    return true;
}

bool TQlPageSnapshot::SetAttribute(TQlDOM& sender, const TQlElement& element, const std::u16string& name,
                                   const std::u16string& value) {
    if (!element)
        return false;
    TField* field = Ready(sender) ? FieldOf(element) : nullptr;
    if (!field)
        return Flush(sender) && TQlForwardingPage::SetAttribute(sender, element, name, value);
    const QString n = Q(name);
    Keep({{"op", "attr"}, {"name", n}, {"value", Q(value)}}, *field);
    // Setting "value" on an input changes its current value, the same one FieldAttr reads back;
    // other names are stored lowercased.
    if (Same(n, QStringLiteral("value")) && field->Tag == "input")
        field->Value = Q(value);
    else
        field->Attrs[n.toLower()] = Q(value);  // empty: removed, which reads as empty
    return true;
}

std::optional<std::int32_t> TQlPageSnapshot::FireEvent(TQlDOM& sender, const TQlElement& element,
                                                       const std::u16string& eventName) {
    if (!element)
        return std::nullopt;
    TField* field = Ready(sender) ? FieldOf(element) : nullptr;
    if (!field) {
        if (!Flush(sender))
            return std::nullopt;
        return TQlForwardingPage::FireEvent(sender, element, eventName);
    }
    // The event is queued, and 1 is answered without the page being asked.
    Keep({{"op", "event"}, {"name", Q(eventName)}}, *field);
    return 1;
}

// Sends all queued operations with the document, its site and an optional focus field in one
// batch. On any refusal the queue is emptied and the snapshot is marked lost; after a success only
// the queue is emptied.
std::optional<QJsonObject> TQlPageSnapshot::Apply(TQlDOM& sender, const TQlElement& focus) {
    const auto refuse = [&]() -> std::optional<QJsonObject> {
        m_ops = QJsonArray();
        m_lost = true;
        // An error text already set by an earlier step is kept.
        if (sender.ErrorText.empty())
            sender.ErrorText = kPageChanged;
        return std::nullopt;
    };
    if (m_lost)
        return refuse();
    // The document the binding holds to is the one the changes were decided on.
    const std::string bound = m_inner.Target().Document;
    if (!bound.empty() && QString::fromStdString(bound) != m_document)
        return refuse();
    QJsonObject args{{"doc", m_document}, {"site", SiteOfAddress(m_url)}, {"ops", m_ops}};
    if (focus)
        if (const TField* field = FieldOf(focus))
            args.insert("focus", QJsonObject{{"c", m_document}, {"i", field->Id}});
    const std::optional<QJsonObject> answer = m_batch.ApplyBatch(args);
    // The batch counts as done only when the answer says so; an answer without "done" is a
    // refusal.
    if (!answer || !answer->value("done").toBool())
        return refuse();
    m_ops = QJsonArray();
    return answer;
}

bool TQlPageSnapshot::Flush(TQlDOM& sender) {
    // Once lost, every flush fails, even with nothing pending, so no later change reaches a page
    // that has changed.
    if (m_lost)
        return false;
    if (!Pending())
        return true;
    // Nothing pending returns true above without any call to the page.
    return Apply(sender, nullptr).has_value();
}

// --- Calls that need the page itself

std::optional<bool> TQlPageSnapshot::FocusElement(TQlDOM& sender, const TQlElement& element) {
    // Focus is joined with the batch only when changes are pending and the element is a snapshot
    // field; otherwise pending work is sent first and the page focuses on its own.
    if (!Pending() || !FieldOf(element)) {
        if (!Flush(sender))
            return std::nullopt;
        return TQlForwardingPage::FocusElement(sender, element);
    }
    // The changes and the focus in one call.
    const std::optional<QJsonObject> answer = Apply(sender, element);
    if (!answer)
        return std::nullopt;
    // The answer's "focus" object tells whether the node was emptied, whether it was found and
    // whether it took focus.
    const QJsonObject focus = answer->value("focus").toObject();
    if (focus.value("emptied").toBool()) {
        // Never sent with a field the page took away after it was filled.
        m_lost = true;
        sender.ErrorText = kPageEmptiedText;
        return std::nullopt;
    }
    // A node the page did not find gives nullopt, not false.
    if (!focus.value("node").toBool())
        return std::nullopt;
    return focus.value("focused").toBool();
}

std::optional<bool> TQlPageSnapshot::Navigate(TQlDOM& sender, const std::u16string& url) {
    // A failed flush answers false, not nullopt, and the page is not asked to navigate.
    if (!Flush(sender))
        return false;
    return TQlForwardingPage::Navigate(sender, url);
}

TQlEnter TQlPageSnapshot::SubmitForm(TQlDOM& sender, const TQlElement& form) {
    // A failed flush refuses the submit, so a form is never sent without its queued changes.
    if (!Flush(sender))
        return TQlEnter::Refused;
    return TQlForwardingPage::SubmitForm(sender, form);
}

TQlEnter TQlPageSnapshot::SendEnter(TQlDOM& sender) {
    if (!Flush(sender))
        return TQlEnter::Refused;
    return TQlForwardingPage::SendEnter(sender);
}

std::optional<std::u16string> TQlPageSnapshot::GetLabel(TQlDOM& sender, const TQlElement& element) {
    // Labels come from the page's markup, which the snapshot does not carry.
    if (!Flush(sender))
        return std::nullopt;
    return TQlForwardingPage::GetLabel(sender, element);
}

// --- The layer

TQlPageSnapshotLayer::TQlPageSnapshotLayer(TQlDOM& controller) : m_controller(controller) {
    // The controller's page must be a TQlPageSwitch; otherwise the layer does nothing and Commit()
    // returns true.
    m_switch = dynamic_cast<TQlPageSwitch*>(&controller.Page());
    if (!m_switch)
        return;
    // A nested layer shares the outer snapshot without owning it; its own destruction still calls
    // Discard() on that shared snapshot.
    if (auto* outer = dynamic_cast<TQlPageSnapshot*>(&m_switch->Current())) {
        m_snapshot = outer;
        return;
    }
    auto* batch = dynamic_cast<IQlPageBatch*>(&m_switch->Base());
    // A snapshot is made only when the base page supports batches and no other layer is in place.
    if (!batch || &m_switch->Current() != &m_switch->Base())
        return;
    m_own = std::make_unique<TQlPageSnapshot>(m_switch->Base(), *batch);
    m_snapshot = m_own.get();
    // From here, every call the controller makes goes to the snapshot first.
    m_switch->Use(m_own.get());
}

TQlPageSnapshotLayer::~TQlPageSnapshotLayer() {
    // Called for a shared snapshot as well as an owned one.
    if (m_snapshot)
        m_snapshot->Discard();
    // Only the layer that made the snapshot points the switch back at the base; m_own is destroyed
    // after this body runs, so the switch no longer points at it by then.
    if (m_own)
        m_switch->Use(nullptr);
}

bool TQlPageSnapshotLayer::Commit() {
    // True when there is no snapshot; otherwise it reports whether the pending changes reached the
    // page.
    return !m_snapshot || m_snapshot->Flush(m_controller);
}

}  // namespace quillet::addon
