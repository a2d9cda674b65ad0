/*
 * Plays a scripted SOAP server for client tests, serving one loopback connection at a time. Tests
 * queue raw HTTP replies either per operation (on) or in one shared FIFO (push). A single server
 * thread accepts connections, frames each request by its head and Content-Length, records it, and
 * sends the next matching reply, falling back to a 500 when none is queued. Two marker replies
 * make the server either wait silently until destruction or close the connection after a reply.
 * The static helpers build the reply texts that tests queue.
 */
#include "tests/fakes/soap/fake_soap_server.h"

#include <arpa/inet.h>
#include <cctype>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http.hpp>

#include "tests/support/loopback_listener.h"

namespace fakes {

namespace {
// serve_connection compares silent_marker against a whole reply, and close_marker against the
// start of one.
char const silent_marker[] =
    "\x01"
    "silent";
char const close_marker[] =
    "\x01"
    "close";

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The name of the element inside the SOAP body, or empty.
std::string operation_of(std::string const& request) {
    std::size_t const body = request.find(":Body");
    if (body == std::string::npos) return "";
    // The first '<' after ":Body" opens the first child element. "<soapenv:Body><ns1:Login ...>"
    // gives "Login". An empty body finds "</soapenv:Body>" and stops at '/', giving "".
    std::size_t const open = request.find('<', body);
    if (open == std::string::npos) return "";
    std::size_t end = open + 1;
    while (end < request.size() && request[end] != ' ' && request[end] != '>' && request[end] != '/') ++end;
    std::string name = request.substr(open + 1, end - open - 1);
    std::size_t const colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}
}  // namespace

FakeSoapServer::FakeSoapServer() {
    _listen_fd = test_support::listen_on_loopback(8, _port);
    // The thread starts only after _listen_fd and _port are set, because serve reads them.
    _thread = std::thread([this] { serve(); });
}

FakeSoapServer::~FakeSoapServer() {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        // Set under the same lock that serve takes to publish _client_fd, so a connection accepted
        // during shutdown is either shut down here or closed by serve.
        _stopping = true;
        // Wakes the server thread out of accept() or read().
        ::shutdown(_listen_fd, SHUT_RDWR);
        if (_client_fd >= 0) ::shutdown(_client_fd, SHUT_RDWR);
    }
    // Wakes a connection that is waiting after a silent marker.
    _stopped_cv.notify_all();
    _thread.join();
    ::close(_listen_fd);
}

void FakeSoapServer::push(std::string raw_reply) {
    std::lock_guard<std::mutex> guard(_mutex);
    _replies.push_back(std::move(raw_reply));
}

// These per-operation queues are keyed by the name operation_of extracts. Each is consumed in
// order and is tried before the shared queue.
void FakeSoapServer::on(std::string const& operation, std::string raw_reply) {
    std::lock_guard<std::mutex> guard(_mutex);
    _by_operation[operation].push_back(std::move(raw_reply));
}

void FakeSoapServer::push_silent() { push(silent_marker); }
// The marker is stripped before sending, so the client sees only raw_reply.
void FakeSoapServer::push_and_close(std::string raw_reply) { push(close_marker + raw_reply); }

std::vector<std::string> FakeSoapServer::requests() const {
    std::lock_guard<std::mutex> guard(_mutex);
    // Returned as a copy, since the server thread appends to the list concurrently.
    return _requests;
}

std::string FakeSoapServer::next_reply(std::string const& request) {
    std::lock_guard<std::mutex> guard(_mutex);
    // Every request is recorded, including those answered with the fallback 500.
    _requests.push_back(request);
    auto queue = _by_operation.find(operation_of(request));
    if (queue != _by_operation.end() && !queue->second.empty()) {
        std::string reply = std::move(queue->second.front());
        queue->second.pop_front();
        return reply;
    }
    // The 500's body names the cause, so a test that queued too few replies fails visibly.
    if (_replies.empty()) return length_reply(500, "no canned reply for this request");
    std::string reply = std::move(_replies.front());
    _replies.pop_front();
    return reply;
}

void FakeSoapServer::serve() {
    for (;;) {
        int const fd = ::accept(_listen_fd, nullptr, nullptr);
        // accept fails once the destructor shuts down the listening socket, which ends the thread.
        if (fd < 0) return;
        {
            std::lock_guard<std::mutex> guard(_mutex);
            if (_stopping) {
                ::close(fd);
                return;
            }
            // Published so the destructor can shut the connection down while this thread is
            // blocked in read.
            _client_fd = fd;
        }
        bool const go_on = serve_connection(fd);
        {
            std::lock_guard<std::mutex> guard(_mutex);
            // Cleared before close, so the destructor never shuts down a descriptor number that
            // the system may reuse.
            _client_fd = -1;
        }
        ::close(fd);
        if (!go_on) return;
    }
}

// Serves requests on one connection until the client closes it; false when
// the server is stopping.
bool FakeSoapServer::serve_connection(int fd) {
    std::string buffer;
    char chunk[8192];
    for (;;) {
        std::size_t head_end;
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            ssize_t const n = ::read(fd, chunk, sizeof chunk);
            // A client close, or a shutdown from the destructor, returns true. serve then either
            // accepts again or finds the listening socket shut down.
            if (n <= 0) return true;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        std::size_t length = 0;
        std::string const head = lower(buffer.substr(0, head_end));
        std::size_t const cl = head.find("\r\ncontent-length:");
        // 17 is the length of "\r\ncontent-length:". stoul skips spaces and stops at the following
        // "\r".
        if (cl != std::string::npos) length = std::stoul(head.substr(cl + 17));
        while (buffer.size() < head_end + 4 + length) {
            ssize_t const n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) return true;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        std::string const request = buffer.substr(0, head_end + 4 + length);
        // Bytes after this request stay in the buffer and begin the next request.
        buffer.erase(0, request.size());

        std::string const reply = next_reply(request);
        if (reply == silent_marker) {
            std::unique_lock<std::mutex> lock(_mutex);
            // No reply is sent. The thread waits until the destructor sets _stopping, then returns
            // false, so serve accepts no more connections.
            _stopped_cv.wait(lock, [this] { return _stopping; });
            return false;
        }
        bool const close_after = reply.rfind(close_marker, 0) == 0;
        // sizeof counts the terminating null, so subtracting 1 gives the marker's length, and
        // sending starts right after the marker.
        std::size_t sent = close_after ? sizeof close_marker - 1 : 0;
        while (sent < reply.size()) {
            ssize_t const n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            // A failed send ends only this connection, not the server.
            if (n <= 0) return true;
            sent += static_cast<std::size_t>(n);
        }
        if (close_after) return true;
    }
}

std::string FakeSoapServer::envelope(std::string const& body_content) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>" +
           body_content + "</soapenv:Body></soapenv:Envelope>";
}

std::string FakeSoapServer::length_reply(int status, std::string const& body, headers const& extra) {
    namespace http = boost::beast::http;
    // 11 selects HTTP/1.1. prepare_payload below sets Content-Length from the body.
    http::response<http::string_body> reply{static_cast<http::status>(status), 11};
    reply.set(http::field::content_type, "text/xml; charset=utf-8");
    // insert adds each extra header without removing an existing field of the same name.
    for (auto const& h : extra) reply.insert(h.first, h.second);
    reply.body() = body;
    reply.prepare_payload();
    std::ostringstream out;
    out << reply;
    return out.str();
}

std::string FakeSoapServer::chunked_reply(int status, std::vector<std::string> const& chunk_lines,
                                          headers const& extra) {
    namespace http = boost::beast::http;
    http::response<http::empty_body> reply{static_cast<http::status>(status), 11};
    reply.set(http::field::content_type, "text/xml; charset=utf-8");
    reply.set(http::field::transfer_encoding, "chunked");
    for (auto const& h : extra) reply.insert(h.first, h.second);
    std::ostringstream out;
    // base() writes only the status line and the headers. Nothing is appended after the entries,
    // so the closing zero-size chunk is sent only if chunk_lines contains it.
    out << reply.base();
    // Each entry is "<size line>\r\n<data>\r\n" as the test wants it written,
    // so tests can vary hex case and extensions.
    for (auto const& c : chunk_lines) out << c;
    return out.str();
}

std::string FakeSoapServer::response(std::string const& operation, std::string const& content) {
    // For example, response("Login", "<x/>") wraps the body in <LoginResponse
    // xmlns="urn:vim25"><x/></LoginResponse> inside the envelope, with status 200.
    return length_reply(200, envelope("<" + operation + "Response xmlns=\"urn:vim25\">" + content + "</" +
                                      operation + "Response>"));
}

std::string FakeSoapServer::fault(std::string const& faultstring, std::string const& detail_content) {
    // A status of 500 with a fixed faultcode. faultstring and detail_content are inserted as
    // given, without escaping.
    return length_reply(
        500, envelope("<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>" + faultstring +
                      "</faultstring><detail>" + detail_content + "</detail></soapenv:Fault>"));
}

}  // namespace fakes
