/*
 * Builds WS-Management SOAP requests as libxml2 trees, posts them through one reused libcurl
 * handle per client and hands back the parsed reply. Each public operation (identify, enumerate,
 * pull) fills a request, serialises it and passes the text to _exchange. _exchange resets the
 * handle, applies transport, TLS and authentication settings, and collects the reply body under a
 * size cap. It also records the HTTP status, libcurl code and failure text of the latest exchange
 * for the caller to read afterwards. A process-wide flag set by cancel_all_exchanges aborts
 * transfers in progress through the progress callback and refuses new ones.
 */
#include "hz/wsman/client.h"

#include "hz/wsman/namespaces.h"

#include <curl/curl.h>
#include <libxml/parser.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <stdexcept>
#include <utility>

namespace hz {
namespace wsman {

namespace {

// Nothing clears this flag; check_cancelled reads it during transfers and _exchange reads it
// before starting one.
std::atomic<bool> cancelled{false};

// The first client constructed initialises libcurl and the libxml2 parser for the whole process;
// if the callable throws, call_once lets a later constructor try again.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl initialisation failed");
        xmlInitParser();
    });
}

struct reply_buffer {
    std::string text;
    bool too_large = false;
};

// Write callback. Take max_reply_bytes = 33554432: with 33554000 bytes held, a 1000-byte chunk
// makes 33555000, so too_large is set and returning 0 makes libcurl stop the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto& reply = *static_cast<reply_buffer*>(user);
    std::size_t const bytes = size * count;
    if (reply.text.size() + bytes > max_reply_bytes) {
        reply.too_large = true;
        return 0;  // ends the transfer with a write error
    }
    reply.text.append(data, bytes);
    return bytes;
}

// Called during every transfer, idle or not, at least once a second.
int check_cancelled(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return cancelled ? 1 : 0; }

std::string message_id() {
    // Each thread has its own generator, seeded once, so concurrent clients never share its state.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::uint64_t const a = random(), b = random();
    char text[48];
    // Random UUID text: the third group is forced to begin with 4 and the fourth group's top bits
    // to binary 10, the version 4 layout. The result is 41 characters plus the terminator.
    std::snprintf(text, sizeof text, "uuid:%08X-%04X-4%03X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0x0FFF),
                  static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return text;
}

// An xs:duration in seconds with milliseconds: 1500 ms gives "PT1.500S" and 62005 ms gives
// "PT62.005S".
std::string duration_text(std::chrono::milliseconds d) {
    auto const ms = static_cast<unsigned long long>(d.count());
    char text[48];
    std::snprintf(text, sizeof text, "PT%llu.%03lluS", ms / 1000, ms % 1000);
    return text;
}

xmlChar const* x(char const* s) { return reinterpret_cast<xmlChar const*>(s); }

// A SOAP 1.2 request built as a libxml2 tree, so every text is escaped by
// the serialiser and caller data can never become markup.
class request {
  public:
    // The Envelope declares the s, a, w and n prefixes once, so every later element reuses them
    // instead of declaring its own.
    request() : _doc(xmlNewDoc(x("1.0"))) {
        if (!_doc) throw std::bad_alloc();
        xmlNode* env = xmlNewDocNode(_doc.get(), nullptr, x("Envelope"), nullptr);
        xmlDocSetRootElement(_doc.get(), env);
        _s = xmlNewNs(env, x(ns::soap_envelope), x("s"));
        _wsa = xmlNewNs(env, x(ns::addressing), x("a"));
        _w = xmlNewNs(env, x(ns::wsman), x("w"));
        _n = xmlNewNs(env, x(ns::enumeration), x("n"));
        xmlSetNs(env, _s);
        _header = xmlNewChild(env, _s, x("Header"), nullptr);
        _body = xmlNewChild(env, _s, x("Body"), nullptr);
    }

    // The addressing headers of every request other than Identify.
    void addressing(std::string const& to, std::string const& resource_uri, char const* action,
                    options const& opts) {
        header(_wsa, "To", to);
        header(_w, "ResourceURI", resource_uri, true);
        header(_wsa, "Action", action, true);
        header(_wsa, "MessageID", message_id(), true);
        xmlNode* reply_to = xmlNewChild(_header, _wsa, x("ReplyTo"), nullptr);
        xmlNode* address = xmlNewTextChild(reply_to, _wsa, x("Address"), x(uri::anonymous));
        xmlNewNsProp(address, _s, x("mustUnderstand"), x("true"));
        if (opts.operation_timeout.count() > 0)
            header(_w, "OperationTimeout", duration_text(opts.operation_timeout));
    }

    xmlNode* body() const { return _body; }
    xmlNs* wsman_ns() const { return _w; }
    xmlNs* enumeration_ns() const { return _n; }
    xmlDoc* doc() const { return _doc.get(); }

    std::string text() const {
        xmlChar* buffer = nullptr;
        int size = 0;
        // The output includes an XML declaration naming UTF-8. The buffer belongs to libxml2 and
        // must be released with xmlFree.
        xmlDocDumpMemoryEnc(_doc.get(), &buffer, &size, "UTF-8");
        if (buffer == nullptr) throw std::bad_alloc();
        std::string result(reinterpret_cast<char const*>(buffer), static_cast<std::size_t>(size));
        xmlFree(buffer);
        return result;
    }

  private:
    void header(xmlNs* ns, char const* name, std::string const& value, bool must_understand = false) {
        // xmlNewTextChild escapes the value, so &, < and > in caller text stay character data.
        xmlNode* n = xmlNewTextChild(_header, ns, x(name), x(value.c_str()));
        if (must_understand) xmlNewNsProp(n, _s, x("mustUnderstand"), x("true"));
    }

    // _doc owns the tree. The namespace and node pointers below point into it and are valid only
    // while this request lives.
    document _doc;
    xmlNs* _s = nullptr;
    xmlNs* _wsa = nullptr;
    xmlNs* _w = nullptr;
    xmlNs* _n = nullptr;
    xmlNode* _header = nullptr;
    xmlNode* _body = nullptr;
};

std::string build_url(std::string const& scheme, std::string const& host, int port, std::string const& path) {
    CURLU* u = curl_url();
    if (u == nullptr) throw std::bad_alloc();
    // An IPv6 literal needs its brackets in a URL.
    std::string const h =
        host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
    std::string const p = std::to_string(port);
    std::string result;
    char* full = nullptr;
    // The chain stops at the first part libcurl rejects and leaves result empty. In that case full
    // stays null, which curl_free accepts.
    if (curl_url_set(u, CURLUPART_SCHEME, scheme.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_HOST, h.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_PORT, p.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_PATH, path.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
        result = full;
    }
    curl_free(full);
    curl_url_cleanup(u);
    return result;
}

// The roots HTTPS servers are verified against: the client's own CA file when
// it has one, else the system's store, looked up where OpenSSL looks for it, so
// SSL_CERT_FILE and SSL_CERT_DIR move it here as they do for the SOAP transport.
void trust(CURL* c, std::string const& ca_file) {
    if (!ca_file.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
        return;
    }
    // Without a CA file of its own, the client lets these variables override where libcurl looks
    // for roots; when both are unset, libcurl's built-in default stays.
    if (char const* file = std::getenv("SSL_CERT_FILE")) curl_easy_setopt(c, CURLOPT_CAINFO, file);
    if (char const* dir = std::getenv("SSL_CERT_DIR")) curl_easy_setopt(c, CURLOPT_CAPATH, dir);
}

}  // namespace

client::client(std::string const& scheme, std::string const& host, int port, std::string const& path,
               std::string const& user, std::string const& password)
    : _user(user), _password(password) {
    global_init();
    // A missing host or a port outside 1..65535 leaves _url empty, so every exchange fails with
    // CURLE_URL_MALFORMAT without touching the network.
    if (!host.empty() && port > 0 && port < 65536) _url = build_url(scheme, host, port, path);
    // The client keeps one easy handle for its whole life, and each exchange reuses it, so a
    // connection the server left open can carry the next request.
    _curl = curl_easy_init();
    if (_curl == nullptr) throw std::bad_alloc();
}

client::~client() { curl_easy_cleanup(_curl); }

void client::set_transport_timeout(std::chrono::milliseconds limit) { _timeout = limit; }

void client::set_ca_file(std::string path) { _ca_file = std::move(path); }

std::string client::error_text(int code) { return curl_easy_strerror(static_cast<CURLcode>(code)); }

// Identify carries no addressing headers and ignores the options. Its element lives in its own
// namespace, declared on the Envelope.
document client::identify(options const&) {
    request r;
    xmlNs* id = xmlNewNs(xmlDocGetRootElement(r.doc()), x(ns::identity), x("wsmid"));
    xmlNewChild(r.body(), id, x("Identify"), nullptr);
    return _exchange(r.text());
}

document client::enumerate(std::string const& resource_uri, options const& opts, filter const& f) {
    request r;
    r.addressing(_url, resource_uri, uri::action_enumerate, opts);
    xmlNode* e = xmlNewChild(r.body(), r.enumeration_ns(), x("Enumerate"), nullptr);
    // Children go in the order OptimizeEnumeration, MaxElements, Filter. Each optional one is left
    // out when its option is off or zero.
    if (opts.optimize_enumeration) xmlNewChild(e, r.wsman_ns(), x("OptimizeEnumeration"), nullptr);
    if (opts.max_elements > 0) {
        xmlNewTextChild(e, r.wsman_ns(), x("MaxElements"), x(std::to_string(opts.max_elements).c_str()));
    }
    xmlNode* fn = xmlNewTextChild(e, r.wsman_ns(), x("Filter"), x(f.query.c_str()));
    xmlNewProp(fn, x("Dialect"), x(f.dialect.c_str()));
    return _exchange(r.text());
}

document client::pull(std::string const& resource_uri, options const& opts, std::string const& context) {
    request r;
    r.addressing(_url, resource_uri, uri::action_pull, opts);
    xmlNode* p = xmlNewChild(r.body(), r.enumeration_ns(), x("Pull"), nullptr);
    // The context is the one the previous Enumerate or Pull reply returned, and it is escaped like
    // any other text.
    xmlNewTextChild(p, r.enumeration_ns(), x("EnumerationContext"), x(context.c_str()));
    if (opts.max_elements > 0) {
        xmlNewTextChild(p, r.enumeration_ns(), x("MaxElements"),
                        x(std::to_string(opts.max_elements).c_str()));
    }
    return _exchange(r.text());
}

document client::_exchange(std::string const& body) {
    // State is cleared first, so response_code, last_error and failure describe this exchange
    // alone.
    _status = 0;
    _error = 0;
    _failure.clear();
    if (_url.empty() || cancelled) {
        _error = _url.empty() ? CURLE_URL_MALFORMAT : CURLE_ABORTED_BY_CALLBACK;
        _failure = error_text(_error);
        return nullptr;
    }
    reply_buffer reply;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/soap+xml;charset=UTF-8");
    if (headers == nullptr) throw std::bad_alloc();

    CURL* c = _curl;
    // Reset drops the previous exchange's options but keeps open connections, so every option this
    // exchange needs is set again below.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_URL, _url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Never a proxy from the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    trust(c, _ca_file);
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERNAME, _user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, _password.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(_timeout.count()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl does not copy the body; it reads it during perform, while the caller still holds it.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    // A Content-Length beyond the limit is refused before any of the body is read.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_reply_bytes));
    // Progress reporting has to be on, or libcurl never calls check_cancelled.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &check_cancelled);

    CURLcode const rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &_status);
    // The list is detached before it is freed, so the handle holds no pointer to freed memory.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
        _error = rc;
        // A reply refused by its Content-Length gets libcurl's own text, because only collect sets
        // too_large.
        _failure = reply.too_large ? "the reply is larger than " + std::to_string(max_reply_bytes) + " bytes"
                                   : error_text(rc);
        return nullptr;
    }
    // Any HTTP status reaches the parser, so a SOAP fault sent with status 500 comes back as a
    // document.
    return parse(reply.text, &_failure);
}

void cancel_all_exchanges() { cancelled = true; }

}  // namespace wsman
}  // namespace hz
