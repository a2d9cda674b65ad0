#pragma once

#include "tests/fakes/wsman/model.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A fake Hyper-V WS-Management service on 127.0.0.1: Basic authentication,
// Identify, and Enumerate/Pull with WQL over the WMI plug-in's resource URIs,
// answered from an in-memory host model. Failures can be scripted.
namespace wsfake {

inline constexpr char version_v1[] = "OS: 6.1.7601 SP: 1.0 Stack: 2.0";
inline constexpr char version_v2[] = "OS: 10.0.17763 SP: 0.0 Stack: 3.0";

// What the server saw of one authenticated request.
struct request_record {
    std::string action;  // "Identify", "Enumerate", "Pull" or the Body's first element
    std::string resource_uri;
    std::string filter;
    std::string dialect;
    std::string context;
    std::string operation_timeout;
    int max_elements = -1;  // -1: not sent
    bool optimize = false;
};

// A reply that replaces the model's answer to one request.
struct scripted_reply {
    enum class kind { reply, silent, close };
    kind what = kind::reply;
    int status = 200;
    std::string body;
};

using script = std::function<std::optional<scripted_reply>(request_record const&)>;

struct config {
    std::string user = "administrator";
    std::string password = "S3cret!pw";
    bool tls = false;
    // PEM files of the TLS certificate (with its chain) and key; when empty, a
    // self-signed certificate made at start.
    std::string certificate_file;
    std::string key_file;
    std::optional<std::string> product_vendor = std::string("Microsoft Corporation");
    std::optional<std::string> product_version = std::string(version_v2);
    // WMI namespaces offered besides root/cimv2.
    std::set<std::string> virtualization_namespaces = {"root/virtualization/v2"};
    unsigned page_size = 25;  // the server's own limit per reply
    bool endless = false;     // every Pull answers with a new context
    host_model model = make_host(default_host(3));
};

class server {
  public:
    explicit server(config c);
    ~server();
    server(server const&) = delete;
    server& operator=(server const&) = delete;

    unsigned short port() const;
    void set_script(script s);
    std::vector<request_record> requests() const;
    void clear_requests();
    // Enumerations begun and not yet ended or released.
    std::size_t open_enumerations() const;

  private:
    struct impl;
    std::unique_ptr<impl> _impl;
};

// A SOAP 1.2 fault envelope with a WSManFault detail carrying the code.
std::string fault_envelope(std::string const& subcode, std::string const& reason,
                           std::optional<std::string> const& code);

}  // namespace wsfake
