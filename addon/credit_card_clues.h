#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addon/page_contract.h"
#include "vault/items/clues.h"

namespace quillet::addon {

class TQlDOM;
class TCreditCardClues;

// One clue of the card table: tells whether a page field is the card field
// of its name ("ccnum", "expiry_mm"...).
class TccField {
public:
    TccField(TCreditCardClues& owner, std::string name) : m_owner(owner), m_name(std::move(name)) {}

    const std::string& GetName() const { return m_name; }

    // The field's kind must be one the clue allows; then its name (or id when
    // it has no name) is one of the clue's, or it offers one of the clue's
    // values, or its label ends with one of the clue's label endings.
    bool Matches(TQlDOM* controller, const TQlElement& element);

private:
    // The members the engine reads, taken from the table on first use.
    struct TClue {
        std::u16string types;
        std::vector<std::u16string> fields;
        std::vector<std::u16string> values;
        std::vector<std::u16string> labels;
    };
    const TClue& Clue();

    TCreditCardClues& m_owner;
    std::string m_name;
    std::optional<TClue> m_clue;
};

// The table "CreditCardClues": one clue per card field, in the table's order.
// A table that does not parse leaves the list empty (and says so in the log),
// so nothing matches.
class TCreditCardClues : public TCustomClue {
public:
    std::string GetResourceName() const override { return "CreditCardClues"; }

    // The clue whose name equals the name ignoring case; null when none.
    TccField* FieldByName(std::string_view name);
    const std::vector<std::unique_ptr<TccField>>& GetFields();

    // The parsed table; null when it cannot be read.
    IQlObjectPtr Table();

private:
    std::vector<std::unique_ptr<TccField>> m_fields;
    bool m_built = false;
    bool m_failed = false;
};

// The table "CreditCardTypeMapping": the spellings shops use for each card
// type code of the vault ("visa", "mc", "amex"...).
class TCreditCardTypeMapping : public TCustomClue {
public:
    std::string GetResourceName() const override { return "CreditCardTypeMapping"; }

    // Empty when the table has no list under the code.
    std::vector<std::u16string> Spellings(std::string_view code);

private:
    bool m_failed = false;
};

}  // namespace quillet::addon
