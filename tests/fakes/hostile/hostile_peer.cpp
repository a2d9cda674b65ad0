/*
 * Serves misbehaving HTTP replies to test clients over loopback. The constructor builds any fixed
 * reply up front, opens the listening socket and starts an acceptor thread. Each accepted
 * connection then gets its own thread running serve, which frames whole requests by head and
 * Content-Length, answers Expect: 100-continue, and calls answer for each request. The endless
 * kinds write until sending fails or _stopping is set, and the others hold the connection idle.
 * Shutdown follows a fixed order: the acceptor, then every client socket, then the client threads.
 */
#include "tests/fakes/hostile/hostile_peer.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include "tests/support/loopback_listener.h"

namespace fakes {

namespace {

// These sizes apply when the caller passes 0, and kinds whose reply has no size-driven body get 0.
// For example, 31 << 20 is 31 × 1,048,576 = 32,505,856 bytes.
std::size_t default_size(hostile_reply how) {
    switch (how) {
        case hostile_reply::deep:
            return 30000;
        case hostile_reply::wide:
            return 1000000;
        case hostile_reply::big_text:
            return std::size_t(31) << 20;
        default:
            return 0;
    }
}

std::string envelope(std::string const& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soapenv:Body>" +
           body + "</soapenv:Body></soapenv:Envelope>";
}

// The whole result is reserved first, so a repeat of a million pieces grows the string only once.
std::string repeat(std::string const& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Content-Length counts body bytes only: a 10-byte body gives "Content-Length: 10".
std::string length_reply(std::string const& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The whole head is lowered so header names match whatever case the client used.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Replies that start with this head never send the closing zero-size chunk.
constexpr char chunked_head[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
// This head has neither Content-Length nor Transfer-Encoding, so the body runs until the
// connection closes.
constexpr char unframed_head[] = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n";

}  // namespace

// Matches exact names only, by linear search, and throws std::invalid_argument for anything else.
hostile_reply HostilePeer::parse(std::string const& name) {
    static std::pair<char const*, hostile_reply> const names[] = {
        {"deep", hostile_reply::deep},
        {"wide", hostile_reply::wide},
        {"big_text", hostile_reply::big_text},
        {"trickle", hostile_reply::trickle},
        {"interim_trickle", hostile_reply::interim_trickle},
        {"oversized", hostile_reply::oversized},
        {"endless", hostile_reply::endless},
        {"endless_head", hostile_reply::endless_head},
        {"silent", hostile_reply::silent},
        {"unframed_endless", hostile_reply::unframed_endless},
        {"unframed_open", hostile_reply::unframed_open},
    };
    for (auto const& n : names)
        if (name == n.first) return n.second;
    throw std::invalid_argument("unknown hostile reply: " + name);
}

// A size of 0 picks default_size. The reply in _canned is built before any serving thread exists,
// and those threads read it without a lock.
HostilePeer::HostilePeer(hostile_reply how, std::size_t size)
    : _how(how), _size(size != 0 ? size : default_size(how)) {
    switch (_how) {
        case hostile_reply::deep:
            _canned = length_reply(envelope(repeat("<a>", _size) + repeat("</a>", _size)));
            break;
        case hostile_reply::wide:
            _canned = length_reply(envelope("<list>" + repeat("<a/>", _size) + "</list>"));
            break;
        case hostile_reply::big_text:
            _canned = length_reply(envelope("<text>" + std::string(_size, 'x') + "</text>"));
            break;
        default:
            break;
    }
    _listen_fd = test_support::listen_on_loopback(64, _port);
    // Started last, once _listen_fd, _port and _canned are set, because accept_loop and the
    // threads it spawns read them.
    _acceptor = std::thread([this] { accept_loop(); });
}

HostilePeer::~HostilePeer() {
    // _stopping goes first so that every loop woken by a shutdown sees it and exits instead of
    // waiting again.
    _stopping = true;
    ::shutdown(_listen_fd, SHUT_RDWR);
    // Joining the acceptor first means nothing appends to _threads any more, so the client sockets
    // and threads can be walked afterwards.
    _acceptor.join();
    {
        std::lock_guard<std::mutex> guard(_mutex);
        // Shutting down each client socket wakes any thread blocked in read, send or poll on it.
        for (int fd : _clients) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : _threads) t.join();
    ::close(_listen_fd);
}

void HostilePeer::accept_loop() {
    for (;;) {
        int const fd = ::accept(_listen_fd, nullptr, nullptr);
        // accept fails once the listening socket is shut down. A connection that arrives after
        // _stopping is set is closed unserved.
        if (fd < 0 || _stopping) {
            if (fd >= 0) ::close(fd);
            return;
        }
        // The fd is recorded and its thread started under one lock, so the erase at the end of
        // serve always finds the fd.
        std::lock_guard<std::mutex> guard(_mutex);
        _clients.push_back(fd);
        _threads.emplace_back([this, fd] { serve(fd); });
    }
}

// Reads requests and answers each, until the client or the peer ends the connection.
void HostilePeer::serve(int fd) {
    // This kind answers before reading any request. The rest of serve then reads requests as for
    // every other kind.
    if (_how == hostile_reply::unframed_open && send_all(fd, unframed_head + envelope(""))) {
        // Counted once the client's system has acknowledged every byte: the reply is then in its
        // receive buffer, whenever the client gets to read it.
        int unacknowledged = 0;
        // SIOCOUTQ reports the bytes still in the socket's send queue. The loop polls it every
        // millisecond until it reaches zero, the ioctl fails, or the peer stops.
        while (!_stopping && ::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (unacknowledged == 0) ++_delivered;
    }
    std::string buffer;
    char chunk[8192];
    while (!_stopping) {
        std::size_t head_end;
        bool continued = false;
        // Reads until the buffer holds a full head and its body. head_end is set to npos to tell
        // the outer loop the connection is over.
        for (;;) {
            head_end = buffer.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                std::string const head = lower(buffer.substr(0, head_end));
                // A client that asks before it sends its body is told to go on.
                if (!continued && head.find("\r\nexpect: 100-continue") != std::string::npos) {
                    continued = true;
                    if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
                        head_end = std::string::npos;
                        break;
                    }
                }
                std::size_t length = 0;
                std::size_t const cl = head.find("\r\ncontent-length:");
                // 17 is the length of "\r\ncontent-length:". stoul skips the leading space and
                // stops at "\r", so " 42\r\nhost: x" gives 42.
                if (cl != std::string::npos) length = std::stoul(head.substr(cl + 17));
                // With head_end 100 and length 42, the request is complete at 146 bytes. Only
                // those bytes are erased, so any pipelined request stays buffered.
                if (buffer.size() >= head_end + 4 + length) {
                    buffer.erase(0, head_end + 4 + length);
                    break;
                }
            }
            ssize_t const n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) {
                head_end = std::string::npos;
                break;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        if (head_end == std::string::npos) break;
        // Counted before answering, so requests() includes a request whose answer never finishes.
        ++_requests;
        answer(fd);
    }
    std::lock_guard<std::mutex> guard(_mutex);
    // Erased under the lock before closing, so the destructor only shuts down descriptors that are
    // still open.
    _clients.erase(std::find(_clients.begin(), _clients.end(), fd));
    ::close(fd);
}

// MSG_NOSIGNAL turns a closed connection into an error return instead of SIGPIPE. The _stopping
// check before every send is what ends the endless writers.
bool HostilePeer::send_all(int fd, std::string const& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (_stopping) return false;
        ssize_t const n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Sends this peer's answer; returns once it is complete (for the kinds that
// have an end) or the connection is gone.
void HostilePeer::answer(int fd) {
    switch (_how) {
        case hostile_reply::deep:
        case hostile_reply::wide:
        case hostile_reply::big_text:
            send_all(fd, _canned);
            return;
        case hostile_reply::trickle:
            if (!send_all(fd, chunked_head)) return;
            while (send_all(fd, "1\r\n<\r\n")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return;
        case hostile_reply::interim_trickle:
            while (send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return;
        case hostile_reply::oversized:
            // 4294967296 is 2^32, one more than any 32-bit unsigned length can hold. Only the head
            // is sent, and the connection is then held open.
            if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n")) return;
            break;
        case hostile_reply::endless: {
            std::string const data(65536, 'x');
            // The size line "10000" is hexadecimal for 65536, the length of data.
            std::string const piece = "10000\r\n" + data + "\r\n";
            if (!send_all(fd, chunked_head)) return;
            while (send_all(fd, piece)) {
            }
            return;
        }
        case hostile_reply::endless_head: {
            // Each filler line is a complete header of about a kilobyte. No blank line ever
            // follows, so the head never ends.
            std::string const line = "X-Filler: " + std::string(1000, 'h') + "\r\n";
            if (!send_all(fd, "HTTP/1.1 200 OK\r\n")) return;
            while (send_all(fd, line)) {
            }
            return;
        }
        case hostile_reply::silent:
            break;
        case hostile_reply::unframed_endless: {
            std::string const data(65536, 'x');
            if (!send_all(fd, unframed_head + envelope("<text>"))) return;
            while (send_all(fd, data)) {
            }
            return;
        }
        case hostile_reply::unframed_open:  // answered when the connection was accepted
            break;
    }
    // Hold the connection open, answering nothing more, until the client or the peer ends it.
    pollfd p{fd, POLLIN, 0};
    char sink[4096];
    while (!_stopping && ::poll(&p, 1, 100) >= 0) {
        if ((p.revents & POLLIN) && ::read(fd, sink, sizeof sink) <= 0) return;
    }
}

}  // namespace fakes
