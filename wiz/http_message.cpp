#include "wiz/http_message.h"

#include <cctype>
#include <sstream>
#include <stdexcept>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/property_tree/xml_parser.hpp>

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

// The bytes of one response as they arrive, with the deadline and size rules.
class Receiver {
  public:
    explicit Receiver(Channel& channel) : _channel(channel) {}

    std::string buffer;

    // Position of the first `delim` at or after `from`, reading as needed.
    std::size_t until(char const* delim, std::size_t from) {
        auto const deadline = _channel.deadline();
        for (;;) {
            std::size_t const found = buffer.find(delim, from);
            if (found != std::string::npos) return found;
            more(deadline, "read_until");
        }
    }

    // Makes the buffer hold at least `size` bytes.
    void ensure(std::size_t size) {
        auto const deadline = _channel.deadline();
        while (buffer.size() < size) more(deadline, "read");
    }

  private:
    void more(Channel::clock::time_point deadline, char const* step) {
        if (buffer.size() > max_reply_bytes + 65536) too_large();
        _channel.read_some(buffer, deadline, step);
    }

    Channel& _channel;

  public:
    [[noreturn]] static void too_large() {
        throw std::runtime_error("Reply too large: more than " + std::to_string(max_reply_bytes) + " bytes");
    }
};

std::size_t parse_content_length(std::string const& text) {
    bool ok = !text.empty() && text.size() <= 19;
    for (char c : text) ok = ok && c >= '0' && c <= '9';
    if (!ok) throw std::invalid_argument("Invalid Content-Length in reply: \"" + text + "\"");
    unsigned long long const length = std::stoull(text);
    if (length > max_reply_bytes) Receiver::too_large();
    return static_cast<std::size_t>(length);
}

ptree parse_xml(std::string const& text) {
    std::istringstream in(text);
    ptree tree;
    boost::property_tree::read_xml(in, tree);
    return tree;
}

}  // namespace

ptree read_reply(Channel& channel, std::map<std::string, std::string>& http_headers) {
    Receiver in(channel);

    // Status line.
    std::size_t const status_end = in.until("\r\n", 0);
    int status = 0;
    std::string reason;
    {
        std::istringstream line(in.buffer.substr(0, status_end + 2));
        std::string version;
        line >> version >> status;
        line.get();
        std::getline(line, reason);
        boost::algorithm::trim(reason);
    }

    // Header block; the first occurrence of a name wins.
    std::size_t const head_end = in.until("\r\n\r\n", 0) + 4;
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
        in.ensure(head_end + size);
        return parse_xml(in.buffer.substr(head_end, size));
    }

    auto coding = headers.find("transfer-encoding");
    if (coding != headers.end() && coding->second == "chunked") {
        std::string document;
        std::size_t pos = head_end;
        for (;;) {
            std::size_t const line_end = in.until("\r\n", pos);
            std::string line = in.buffer.substr(pos, line_end - pos);
            boost::algorithm::trim(line);
            unsigned long long const size = std::stoull(line, nullptr, 16);
            pos = line_end + 2;
            if (size == 0) break;
            if (size > max_reply_bytes - document.size()) Receiver::too_large();
            in.ensure(pos + size);
            document.append(in.buffer, pos, size);
            std::size_t const crlf = in.until("\r\n", pos + size);
            pos = crlf + 2;
            // Consumed bytes are dropped so a long reply is held only once.
            in.buffer.erase(0, pos);
            pos = 0;
        }
        in.until("\r\n", pos);
        return parse_xml(document);
    }

    return ptree();
}

}  // namespace detail
}  // namespace wiz
