#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vault/script/java_script.h"

namespace quillet {

class TQlScriptEngine;

// A JSON table compiled in as a resource, parsed on first use in a script
// engine of its own and kept while the object lives.
class TCustomClue {
public:
    TCustomClue();
    virtual ~TCustomClue();
    TCustomClue(const TCustomClue&) = delete;
    TCustomClue& operator=(const TCustomClue&) = delete;

    // The resource the table comes from.
    virtual std::string GetResourceName() const = 0;

    // The parsed table; null when the resource holds JSON that is not an
    // object. Text that is not JSON raises EQlJavaScript, a missing resource
    // EQuillet. The text is parsed as data, never run.
    IQlObjectPtr GetObject();

private:
    std::unique_ptr<TQlScriptEngine> m_engine;
    IQlObjectPtr m_table;  // released before the engine
};

// The countries of identity forms, sorted by their display names; built on
// first use from the table "CountryMapping" (lower-case ISO 3166-1 codes, each
// with its spellings, the display name first).
class TCountryMapping : public TCustomClue {
public:
    std::string GetResourceName() const override { return "CountryMapping"; }

    int Count();
    std::u16string GetCode(int index);
    std::u16string GetCountryName(int index);
    int IndexOfCode(std::u16string_view code);  // ignoring case; -1 when absent

private:
    struct TEntry {
        std::u16string code;
        std::u16string name;
    };

    const std::vector<TEntry>& Entries();
    const TEntry& Entry(int index);

    std::vector<TEntry> m_entries;
    bool m_built = false;
};

}  // namespace quillet
