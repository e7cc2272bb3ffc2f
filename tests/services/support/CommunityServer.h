#pragma once
// The loopback community service (tests/services/support/community_server.py, its path
// in KV6_COMMUNITY_SERVER) as a child process: the store server's scripted answers, log
// and certificates, and the community's own envelope check, upload state, held and
// gated answers.
#include "StoreServer.h"

namespace kv6::test {

class CommunityServer : public StoreServer {
public:
    CommunityServer() : StoreServer(KV6_COMMUNITY_SERVER) {}

    // A JSON body with a status, for a community operation's path.
    bool answerJson(const std::string& method, const std::string& target, const std::string& body, int status = 200)
    {
        return answer(method, target,
                      "{\"status\":" + std::to_string(status) + ",\"body\":" + core::store::jsonQuote(body) + "}");
    }
    // Lets the answers held behind a gate go.
    bool open(const std::string& gate) { return server.command("open " + gate, "ok open"); }
    // How many status polls of a completed upload answer "processing" before "live".
    bool polls(int k) { return server.command("polls " + std::to_string(k), "ok polls"); }
    // Catalogue GETs answer from that many generated kits and collections.
    bool catalog(int kits, int collections)
    {
        return server.command("catalog " + std::to_string(kits) + " " + std::to_string(collections), "ok catalog");
    }
    // Upload tickets name this content host ("storage.test" unless told).
    bool content(const std::string& host) { return server.command("content " + host, "ok content"); }
    // Accepted PUT bodies are saved into the folder as "<upload id>.zem".
    bool keep(const std::string& folder) { return server.command("keep " + folder, "ok keep"); }
    // Waits for the announcement that the client hung up on a held request.
    bool waitClosed(const std::string& target, double seconds)
    {
        return server.command("sync", "closed " + target, seconds);
    }
    // The next download POST answers with this kit file at `version`, and its address
    // serves the file.
    bool serve(const std::string& id, std::uint64_t version, const std::string& file)
    {
        return server.command("serve " + id + " " + std::to_string(version) + " " + file, "ok serve");
    }
    // Waits until `n` requests arrived since the last clear.
    bool waitForRequests(std::size_t n, double seconds) { return server.waitForRequests(seen + n, seconds); }

    // Getting generated kits: their details carry a "Center" articulation whose soft,
    // medium and hard previews are served from "<folder>/<level>.flac".
    bool previews(const std::string& folder) { return server.command("previews " + folder, "ok previews"); }
    // A download of a generated kit answers with "<folder>/<id>.zem" when that file exists,
    // sent at `bytesPerSecond` when above 0.
    bool served(const std::string& folder, int bytesPerSecond = 0)
    {
        return server.command("served " + folder + (bytesPerSecond > 0 ? " " + std::to_string(bytesPerSecond) : ""),
                              "ok served");
    }
};

}  // namespace kv6::test
