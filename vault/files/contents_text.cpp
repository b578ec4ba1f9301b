/*
 * Keeps the contents index as one printed text plus the offset and length of each row, so a single
 * row can change without the others being reprinted. Parse checks the whole text with
 * TPrintedScanner, which accepts only values in the exact form that PrintedString and
 * std::to_string give, and records each row's span. Find and RowId read the first column straight
 * from those spans. SetColumns and Append print new values through Printed and splice them in, and
 * Splice shifts the spans of later rows. Remove rebuilds the text and the spans in one pass, so
 * the spans stay right only while every edit goes through these methods.
 */
#include "vault/files/contents_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quillet {
namespace {

// The columns a short row is padded with up to a column being set.
constexpr int kStrengthColumn = 6, kTrashedColumn = 7;

// Numbers the engine holds exactly; it prints them as plain digits.
constexpr std::int64_t kMaxExact = (std::int64_t{1} << 53);

// Reads one printed value at text[at]; the end of the value, or npos when it
// is not printed as the engine prints it.
class TPrintedScanner {
public:
    explicit TPrintedScanner(std::string_view text) : m_text(text) {}

    std::size_t String(std::size_t at) const {
        if (at >= m_text.size() || m_text[at] != '"')
            return npos;
        for (std::size_t i = at + 1; i < m_text.size(); ++i) {
            const auto c = static_cast<unsigned char>(m_text[i]);
            if (c == '"')
                return i + 1;
            if (c < 0x20)
                return npos;
            if (c != '\\')
                continue;
            // A backslash as the last byte leaves no escape to read.
            if (++i >= m_text.size())
                return npos;
            switch (m_text[i]) {
                case '"':
                case '\\':
                case 'b':
                case 't':
                case 'n':
                case 'f':
                case 'r':
                    continue;
                case 'u':
                    break;
                default:
                    return npos;
            }
            // Only control characters without a short form are printed as \u00xx.
            if (i + 4 >= m_text.size() || m_text[i + 1] != '0' || m_text[i + 2] != '0')
                return npos;
            const int high = LowerHex(m_text[i + 3]), low = LowerHex(m_text[i + 4]);
            if (high < 0 || high > 1 || low < 0)
                return npos;
            const int code = high * 16 + low;
            if (code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r')
                return npos;
            // Skips the four hex digits; the loop's ++i then steps past the last one.
            i += 4;
        }
        // The text ran out before a closing quote.
        return npos;
    }

    // Returns the end of one string, true, false, null or whole number starting at at. A fraction
    // is not consumed: for 1.5 it returns the end of the 1, and Row then refuses the '.'. For
    // example, -12 returns at+3.
    std::size_t Scalar(std::size_t at) const {
        if (at >= m_text.size())
            return npos;
        const char c = m_text[at];
        if (c == '"')
            return String(at);
        for (const std::string_view word : {"true", "false", "null"})
            if (m_text.substr(at, word.size()) == word)
                return at + word.size();
        // Whole numbers of at most 15 digits: their printed form is their digits.
        std::size_t i = at;
        if (m_text[i] == '-')
            ++i;
        const std::size_t digits = i;
        while (i < m_text.size() && m_text[i] >= '0' && m_text[i] <= '9')
            ++i;
        const std::size_t count = i - digits;
        // For example, 012 fails on its leading zero, a bare - fails on count 0, and a 16-digit
        // number fails on count > 15.
        if (count == 0 || count > 15 || (count > 1 && m_text[digits] == '0'))
            return npos;
        if (m_text[digits] == '0' && digits != at)  // -0 prints as 0
            return npos;
        return i;
    }

    // A row: values in brackets, the first one a string (rows are found by it).
    std::size_t Row(std::size_t at) const {
        if (at >= m_text.size() || m_text[at] != '[')
            return npos;
        std::size_t i = at + 1;
        if (i < m_text.size() && m_text[i] == ']')
            return i + 1;
        for (bool first = true;; first = false) {
            if (first && (i >= m_text.size() || m_text[i] != '"'))
                return npos;
            i = Scalar(i);
            // A row that reaches the end of the text before its ']' is refused.
            if (i == npos || i >= m_text.size())
                return npos;
            if (m_text[i] == ']')
                return i + 1;
            if (m_text[i] != ',')
                return npos;
            ++i;
        }
    }

    // Equal to string_view's npos, so callers may compare with either.
    static constexpr std::size_t npos = std::string_view::npos;

private:
    // Gives the value of a lowercase hex digit, or -1 for any other character, uppercase included.
    static int LowerHex(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    }

    // Not owned: the viewed text must outlive the scanner and stay unmodified while it is scanned.
    std::string_view m_text;
};

std::string PrintedString(std::string_view bytes) {
    std::string out;
    // Room for the bytes and two quotes; escapes make the string grow past this.
    out.reserve(bytes.size() + 2);
    out += '"';
    for (const char c : bytes) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char code[8];
                    // Here c is 0 to 0x1f, so widening it keeps the value, and %04x prints four
                    // digits, e.g. 001f.
                    std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
                    out += code;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

// Takes the text only when it is '[' followed by rows joined by single commas and one final ']'
// with nothing after it. Empty text becomes "[]", and "[]" is kept as is. For example,
// [["a",1],["b"]] gives the rows {1,7} and {9,5}.
std::optional<TQlContentsText> TQlContentsText::Parse(std::string text) {
    TQlContentsText index;
    if (text.empty()) {
        index.m_text = "[]";
        return index;
    }
    // scan views text's buffer, so text is moved into the index only after the last scan.
    const TPrintedScanner scan(text);
    if (text.front() != '[')
        return std::nullopt;
    std::size_t i = 1;
    if (text.size() == 2 && text[1] == ']') {
        index.m_text = std::move(text);
        return index;
    }
    for (;;) {
        const std::size_t end = scan.Row(i);
        // end >= size means the rows ran to the end of the text without the closing bracket.
        if (end == TPrintedScanner::npos || end >= text.size())
            return std::nullopt;
        index.m_rows.push_back({i, end - i});
        if (text[end] == ']') {
            // Anything after the final ']' makes the whole text refused.
            if (end + 1 != text.size())
                return std::nullopt;
            break;
        }
        if (text[end] != ',')
            return std::nullopt;
        i = end + 1;
    }
    index.m_text = std::move(text);
    return index;
}

// Compares the uuid with the bytes between the quotes that open each row, in row order, so the
// first match wins. A uuid holding a quote or backslash would print with escapes, so it gives -1
// at once.
int TQlContentsText::Find(std::string_view uuid) const {
    // Printed ids need no escapes: the quoted text is the id.
    if (uuid.find_first_of("\"\\") != std::string_view::npos)
        return -1;
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        const TRow& row = m_rows[r];
        // A match needs '[', the quotes, the uuid and at least one more character (',' or ']'),
        // hence size >= uuid.size()+4. The closing quote check keeps "ab" from matching a row that
        // starts with "abc".
        if (row.size >= uuid.size() + 4 && m_text[row.begin + 1] == '"' &&
            std::memcmp(m_text.data() + row.begin + 2, uuid.data(), uuid.size()) == 0 &&
            m_text[row.begin + 2 + uuid.size()] == '"')
            return static_cast<int>(r);
    }
    return -1;
}

// Returns a view into m_text from after the first quote up to the next quote. Any edit of the
// index can invalidate the view.
std::string_view TQlContentsText::RowId(int row) const {
    if (row < 0 || row >= Count())
        return {};
    const TRow& at = m_rows[static_cast<std::size_t>(row)];
    const std::string_view text(m_text.data() + at.begin, at.size);
    // An empty row [] has size 2, so it gives an empty id.
    if (text.size() < 3 || text[1] != '"')
        return {};
    const std::size_t end = text.find('"', 2);
    return end == std::string_view::npos ? std::string_view() : text.substr(2, end - 2);
}

// Strings go through PrintedString. Numbers print as std::to_string digits only within ±2^53, so
// 2^53 prints but 2^53+1 gives nothing.
std::optional<std::string> TQlContentsText::Printed(const TValue& value) {
    if (const std::string* bytes = std::get_if<std::string>(&value))
        return PrintedString(*bytes);
    // The variant has only these two alternatives, so a value that is not a string is the number.
    const std::int64_t number = std::get<std::int64_t>(value);
    if (number > kMaxExact || number < -kMaxExact)
        return std::nullopt;
    return std::to_string(number);
}

// Splits the row's printed values by rescanning them with Scalar, pads the row up to the highest
// column asked for, replaces the asked columns, then splices the rebuilt row over the old one. For
// example, setting column 7 on a row of 3 values pads columns 3 to 5 with "", column 6 with 0 and
// column 7 with "N" before overwriting 7.
bool TQlContentsText::SetColumns(int row, const std::map<int, TValue>& values) {
    if (row < 0 || row >= Count())
        return false;
    const TRow& at = m_rows[static_cast<std::size_t>(row)];
    const std::string_view text(m_text.data() + at.begin, at.size);
    // The row's values as printed, split at the commas between them.
    std::vector<std::string> columns;
    const TPrintedScanner scan(text);
    // i starts after '[' and stops before ']', and each step skips one value and the comma after
    // it. An empty row [] gives no columns.
    for (std::size_t i = 1; i + 1 < text.size();) {
        const std::size_t end = scan.Scalar(i);
        columns.emplace_back(text.substr(i, end - i));
        i = end + 1;
    }
    // Map keys are ordered, so the last key is the highest column; the keys {2,7} need 8 columns.
    const int needed = values.empty() ? 0 : values.rbegin()->first + 1;
    for (int column = static_cast<int>(columns.size()); column < needed; ++column)
        columns.push_back(column == kTrashedColumn ? "\"N\"" : column == kStrengthColumn ? "0" : "\"\"");
    for (const auto& [column, value] : values) {
        std::optional<std::string> printed = Printed(value);
        // Negative keys sort first, so they are refused before any column is written. Any return
        // here changes only the local copy, never m_text.
        if (!printed || column < 0)
            return false;
        columns[static_cast<std::size_t>(column)] = std::move(*printed);
    }
    std::string printed = "[";
    for (std::size_t c = 0; c < columns.size(); ++c)
        printed += (c ? "," : "") + columns[c];
    printed += "]";
    // Splice shifts the rows that begin after this one; this row's begin stays, so only its size
    // is updated.
    Splice(at.begin, at.size, printed);
    m_rows[static_cast<std::size_t>(row)].size = printed.size();
    return true;
}

// Prints every value first and returns false before m_text is touched if any value cannot be
// printed.
bool TQlContentsText::Append(const std::vector<TValue>& values) {
    std::string printed = "[";
    for (std::size_t c = 0; c < values.size(); ++c) {
        const std::optional<std::string> value = Printed(values[c]);
        if (!value)
            return false;
        printed += (c ? "," : "") + *value;
    }
    printed += "]";
    // Before the closing bracket, after a comma when rows precede it.
    const std::size_t at = m_text.size() - 1;
    const std::string inserted = m_rows.empty() ? printed : "," + printed;
    m_text.insert(at, inserted);
    // The new row begins after its comma. For example, in [["a"]] (size 7), ["b"] is inserted at 6
    // and recorded as begin 7, size 5.
    m_rows.push_back({at + inserted.size() - printed.size(), printed.size()});
    return true;
}

void TQlContentsText::Remove(std::vector<int> rows) {
    // Sorting, removing duplicates and dropping out-of-range rows lets one walk with a single
    // cursor skip them.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Count() still gives the old number of rows, so the range check is against the index before
    // removal.
    std::erase_if(rows, [&](int row) { return row < 0 || row >= Count(); });
    if (rows.empty())
        return;
    // One pass over the text: the rows kept are copied, each after a comma
    // but the first.
    std::string text = "[";
    text.reserve(m_text.size());
    std::vector<TRow> kept;
    kept.reserve(m_rows.size() - rows.size());
    std::size_t next = 0;
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        // rows is sorted, so the next row to drop is rows[next].
        if (next < rows.size() && static_cast<std::size_t>(rows[next]) == r) {
            ++next;
            continue;
        }
        if (!kept.empty())
            text += ',';
        // begin is the offset in the new text, taken before the row's bytes are appended.
        kept.push_back({text.size(), m_rows[r].size});
        text.append(m_text, m_rows[r].begin, m_rows[r].size);
    }
    text += ']';
    m_text = std::move(text);
    m_rows = std::move(kept);
}

// Replaces erase bytes at at with text and moves the begin of each row that starts after at by the
// change in length. For example, growing a row at 1 from 7 to 9 bytes moves a row at 9 to 11. A
// row beginning at at keeps its begin.
void TQlContentsText::Splice(std::size_t at, std::size_t erase, const std::string& text) {
    m_text.replace(at, erase, text);
    const auto shift = static_cast<std::ptrdiff_t>(text.size()) - static_cast<std::ptrdiff_t>(erase);
    if (shift == 0)
        return;
    for (TRow& row : m_rows)
        if (row.begin > at)
            row.begin = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(row.begin) + shift);
}

}  // namespace quillet
