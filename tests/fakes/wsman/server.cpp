#include "tests/fakes/wsman/server.h"

#include "tests/fakes/wsman/wql.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

namespace wsfake {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

// Namespace URIs that are written into replies and matched against the elements of parsed
// requests.
constexpr char ns_soap[] = "http://www.w3.org/2003/05/soap-envelope";
constexpr char ns_addressing[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr char ns_enumeration[] = "http://schemas.xmlsoap.org/ws/2004/09/enumeration";
constexpr char ns_wsman[] = "http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd";
constexpr char ns_identity[] = "http://schemas.dmtf.org/wbem/wsman/identity/1/wsmanidentity.xsd";
constexpr char ns_xsi[] = "http://www.w3.org/2001/XMLSchema-instance";
constexpr char ns_cim[] = "http://schemas.dmtf.org/wbem/wscim/1/common";
constexpr char ns_fault[] = "http://schemas.microsoft.com/wbem/wsman/1/wsmanfault";
constexpr char wmi_prefix[] = "http://schemas.microsoft.com/wbem/wsman/1/wmi/";
constexpr char wql_dialect[] = "http://schemas.microsoft.com/wbem/wsman/1/WQL";
constexpr char anonymous[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";

// WMI and WinRM error codes as WinRM reports them in WSManFault/@Code.
constexpr char invalid_namespace[] = "2147749902";
constexpr char invalid_class[] = "2147749904";
constexpr char invalid_query[] = "2147749911";
constexpr char invalid_context[] = "2150858752";
constexpr char invalid_selectors[] = "2150858843";

// Adapts char strings to libxml's unsigned char API. The string overload points into its argument,
// which is enough for temporaries such as x(a + b), because those live until the end of the
// enclosing call.
xmlChar const* x(char const* s) { return reinterpret_cast<xmlChar const*>(s); }
xmlChar const* x(std::string const& s) { return x(s.c_str()); }

// Standard base64, used to build the expected Basic credentials. Each 3 input bytes become 4
// characters; a trailing single byte gives two characters plus "==" and a trailing pair gives
// three plus "=". For example, "a:b" encodes as YTpi and "ab" as YWI=.
std::string base64(std::string const& in) {
    static char const table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned const v =
            (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
    }
    if (i + 1 == in.size()) {
        unsigned const v = (unsigned char)in[i] << 16;
        out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        unsigned const v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
    }
    return out;
}

// Deleter that lets parsed and built documents be freed on every return path.
struct doc_free {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using doc_ptr = std::unique_ptr<xmlDoc, doc_free>;

// Returns the first element child whose local name and namespace URI match, with null acting as a
// wildcard for either. A null parent yields null, so lookups can be chained through missing
// elements, as handle does when the body failed to parse.
xmlNode* child(xmlNode* parent, char const* ns, char const* name) {
    for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (name && std::strcmp(reinterpret_cast<char const*>(n->name), name) != 0) continue;
        if (ns && (!n->ns || std::strcmp(reinterpret_cast<char const*>(n->ns->href), ns) != 0)) continue;
        return n;
    }
    return nullptr;
}

// Returns all text below the node as one string, or empty for a null node; libxml's copy is
// released after it is copied.
std::string text_of(xmlNode* n) {
    if (!n) return {};
    xmlChar* c = xmlNodeGetContent(n);
    std::string r = c ? reinterpret_cast<char const*>(c) : "";
    xmlFree(c);
    return r;
}

// A SOAP 1.2 reply envelope with WS-Addressing headers.
class envelope {
  public:
    // Declares the s, a, n and w prefixes on the root so that every later child can use them. An
    // empty action omits all addressing headers, and RelatesTo appears only when the request
    // carried a MessageID.
    envelope(std::string const& action, std::string const& relates_to) : _doc(xmlNewDoc(x("1.0"))) {
        xmlNode* env = xmlNewDocNode(_doc.get(), nullptr, x("Envelope"), nullptr);
        xmlDocSetRootElement(_doc.get(), env);
        s = xmlNewNs(env, x(ns_soap), x("s"));
        a = xmlNewNs(env, x(ns_addressing), x("a"));
        n = xmlNewNs(env, x(ns_enumeration), x("n"));
        w = xmlNewNs(env, x(ns_wsman), x("w"));
        xmlSetNs(env, s);
        xmlNewProp(env, x("xml:lang"), x("en-US"));
        xmlNode* header = xmlNewChild(env, s, x("Header"), nullptr);
        if (!action.empty()) {
            xmlNewTextChild(header, a, x("To"), x(anonymous));
            xmlNewTextChild(header, a, x("Action"), x(action));
            xmlNewTextChild(header, a, x("MessageID"), x("uuid:9A2E7D3C-1111-4F00-8000-000000000001"));
            if (!relates_to.empty()) xmlNewTextChild(header, a, x("RelatesTo"), x(relates_to));
        }
        body = xmlNewChild(env, s, x("Body"), nullptr);
    }

    // Serializes the whole document, including the XML declaration, as UTF-8; the returned size
    // gives the exact length.
    std::string text() const {
        xmlChar* buffer = nullptr;
        int size = 0;
        xmlDocDumpMemoryEnc(_doc.get(), &buffer, &size, "UTF-8");
        std::string r(reinterpret_cast<char const*>(buffer), static_cast<std::size_t>(size));
        xmlFree(buffer);
        return r;
    }

    // Owns the tree; the namespace and node pointers below point into it and stay valid only while
    // this envelope lives.
    doc_ptr _doc;
    xmlNs* s = nullptr;
    xmlNs* a = nullptr;
    xmlNs* n = nullptr;
    xmlNs* w = nullptr;
    xmlNode* body = nullptr;
};

// One WMI instance as WinRM writes it in an enumeration's Items.
void write_item(xmlNode* items, std::string const& wmi_namespace, instance const& i) {
    // The item element is named after the class and placed in a per-class namespace. A nil
    // property gives one empty element with xsi:nil. Otherwise each value gives its own sibling
    // element, so a three-value list writes three elements and an empty list writes none. Datetime
    // values are wrapped in cim:Datetime.
    xmlNode* item = xmlNewChild(items, nullptr, x(i.class_name), nullptr);
    xmlNs* p = xmlNewNs(item, x(wmi_prefix + wmi_namespace + "/" + i.class_name), x("p"));
    xmlNs* xsi = xmlNewNs(item, x(ns_xsi), x("xsi"));
    xmlNs* cim = xmlNewNs(item, x(ns_cim), x("cim"));
    xmlSetNs(item, p);
    xmlNewNsProp(item, xsi, x("type"), x("p:" + i.class_name + "_Type"));
    for (auto const& prop : i.properties) {
        if (prop.nil) {
            xmlNode* e = xmlNewChild(item, p, x(prop.name), nullptr);
            xmlNewNsProp(e, xsi, x("nil"), x("true"));
            continue;
        }
        for (auto const& v : prop.values) {
            if (prop.datetime) {
                xmlNode* e = xmlNewChild(item, p, x(prop.name), nullptr);
                xmlNewTextChild(e, cim, x("Datetime"), x(v));
            } else {
                xmlNewTextChild(item, p, x(prop.name), x(v));
            }
        }
    }
}

// An enumeration in progress: its namespace and the indexes into the model's instances that are
// still to be sent, the front one next.
struct pending {
    std::string wmi_namespace;
    std::vector<std::size_t> remaining;
};

// The reply that handle decides on. The silent and close kinds, which come only from a script,
// make serve send no HTTP reply; unauthorized adds a Basic challenge header.
struct outcome {
    scripted_reply::kind what = scripted_reply::kind::reply;
    int status = 200;
    std::string body;
    bool unauthorized = false;
};

}  // namespace

// Builds a Sender fault with the given subcode. The reason text appears both in Reason and in the
// WSManFault Message, and the Code attribute is written only when a code is given.
std::string fault_envelope(std::string const& subcode, std::string const& reason,
                           std::optional<std::string> const& code) {
    envelope e("http://schemas.dmtf.org/wbem/wsman/1/wsman/fault", "");
    xmlNode* fault = xmlNewChild(e.body, e.s, x("Fault"), nullptr);
    xmlNode* c = xmlNewChild(fault, e.s, x("Code"), nullptr);
    xmlNewTextChild(c, e.s, x("Value"), x("s:Sender"));
    xmlNode* sub = xmlNewChild(c, e.s, x("Subcode"), nullptr);
    xmlNewTextChild(sub, e.s, x("Value"), x(subcode));
    xmlNode* r = xmlNewChild(fault, e.s, x("Reason"), nullptr);
    xmlNode* t = xmlNewTextChild(r, e.s, x("Text"), x(reason));
    xmlNewProp(t, x("xml:lang"), x("en-US"));
    xmlNode* detail = xmlNewChild(fault, e.s, x("Detail"), nullptr);
    xmlNode* wf = xmlNewChild(detail, nullptr, x("WSManFault"), nullptr);
    xmlNs* f = xmlNewNs(wf, x(ns_fault), x("f"));
    xmlSetNs(wf, f);
    if (code) xmlNewProp(wf, x("Code"), x(*code));
    xmlNewProp(wf, x("Machine"), x("127.0.0.1"));
    xmlNewTextChild(wf, f, x("Message"), x(reason));
    return e.text();
}

struct server::impl {
    config cfg;
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::unique_ptr<net::ssl::context> tls;
    std::thread accept_thread;

    mutable std::mutex mu;
    std::condition_variable cv;
    // Set once, under mu, by the destructor; both accept_loop and silent workers check it.
    bool stopping = false;
    std::vector<std::thread> workers;
    // Descriptors of live connections, so the destructor can shut them down and wake workers that
    // are blocked in reads.
    std::vector<int> open_fds;
    script hook;
    std::vector<request_record> log;
    // Keyed by the context string sent to the client; pull erases a key as it uses it.
    std::map<std::string, pending> enumerations;
    unsigned long next_context = 0;

    // The parser is initialized before any worker can parse. Binding to port 0 lets the system
    // pick a free port, which port() reads back. The acceptor is listening before the accept
    // thread starts, so the port can be used as soon as construction returns.
    explicit impl(config c) : cfg(std::move(c)) {
        xmlInitParser();
        if (cfg.tls) make_tls();
        tcp::endpoint const ep(net::ip::make_address("127.0.0.1"), 0);
        acceptor.open(ep.protocol());
        acceptor.bind(ep);
        acceptor.listen();
        accept_thread = std::thread([this] { accept_loop(); });
    }

    // Shutting the acceptor makes the blocking accept fail, and shutting each connection makes
    // pending reads fail; notify_all wakes workers parked by a silent reply. Workers are collected
    // only after the accept thread has joined, and accept_loop adds workers under the lock only
    // while not stopping, so the swapped list holds every worker.
    ~impl() {
        {
            std::lock_guard<std::mutex> l(mu);
            stopping = true;
            ::shutdown(acceptor.native_handle(), SHUT_RDWR);
            for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
        }
        cv.notify_all();
        accept_thread.join();
        std::vector<std::thread> all;
        {
            std::lock_guard<std::mutex> l(mu);
            all.swap(workers);
        }
        for (auto& t : all) t.join();
    }

    // With a certificate file, the key file must also be given, and both are loaded as PEM.
    // Without one, a throwaway certificate is generated.
    void make_tls() {
        tls = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
        if (!cfg.certificate_file.empty()) {
            tls->use_certificate_chain_file(cfg.certificate_file);
            tls->use_private_key_file(cfg.key_file, net::ssl::context::pem);
            return;
        }
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        if (!key || !cert) throw std::runtime_error("cannot make a certificate");
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<unsigned char const*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        SSL_CTX_use_certificate(tls->native_handle(), cert);
        SSL_CTX_use_PrivateKey(tls->native_handle(), key);
        X509_free(cert);
        EVP_PKEY_free(key);
    }

    // Each accepted socket is moved into its own worker thread. The stop check and the
    // registration of the descriptor happen under the same lock as the destructor's shutdown loop,
    // so no connection can be registered after shutdown has run. A failed accept is skipped while
    // the server is not stopping.
    void accept_loop() {
        for (;;) {
            tcp::socket socket(ioc);
            boost::system::error_code ec;
            acceptor.accept(socket, ec);
            std::lock_guard<std::mutex> l(mu);
            if (stopping) return;
            if (ec) continue;
            open_fds.push_back(socket.native_handle());
            workers.emplace_back([this, s = std::move(socket)]() mutable { serve_socket(std::move(s)); });
        }
    }

    // The TLS stream borrows the socket, so the socket still closes when this function returns; a
    // failed handshake just drops the connection.
    void serve_socket(tcp::socket socket) {
        int const fd = socket.native_handle();
        if (tls) {
            net::ssl::stream<tcp::socket&> stream(socket, *tls);
            boost::system::error_code ec;
            stream.handshake(net::ssl::stream_base::server, ec);
            if (!ec) serve(stream);
        } else {
            serve(socket);
        }
        // Forget the descriptor before it closes, so stop never touches a reused one.
        std::lock_guard<std::mutex> l(mu);
        open_fds.erase(std::remove(open_fds.begin(), open_fds.end(), fd), open_fds.end());
    }

    template <typename Stream>
    void serve(Stream& stream) {
        // The buffer lives across requests on the connection, so bytes that were read beyond one
        // request are kept for the next.
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> req;
            boost::system::error_code ec;
            http::read(stream, buffer, req, ec);
            if (ec) return;
            outcome const o = handle(req);
            // The request has already been read and logged; the worker sends nothing and keeps the
            // connection open until the destructor sets stopping.
            if (o.what == scripted_reply::kind::silent) {
                std::unique_lock<std::mutex> l(mu);
                cv.wait(l, [this] { return stopping; });
                return;
            }
            if (o.what == scripted_reply::kind::close) return;
            // Content-Type is set only when there is a body, so the 404 and 401 replies carry
            // none. prepare_payload sets Content-Length, and a request without keep-alive ends the
            // loop after its reply.
            http::response<http::string_body> res{static_cast<http::status>(o.status), req.version()};
            res.set(http::field::server, "Microsoft-HTTPAPI/2.0");
            if (o.unauthorized) res.set(http::field::www_authenticate, "Basic realm=\"WSMAN\"");
            if (!o.body.empty()) res.set(http::field::content_type, "application/soap+xml;charset=UTF-8");
            res.body() = o.body;
            res.keep_alive(req.keep_alive());
            res.prepare_payload();
            http::write(stream, res, ec);
            if (ec || !req.keep_alive()) return;
        }
    }

    // A wrong path or method gets a bare 404, and bad credentials get a 401 with a challenge;
    // neither is logged or passed to the script.
    outcome handle(http::request<http::string_body> const& req) {
        if (req.target() != "/wsman" || req.method() != http::verb::post) return outcome{{}, 404, {}, false};
        // Exact string comparison: user a with password b must send "Basic YTpi".
        if (req[http::field::authorization] != "Basic " + base64(cfg.user + ":" + cfg.password)) {
            return outcome{{}, 401, {}, true};
        }
        std::string const& body = req.body();
        // Network access and error output are disabled; an unparsable body gives a null document,
        // which the null-tolerant child lookups below turn into a missing operation.
        doc_ptr doc(xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
        xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
        xmlNode* header = child(root, ns_soap, "Header");
        xmlNode* op = child(child(root, ns_soap, "Body"), nullptr, nullptr);

        request_record r;
        r.action = op ? reinterpret_cast<char const*>(op->name) : "";
        r.resource_uri = text_of(child(header, ns_wsman, "ResourceURI"));
        r.operation_timeout = text_of(child(header, ns_wsman, "OperationTimeout"));
        std::string const message_id = text_of(child(header, ns_addressing, "MessageID"));
        if (xmlNode* f = child(op, ns_wsman, "Filter")) {
            r.filter = text_of(f);
            xmlChar* d = xmlGetProp(f, x("Dialect"));
            r.dialect = d ? reinterpret_cast<char const*>(d) : "";
            xmlFree(d);
        }
        r.optimize = child(op, ns_wsman, "OptimizeEnumeration") != nullptr;
        // Enumerate carries MaxElements in the wsman namespace and Pull carries it in the
        // enumeration namespace, so where to look depends on the action.
        xmlNode* max = child(op, r.action == "Pull" ? ns_enumeration : ns_wsman, "MaxElements");
        if (max) r.max_elements = std::atoi(text_of(max).c_str());
        r.context = text_of(child(op, ns_enumeration, "EnumerationContext"));

        // The hook is copied under the lock and called without it, so a script runs without
        // holding mu. If it returns no reply, normal handling continues.
        script hook_now;
        {
            std::lock_guard<std::mutex> l(mu);
            log.push_back(r);
            hook_now = hook;
        }
        if (hook_now) {
            if (auto s = hook_now(r)) return outcome{s->what, s->status, s->body, false};
        }
        // Reached after logging and the script, so a script can answer even a body that failed to
        // parse.
        if (!op)
            return fault(400, "w:SchemaValidationError",
                         "The SOAP XML in the message does not match the schema.", {});
        // Identify counts only in the identity namespace; an Identify element in any other
        // namespace falls through to ActionNotSupported.
        if (r.action == "Identify" && op->ns &&
            std::strcmp(reinterpret_cast<char const*>(op->ns->href), ns_identity) == 0)
            return identify();
        if (r.action == "Enumerate") return enumerate(r, message_id);
        if (r.action == "Pull") return pull(r, message_id);
        return fault(500, "w:ActionNotSupported", "The action is not supported by the service.", {});
    }

    static outcome fault(int status, std::string const& subcode, std::string const& reason,
                         std::optional<std::string> const& code) {
        return outcome{{}, status, fault_envelope(subcode, reason, code), false};
    }

    // The empty action leaves out all addressing headers. Vendor and version appear only when
    // configured, so a config without a version yields a reply without ProductVersion.
    outcome identify() {
        envelope e("", "");
        xmlNode* resp = xmlNewChild(e.body, nullptr, x("IdentifyResponse"), nullptr);
        xmlNs* id = xmlNewNs(resp, x(ns_identity), x("wsmid"));
        xmlSetNs(resp, id);
        xmlNewTextChild(resp, id, x("ProtocolVersion"), x("http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd"));
        if (cfg.product_vendor) xmlNewTextChild(resp, id, x("ProductVendor"), x(*cfg.product_vendor));
        if (cfg.product_version) xmlNewTextChild(resp, id, x("ProductVersion"), x(*cfg.product_version));
        return outcome{{}, 200, e.text(), false};
    }

    // root/cimv2 is always offered; virtualization namespaces are offered only as configured.
    bool offers(std::string const& wmi_namespace) const {
        return wmi_namespace == "root/cimv2" || cfg.virtualization_namespaces.count(wmi_namespace) > 0;
    }

    // Win32_ classes exist only in root/cimv2 and all other classes only outside it, so
    // Msvm_ComputerSystem is invisible under root/cimv2.
    static bool in_namespace(instance const& i, std::string const& wmi_namespace) {
        bool const cim = i.class_name.rfind("Win32_", 0) == 0;
        return cim == (wmi_namespace == "root/cimv2");
    }

    // A class counts as existing only if the model holds an instance of it in that namespace,
    // compared with wql_equal.
    bool class_exists(std::string const& class_name, std::string const& wmi_namespace) const {
        return std::any_of(cfg.model.instances.begin(), cfg.model.instances.end(), [&](instance const& i) {
            return in_namespace(i, wmi_namespace) && wql_equal(i.class_name, class_name);
        });
    }

    // The indexes of the instances a query selects, or a fault.
    std::variant<std::vector<std::size_t>, outcome> evaluate(wql_query const& q,
                                                             std::string const& wmi_namespace) const {
        auto const& all = cfg.model.instances;
        std::vector<std::size_t> result;
        // An unknown class is a fault even in a namespace that is offered, which differs from a
        // known class with no matching instances.
        if (!class_exists(q.class_name, wmi_namespace))
            return fault(500, "w:InternalError", "Invalid class ", invalid_class);
        if (!q.associators) {
            for (std::size_t i = 0; i < all.size(); ++i) {
                if (!in_namespace(all[i], wmi_namespace) || !wql_equal(all[i].class_name, q.class_name))
                    continue;
                // A where clause matches only a single-valued, non-nil property; missing, nil and
                // list properties never match.
                if (q.where) {
                    property const* p = all[i].find(q.where->first);
                    if (!p || p->nil || p->values.size() != 1 || !wql_equal(p->values[0], q.where->second))
                        continue;
                }
                result.push_back(i);
            }
            return result;
        }
        if (!class_exists(q.result_class, wmi_namespace))
            return fault(500, "w:InternalError", "Invalid class ", invalid_class);
        // Only the first source instance whose keys all match is followed, and an empty key list
        // matches the first instance of the class. Its associated instances are filtered by result
        // class, which may leave the result empty, while no matching source at all gives an
        // InvalidSelectors fault.
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (!in_namespace(all[i], wmi_namespace) || !wql_equal(all[i].class_name, q.class_name)) continue;
            bool const match = std::all_of(q.keys.begin(), q.keys.end(), [&](auto const& k) {
                property const* p = all[i].find(k.first);
                return p && !p->nil && p->values.size() == 1 && wql_equal(p->values[0], k.second);
            });
            if (!match) continue;
            for (std::size_t j : cfg.model.associated(i)) {
                if (wql_equal(all[j].class_name, q.result_class)) result.push_back(j);
            }
            return result;
        }
        return fault(500, "w:InvalidSelectors", "The object path does not name an instance.",
                     invalid_selectors);
    }

    // The configured page size is capped by a positive request and never falls below 1. With
    // page_size 10, a request of 3 gives 3, 0 gives 10 and 50 gives 10; with page_size 0 and no
    // request, it gives 1.
    std::size_t page(int requested) const {
        std::size_t n = cfg.page_size;
        if (requested > 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(requested));
        return std::max<std::size_t>(n, 1);
    }

    // Moves up to `count` instances of p into items; true when p is exhausted.
    bool fill(xmlNode* items, pending& p, std::size_t count) const {
        // Writes the first n pending instances in order, then drops them from the front.
        std::size_t const n = std::min(count, p.remaining.size());
        for (std::size_t k = 0; k < n; ++k)
            write_item(items, p.wmi_namespace, cfg.model.instances[p.remaining[k]]);
        p.remaining.erase(p.remaining.begin(), p.remaining.begin() + static_cast<std::ptrdiff_t>(n));
        // In endless mode this never reports exhaustion, so every Pull gets a new context, even
        // with nothing left to send.
        return p.remaining.empty() && !cfg.endless;
    }

    outcome enumerate(request_record const& r, std::string const& message_id) {
        std::string const& uri = r.resource_uri;
        if (uri.rfind(wmi_prefix, 0) != 0 || uri.size() < std::strlen(wmi_prefix) + 2 ||
            uri.substr(uri.size() - 2) != "/*")
            return fault(500, "w:DestinationUnreachable", "The resource URI is not supported.", "2150858770");
        std::string const wmi_namespace =
            uri.substr(std::strlen(wmi_prefix), uri.size() - std::strlen(wmi_prefix) - 2);
        if (!offers(wmi_namespace))
            return fault(500, "w:InternalError", "Invalid namespace ", invalid_namespace);
        if (r.dialect != wql_dialect)
            return fault(500, "wsen:FilterDialectRequestedUnavailable",
                         "The filter dialect is not supported.", "2150858819");
        auto const q = parse_wql(r.filter);
        if (!q) return fault(500, "w:InternalError", "Invalid query ", invalid_query);
        auto selected = evaluate(*q, wmi_namespace);
        if (auto* f = std::get_if<outcome>(&selected)) return *f;

        pending p{wmi_namespace, std::get<std::vector<std::size_t>>(selected)};
        envelope e("http://schemas.xmlsoap.org/ws/2004/09/enumeration/EnumerateResponse", message_id);
        xmlNode* resp = xmlNewChild(e.body, e.n, x("EnumerateResponse"), nullptr);
        xmlNode* context = xmlNewChild(resp, e.n, x("EnumerationContext"), nullptr);
        bool done = false;
        // Only an optimized request gets items in the first reply; when they are all sent,
        // EndOfSequence is added and no context is stored, leaving the context element empty.
        if (r.optimize) {
            xmlNode* items = xmlNewChild(resp, e.w, x("Items"), nullptr);
            done = fill(items, p, page(r.max_elements));
            if (done) xmlNewChild(resp, e.w, x("EndOfSequence"), nullptr);
        }
        // A non-optimized request always stores a context, even when nothing matched, so the
        // client must Pull to see the end.
        if (!done) {
            std::lock_guard<std::mutex> l(mu);
            // The counter is shared with pull under mu; the first context ends in 100000000001.
            std::string const id =
                "uuid:0E5C0F2A-0000-4000-8000-" + std::to_string(100000000000 + ++next_context);
            enumerations.emplace(id, std::move(p));
            xmlNodeAddContent(context, x(id));
        }
        return outcome{{}, 200, e.text(), false};
    }

    // The lock is held for the whole Pull, so two Pulls on one context cannot both find it.
    outcome pull(request_record const& r, std::string const& message_id) {
        std::unique_lock<std::mutex> l(mu);
        auto it = enumerations.find(r.context);
        if (it == enumerations.end()) {
            l.unlock();
            return fault(500, "wsen:InvalidEnumerationContext", "The enumeration context is not valid.",
                         invalid_context);
        }
        envelope e("http://schemas.xmlsoap.org/ws/2004/09/enumeration/PullResponse", message_id);
        xmlNode* resp = xmlNewChild(e.body, e.n, x("PullResponse"), nullptr);
        xmlNode* context = xmlNewChild(resp, e.n, x("EnumerationContext"), nullptr);
        xmlNode* items = xmlNewChild(resp, e.n, x("Items"), nullptr);
        // Each context is erased as it is used, so replaying an old context gets
        // InvalidEnumerationContext.
        pending p = std::move(it->second);
        enumerations.erase(it);
        // Once exhausted, the empty context element is removed and EndOfSequence takes its place.
        if (fill(items, p, page(r.max_elements))) {
            xmlUnlinkNode(context);
            xmlFreeNode(context);
            xmlNewChild(resp, e.n, x("EndOfSequence"), nullptr);
        } else {
            // A fresh context for every Pull, as the context of a Pull reply is the one to use next.
            std::string const id =
                "uuid:0E5C0F2A-0000-4000-8000-" + std::to_string(100000000000 + ++next_context);
            enumerations.emplace(id, std::move(p));
            xmlNodeAddContent(context, x(id));
        }
        return outcome{{}, 200, e.text(), false};
    }
};

server::server(config c) : _impl(std::make_unique<impl>(std::move(c))) {}
server::~server() = default;

// Reads the port that the system chose when the acceptor was bound to port 0.
unsigned short server::port() const { return _impl->acceptor.local_endpoint().port(); }

// Takes effect from the next request that handle reads; a request already past the copy in handle
// keeps the old script.
void server::set_script(script s) {
    std::lock_guard<std::mutex> l(_impl->mu);
    _impl->hook = std::move(s);
}

// Returns a copy of the log, so the caller's vector does not change as later requests arrive.
std::vector<request_record> server::requests() const {
    std::lock_guard<std::mutex> l(_impl->mu);
    return _impl->log;
}

void server::clear_requests() {
    std::lock_guard<std::mutex> l(_impl->mu);
    _impl->log.clear();
}

// Counts stored contexts that have not been pulled to completion.
std::size_t server::open_enumerations() const {
    std::lock_guard<std::mutex> l(_impl->mu);
    return _impl->enumerations.size();
}

}  // namespace wsfake
