/*
 * Implements routing: add compiles each pattern into literal and typed-parameter parts, find tries
 * the routes in registration order against the request path and collects the parameter values, and
 * match::respond runs the chosen handler and turns an escaping exception into a 500. Routes are
 * held as shared pointers to const, so a match keeps its route alive after find returns, for
 * example while the request waits for a pool thread.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "web/app.h"
#include "web/log.h"

namespace web {

namespace {

enum class part_kind { literal, integer, segment, rest };

struct pattern_part {
    part_kind kind;
    std::string text;  // the literal; empty for parameters
};

// Collects literal characters until a "<": "/item/<int>/x" becomes literal "/item/", integer,
// literal "/x". An unterminated or unknown parameter throws invalid_argument, so a bad pattern
// fails in add rather than during matching.
std::vector<pattern_part> compile_pattern(const std::string& pattern) {
    std::vector<pattern_part> parts;
    std::string literal;
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] == '<') {
            std::size_t close = pattern.find('>', i);
            if (close == std::string::npos)
                throw std::invalid_argument("Unterminated parameter in route: " + pattern);
            std::string name = pattern.substr(i + 1, close - i - 1);
            part_kind kind;
            if (name == "int")
                kind = part_kind::integer;
            else if (name == "string")
                kind = part_kind::segment;
            else if (name == "path")
                kind = part_kind::rest;
            else
                throw std::invalid_argument("Unknown parameter type <" + name + "> in route: " + pattern);
            // The pending literal goes in before the parameter to keep the parts in pattern order;
            // clear() gives the moved-from string a known empty state.
            if (!literal.empty()) parts.push_back({part_kind::literal, std::move(literal)});
            literal.clear();
            parts.push_back({kind, {}});
            i = close + 1;
        } else {
            literal += pattern[i++];
        }
    }
    if (!literal.empty()) parts.push_back({part_kind::literal, std::move(literal)});
    return parts;
}

// An optional sign and at least one digit, within the range of int. Consumes greedily.
bool match_int(std::string_view path, std::size_t& pos, int& value) {
    std::size_t i = pos;
    bool negative = false;
    // Only one leading sign is accepted; "+" is consumed and has no effect on the value.
    if (i < path.size() && (path[i] == '+' || path[i] == '-')) negative = path[i++] == '-';
    std::size_t first_digit = i;
    long long magnitude = 0;
    bool overflow = false;
    while (i < path.size() && path[i] >= '0' && path[i] <= '9') {
        if (!overflow) {
            magnitude = magnitude * 10 + (path[i] - '0');
            // The bound INT_MAX + 1 lets "-2147483648" through. Past the bound, digits are still
            // consumed but no longer accumulated, so magnitude cannot overflow.
            if (magnitude > static_cast<long long>(INT_MAX) + 1) overflow = true;
        }
        ++i;
    }
    // A lone sign or a missing digit fails, and pos stays unchanged on every failure.
    if (i == first_digit || overflow) return false;
    long long signed_value = negative ? -magnitude : magnitude;
    // "2147483648" reaches here with magnitude INT_MAX + 1 and no sign, so it is rejected.
    if (signed_value > INT_MAX || signed_value < INT_MIN) return false;
    value = static_cast<int>(signed_value);
    pos = i;
    return true;
}

}  // namespace

struct router::route {
    std::string pattern;
    std::vector<pattern_part> parts;
    std::uint32_t methods;
    std::uint32_t blocking;
    handler run;

    // Matches the whole path; fills the parameter values on success.
    bool match(std::string_view path, std::vector<std::variant<int, std::string>>& values) const {
        std::size_t pos = 0;
        for (const auto& part : parts) {
            switch (part.kind) {
                case part_kind::literal:
                    // compare looks at most text.size() characters from pos, so a shorter
                    // remainder compares unequal; pos never passes path.size().
                    if (path.compare(pos, part.text.size(), part.text) != 0) return false;
                    pos += part.text.size();
                    break;
                case part_kind::integer: {
                    int value = 0;
                    if (!match_int(path, pos, value)) return false;
                    values.emplace_back(value);
                    break;
                }
                case part_kind::segment: {
                    // A segment ends at the next "/" and must not be empty; its text is taken from
                    // the path as sent, without percent decoding.
                    std::size_t end = path.find('/', pos);
                    if (end == std::string_view::npos) end = path.size();
                    if (end == pos) return false;
                    values.emplace_back(std::string(path.substr(pos, end - pos)));
                    pos = end;
                    break;
                }
                case part_kind::rest:
                    // Needs at least one character and takes everything that is left, slashes
                    // included.
                    if (pos >= path.size()) return false;
                    values.emplace_back(std::string(path.substr(pos)));
                    pos = path.size();
                    break;
            }
        }
        // Leftover path fails the match: "/a/<int>" does not match "/a/5/b". Nothing backtracks,
        // so each part is matched only once.
        return pos == path.size();
    }
};

void router::add(std::string pattern, std::uint32_t methods, handler h, std::uint32_t blocking) {
    // An empty std::function is rejected here, so find never returns a route whose handler cannot
    // be called.
    if (!h) throw std::invalid_argument("Route without a handler: " + pattern);
    auto parts = compile_pattern(pattern);
    // Masking with methods drops blocking bits for methods the route does not accept.
    routes_.push_back(std::make_shared<const route>(
        route{std::move(pattern), std::move(parts), methods, blocking & methods, std::move(h)}));
}

router::match router::find(const request& req) const {
    match found;
    std::vector<std::variant<int, std::string>> values;
    for (const auto& r : routes_) {
        // A route that fails partway may already have pushed values.
        values.clear();
        if (!r->match(req.url, values)) continue;
        // The first route whose pattern matches decides, even when it refuses the method.
        if ((r->methods & bit(req.verb)) == 0) return found;
        found.route_ = r;
        found.values_ = params(std::move(values));
        found.may_block_ = (r->blocking & bit(req.verb)) != 0;
        return found;
    }
    return found;
}

const char* would_block::what() const noexcept { return "The handler would have to wait"; }

response router::match::respond(const request& req) const {
    // A match with no route comes from find's 404 case.
    if (!route_) return response(404);
    try {
        return route_->run(req, values_);
    } catch (const would_block& e) {
        // On an I/O thread the exception is rethrown so the server can run the request again on
        // the pool; on any other thread it is logged like any other error.
        if (!may_wait()) throw;
        log_error(std::string("An uncaught exception occurred: ") + e.what());
    } catch (const std::exception& e) {
        log_error(std::string("An uncaught exception occurred: ") + e.what());
    } catch (...) {
        log_error("An uncaught exception occurred. The type was unknown so no information was available.");
    }
    return response(500);
}

response router::handle(const request& req) const { return find(req).respond(req); }

}  // namespace web
