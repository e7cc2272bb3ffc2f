#pragma once
// A share service's surroundings in the tests: the loopback community service, a real
// community host signed in over it, the share layer, and a folder of the server's for
// the test's files.
#include "CommunityServer.h"

#include "services/community/CommunityHost.h"
#include "ui/community/ShareLayer.h"
#include "ui/community/ShareService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace kv6::test {

inline std::string readFileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ShareServiceFixture : public ::testing::Test {
protected:
    // Signed in, the host made with quick upload retries, the layer sized; `dir` is the
    // server folder's `folder` (not made). Call under ASSERT_NO_FATAL_FAILURE.
    void startHost(const std::string& folder)
    {
        ASSERT_TRUE(server.ok());
        store.setIdentity({"sys-1", "t@example.test", "sig-test"});
        dir = std::filesystem::path(server.folder) / folder;
        host = std::make_unique<core::store::community::CommunityHost>(transport, store);
        host->sharePolicy = {3, 5, 1, 1};
        layer.setBounds(0, 0, 800, 600);
    }

    // The service goes before the host it reaches.
    void TearDown() override
    {
        service.reset();
        host.reset();
    }

    CommunityServer server;
    core::store::JuceStoreTransport transport{"https://store.test", server.options()};
    core::store::HttpStoreBackend store{transport, CommunityServer::addresses()};
    std::unique_ptr<core::store::community::CommunityHost> host;
    ui::community::ShareLayer layer;
    std::unique_ptr<ui::community::ShareService> service;
    std::filesystem::path dir;
};

}  // namespace kv6::test
