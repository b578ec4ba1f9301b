#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillet {

// The contents index as the text its writers print: the rows printed by the
// vault engine's JSON.toString, in the index's 8-bit form (each string holds
// its bytes), with each row located. A row is changed or added by splicing
// its printed text in, so the other rows are neither parsed nor printed again.
// Only text exactly in that printed form is taken, so a splice gives the
// bytes that printing the whole index gives; other text (an older writer's
// blanks and escapes, fractions, rows of other shapes) goes through the engine.
class TQlContentsText {
public:
    // A value a writer sets: a string's bytes, or a whole number.
    using TValue = std::variant<std::string, std::int64_t>;

    // Empty text is an empty index. Nothing when the text is not in the printed form.
    static std::optional<TQlContentsText> Parse(std::string text);

    const std::string& Text() const { return m_text; }
    int Count() const { return static_cast<int>(m_rows.size()); }
    // The first row whose first column is this string, -1 when none.
    int Find(std::string_view uuid) const;
    // The printed text of the row's first column, without its quotes (an id
    // needs no escapes); empty for a row that has none.
    std::string_view RowId(int row) const;
    // Sets columns of the row, a short row padded first as every writer pads
    // it. False, with nothing changed, when a value has no form printed here
    // (a number beyond the engine's exact integers).
    bool SetColumns(int row, const std::map<int, TValue>& values);
    // Appends a row; false as above.
    bool Append(const std::vector<TValue>& values);
    // Removes the rows, with the comma that joins each to the rest.
    void Remove(std::vector<int> rows);

    // A value as the engine prints it; nothing for a number beyond 2^53.
    static std::optional<std::string> Printed(const TValue& value);

private:
    struct TRow {
        std::size_t begin;
        std::size_t size;
    };
    void Splice(std::size_t at, std::size_t erase, const std::string& text);

    std::string m_text;
    std::vector<TRow> m_rows;
};

}  // namespace quillet
