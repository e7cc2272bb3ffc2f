#pragma once
// The loopback HTTPS store (tests/services/support/store_server.py, its path in
// KV6_STORE_SERVER) as a child process: its scripted answers, its certificates, and the
// log of what it received, read back with the store's own JSON reader.
#include "support/VersionPageServer.h"

#include "services/HttpRequest.h"
#include "services/store/StoreBackend.h"
#include "services/store/StoreJson.h"

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace kv6::test {

struct LoggedRequest {
    std::string method, host, target, sha256;
    std::string body;  // a POST's text, from servers that announce it (community_server.py)
    std::map<std::string, std::string> headers;  // names lower-cased
    std::uint64_t length = 0;
};

class StoreServer {
public:
#ifdef KV6_STORE_SERVER
    StoreServer() : StoreServer(KV6_STORE_SERVER) {}
#endif
    // Another script of the same protocol (the community service over this store).
    explicit StoreServer(const std::string& script) : folder(makeFolder()), server(script, {folder}) {}

    bool ok() const { return server.ok(); }

    // The test CA and every test host mapped to the server's port.
    net::TransportOptions options() const
    {
        net::TransportOptions o;
        o.caFile = folder + "/ca.pem";
        for (const char* host : {"store.test", "storage.test", "cdn.test", "media.test"})
            o.connectTo.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(server.port()));
        return o;
    }
    static core::store::StoreAddresses addresses()
    {
        return {"https://store.test", "storage.test", "cdn.test"};
    }

    // Queues an answer (a JSON object, see store_server.py) for a method and target.
    bool answer(const std::string& method, const std::string& target, const std::string& json)
    {
        return server.command("answer " + method + " " + target + " " + json, "ok answer");
    }
    // Drops every answer and starts the log afresh (after reading what was announced).
    bool clear()
    {
        if (!server.command("sync", "ok sync"))
            return false;
        seen = server.requests.size();
        return server.command("clear", "ok clear");
    }
    bool cert(const std::string& kind) { return server.command("cert " + kind, "ok cert " + kind); }

    // The requests received since the last clear, in order.
    std::vector<LoggedRequest> log()
    {
        std::vector<LoggedRequest> out;
        if (!server.command("sync", "ok sync"))
            return out;
        for (std::size_t i = seen; i < server.requests.size(); ++i) {
            const std::string json = server.requests[i].substr(8);
            core::store::JsonValue v;
            if (!core::store::parseJsonObject(json, v))
                continue;
            LoggedRequest r;
            r.method = core::store::jsonStringMember(v, "method");
            r.host = core::store::jsonStringMember(v, "host");
            r.target = core::store::jsonStringMember(v, "target");
            r.sha256 = core::store::jsonStringMember(v, "sha256");
            r.body = core::store::jsonStringMember(v, "body");
            if (const auto* n = core::store::jsonMember(v, "length"))
                r.length = static_cast<std::uint64_t>(n->number);
            if (const auto* h = core::store::jsonMember(v, "headers"))
                for (const auto& [name, value] : h->members)
                    r.headers[name] = value.text;
            out.push_back(std::move(r));
        }
        return out;
    }
    std::size_t countTo(const std::string& host)
    {
        std::size_t n = 0;
        for (const LoggedRequest& r : log())
            n += r.host == host ? 1 : 0;
        return n;
    }

    const std::string folder;

protected:
    static std::string makeFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kv6-store-XXXXXX";
        return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }

    VersionPageServer server;
    std::size_t seen = 0;  // requests announced before the last clear
};

}  // namespace kv6::test
