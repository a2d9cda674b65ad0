// Load client of bench/mixed_load.sh, against the service on 127.0.0.1 at the port it is given.
//
//   mixed_load mixed <password> <seconds> <clients> <listed hypervisor id>
//     <clients> keep-alive connections for <seconds>, each mixing reads of items and collections with
//     creating, changing and deleting notification addresses and hypervisors, while one more connection
//     lists the hosts of the given hypervisor in a loop. Prints the latency of the mixed requests, the
//     answers by status class, and the check of the rows afterwards: every created row present with its
//     last change, every deleted one gone, no duplicates.
//   mixed_load blocked <password> <calls>
//     <calls> connection tests of a hypervisor whose endpoint accepts and never answers; meanwhile
//     GET "/api" on fresh connections and on one kept alive since before the calls.
//
// Exits 1 when a check fails or an answer is a 5xx or missing.
#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <nlohmann/json.hpp>

#include "tests/fakes/hostile/hostile_peer.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using clock_type = std::chrono::steady_clock;
using json = nlohmann::json;

// Set once by main from the second argument before any thread starts. Every client reads it for
// both the endpoint and the Host header.
unsigned short port = 0;
// Sent unchanged as the Authorization header of every request, so it must already be in the form
// the service expects.
std::string password;

// The outcome of one request as client::send returns it. The body is the raw response body and
// stays empty when status is 0.
struct reply {
    int status = 0;  // 0: no answer (the connection failed)
    std::string body;
};

// One keep-alive connection to the service, reopened when the service closes it.
class client {
  public:
    // Sends one HTTP/1.1 request and reads its answer, with at most two attempts. Any exception
    // while connecting, writing or reading drops the stream, so the second attempt runs on a new
    // connection. After two failures the default reply with status 0 comes back. The whole request
    // is written again on the retry, so a write whose answer was lost is sent a second time.
    reply send(http::verb verb, std::string const& target, std::string const& body = "") {
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                // Connects lazily: on the first call and after any reset of the stream.
                if (!stream_) connect();
                http::request<http::string_body> req{verb, target, 11};
                req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
                req.set(http::field::authorization, password);
                req.body() = body;
                // Sets Content-Length from the body, which is zero for the bodiless GET and DELETE
                // requests.
                req.prepare_payload();
                // The 120-second deadline covers both the write and the read. When it passes, the
                // stream throws and the attempt counts as failed.
                stream_->expires_after(std::chrono::seconds(120));
                http::write(*stream_, req);
                http::response<http::string_body> res;
                http::read(*stream_, buffer_, res);
                // An answer without keep-alive drops the stream, so the next call reconnects
                // instead of writing to a socket the service is closing.
                if (!res.keep_alive()) stream_.reset();
                return {static_cast<int>(res.result_int()), std::move(res.body())};
            } catch (std::exception const&) {
                stream_.reset();  // a kept-alive connection the service closed: one retry
            }
        }
        return {};
    }

  private:
    // Opens a fresh stream on the loopback address. It turns off Nagle's algorithm so small
    // keep-alive requests go out at once and the measured latencies are not delayed by coalescing.
    void connect() {
        stream_ = std::make_unique<beast::tcp_stream>(context_);
        stream_->connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
        stream_->socket().set_option(tcp::no_delay(true));
        // Bytes left over from a previous connection must not be parsed as the start of the next
        // answer.
        buffer_.clear();
    }

    // Each client owns its own io_context, so clients on different threads share no Asio state.
    net::io_context context_;
    std::unique_ptr<beast::tcp_stream> stream_;
    beast::flat_buffer buffer_;
};

// The id in the last item link of a collection document, or 0.
int only_id(std::string const& document) {
    // Throws if the document is not JSON or has no _links.items.
    json const items = json::parse(document).at("_links").at("items");
    // Returns 0 unless exactly one item matches, so a missing or duplicated row yields no id.
    if (items.size() != 1) return 0;
    std::string const href = items.at(0).at("href");
    // Takes the digits after the last slash, so "/api/hypervisors/42" gives 42.
    return std::stoi(href.substr(href.rfind('/') + 1));
}

std::string percent_encoded(std::string const& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// What one mixed client did, for the check afterwards and the figures.
struct outcome {
    // Milliseconds of every request this client timed, reads and writes together.
    std::vector<double> latencies_ms;
    // Only the POST, PATCH and DELETE timings, a subset of latencies_ms.
    std::vector<double> write_latencies_ms;
    // Keyed by the creation address because that address stays the row's key in mine while PATCH
    // changes the stored one.
    std::map<std::string, std::string> live_emails;  // original address -> current address
    std::set<std::string> deleted_emails;            // current address when deleted
    // Starts at 1, the port each hypervisor is created with, and follows every successful PATCH.
    std::map<std::string, int> live_hypervisors;     // name -> last port set
    std::set<std::string> deleted_hypervisors;
    // Indexed by status / 100. A 404 counts in by_class[4] and a request with no answer (status 0)
    // counts in by_class[0].
    long by_class[6] = {0, 0, 0, 0, 0, 0};  // no answer, 1xx..5xx
};

// A row this client created and found again. The id is parsed from the filtered collection, and
// the key never changes after a PATCH.
struct row {
    std::string kind;  // "email" or "hypervisor"
    std::string key;   // original address or name
    int id;
};

// Runs one client's random mix until end and records into out, which no other thread touches. Each
// pass draws 0..99: below 40 it reads an item, 40..69 a collection, 70..81 it creates, 82..90 it
// changes one of its own rows and 91..99 it deletes one. That gives roughly 40/30/12/9/9 percent.
void run_mixed_client(int number, clock_type::time_point end, outcome& out) {
    client c;
    // Each client number gets its own fixed seed; for example, client 2 gets 2*7919+17 = 15855.
    std::mt19937 random(static_cast<unsigned>(number) * 7919u + 17u);
    std::vector<row> mine;  // created and not yet deleted, with their ids
    // Shared by creations and changes, so every key, changed address and port this client makes is
    // distinct. Because the client number is also in the key, keys are distinct across clients
    // too.
    int serial = 0;

    // Times one request, stores it in out and counts its status class. GETs go into latencies_ms
    // only.
    auto timed = [&](http::verb verb, std::string const& target, std::string const& body = "") {
        auto const start = clock_type::now();
        reply r = c.send(verb, target, body);
        double const ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
        out.latencies_ms.push_back(ms);
        if (verb != http::verb::get) out.write_latencies_ms.push_back(ms);
        ++out.by_class[r.status / 100];
        return r;
    };
    // Returns a pointer into mine, which stays valid only until mine next grows or shrinks.
    auto pick_own = [&]() -> row* {
        if (mine.empty()) return nullptr;
        return &mine[std::uniform_int_distribution<std::size_t>(0, mine.size() - 1)(random)];
    };

    while (clock_type::now() < end) {
        int const dice = std::uniform_int_distribution<int>(0, 99)(random);
        if (dice < 40) {  // an item: one of the seeded rows or one of its own
            // Dice 0..9 try one of the client's own rows. When there is none, or for dice 10..39,
            // it reads a seeded id 1..50 instead, and the dice's parity chooses the collection.
            row const* own = dice < 10 ? pick_own() : nullptr;
            if (own != nullptr)
                timed(http::verb::get,
                      std::string(own->kind == "email" ? "/api/notificationEmails/" : "/api/hypervisors/") +
                          std::to_string(own->id));
            else
                timed(http::verb::get,
                      std::string(dice % 2 ? "/api/notificationEmails/" : "/api/hypervisors/") +
                          std::to_string(1 + std::uniform_int_distribution<int>(0, 49)(random)));
        } else if (dice < 70) {  // a collection
            timed(http::verb::get, dice % 2 ? "/api/notificationEmails" : "/api/hypervisors");
        } else if (dice < 82) {  // a creation, then finding the new row as a client does
            bool const email = dice < 78;
            std::string const key = "c" + std::to_string(number) + "-" + std::to_string(serial++);
            if (email) {
                std::string const address = key + "@bench.example";
                // A failed creation records nothing, so the check afterwards expects no row for
                // this address.
                if (timed(http::verb::post, "/api/notificationEmails", json{{"address", address}}.dump())
                        .status != 201)
                    continue;
                reply const found =
                    timed(http::verb::get, "/api/notificationEmails?address=" + percent_encoded(address));
                // The lookup is itself a timed GET. Without exactly one match the row is still
                // expected afterwards, but it never enters mine, so it is never changed or
                // deleted.
                int const id = found.status == 200 ? only_id(found.body) : 0;
                out.live_emails[address] = address;
                if (id != 0) mine.push_back({"email", address, id});
            } else {
                json const body = {{"name", key},
                                   {"hostname", "10.9.9.9"},
                                   {"port", 1},
                                   {"username", "bench"},
                                   {"password", "pw"},
                                   {"type", "other"},
                                   {"secureConnection", false}};
                if (timed(http::verb::post, "/api/hypervisors", body.dump()).status != 201) continue;
                // The name goes into the query unencoded, since keys hold only letters, digits and
                // '-'.
                reply const found = timed(http::verb::get, "/api/hypervisors?name=" + key);
                int const id = found.status == 200 ? only_id(found.body) : 0;
                // The value 1 matches the port in the creation body, which the check afterwards
                // compares against.
                out.live_hypervisors[key] = 1;
                if (id != 0) mine.push_back({"hypervisor", key, id});
            }
        } else if (dice < 91) {  // a change of one of its own rows
            row* own = pick_own();
            // With no own rows yet, the pass is skipped without sending a request.
            if (own == nullptr) continue;
            if (own->kind == "email") {
                std::string const address = own->key + "-v" + std::to_string(serial++) + "@bench.example";
                if (timed(http::verb::patch, "/api/notificationEmails/" + std::to_string(own->id),
                          json{{"address", address}}.dump())
                        .status == 200)
                    out.live_emails[own->key] = address;
            } else {
                int const port = 1000 + serial++;
                if (timed(http::verb::patch, "/api/hypervisors/" + std::to_string(own->id),
                          json{{"port", port}}.dump())
                        .status == 200)
                    out.live_hypervisors[own->key] = port;
            }
        } else {  // a deletion of one of its own rows
            if (mine.empty()) continue;
            std::size_t const at = std::uniform_int_distribution<std::size_t>(0, mine.size() - 1)(random);
            // Copied by value because the erase below would invalidate a reference into mine.
            row const own = mine[at];
            std::string const path =
                (own.kind == "email" ? "/api/notificationEmails/" : "/api/hypervisors/") +
                std::to_string(own.id);
            // On failure the row stays in mine and stays expected afterwards.
            if (timed(http::verb::delete_, path).status != 200) continue;
            mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(at));
            if (own.kind == "email") {
                // Records the address current at deletion, which is what a leftover row would
                // carry.
                out.deleted_emails.insert(out.live_emails[own.key]);
                out.live_emails.erase(own.key);
            } else {
                out.deleted_hypervisors.insert(own.key);
                out.live_hypervisors.erase(own.key);
            }
        }
    }
}

// Returns the element at floor(p * n), clamped to the last one. For 10 values, p 0.5 gives index 5
// and p 0.99 gives index 9. The vector must already be sorted; an empty one gives 0.
double percentile(std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    std::size_t const at =
        std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())));
    return sorted[at];
}

// Every row of a collection, read item by item.
std::vector<json> all_rows(client& c, std::string const& collection) {
    std::vector<json> rows;
    reply const list = c.send(http::verb::get, collection);
    if (list.status != 200)
        throw std::runtime_error("listing " + collection + " answered " + std::to_string(list.status));
    json const document = json::parse(list.body);
    for (auto const& item : document.at("_links").at("items")) {
        reply const r = c.send(http::verb::get, item.at("href").get<std::string>());
        if (r.status == 200) rows.push_back(json::parse(r.body));
    }
    return rows;
}

// Runs the given number of mixed threads for the given seconds, with one more thread refreshing
// the host listing of the listed hypervisor. It then prints the figures and checks the rows left
// in the service. Returns 0 only with no problems, no 5xx, no request without an answer and no
// failed listing; 4xx answers do not fail the run.
int mixed(int seconds, int clients, int listed) {
    auto const end = clock_type::now() + std::chrono::seconds(seconds);
    std::vector<outcome> outcomes(static_cast<std::size_t>(clients));
    // The lister keeps going until every mixed client has finished, so it overlaps the whole mixed
    // run.
    std::atomic<bool> stop_listing{false};
    // These, like listing_ms, are touched only by the lister thread until lister.join(); the main
    // thread reads them only after that join.
    long listings = 0, failed_listings = 0;
    std::vector<double> listing_ms;
    std::thread lister([&] {
        client c;
        while (!stop_listing) {
            auto const start = clock_type::now();
            reply const r = c.send(http::verb::post,
                                   "/api/hypervisors/" + std::to_string(listed) + "/_refreshHostListing");
            listing_ms.push_back(
                std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
            ++listings;
            // A listing counts as failed on any status other than 200 or on a non-empty body.
            if (r.status != 200 || !r.body.empty()) ++failed_listings;
        }
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] { run_mixed_client(i, end, outcomes[static_cast<std::size_t>(i)]); });
    for (auto& t : threads) t.join();
    stop_listing = true;
    lister.join();

    std::vector<double> all, writes;
    long by_class[6] = {0, 0, 0, 0, 0, 0};
    for (auto const& o : outcomes) {
        all.insert(all.end(), o.latencies_ms.begin(), o.latencies_ms.end());
        writes.insert(writes.end(), o.write_latencies_ms.begin(), o.write_latencies_ms.end());
        for (int k = 0; k < 6; ++k) by_class[k] += o.by_class[k];
    }
    std::sort(all.begin(), all.end());
    std::sort(writes.begin(), writes.end());
    std::sort(listing_ms.begin(), listing_ms.end());
    std::printf("requests=%zu seconds=%d clients=%d rate=%.0f/s p50_ms=%.2f p99_ms=%.2f max_ms=%.2f\n",
                all.size(), seconds, clients, static_cast<double>(all.size()) / seconds,
                percentile(all, 0.50), percentile(all, 0.99), all.empty() ? 0.0 : all.back());
    std::printf("of which writes (POST, PATCH, DELETE): %zu p50_ms=%.2f p99_ms=%.2f\n", writes.size(),
                percentile(writes, 0.50), percentile(writes, 0.99));
    std::printf("answers: 2xx=%ld 3xx=%ld 4xx=%ld 5xx=%ld none=%ld\n", by_class[2], by_class[3], by_class[4],
                by_class[5], by_class[0]);
    std::printf("host listings (50 hosts) meanwhile: %ld, failed %ld, median_ms=%.1f\n", listings,
                failed_listings, percentile(listing_ms, 0.5));

    // The rows afterwards: every created one present with its last change, every deleted one gone, no
    // duplicates.
    client c;
    // Rows per stored address. The lookups below through operator[] add zero entries for addresses
    // not found, which never count as duplicates.
    std::map<std::string, int> email_count;
    for (auto const& r : all_rows(c, "/api/notificationEmails"))
        ++email_count[r.at("address").get<std::string>()];
    std::map<std::string, std::pair<int, int>> hypervisor_count;  // name -> (rows, port)
    for (auto const& r : all_rows(c, "/api/hypervisors")) {
        auto& entry = hypervisor_count[r.at("name").get<std::string>()];
        ++entry.first;
        // When a name has several rows, the port of the last one read is kept.
        entry.second = r.at("port").get<int>();
    }
    long created = 0, deleted = 0, problems = 0;
    for (auto const& o : outcomes) {
        for (auto const& [key, address] : o.live_emails) {
            ++created;
            // Each live address must appear exactly once, under its latest value.
            if (email_count[address] != 1) {
                ++problems;
                std::fprintf(stderr, "address %s (created as %s): %d rows\n", address.c_str(), key.c_str(),
                             email_count[address]);
            }
        }
        for (auto const& [name, port] : o.live_hypervisors) {
            ++created;
            auto const& found = hypervisor_count[name];
            // A created hypervisor fails the check when it is missing, duplicated, or carries a
            // port other than its last successful PATCH.
            if (found.first != 1 || found.second != port) {
                ++problems;
                std::fprintf(stderr, "hypervisor %s: %d rows, port %d, expected %d\n", name.c_str(),
                             found.first, found.second, port);
            }
        }
        for (auto const& address : o.deleted_emails) {
            ++deleted;
            // An address that is absent or has a zero entry from the lookups above both count as
            // deleted.
            if (email_count.count(address) != 0 && email_count[address] != 0) {
                ++problems;
                std::fprintf(stderr, "deleted address %s is still there\n", address.c_str());
            }
        }
        for (auto const& name : o.deleted_hypervisors) {
            ++deleted;
            if (hypervisor_count.count(name) != 0 && hypervisor_count[name].first != 0) {
                ++problems;
                std::fprintf(stderr, "deleted hypervisor %s is still there\n", name.c_str());
            }
        }
    }
    // Counts duplicates among all rows, seeded ones included. A duplicated created row was already
    // counted above and counts once more here.
    for (auto const& [address, count] : email_count)
        if (count > 1) ++problems;
    for (auto const& [name, found] : hypervisor_count)
        if (found.first > 1) ++problems;
    std::printf("rows afterwards: %ld created and kept, %ld deleted, %ld problems\n", created, deleted,
                problems);
    bool const ok = problems == 0 && by_class[5] == 0 && by_class[0] == 0 && failed_listings == 0;
    return ok ? 0 : 1;
}

// Points a hypervisor at a local endpoint that never answers, starts the given number of refresh
// calls that each wait on it, and measures GET /api meanwhile. Returns 0 only when every GET
// answered 200 and the endpoint saw exactly those calls and no more.
int blocked(int calls) {
    // An endpoint that reads each request and never answers, until it is destroyed.
    auto silent = std::make_unique<fakes::HostilePeer>(fakes::hostile_reply::silent);
    fakes::HostilePeer& endpoint = *silent;
    client setup;
    json const body = {{"name", "silent"},         {"hostname", "127.0.0.1"}, {"port", 1},
                       {"username", "u"},          {"password", "p"},         {"type", "other"},
                       {"secureConnection", false}};
    // Created with type other and port 1, then switched by PATCH to vmware and the endpoint's
    // port.
    if (setup.send(http::verb::post, "/api/hypervisors", body.dump()).status != 201) return 1;
    reply const found = setup.send(http::verb::get, "/api/hypervisors?name=silent");
    int const id = only_id(found.body);
    // The PATCH answer is not checked. A failed PATCH would show up as calls not reaching the
    // endpoint.
    setup.send(http::verb::patch, "/api/hypervisors/" + std::to_string(id),
               json{{"type", "vmware"}, {"port", endpoint.port()}}.dump());

    // Opened and used before any call starts, so this connection already exists when the service
    // is busy with the silent endpoint.
    client kept_alive;
    kept_alive.send(http::verb::get, "/api");
    std::vector<std::thread> callers;
    for (int i = 0; i < calls; ++i)
        callers.emplace_back([id] {
            client c;
            c.send(http::verb::post, "/api/hypervisors/" + std::to_string(id) + "/_refreshStatus");
        });
    // Waits at most 1000 * 10 ms = 10 s for all calls to reach the endpoint.
    for (int i = 0; i < 1000 && endpoint.requests() < static_cast<std::size_t>(calls); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The figures only mean something with every call waiting, so a shortfall fails the run before
    // measuring.
    if (endpoint.requests() != static_cast<std::size_t>(calls)) {
        std::fprintf(stderr, "only %zu of %d calls reached the endpoint\n", endpoint.requests(), calls);
        return 1;
    }

    std::vector<double> fresh, kept;
    bool all_ok = true;
    // Twenty rounds, each timing one GET on a new connection and then one on the kept-alive
    // connection.
    for (int i = 0; i < 20; ++i) {
        auto const start = clock_type::now();
        client once;
        all_ok &= once.send(http::verb::get, "/api").status == 200;
        auto const middle = clock_type::now();
        all_ok &= kept_alive.send(http::verb::get, "/api").status == 200;
        auto const done = clock_type::now();
        fresh.push_back(std::chrono::duration<double, std::milli>(middle - start).count());
        kept.push_back(std::chrono::duration<double, std::milli>(done - middle).count());
    }
    // Any change in the endpoint's request count since the wait fails the run.
    bool const still_blocked = endpoint.requests() == static_cast<std::size_t>(calls);
    std::sort(fresh.begin(), fresh.end());
    std::sort(kept.begin(), kept.end());
    std::printf(
        "GET /api while %d calls wait on a silent endpoint: fresh connection median_ms=%.2f max_ms=%.2f, "
        "kept-alive connection median_ms=%.2f max_ms=%.2f (calls still waiting: %s)\n",
        calls, percentile(fresh, 0.5), fresh.back(), percentile(kept, 0.5), kept.back(),
        still_blocked ? "yes" : "no");
    // The endpoint is destroyed before the joins so the waiting callers can return.
    silent.reset();  // the calls fail at once
    for (auto& t : callers) t.join();
    return all_ok && still_blocked ? 0 : 1;
}

}  // namespace

// Arguments are mode, port, password, then the mode's numbers. Port and password are set before
// the mode is checked. mixed needs exactly 7 arguments and blocked exactly 5; anything else prints
// the usage and returns 2.
int main(int argc, char** argv) {
    std::string const mode = argc > 1 ? argv[1] : "";
    if (argc > 2) port = static_cast<unsigned short>(std::stoi(argv[2]));
    if (argc > 3) password = argv[3];
    if (mode == "mixed" && argc == 7)
        return mixed(std::stoi(argv[4]), std::stoi(argv[5]), std::stoi(argv[6]));
    if (mode == "blocked" && argc == 5) return blocked(std::stoi(argv[4]));
    std::fprintf(stderr,
                 "usage: mixed_load mixed <port> <password> <seconds> <clients> <listed hypervisor id>\n"
                 "       mixed_load blocked <port> <password> <calls>\n");
    return 2;
}
