// The My Shares page over the real community hooks, a real community host and the
// loopback community service: a large mine answer with hostile rows, the handle save the
// service receives, and an unshare and a delete answered by the service.
#include "CommunityServer.h"

#include "services/community/CommunityHost.h"
#include "services/store/StoreHost.h"
#include "support/MessagePump.h"
#include "ui/community/CommunityHooks.h"
#include "ui/community/shares/MySharesPage.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kv6::test {
namespace my_shares_service_test {

namespace fs = std::filesystem;
namespace cs = core::store::community;
using namespace kv6::ui::community;
using Kind = cs::CommunityStatus::Kind;

// The server is told a full target and matches canned answers by it, so the tests pass the bare
// endpoint name and get, for "mine", "/api/k6/community/mine".
std::string op(const std::string& name) { return "/api/k6/community/" + name; }

class MySharesServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok());
        // The store must hold an identity before the host makes signed-in calls; the host, hooks
        // and page built below all work through this one store.
        store.setIdentity({"sys-1", "t@example.test", "sig-test"});
        dir = fs::path(server.folder) / "myshares";
        fs::create_directories(dir);
        host = std::make_unique<cs::CommunityHost>(
            transport, store, cs::CommunityHost::Folders{(dir / "Zem Files").string(), (dir / "Downloads").string()});
        // The hooks don't own the host. They ask this function for it, so the host has to outlive
        // whatever still calls a hook.
        hooks = makeCommunityHooks([this](CommunityReach& r) {
            r.host = host.get();
            return true;
        });
        page = std::make_unique<MySharesPage>(model, hooks);
        page->setSize(1000, 700);
        page->onChanged = [this] { ++changes; };
    }

    void TearDown() override
    {
        // The page goes first because its hooks hand out the raw host pointer; the server,
        // transport and store are still alive while both are torn down.
        page.reset();
        host.reset();
    }

    // Declaration order matters from here: the transport takes its options from the server and the
    // store works on the transport, so each has to be built after the one it depends on.
    CommunityServer server;
    core::store::JuceStoreTransport transport{"https://store.test", server.options()};
    core::store::HttpStoreBackend store{transport, CommunityServer::addresses()};
    std::unique_ptr<cs::CommunityHost> host;
    CommunityHooks hooks;
    logic::MySharesModel model;
    std::unique_ptr<MySharesPage> page;
    int changes = 0;
    fs::path dir;
};

TEST_F(MySharesServiceTest, ALargeHostileMineAnswerIsShownOrDroppedRowByRow)
{
    std::string items;
    // Ids S0 to S999 are spread by i % 100 over collections C0 to C99, so each collection gets ten
    // shares. Every row ends with a comma because three more rows follow.
    for (int i = 0; i < 1000; ++i)
        items += R"({"id":"S)" + std::to_string(i) + R"(","name":"Kit )" + std::to_string(i)
                 + R"(","state":"live","version":1,"collection_id":"C)" + std::to_string(i % 100) + R"("},)";
    std::string gets;
    // Thirty-one day counts, all 3 except the one at index 4, which is 4000000001. One bad number
    // should cost only itself, not the row.
    for (int d = 0; d < 31; ++d) gets += (d > 0 ? "," : "") + std::string(d == 4 ? "4000000001" : "3");
    // The hyphen makes this id unusable, so the row is counted as unreadable instead of being
    // shown.
    items += R"({"id":"bad-id","state":"live"},)";
    items += R"({"id":"R1","name":"Odd","state":"refused","refusal":{"code":"no_such_word"}},)";
    items += R"({"id":"G1","name":"Busy","state":"live","version":2,"gets_30d":[)" + gets + "]}";
    std::string collections;
    for (int c = 0; c < 100; ++c)
        collections += (c > 0 ? "," : "") + std::string(R"({"id":"C)") + std::to_string(c) + R"(","name":"Col","status":"open"})";
    ASSERT_TRUE(server.answerJson("POST", op("mine"),
                                  R"({"status":"success","handle":"sam\u0001\u001b[31m","items":[)" + items
                                      + R"(],"collections":[)" + collections + "]}"));
    page->issuePending();
    // Stopping on mineState above 1 as well lets a failed load end the wait at once; the next
    // assertion then prints the state.
    ASSERT_TRUE(pumpUntil([&] { return model.mineLoaded || model.mineState > 1; }));
    ASSERT_TRUE(model.mineLoaded) << int(model.mineState);
    // 1003 rows were sent: 1000 numbered ones, bad-id, R1 and G1. Only bad-id drops out, and R1
    // stays although its refusal code is unknown and it has no version.
    EXPECT_EQ(model.rows.size(), 1002u);
    EXPECT_EQ(model.unreadableRows, 1);
    EXPECT_EQ(model.collections.size(), 100u);
    EXPECT_EQ(model.tabCaption(0), "SHARED \xC2\xB7 1,002");
    EXPECT_EQ(model.handle, "sam\x01\x1b[31m");  // kept as given; drawn, never interpreted
    const auto* busy = model.share("G1");
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->gets30d.size(), 30u);  // the one above 4,000,000,000 dropped, 30 kept
    const auto problem = firstProblemRow(model);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->rowId, "R1");
    EXPECT_EQ(problem->text, "The Community didn't take it. Try again later, or write to support.");
    EXPECT_EQ(page->tableTop(), 266);
    // The list groups by collection: 100 collections plus R1 and G1, which belong to none, give
    // 102 entries.
    EXPECT_EQ(buildSharedList(model).size(), 102u);

    // An older answer arriving after a newer request is dropped.
    model.mineWanted = true;
    page->issuePending();
    // Read after the request went out, so this is the number the pending answer has to match; its
    // arrival must not move it.
    const auto seq = model.mineSeq;
    ASSERT_TRUE(pumpUntil([&] { return !model.mineInFlight; }));
    EXPECT_EQ(model.mineSeq, seq);
}

TEST_F(MySharesServiceTest, HandleUnshareAndDeleteReachTheService)
{
    ASSERT_TRUE(server.answerJson("POST", op("mine"),
                                  R"({"status":"success","handle":"","items":[{"id":"A1","name":"One","state":"live","version":1},)"
                                  R"({"id":"B1","name":"Two","state":"live","version":1}]})"));
    page->issuePending();
    ASSERT_TRUE(pumpUntil([&] { return model.mineLoaded; }));
    EXPECT_EQ(page->profileButton.getButtonText(), "CHOOSE A HANDLE");

    // Clearing empties the request log too, so the size check further down counts only what was
    // sent from here on.
    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.answerJson("POST", op("handle"), R"({"status":"success","handle":"ringo"})"));
    page->beginHandleEdit();
    // The surrounding spaces must be gone from the model, from the rows and from the request body
    // alike.
    page->handleEditor.setText(" ringo ", false);
    page->saveHandle();
    ASSERT_TRUE(pumpUntil([&] { return !model.handleSaving; }));
    EXPECT_EQ(model.handle, "ringo");
    // A saved handle is also written into the rows already loaded, without fetching the list
    // again.
    EXPECT_EQ(model.rows[0].kit.handle, "ringo");
    auto log = server.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].body.find(R"("handle":"ringo")"), std::string::npos) << log[0].body;

    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.answerJson("POST", op("unshare"), R"({"status":"success"})"));
    page->chooseRowMenuItem(rowMenuUnshare, "A1", false);
    ASSERT_TRUE(page->unshareDialog.isVisible());
    // Both presses come with no turn of the message loop between them, so the second one meets a
    // request that is still under way.
    page->confirmUnshare();
    page->confirmUnshare();
    ASSERT_TRUE(pumpUntil([&] { return !model.unshareBusy; }));
    EXPECT_FALSE(page->unshareDialog.isVisible());
    // Unsharing keeps the row and changes its state, unlike a delete, which removes it.
    EXPECT_EQ(model.rows[0].state, cs::ShareState::Unshared);
    log = server.log();
    ASSERT_EQ(log.size(), 1u);  // pressed twice, sent once
    EXPECT_NE(log[0].body.find(R"("id":"A1")"), std::string::npos) << log[0].body;

    // The service no longer knows the kit: the delete counts as done.
    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.answerJson("POST", op("delete"), R"({"message":"unknown zem"})", 404));
    page->chooseRowMenuItem(rowMenuDelete, "B1", false);
    page->confirmDelete();
    ASSERT_TRUE(pumpUntil([&] { return !model.deleteBusy; }));
    EXPECT_TRUE(model.deleteError.empty()) << model.deleteError;
    EXPECT_FALSE(page->deleteDialog.isVisible());
    // B1 has left the model while A1, already unshared, remains and can still be deleted in the
    // next step.
    ASSERT_EQ(model.rows.size(), 1u);
    EXPECT_EQ(model.rows[0].kit.id, "A1");

    // Any other failure keeps the dialog with its numbered text.
    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.answerJson("POST", op("delete"), R"({"message":"nope"})", 400));
    page->chooseRowMenuItem(rowMenuDelete, "A1", false);
    page->confirmDelete();
    ASSERT_TRUE(pumpUntil([&] { return !model.deleteBusy; }));
    EXPECT_EQ(model.deleteError,
              "The Community didn\xE2\x80\x99t delete it. Try again later, or write to support. (Error 452)");
    EXPECT_TRUE(page->deleteDialog.isVisible());
}

}  // namespace my_shares_service_test
}  // namespace kv6::test
