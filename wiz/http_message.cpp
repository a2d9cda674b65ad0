#include "wiz/http_message.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <boost/system/system_error.hpp>

#include "wiz/channel.h"
#include "wiz/connection.h"

namespace wiz {
namespace detail {

using boost::property_tree::ptree;

std::string build_request(std::string const& url_path, std::string const& host,
                          std::map<std::string, std::string> const& http_headers,
                          std::map<std::string, std::string> const& soap_headers,
                          std::string const& operation, std::string const& body_namespace, ptree const& body,
                          std::string const& soap_action) {
    ptree document;
    ptree& envelope = document.add_child("x:Envelope", ptree());
    envelope.put("<xmlattr>.xmlns:x", "http://schemas.xmlsoap.org/soap/envelope/");
    envelope.put("<xmlattr>.xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    ptree& header = envelope.add_child("x:Header", ptree());
    for (auto const& entry : soap_headers) header.push_back({entry.first, ptree(entry.second)});
    ptree& soap_body = envelope.add_child("x:Body", ptree());
    soap_body.put("<xmlattr>.xmlns", body_namespace);
    soap_body.push_back({operation, body});

    std::ostringstream xml;
    boost::property_tree::write_xml(
        xml, document, boost::property_tree::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    std::string const text = xml.str();

    std::string out;
    out.reserve(text.size() + 512);
    out += "POST " + url_path + " HTTP/1.1\r\n";
    out += "User-Agent: ostrevo\r\n";
    out += "Host: " + host + "\r\n";
    out += "Accept: */*\r\n";
    out += "Content-Length: " + std::to_string(text.size()) + "\r\n";
    out += "Content-Type: text/xml; charset=utf-8\r\n";
    out += "SOAPAction: " + soap_action + "\r\n";
    for (auto const& entry : http_headers) out += entry.first + ": " + entry.second + "\r\n";
    out += "\r\n";
    out += text;
    return out;
}

namespace {

// The longest status line and header block, chunk-size line and trailer line a reply may have.
constexpr std::size_t max_head_bytes = 65536;
constexpr std::size_t max_line_bytes = 4096;
// How many consumed bytes of a chunked reply may pile up before they are dropped.
constexpr std::size_t consumed_bytes_kept = 65536;

[[noreturn]] void too_large(char const* what, std::size_t limit) {
    throw std::runtime_error(std::string(what) + " too large: more than " + std::to_string(limit) + " bytes");
}

// The bytes of one response as they arrive, all of them by one deadline.
class Receiver {
  public:
    Receiver(Channel& channel, std::chrono::steady_clock::time_point deadline)
        : _channel(channel), _deadline(deadline) {}

    std::string buffer;

    // Position of the first `delim` at or after `from`, reading as needed;
    // at most `limit` bytes may come before it.
    std::size_t until(char const* delim, std::size_t from, std::size_t limit, char const* what) {
        return until(delim, from, from, limit, what);
    }

    // The same, with the bytes counted from `origin` (at or before `from`).
    std::size_t until(char const* delim, std::size_t origin, std::size_t from, std::size_t limit,
                      char const* what) {
        std::size_t const length = std::char_traits<char>::length(delim);
        std::size_t search = from;
        for (;;) {
            std::size_t const found = buffer.find(delim, search);
            if (found != std::string::npos) return found;
            if (buffer.size() - origin > limit) too_large(what, limit);
            // Only bytes that arrive from now on can complete a match.
            search = std::max(from, buffer.size() >= length ? buffer.size() - length + 1 : 0);
            _channel.read_some(buffer, limit + length, _deadline, "read_until");
        }
    }

    // Makes the buffer hold at least `size` bytes, reading no more than that.
    void ensure(std::size_t size) {
        while (buffer.size() < size) _channel.read_some(buffer, size - buffer.size(), _deadline, "read");
    }

    // Reads until the peer closes the connection; at most `limit` bytes may follow `from`.
    void until_closed(std::size_t from, std::size_t limit, char const* what) {
        for (;;) {
            std::size_t const held = buffer.size() - from;
            if (held > limit) too_large(what, limit);
            try {
                _channel.read_some(buffer, limit - held + 1, _deadline, "read");
            } catch (boost::system::system_error const& e) {
                // A TLS peer may close without saying goodbye; a cut document still fails to parse.
                if (e.code() == boost::asio::error::eof ||
                    e.code() == boost::asio::ssl::error::stream_truncated)
                    return;
                throw;
            }
        }
    }

  private:
    Channel& _channel;
    std::chrono::steady_clock::time_point const _deadline;
};

std::size_t parse_content_length(std::string const& text) {
    bool ok = !text.empty() && text.size() <= 19;
    for (char c : text) ok = ok && c >= '0' && c <= '9';
    if (!ok) throw std::invalid_argument("Invalid Content-Length in reply: \"" + text + "\"");
    unsigned long long const length = std::stoull(text);
    if (length > max_reply_bytes) too_large("Reply", max_reply_bytes);
    return static_cast<std::size_t>(length);
}

}  // namespace

response_body read_response(Channel& channel, std::map<std::string, std::string>& http_headers,
                            std::chrono::steady_clock::time_point deadline) {
    Receiver in(channel, deadline);

    // Interim (1xx) replies may come first, asked for or not: each is read past, its header fields
    // unused. All heads of the response together are held to the limit of one.
    std::size_t head_start = 0;
    std::size_t status_end = 0;
    std::size_t head_end = 0;
    int status = 0;
    std::string reason;
    for (;;) {
        status_end = in.until("\r\n", 0, head_start, max_head_bytes, "Reply head");
        status = 0;
        reason.clear();
        std::istringstream line(in.buffer.substr(head_start, status_end + 2 - head_start));
        std::string version;
        line >> version >> status;
        line.get();
        std::getline(line, reason);
        boost::algorithm::trim(reason);
        // What would follow is no longer this protocol.
        if (status == 101) {
            throw std::runtime_error("Got HTTP response " + std::to_string(status) + " (" + reason +
                                     "), which was not asked for");
        }
        head_end = in.until("\r\n\r\n", 0, head_start, max_head_bytes, "Reply head") + 4;
        if (status < 100 || status > 199) break;
        head_start = head_end;
    }

    // Header block of the final reply; the first occurrence of a name wins.
    std::map<std::string, std::string> headers;
    {
        std::size_t pos = status_end + 2;
        while (pos < head_end) {
            std::size_t const lf = in.buffer.find('\n', pos);
            if (lf == std::string::npos || lf >= head_end) break;
            std::string const line = in.buffer.substr(pos, lf - pos);
            pos = lf + 1;
            if (line == "\r") break;
            std::size_t const colon = line.find(':');
            std::string name = colon == std::string::npos ? line : line.substr(0, colon);
            std::string value = colon == std::string::npos ? line : line.substr(colon + 1);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            boost::algorithm::trim(value);
            headers.emplace(name, value);
        }
    }

    // The first cookie a connection receives stays for its whole life.
    auto set_cookie = headers.find("set-cookie");
    if (set_cookie != headers.end()) {
        std::string const cookie = set_cookie->second.substr(0, set_cookie->second.find(';'));
        bool clean = !cookie.empty();
        for (char c : cookie) clean = clean && c != '\r' && c != '\n';
        if (clean) http_headers.emplace("cookie", cookie);
    }

    if (status >= 300 && status <= 399) {
        throw std::runtime_error("Got HTTP response " + std::to_string(status) + " (" + reason +
                                 "). Either the hostname, port, or HTTPS enablement is invalid");
    }

    auto length = headers.find("content-length");
    if (length != headers.end()) {
        std::size_t const size = parse_content_length(length->second);
        in.buffer.reserve(head_end + size);
        in.ensure(head_end + size);
        // The body is handed on in the buffer it arrived in.
        in.buffer.erase(0, head_end);
        in.buffer.resize(size);
        return {std::move(in.buffer)};
    }

    auto coding = headers.find("transfer-encoding");
    if (coding != headers.end() && coding->second == "chunked") {
        std::string document;
        std::size_t pos = head_end;
        for (;;) {
            std::size_t const line_end = in.until("\r\n", pos, max_line_bytes, "Reply chunk line");
            std::string line = in.buffer.substr(pos, line_end - pos);
            boost::algorithm::trim(line);
            unsigned long long const size = std::stoull(line, nullptr, 16);
            pos = line_end + 2;
            if (size == 0) break;
            if (size > max_reply_bytes - document.size()) too_large("Reply", max_reply_bytes);
            in.ensure(pos + size);
            document.append(in.buffer, pos, size);
            pos = in.until("\r\n", pos + size, max_line_bytes, "Reply chunk line") + 2;
            // Consumed bytes are dropped now and then, so a long reply is held only once.
            if (pos >= consumed_bytes_kept) {
                in.buffer.erase(0, pos);
                pos = 0;
            }
        }
        in.until("\r\n", pos, max_head_bytes, "Reply trailer");
        return {std::move(document)};
    }

    if (status == 204 || status == 304) return {};

    // Neither framing: the body is whatever comes until the peer closes the connection.
    in.until_closed(head_end, max_reply_bytes, "Reply");
    in.buffer.erase(0, head_end);
    return {std::move(in.buffer), true};
}

}  // namespace detail
}  // namespace wiz
