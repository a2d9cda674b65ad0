// Request and response values of the built-in HTTP server.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

// Method numbers as the route masks use them: a mask has bit n set for method n.
enum class method : unsigned {
    Delete = 0,
    Get = 1,
    Head = 2,
    Post = 3,
    Put = 4,
    Connect = 5,
    Options = 6,
    Trace = 7,
    Patch = 24,
};

constexpr std::uint32_t bit(method m) { return std::uint32_t{1} << static_cast<unsigned>(m); }

const char* method_name(method m);

// Header names compare without regard to ASCII case.
struct ci_less {
    bool operator()(std::string_view a, std::string_view b) const;
    using is_transparent = void;
};
using header_map = std::multimap<std::string, std::string, ci_less>;

// The parsed query string: names and values percent-decoded ("+" stays "+"), in request order.
class query_string {
  public:
    query_string() = default;
    explicit query_string(std::string_view raw);  // raw: the text after "?", without it
    // First value of a parameter, or nullptr when absent.
    const std::string* get(std::string_view name) const;
    std::vector<std::string> get_all(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

  private:
    std::vector<std::pair<std::string, std::string>> items_;
};

struct request {
    method verb = method::Get;
    std::string url;      // path only: the query string cut off, not percent-decoded
    std::string raw_url;  // the request target as sent
    query_string url_params;
    header_map headers;
    std::string body;

    // Value of the first header with that name (any case), or "" when missing.
    const std::string& get_header_value(std::string_view name) const;
};

struct response {
    int code = 200;
    std::string body;
    header_map headers;

    response() = default;
    explicit response(int status) : code(status) {}
    explicit response(std::string text) : body(std::move(text)) {}
    response(int status, std::string text) : code(status), body(std::move(text)) {}

    // Bytes in static storage (alive for the whole process) sent as the body without a copy; when set,
    // `body` is not sent. Use set_static_body and payload().
    std::string_view static_body;

    void set_static_body(std::string_view bytes) {
        body.clear();
        static_body = bytes;
    }
    // The bytes that are sent as the body.
    std::string_view payload() const {
        return static_body.data() != nullptr ? static_body : std::string_view(body);
    }

    // Replaces every header of that name (any case) by one.
    void set_header(std::string name, std::string value);
    void add_header(std::string name, std::string value);
    const std::string& get_header_value(std::string_view name) const;
};

}  // namespace web
