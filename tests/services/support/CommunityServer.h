#pragma once
// The loopback community service (tests/services/support/community_server.py, its path
// in KV6_COMMUNITY_SERVER) as a child process: the store server's scripted answers and
// certificates, the community's own envelope check and upload state, and the log of
// what it received with each POST body.
#include "support/VersionPageServer.h"

#include "services/HttpRequest.h"
#include "services/store/StoreBackend.h"
#include "services/store/StoreJson.h"

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace kv6::test {

struct CommunityRequest {
    std::string method, host, target, sha256, body;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::uint64_t length = 0;
};

class CommunityServer {
public:
    CommunityServer() : folder(makeFolder()), server(KV6_COMMUNITY_SERVER, {folder}) {}

    bool ok() const { return server.ok(); }

    net::TransportOptions options() const
    {
        net::TransportOptions o;
        o.caFile = folder + "/ca.pem";
        for (const char* host : {"store.test", "storage.test", "cdn.test", "media.test"})
            o.connectTo.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(server.port()));
        return o;
    }
    static core::store::StoreAddresses addresses() { return {"https://store.test", "storage.test", "cdn.test"}; }

    // Queues one answer (see store_server.py) for a method and target.
    bool answer(const std::string& method, const std::string& target, const std::string& json)
    {
        return server.command("answer " + method + " " + target + " " + json, "ok answer");
    }
    // A JSON body with a status, for a community operation's path.
    bool answerJson(const std::string& method, const std::string& target, const std::string& body, int status = 200)
    {
        return answer(method, target,
                      "{\"status\":" + std::to_string(status) + ",\"body\":" + core::store::jsonQuote(body) + "}");
    }
    bool clear()
    {
        if (!server.command("sync", "ok sync"))
            return false;
        seen = server.requests.size();
        return server.command("clear", "ok clear");
    }
    bool open(const std::string& gate) { return server.command("open " + gate, "ok open"); }
    bool polls(int k) { return server.command("polls " + std::to_string(k), "ok polls"); }
    // Waits for the announcement that the client hung up on a held request.
    bool waitClosed(const std::string& target, double seconds) { return server.command("sync", "closed " + target, seconds); }
    bool waitForRequests(std::size_t n, double seconds) { return server.waitForRequests(seen + n, seconds); }

    std::vector<CommunityRequest> log()
    {
        std::vector<CommunityRequest> out;
        if (!server.command("sync", "ok sync"))
            return out;
        for (std::size_t i = seen; i < server.requests.size(); ++i) {
            core::store::JsonValue v;
            if (!core::store::parseJsonObject(server.requests[i].substr(8), v))
                continue;
            CommunityRequest r;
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

    const std::string folder;

private:
    static std::string makeFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kv6-community-XXXXXX";
        return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }

    VersionPageServer server;
    std::size_t seen = 0;
};

}  // namespace kv6::test
