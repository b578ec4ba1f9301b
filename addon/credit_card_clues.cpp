/*
 * Reads the card clue tables and decides whether a page field is a given card field.
 * TCreditCardClues builds one TccField per top-level name of its table on the first GetFields or
 * FieldByName call. Each TccField reads its own member of that table on its first Matches call and
 * keeps it. TCreditCardTypeMapping reads the spelling lists per card code from its own table. A
 * table that cannot be read is logged once and then treated as absent by every later call, so
 * lookups find nothing instead of raising.
 */
#include "addon/credit_card_clues.h"

#include <QLoggingCategory>
#include <QString>

#include "addon/ql_dom.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace quillet::addon {

namespace {

Q_LOGGING_CATEGORY(lcCardClues, "quillet.addon.cardclues")

// The parsed table of the clue; null, said once in the log, when it cannot be
// read. A table is our own data: a broken one must not end a fill.
IQlObjectPtr ReadTable(TCustomClue& clue, bool& failed) {
    // A table that failed before is not read again, which keeps the warning to one line per clue
    // object.
    if (failed)
        return nullptr;
    try {
        if (IQlObjectPtr table = clue.GetObject())
            return table;
        qCWarning(lcCardClues, "The table %s is not a JSON object; no card field will be recognised.",
                  clue.GetResourceName().c_str());
    } catch (const EQuillet& e) {
        qCWarning(lcCardClues, "The table %s could not be read (%s); no card field will be recognised.",
                  clue.GetResourceName().c_str(), e.what());
    }
    // Reached both when the result is not an object and when reading threw; the flag makes the
    // failure last for this clue object.
    failed = true;
    return nullptr;
}

// A member that is an object (or an array); null otherwise.
IQlObjectPtr ObjectMember(const IQlObjectPtr& object, std::string_view name) {
    IQlObjectPtr member;
    // The type is checked first, so a member that is a string or a number gives null.
    if (!object || object->GetPropertyType(name) != jsTypeObject || !object->GetObject(name, member))
        return nullptr;
    return member;
}

// The texts of an array member; empty when there is none.
std::vector<std::u16string> TextList(const IQlObjectPtr& object, std::string_view name) {
    std::vector<std::u16string> texts;
    if (const IQlObjectPtr list = ObjectMember(object, name)) {
        const int count = list->GetLength();
        for (int i = 0; i < count; ++i)
            texts.push_back(list->GetElementW(i));
    }
    return texts;
}

// The letter a clue's "types" text must contain for the field kind; every other kind gives 0,
// which Matches rejects outright, so such fields never match.
char16_t KindLetter(std::uint8_t kind) {
    switch (kind) {
        case fkText:
            return u'T';
        case fkPassword:
            return u'P';
        case fkSelect:
            return u'S';
        case fkRadio:
            return u'R';
        default:
            return 0;
    }
}

}  // namespace

const TccField::TClue& TccField::Clue() {
    // Built once, even when the table has no member of this name: the empty clue is cached, and
    // its empty types reject every field.
    if (!m_clue) {
        const IQlObjectPtr object = ObjectMember(m_owner.Table(), m_name);
        TClue clue;
        if (object) {
            std::u16string types;
            if (object->GetPropertyType("types") == jsTypeString && object->GetStringW("types", types))
                clue.types = types;
            clue.fields = TextList(object, "fields");
            clue.values = TextList(object, "values");
            clue.labels = TextList(object, "+labels");
        }
        m_clue = std::move(clue);
    }
    return *m_clue;
}

bool TccField::Matches(TQlDOM* controller, const TQlElement& element) {
    if (!controller || !element)
        return false;
    const char16_t letter = KindLetter(controller->GetFieldKind(element));
    const TClue& clue = Clue();
    if (letter == 0 || clue.types.find(letter) == std::u16string::npos)
        return false;

    std::u16string name = controller->GetAttribute(element, u"name");
    if (name.empty())
        name = controller->GetAttribute(element, u"id");
    if (!name.empty())
        for (const std::u16string& field : clue.fields)
            if (platform::SameTextUnicodeFoldedReadingBom(field, name))
                return true;

    for (const std::u16string& value : clue.values)
        if (controller->HasValue(element, value))
            return true;

    // The label without the line breaks, blanks and colons that end it.
    const QString label =
        platform::TrimEndChars(platform::ToQStringReadingBom(controller->GetLabel(element)), u"\r\n \t:");
    // Example: a label "Card number:\n" becomes "Card number", which the ending "number" matches.
    if (label.isEmpty())
        return false;
    // An empty ending would match every label, so it is skipped.
    for (const std::u16string& ending : clue.labels)
        if (!ending.empty() &&
            platform::EndsWithTextUnicodeFolded(label, platform::ToQStringReadingBom(ending)))
            return true;
    return false;
}

IQlObjectPtr TCreditCardClues::Table() {
    return ReadTable(*this, m_failed);
}

const std::vector<std::unique_ptr<TccField>>& TCreditCardClues::GetFields() {
    if (!m_built) {
        // Set before reading, so a table that fails leaves the list empty for good instead of
        // being read again on each call.
        m_built = true;
        if (const IQlObjectPtr table = Table())
            for (const std::string& name : table->GetNamesA())
                m_fields.push_back(std::make_unique<TccField>(*this, name));
    }
    return m_fields;
}

TccField* TCreditCardClues::FieldByName(std::string_view name) {
    // Linear search in table order; the first name equal ignoring case wins, and the first call
    // builds the list.
    for (const auto& field : GetFields())
        if (platform::SameTextUtf8Folded(field->GetName(), name))
            return field.get();
    return nullptr;
}

std::vector<std::u16string> TCreditCardTypeMapping::Spellings(std::string_view code) {
    // Shares the failure flag with every call, so once the table is unreadable each code gives an
    // empty list.
    return TextList(ReadTable(*this, m_failed), code);
}

}  // namespace quillet::addon
