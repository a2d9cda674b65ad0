/*
 * Parses the two WQL shapes by walking a single cursor over the text. The scanner skips blanks
 * before every token, matches keywords case-insensitively, and reads identifiers and quoted
 * literals. parse_wql drives it through either the SELECT grammar or the ASSOCIATORS grammar and
 * returns nullopt at the first token that does not fit. wql_equal compares two strings of equal
 * length character by character, ignoring case.
 */
#include "tests/fakes/wsman/wql.h"

#include <cctype>

namespace wsfake {

namespace {

// Holds a reference to the text, so the text must outlive the scanner; the cursor _i only ever
// moves forward.
class scanner {
  public:
    explicit scanner(std::string const& t) : _t(t) {}

    void blanks() {
        while (_i < _t.size() && std::isspace(static_cast<unsigned char>(_t[_i]))) ++_i;
    }
    bool done() {
        blanks();
        return _i == _t.size();
    }
    // A keyword or punctuation, case-insensitive.
    bool take(std::string const& word) {
        blanks();
        // With fewer characters left than the word has, there is no match; a failed take has moved
        // _i only past blanks, so the next attempt starts at the same token.
        if (_t.size() - _i < word.size()) return false;
        for (std::size_t k = 0; k < word.size(); ++k) {
            if (std::tolower(static_cast<unsigned char>(_t[_i + k])) !=
                std::tolower(static_cast<unsigned char>(word[k])))
                return false;
        }
        _i += word.size();
        return true;
    }
    std::string identifier() {
        blanks();
        std::size_t const start = _i;
        while (_i < _t.size() && (std::isalnum(static_cast<unsigned char>(_t[_i])) || _t[_i] == '_')) ++_i;
        return _t.substr(start, _i - start);
    }
    // A literal in the given quotes with backslash escapes.
    std::optional<std::string> literal(char quote) {
        blanks();
        if (_i >= _t.size() || _t[_i] != quote) return std::nullopt;
        std::string value;
        for (++_i; _i < _t.size(); ++_i) {
            char const c = _t[_i];
            if (c == quote) {
                ++_i;
                return value;
            }
            // A backslash is dropped and the next character is kept as it is, so 'a\'b' gives a'b;
            // a trailing backslash or a missing closing quote gives nullopt.
            if (c == '\\') {
                if (++_i == _t.size()) return std::nullopt;
            }
            value += _t[_i];
        }
        return std::nullopt;
    }

  private:
    std::string const& _t;
    std::size_t _i = 0;
};

}  // namespace

bool wql_equal(std::string const& a, std::string const& b) {
    // Strings of different length can never be equal, so the loop runs only over equal sizes.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::optional<wql_query> parse_wql(std::string const& text) {
    scanner s(text);
    wql_query q;
    if (s.take("SELECT")) {
        if (!s.take("*") || !s.take("FROM")) return std::nullopt;
        q.class_name = s.identifier();
        if (q.class_name.empty()) return std::nullopt;
        if (s.take("WHERE")) {
            std::string property = s.identifier();
            if (property.empty() || !s.take("=")) return std::nullopt;
            auto value = s.literal('\'');
            // In a SELECT, the value may be in single or double quotes; ASSOCIATORS keys accept
            // double quotes only.
            if (!value) value = s.literal('"');
            if (!value) return std::nullopt;
            q.where.emplace(std::move(property), std::move(*value));
        }
        // Any text left after the query makes the whole parse fail.
        return s.done() ? std::optional<wql_query>(q) : std::nullopt;
    }
    if (s.take("ASSOCIATORS") && s.take("OF") && s.take("{")) {
        q.associators = true;
        q.class_name = s.identifier();
        if (q.class_name.empty() || !s.take(".")) return std::nullopt;
        // At least one Key="value" pair is required; pairs are kept in the order written and are
        // separated by commas.
        do {
            std::string key = s.identifier();
            if (key.empty() || !s.take("=")) return std::nullopt;
            auto value = s.literal('"');
            if (!value) return std::nullopt;
            q.keys.emplace_back(std::move(key), std::move(*value));
        } while (s.take(","));
        // "ResultClass" is matched case-insensitively, like the other keywords.
        if (!s.take("}") || !s.take("WHERE") || !s.take("ResultClass") || !s.take("=")) return std::nullopt;
        q.result_class = s.identifier();
        if (q.result_class.empty() || !s.done()) return std::nullopt;
        return q;
    }
    return std::nullopt;
}

}  // namespace wsfake
