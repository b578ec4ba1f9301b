/*
 * Loads a JSON table from a compiled-in script resource once per object and turns the country
 * table into a list of code and display-name pairs. TCustomClue::GetObject parses the resource in
 * an engine of its own and keeps the object. TCountryMapping builds its sorted entries from that
 * object on the first call of any accessor, and every index taken or returned refers to those
 * sorted positions.
 */
#include "vault/items/clues.h"

#include <QCollator>
#include <QLocale>
#include <QString>
#include <algorithm>

#include "platform/errors.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vault/script/script_engine.h"
#include "vault/text/script_resources.h"

namespace quillet {

TCustomClue::TCustomClue() = default;

TCustomClue::~TCustomClue() {
    m_table.reset();
}

// A parse that gives no object leaves m_table null, so each later call reads and parses the
// resource again.
IQlObjectPtr TCustomClue::GetObject() {
    if (m_table)
        return m_table;
    if (!m_engine)
        m_engine = std::make_unique<TQlScriptEngine>(TQlScriptEngine::TErrors::Raise);
    const std::string name = GetResourceName();
    const std::u16string text = platform::Utf8ToUtf16(ReadScriptResource(name));
    IQlObjectPtr value;
    if (m_engine->ParseJSON(text, value, name) && value && value->GetJSObject())
        m_table = value;
    return m_table;
}

const std::vector<TCountryMapping::TEntry>& TCountryMapping::Entries() {
    if (m_built)
        return m_entries;
    // Set before the table is read, so it is read at most once; if GetObject raises, later calls
    // return the empty list.
    m_built = true;
    if (IQlObjectPtr table = GetObject()) {
        for (const std::string& code : table->GetNamesA()) {
            // Only lists of spellings count: a string member would otherwise
            // give its first letter as a country.
            IQlObjectPtr spellings;
            if (table->GetObject(code, spellings) && spellings && spellings->GetLength() > 0)
                m_entries.push_back({platform::Latin1ToUtf16(code), spellings->GetElementW(0)});
        }
    }
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable, so names the collator counts as equal keep the order in which GetNamesA gave their
    // codes.
    std::stable_sort(m_entries.begin(), m_entries.end(), [&](const TEntry& a, const TEntry& b) {
        return collator.compare(platform::ToQString(a.name), platform::ToQString(b.name)) < 0;
    });
    return m_entries;
}

const TCountryMapping::TEntry& TCountryMapping::Entry(int index) {
    const auto& entries = Entries();
    if (index < 0 || size_t(index) >= entries.size())
        throw EQuillet("List index out of bounds (" + std::to_string(index) + ")");
    return entries[size_t(index)];
}

int TCountryMapping::Count() {
    return int(Entries().size());
}

std::u16string TCountryMapping::GetCode(int index) {
    return Entry(index).code;
}

std::u16string TCountryMapping::GetCountryName(int index) {
    return Entry(index).name;
}

// A linear scan that returns the first code equal under case folding, so "DE" finds the entry for
// "de".
int TCountryMapping::IndexOfCode(std::u16string_view code) {
    const auto& entries = Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (platform::SameTextUnicodeFolded(entries[i].code, code))
            return int(i);
    }
    return -1;
}

}  // namespace quillet
