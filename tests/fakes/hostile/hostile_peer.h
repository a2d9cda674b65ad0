#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

// How a hostile peer answers every request it reads.
enum class hostile_reply {
    deep,             // a SOAP envelope nested `size` elements deep (30,000: about 210 KB)
    wide,             // a SOAP envelope with `size` empty sibling elements (1,000,000: about 4 MB)
    big_text,         // a SOAP envelope with one element holding `size` bytes of text (31 MiB)
    trickle,          // a chunked reply of one byte every 100 ms that never ends
    interim_trickle,  // an interim reply (100 Continue) every 100 ms, and never a final one
    oversized,        // a Content-Length of 4 GiB, then nothing
    endless,          // a chunked body that never ends, as fast as the client reads
    endless_head,     // header lines that never end
    silent,           // reads the request and never answers
    // Replies framed by neither a length nor chunks, whose body runs until the connection closes:
    unframed_endless,  // a body that never ends, as fast as the client reads
    unframed_open,     // a small body, sent as soon as the connection is accepted; it then stays open
};

// An HTTP peer on 127.0.0.1 that misbehaves the same way for every request,
// whatever its protocol (SOAP for vSphere or WS-Management for Hyper-V).
// Each connection is served on a thread of its own, so clients never wait
// for one another; every thread ends when the peer is destroyed.
class HostilePeer {
  public:
    explicit HostilePeer(hostile_reply how, std::size_t size = 0);
    ~HostilePeer();
    HostilePeer(HostilePeer const&) = delete;
    HostilePeer& operator=(HostilePeer const&) = delete;

    std::uint16_t port() const { return _port; }
    // Requests read so far.
    std::size_t requests() const { return _requests; }
    // Replies sent ahead of any request (unframed_open) that the client's system has taken in whole.
    std::size_t delivered() const { return _delivered; }

    // The kind named as in the enumeration ("deep", "endless_head", ...).
    static hostile_reply parse(std::string const& name);

  private:
    void accept_loop();
    void serve(int fd);
    bool send_all(int fd, std::string const& bytes);
    void answer(int fd);

    hostile_reply const _how;
    std::size_t const _size;
    std::string _canned;  // the whole reply of the kinds that have one
    int _listen_fd = -1;
    std::uint16_t _port = 0;
    std::atomic<bool> _stopping{false};
    std::atomic<std::size_t> _requests{0};
    std::atomic<std::size_t> _delivered{0};
    std::mutex _mutex;
    std::vector<int> _clients;
    std::vector<std::thread> _threads;
    std::thread _acceptor;
};

}  // namespace fakes
