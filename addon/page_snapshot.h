#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "addon/page_forwarding.h"

namespace quillet::addon {

class TQlDOM;

// What a page binding offers when its page can be read whole in one call and
// written in one call (the agent's "snapshot" and "applyBatch"). Each call
// goes where the binding's other calls go: its target tab and document.
class IQlPageBatch {
public:
    virtual ~IQlPageBatch() = default;

    // The target document read whole (whichever the tab shows, without one);
    // nullopt when it could not be read.
    virtual std::optional<QJsonObject> ReadSnapshot() = 0;
    // Applies a list of changes in the document args name; the page's answer,
    // nullopt when the call did not reach it.
    virtual std::optional<QJsonObject> ApplyBatch(const QJsonObject& args) = 0;
    // The binding's handle for an element of a snapshot, and back (nullopt for
    // a handle of another binding).
    virtual TQlElement ElementFor(const QString& document, int id, const QString& tag,
                                  const QString& type) = 0;
    virtual std::optional<std::pair<QString, int>> ElementKey(const TQlElement& element) = 0;
};

// The page contract answered from one read of the document: the controller's
// queries come from the snapshot, and what it changes (values, events,
// attributes, options) is kept in order and goes to the page as one list,
// just before the next call that needs the page itself (focus, submit,
// Enter, navigation) or at Commit. The list carries the document's token and
// the site that was checked; the page applies all of it or nothing. A page
// that cannot be read so is served by the page below, call by call.
class TQlPageSnapshot : public TQlForwardingPage {
public:
    TQlPageSnapshot(IQlPage& inner, IQlPageBatch& batch);
    ~TQlPageSnapshot() override;
    TQlPageSnapshot(const TQlPageSnapshot&) = delete;
    TQlPageSnapshot& operator=(const TQlPageSnapshot&) = delete;

    // Sends the changes kept so far; false when the page refused them (the
    // document changed, its site is another, an element went): then nothing
    // was written, the target counts as lost, and sender's ErrorText says so.
    bool Flush(TQlDOM& sender);
    // Forgets the changes kept so far (an operation that stopped).
    void Discard() { m_ops = QJsonArray(); }
    bool Pending() const { return !m_ops.isEmpty(); }
    // A window was shown (a dialog the person answered): the page may have
    // changed meanwhile, and the next query reads it again.
    void MarkStale() { m_stale = true; }

    std::optional<bool> FocusElement(TQlDOM& sender, const TQlElement& element) override;
    std::optional<std::u16string> GetURL(TQlDOM& sender) override;
    std::optional<bool> Navigate(TQlDOM& sender, const std::u16string& url) override;
    std::optional<std::int32_t> FireEvent(TQlDOM& sender, const TQlElement& element,
                                          const std::u16string& eventName) override;
    TQlEnter SubmitForm(TQlDOM& sender, const TQlElement& form) override;
    std::optional<TQlElements> GetFields(TQlDOM& sender) override;
    std::optional<TQlElements> FindElements(TQlDOM& sender, const std::u16string& name,
                                            const std::u16string& radioValue) override;
    std::optional<TQlElement> FindField(TQlDOM& sender, const TQlElementInfo& info,
                                        const std::u16string& name,
                                        const std::u16string& radioValue) override;
    std::optional<std::uint8_t> GetFieldKind(TQlDOM& sender, const TQlElement& element) override;
    std::optional<std::u16string> GetValue(TQlDOM& sender, const TQlElement& element) override;
    bool SetValue(TQlDOM& sender, const TQlElement& element, const std::u16string& value) override;
    bool SelectOption(TQlDOM& sender, const TQlElement& element, std::int32_t index) override;
    std::optional<bool> HasValue(TQlDOM& sender, const TQlElement& element,
                                 const std::u16string& value) override;
    std::optional<std::u16string> GetAttribute(TQlDOM& sender, const TQlElement& element,
                                               const std::u16string& name) override;
    bool SetAttribute(TQlDOM& sender, const TQlElement& element, const std::u16string& name,
                      const std::u16string& value) override;
    std::optional<std::u16string> GetLabel(TQlDOM& sender, const TQlElement& element) override;
    std::optional<TQlElement> FindAdjacentField(TQlDOM& sender, const TQlElement& element,
                                                std::int32_t direction, std::uint8_t kind) override;
    std::optional<TQlElements> FindFieldsIn(TQlDOM& sender, const TQlElementInfo& info,
                                            std::uint8_t kind) override;
    std::optional<TQlFormInfo> GetFormInfo(TQlDOM& sender, const TQlElement& form) override;
    std::optional<TQlElement> FindForm(TQlDOM& sender, const std::u16string& attrName,
                                       const std::u16string& attrValue, bool prefix) override;
    std::optional<TQlElement> GetForm(TQlDOM& sender, const TQlElement& element) override;
    TQlEnter SendEnter(TQlDOM& sender) override;
    std::optional<QRect> GetWindowRect(TQlDOM& sender) override;

    void SetTarget(const TQlPageTarget& target) override;
    std::optional<TQlDocumentFacts> CurrentDocument(TQlDOM& sender) override;
    bool TargetLost() const override { return m_lost || Inner().TargetLost(); }
    std::optional<TQlFieldPurpose> FieldPurpose(TQlDOM& sender, const TQlElement& element) override;

protected:
    IQlPage& Inner() const override { return m_inner; }

private:
    struct TOption {
        bool Selected = false;
        QString Text;
    };
    struct TField {
        int Id = 0;
        QString Tag;
        QString Type;
        std::map<QString, QString> Attrs;  // by lower-case name, as the page answered them
        QString Value;
        bool Checked = false;
        std::optional<TQlFieldPurpose> Purpose;  // nullopt: the page did not say
        std::vector<TOption> Options;
        int Form = -1;           // its form (owner, else the nearest form above it)
        std::vector<int> Forms;  // every form on its way up, as containers are sought
    };
    struct TForm {
        int Id = 0;
        bool Listed = false;  // among the page's forms (not only reached from a field)
        std::map<QString, QString> Attrs;
        TQlFormInfo Info;
    };
    // Where a handle points in the snapshot.
    struct TPlace {
        bool Form = false;
        std::size_t At = 0;
    };

    // The snapshot is there (read now when needed); false: the page below answers.
    bool Ready(TQlDOM& sender);
    bool Parse(const QJsonObject& snapshot);
    std::optional<TPlace> Find(const TQlElement& element) const;
    TField* FieldOf(const TQlElement& element);
    TQlElement Handle(const TField& field) const;
    TQlElement Handle(const TForm& form) const;
    // The answer of the form's attribute as the agent gives it; nullopt when not read.
    std::optional<QString> FormAttr(const TForm& form, const QString& name) const;
    std::optional<QString> FieldAttr(const TField& field, const QString& name) const;
    // Whether the field lies in a container info describes; nullopt when the
    // snapshot cannot tell (a container that is not a form).
    std::optional<bool> InContainer(const TField& field, const TQlElementInfo& info) const;
    bool MatchesRadio(const TField& field, const QString& radio) const;
    // Sends the changes, with the focus given to element at the end when
    // there is one; the page's answer, nullopt when refused.
    std::optional<QJsonObject> Apply(TQlDOM& sender, const TQlElement& focus);
    void Keep(QJsonObject op, const TField& field);

    IQlPage& m_inner;
    IQlPageBatch& m_batch;
    enum class TState { Unread, Read, Failed } m_state = TState::Unread;
    bool m_stale = false;
    bool m_lost = false;
    QString m_document;
    std::u16string m_url;
    bool m_opaque = false;
    std::optional<QRect> m_window;  // the browser window, when the page's answer brought it
    std::vector<TField> m_fields;
    std::vector<TForm> m_forms;
    std::map<int, TPlace> m_byId;
    QJsonArray m_ops;
    std::unique_ptr<QObject> m_watch;  // marks the snapshot stale when a window shows
};

// Puts a snapshot of the page between the controller and its page binding for
// the guard's life, when the binding offers one; nested guards share the
// outer one's snapshot. Changes not committed when the guard goes are dropped.
class TQlPageSnapshotLayer {
public:
    explicit TQlPageSnapshotLayer(TQlDOM& controller);
    ~TQlPageSnapshotLayer();
    TQlPageSnapshotLayer(const TQlPageSnapshotLayer&) = delete;
    TQlPageSnapshotLayer& operator=(const TQlPageSnapshotLayer&) = delete;

    // Sends the changes kept so far; false (with the controller's ErrorText)
    // when the page refused them. True without a snapshot.
    bool Commit();

private:
    TQlDOM& m_controller;
    TQlPageSwitch* m_switch = nullptr;
    std::unique_ptr<TQlPageSnapshot> m_own;
    TQlPageSnapshot* m_snapshot = nullptr;
};

// Why a fill stopped when the page emptied a field it had filled.
inline constexpr char16_t kPageEmptiedText[] =
    u"The page emptied a field Quillet had filled, so Quillet did not send it. Sign in on the page yourself.";

// The origin of a web address as a page names its own (scheme, host, port).
QString SiteOfAddress(const std::u16string& url);

}  // namespace quillet::addon
