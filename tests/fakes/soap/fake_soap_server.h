#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fakes {

// A scripted SOAP server on 127.0.0.1 for what the simulator cannot do:
// every request gets the next canned reply (the reply queued for its
// operation first, else the next general one) and its exact bytes are kept.
// Connections are served one after another on one thread.
class FakeSoapServer {
  public:
    using headers = std::vector<std::pair<std::string, std::string>>;

    FakeSoapServer();
    ~FakeSoapServer();
    FakeSoapServer(FakeSoapServer const&) = delete;
    FakeSoapServer& operator=(FakeSoapServer const&) = delete;

    std::uint16_t port() const { return _port; }

    // Raw bytes sent as the reply to the next request.
    void push(std::string raw_reply);
    // The reply to the next request whose body element is `operation`.
    void on(std::string const& operation, std::string raw_reply);
    // The next request is read and never answered.
    void push_silent();
    // The next request is answered with these bytes (none at all by
    // push_close) and the connection is closed after them.
    void push_and_close(std::string raw_reply);
    void push_close() { push_and_close(""); }

    // Every request received so far, byte for byte.
    std::vector<std::string> requests() const;

    // Reply builders.
    static std::string envelope(std::string const& body_content);
    static std::string length_reply(int status, std::string const& body, headers const& extra = {});
    static std::string chunked_reply(int status, std::vector<std::string> const& chunk_lines,
                                     headers const& extra = {});
    // A reply to `operation` holding `content` inside its response element.
    static std::string response(std::string const& operation, std::string const& content);
    // A SOAP fault reply (HTTP 500) whose detail holds `detail_content`.
    static std::string fault(std::string const& faultstring, std::string const& detail_content);

  private:
    void serve();
    bool serve_connection(int fd);
    std::string next_reply(std::string const& request);

    int _listen_fd = -1;
    std::uint16_t _port = 0;
    mutable std::mutex _mutex;
    std::condition_variable _stopped_cv;
    bool _stopping = false;
    int _client_fd = -1;
    std::deque<std::string> _replies;
    std::map<std::string, std::deque<std::string>> _by_operation;
    std::vector<std::string> _requests;
    std::thread _thread;
};

}  // namespace fakes
