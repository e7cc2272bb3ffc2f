// The share service's flows on the user's own shares, against a real community host and
// the loopback community service: the details decision, the fix with its matched samples
// and its question card, new versions, finding the share's kit file (the recorded list,
// then the chooser), and opening addresses without a shell.
#include "ShareKit.h"
#include "ShareServiceFixture.h"

#include "format/Reader.h"
#include "services/community/CommunityHost.h"
#include "services/community/KitCommunityRecord.h"
#include "services/store/InstallPaths.h"
#include "support/MessagePump.h"
#include "ui/community/CommunityHooks.h"
#include "ui/community/ShareLayer.h"
#include "ui/community/ShareSession.h"
#include "ui/community/ShareSheet.h"
#include "ui/community/service/FixAskCard.h"
#include "ui/community/service/OpenUrl.h"
#include "ui/community/service/ShareDetails.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kv6::test {
namespace share_details_test {

namespace fs = std::filesystem;
namespace cs = core::store::community;
using ui::community::ShareService;
using Session = ShareService::Session;

// Prefix of the service's request targets; the endpoint name is appended to it.
constexpr const char* kApi = "/api/k6/community/";


void writeAll(const fs::path& path, const std::string& text)
{
    // Parent folders are created on demand, and the temporary stream closes at the end of its
    // statement, so the full text is on disk on return. An existing file is replaced, not appended
    // to.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

cs::Refusal refusalOf(const std::string& code, const std::string& detail = {})
{
    cs::Refusal r;
    r.verdict = code;
    r.detail = detail;
    return r;
}

// The threads of this process that carry the name.
int threadsNamed(const std::string& name)
{
    // Linux only: each entry under /proc/self/task is one thread, and its comm file holds the name
    // followed by a newline, hence the added "\n". The kernel cuts names to 15 characters, so a
    // longer name would never match.
    int n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        n += readFileText(task.path() / "comm") == name + "\n";
    return n;
}

// One recorded request to open the kit editor: the file, the samples to select, and whether the
// kit must be loaded on the lane before editing.
struct EditorCall {
    std::string path;
    std::vector<std::uint64_t> ids;
    bool loadFirst = false;
};

// A chooser that was asked for but not answered. Keeping the callback lets a test answer it later,
// out of order, or after the service has gone.
struct Chooser {
    std::string title;
    std::function<void(const std::string&)> done;
};

class ShareDetailsTest : public ShareServiceFixture {
protected:
    void SetUp() override
    {
        // A fatal assertion inside a helper returns only from that helper; the macro makes SetUp
        // stop as well, so no test runs without a host.
        ASSERT_NO_FATAL_FAILURE(startHost("details"));
        kit = dir / "Kits" / "Snare.zem";
        other = dir / "Kits" / "Other.zem";
        writeShareKit(kit);
        writeShareKit(other);
        list = dir / "shared-community.txt";
    }

    // Builds the service over recording callbacks and replaces an earlier one. An empty text
    // leaves the list file on disk as it is, so a second call can restart the service over the
    // same records.
    void start(const std::string& listText = {})
    {
        if (!listText.empty())
            writeAll(list, listText);
        ShareService::Env e;
        e.host = [this] { return host.get(); };
        e.layer = &layer;
        // Terms are accepted on the spot: the continuation runs inside the call, so a session
        // exists as soon as the service method returns.
        e.askTerms = [this](std::function<void()> then) {
            ++termsAsked;
            then();
        };
        e.openSignIn = [this] { ++signIns; };
        e.sharedListPath = list.string();
        // The lane is read whenever the service asks, so tests can change it after start.
        e.currentLaneZem = [this] { return lane; };
        e.openZemEditorOn = [this](const std::string& path, std::vector<std::uint64_t> ids, bool loadFirst) {
            editorCalls.push_back({path, std::move(ids), loadFirst});
        };
        e.chooseKitFile = [this](const std::string& title, std::function<void(const std::string&)> done) {
            choosers.push_back({title, std::move(done)});
        };
        service = std::make_unique<ShareService>(e);
    }

    // Runs the message loop until the session's kit was read and its outcome applied.
    bool readAndShown(Session& s)
    {
        // State 0 means the kit is still being read. A refusal to be shown waits in pendingOutcome
        // until then, so both conditions are needed before a test looks at the outcome.
        return pumpUntil([&] { return s.state != 0 && !s.pendingOutcome; }, 30000);
    }

    std::pair<std::string, std::string> lane;
    std::vector<EditorCall> editorCalls;
    std::vector<Chooser> choosers;
    int termsAsked = 0, signIns = 0;
    fs::path kit, other, list;
};

// Checks the decision alone, without a service or host. A removal keeps its code and replaces the
// share only for store_samples; for another reason, or none, the code becomes "removed" and a
// fresh share is made. The other states need a given refusal, which is used unchanged.
TEST(DetailsPlan, RemovedSharesReplaceOnlyForStoreSamplesAndOthersNeedARefusal)
{
    using cs::ShareState;
    struct Row {
        ShareState state;
        std::optional<std::string> given;
        bool planned;
        std::string used;
        bool replaces;
    };
    const Row rows[] = {
        {ShareState::Removed, "store_samples", true, "store_samples", true},
        {ShareState::Removed, "offensive", true, "removed", false},
        {ShareState::Removed, std::nullopt, true, "removed", false},
        {ShareState::Refused, "too_large", true, "too_large", true},
        {ShareState::Live, "invalid", true, "invalid", true},
        {ShareState::Live, std::nullopt, false, "", false},
        {ShareState::Processing, std::nullopt, false, "", false},
        {ShareState::Unshared, std::nullopt, false, "", false},
    };
    for (const Row& row : rows) {
        std::optional<cs::Refusal> given;
        if (row.given)
            given = refusalOf(*row.given, "d");
        // For example, Removed with "offensive" and detail "d" gives verdict "removed", an empty
        // detail and no replacing, while Live with "invalid" keeps both code and detail and
        // replaces.
        const auto plan = ui::community::detailsPlan(row.state, given);
        ASSERT_EQ(plan.has_value(), row.planned) << int(row.state) << " " << row.given.value_or("none");
        // Without a plan there is nothing further to compare; the row's remaining columns are only
        // placeholders.
        if (!plan)
            continue;
        ASSERT_TRUE(plan->refusal);
        EXPECT_EQ(plan->refusal->verdict, row.used);
        // A removal for another reason carries no detail of its own.
        EXPECT_EQ(plan->refusal->detail, row.used == "removed" ? "" : "d");
        EXPECT_EQ(plan->replaces, row.replaces);
    }
    // The literal is split after \x9C because the C of Café is a hex digit and would otherwise be
    // read as part of the escape.
    EXPECT_EQ(ui::community::sharedFileChooserTitle("Café Kit"),
              "Choose the ZEM you shared as \xE2\x80\x9C" "Café Kit\xE2\x80\x9D");
}

TEST_F(ShareDetailsTest, DetailsReopenTheSheetAtTheRefusalReplacingOrAfresh)
{
    // One recorded line per share, the id and the path separated by a tab. With a usable file on
    // record the sheet opens without asking for one, which the empty chooser list confirms at the
    // end.
    start("Ab12\t" + kit.string() + "\n");
    struct Row {
        cs::ShareState state;
        std::optional<std::string> given;
        // An empty id means the sheet opens as a fresh share that replaces nothing, so it must
        // stay distinct from "-".
        std::string previousId;  // "-": nothing opens
        std::string shown;
    };
    const Row rows[] = {
        {cs::ShareState::Removed, "store_samples", "Ab12", "store_samples"},
        {cs::ShareState::Removed, "offensive", "", "removed"},
        {cs::ShareState::Removed, std::nullopt, "", "removed"},
        {cs::ShareState::Refused, "too_large", "Ab12", "too_large"},
        {cs::ShareState::Live, std::nullopt, "-", ""},
        {cs::ShareState::Unshared, std::nullopt, "-", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown + " " + row.given.value_or("none"));
        // Sessions of earlier rows stay in the service, so each row is judged by the growth of the
        // list and the newest session is the last one.
        const std::size_t before = service->sessions.size();
        std::optional<cs::Refusal> given;
        if (row.given)
            given = refusalOf(*row.given, "server detail");
        service->showShareDetails("Ab12", "Café Kit", row.state, given);
        if (row.previousId == "-") {
            EXPECT_EQ(service->sessions.size(), before);
            continue;
        }
        ASSERT_EQ(service->sessions.size(), before + 1);
        Session& s = *service->sessions.back();
        EXPECT_EQ(s.previousId, row.previousId);
        EXPECT_EQ(s.fresh, row.previousId.empty());
        EXPECT_EQ(s.kitPath, kit.string());
        ASSERT_TRUE(readAndShown(s));
        // The sheet stands at the outcome of a refused upload of this share.
        ASSERT_TRUE(s.outcome);
        EXPECT_EQ(s.outcome->kind, cs::ShareStep::Refused);
        // The outcome names the share it is about even when the session starts afresh and
        // previousId is empty.
        EXPECT_EQ(s.outcome->zemId, "Ab12");
        ASSERT_TRUE(s.outcome->refusal);
        EXPECT_EQ(s.outcome->refusal->verdict, row.shown);
        EXPECT_EQ(s.outcome->refusal->detail, row.shown == "removed" ? "" : "server detail");
        EXPECT_EQ(s.state, 6);
        EXPECT_FALSE(s.errorText.empty());
        EXPECT_EQ(dynamic_cast<const ui::community::ShareSheet*>(layer.holds()) != nullptr, true);
    }
    EXPECT_TRUE(choosers.empty());
    EXPECT_EQ(signIns, 0);
}

TEST_F(ShareDetailsTest, SignedOutOrAnIdThatIsNotPlainDoesNothingButAskForTheSignIn)
{
    start("Ab12\t" + kit.string() + "\n");
    // Three ids that are not plain: too long at 33 letters, one with a hyphen, and an empty one.
    // Each of the four entry points must turn them away.
    const std::string longId(33, 'a');
    for (const std::string& id : {longId, std::string("a-b"), std::string()}) {
        service->showShareDetails(id, "X", cs::ShareState::Refused, refusalOf("too_large"));
        service->shareNewVersion(id, "X");
        service->fixShare(id, "X", refusalOf("store_samples"));
        service->withSharedFile(id, "X", [](const std::string&) { FAIL() << "no continuation"; });
    }
    // Both counters at zero show that the id is checked before the sign-in and before the terms.
    EXPECT_EQ(signIns, 0);
    EXPECT_EQ(termsAsked, 0);

    // Without a terms gate neither details nor a new version go on.
    ShareService::Env noTerms = service->env;
    noTerms.askTerms = nullptr;
    service = std::make_unique<ShareService>(noTerms);
    service->showShareDetails("Ab12", "X", cs::ShareState::Refused, refusalOf("too_large"));
    service->shareNewVersion("Ab12", "X");
    EXPECT_TRUE(service->sessions.empty());
    // Brings the terms gate back; the list file still holds the Ab12 line written at the start.
    start();

    // An empty third part makes the identity count as signed out. Details and new version then ask
    // for the sign-in once each, giving 2, and never get as far as the terms.
    store.setIdentity({"sys-1", "t@example.test", ""});
    service->showShareDetails("Ab12", "X", cs::ShareState::Refused, refusalOf("too_large"));
    service->shareNewVersion("Ab12", "X");
    EXPECT_EQ(signIns, 2);
    EXPECT_EQ(termsAsked, 0);
    // The fix asks for no sign-in: it only opens the kit editor.
    lane = {kit.string(), "SNARE"};
    service->fixShare("Ab12", "X", std::nullopt);
    // Gives a session or chooser that might open late the time to appear before both are checked
    // to be absent.
    pumpFor(50);
    EXPECT_TRUE(service->sessions.empty());
    EXPECT_TRUE(choosers.empty());
    ASSERT_EQ(editorCalls.size(), 1u);
    EXPECT_EQ(signIns, 2);
}

TEST_F(ShareDetailsTest, TheRecordedFilesAreTriedInOrderThenTheChooserAndAChoiceIsWrittenBack)
{
    const fs::path folder = dir / "Kits" / "Folder.zem";
    fs::create_directories(folder);
    // K1 lists a missing file, a folder, a relative path and then two good files, so the first
    // good one, Other.zem, has to win. K2 has only unusable entries, and a-b points to a good file
    // under an id that is not plain.
    const std::string text = "K1\t" + (dir / "gone.zem").string() + "\nK1\t" + folder.string()
                             + "\nK1\tKits/Snare.zem\nK1\t" + other.string() + "\nK1\t" + kit.string()
                             + "\nK2\t" + (dir / "gone.zem").string() + "\nK2\t" + folder.string()
                             + "\na-b\t" + kit.string() + "\n";
    start(text);
    std::vector<std::string> got;
    const auto into = [&got](const std::string& path) { got.push_back(path); };

    // Missing, folder and relative entries are passed over; the list is not changed.
    service->withSharedFile("K1", "One", into);
    // The continuation has already run when the call returns; a recorded file needs no turn of the
    // message loop.
    EXPECT_EQ(got, std::vector<std::string>{other.string()});
    EXPECT_TRUE(choosers.empty());
    EXPECT_EQ(readFileText(list), text);
    // Lines of an id that is not plain are never used.
    service->withSharedFile("a-b", "Bad", into);
    EXPECT_EQ(got.size(), 1u);
    EXPECT_TRUE(choosers.empty());

    // Nothing usable: the chooser, titled with the share's name.
    service->withSharedFile("K2", "Café Kit", into);
    ASSERT_EQ(choosers.size(), 1u);
    EXPECT_EQ(choosers[0].title, "Choose the ZEM you shared as \xE2\x80\x9C" "Café Kit\xE2\x80\x9D");
    EXPECT_EQ(got.size(), 1u);
    // Cancelled, a folder, a missing file: nothing recorded, nothing run.
    for (const std::string& pick : {std::string(), folder.string(), (dir / "gone.zem").string()}) {
        // Every round asks again and gets a chooser of its own, so the answer goes to the newest
        // while choosers[0] stays open for the step below.
        service->withSharedFile("K2", "Café Kit", into);
        choosers.back().done(pick);
    }
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(readFileText(list), text);
    // A chosen file replaces every file of the id, on disk too.
    choosers[0].done(kit.string());
    EXPECT_EQ(got, (std::vector<std::string>{other.string(), kit.string()}));
    const std::string rewritten = readFileText(list);
    // K2 loses both old lines and gains the chosen one, while the lines of K1 must survive the
    // rewrite.
    EXPECT_NE(rewritten.find("K2\t" + kit.string() + "\n"), std::string::npos) << rewritten;
    EXPECT_EQ(rewritten.find("K2\t" + folder.string()), std::string::npos) << rewritten;
    EXPECT_NE(rewritten.find("K1\t" + other.string() + "\n"), std::string::npos) << rewritten;
    // Reading the file back through the list class shows that it parses to exactly one path for
    // K2, which the text searches alone would not prove.
    core::InstalledFileList reread(list.string());
    reread.load();
    EXPECT_EQ(reread.items()["K2"], std::vector<std::string>{kit.string()});

    // A chooser answering after the service went: neither recorded nor used.
    service->withSharedFile("K3", "Late", into);
    auto late = choosers.back().done;
    service.reset();
    late(other.string());
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(readFileText(list), rewritten);
}

TEST_F(ShareDetailsTest, TheKitOnTheCurrentLaneOpensAtOnceAnyOtherAsksFirst)
{
    start();
    // The same kit through a relative path with "." and ".." parts: no card.
    const fs::path cwd = fs::current_path();
    // Goes from the working directory to the Kits folder, up one level and back into Kits. It
    // names the same file, but a plain text comparison with the lane's path would fail.
    const std::string relative = (fs::path(".") / fs::relative(kit.parent_path(), cwd) / ".." / "Kits" / "Snare.zem").string();
    ASSERT_EQ(relative.front(), '.');
    lane = {kit.string(), "SNARE"};
    service->openEditorAsked(relative, "Café Kit", {7, 9});
    ASSERT_EQ(editorCalls.size(), 1u);
    // The editor gets the path as the caller wrote it; resolving it serves only the comparison
    // with the lane.
    EXPECT_EQ(editorCalls[0].path, relative);
    EXPECT_EQ(editorCalls[0].ids, (std::vector<std::uint64_t>{7, 9}));
    EXPECT_FALSE(editorCalls[0].loadFirst);
    EXPECT_EQ(layer.holds(), nullptr);

    // Another kit on the lane, or none: the question, naming the share and the lane.
    for (const std::string& onLane : {other.string(), std::string()}) {
        lane = {onLane, "SNARE"};
        service->openEditorAsked(kit.string(), "Café Kit", {7});
        auto* card = dynamic_cast<ShareService::FixAskCard*>(layer.sheet.get());
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->bodyText.toStdString(), "To edit it, Café Kit is loaded on the SNARE lane.");
        EXPECT_EQ(editorCalls.size(), 1u);
    }
    // LOAD AND EDIT: the layer closes and the editor opens, loading first.
    auto* card = dynamic_cast<ShareService::FixAskCard*>(layer.sheet.get());
    // triggerClick only posts the click, so the message loop has to run before the layer closes
    // and the editor opens.
    card->loadButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return editorCalls.size() == 2 && layer.holds() == nullptr; }, 5000));
    EXPECT_EQ(editorCalls[1].path, kit.string());
    EXPECT_EQ(editorCalls[1].ids, std::vector<std::uint64_t>{7});
    EXPECT_TRUE(editorCalls[1].loadFirst);

    // CANCEL closes and opens nothing.
    service->openEditorAsked(kit.string(), "Café Kit", {});
    dynamic_cast<ShareService::FixAskCard*>(layer.sheet.get())->cancelButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return layer.holds() == nullptr; }, 5000));
    EXPECT_EQ(editorCalls.size(), 2u);

    // Without a layer there is nobody to ask.
    ShareService::Env bare = service->env;
    bare.layer = nullptr;
    service = std::make_unique<ShareService>(bare);
    service->openEditorAsked(kit.string(), "Café Kit", {});
    EXPECT_EQ(editorCalls.size(), 2u);
}

TEST_F(ShareDetailsTest, FixAskCardTakesOnlyAPlainEscapeAndOnlyWithACancel)
{
    start();
    lane = {other.string(), "KICK"};
    service->openEditorAsked(kit.string(), "Café Kit", {});
    auto* card = dynamic_cast<ShareService::FixAskCard*>(layer.sheet.get());
    ASSERT_NE(card, nullptr);
    // The shown-sheet marks are cleared: the card is no session's sheet.
    EXPECT_EQ(service->openSession, nullptr);
    EXPECT_FALSE(service->folderSheetShown());
    const auto escape = [](juce::ModifierKeys mods) { return juce::KeyPress(juce::KeyPress::escapeKey, mods, 0); };
    // Returning false leaves the key to other components. Escape with Shift, Ctrl or Alt must
    // therefore neither close the card nor be swallowed.
    for (const juce::ModifierKeys mods : {juce::ModifierKeys(juce::ModifierKeys::shiftModifier),
                                          juce::ModifierKeys(juce::ModifierKeys::ctrlModifier),
                                          juce::ModifierKeys(juce::ModifierKeys::altModifier)})
        EXPECT_FALSE(card->keyPressed(escape(mods)));
    // Return is not a shortcut for LOAD AND EDIT; loading onto the lane takes a press of the
    // button.
    EXPECT_FALSE(card->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_FALSE(card->keyPressed(juce::KeyPress('a')));
    // Closing happens through the message loop, so it has to run for a moment before an open layer
    // proves anything.
    pumpFor(20);
    EXPECT_NE(layer.holds(), nullptr);
    EXPECT_TRUE(card->keyPressed(escape({})));
    ASSERT_TRUE(pumpUntil([&] { return layer.holds() == nullptr; }, 5000));
    EXPECT_TRUE(editorCalls.empty());
    // An Escape that reaches the layer while the card has no focus closes it too.
    service->openEditorAsked(kit.string(), "Café Kit", {});
    ASSERT_NE(layer.holds(), nullptr);
    EXPECT_TRUE(layer.keyPressed(escape({})));
    ASSERT_TRUE(pumpUntil([&] { return layer.holds() == nullptr; }, 5000));
    EXPECT_TRUE(editorCalls.empty());

    // This card was set up by no service and has nothing to cancel, so it must not claim the key.
    ShareService::FixAskCard loose;
    EXPECT_FALSE(loose.keyPressed(escape({})));

    // A card left by a service that has gone still closes, and opens nothing.
    service->openEditorAsked(kit.string(), "Café Kit", {});
    card = dynamic_cast<ShareService::FixAskCard*>(layer.sheet.get());
    ASSERT_NE(card, nullptr);
    // The layer owns the card, so the pointer stays valid after the service is destroyed. The
    // button must then do no more than close.
    service.reset();
    card->loadButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return layer.holds() == nullptr; }, 5000));
    EXPECT_TRUE(editorCalls.empty());
}

TEST_F(ShareDetailsTest, AStoreSamplesFixSelectsTheMatchedSamplesOffTheMessageThread)
{
    start("Ab12\t" + kit.string() + "\n");
    auto file = fmt::Zem6File::open(kit.string());
    ASSERT_TRUE(file.ok());
    const auto& rows = file.value().model.samples;
    ASSERT_GE(rows.size(), 3u);
    // The position among the rows of the same articulation and group, from 0.
    const auto positionOf = [&rows](std::size_t i) {
        std::uint64_t n = 0;
        for (std::size_t j = 0; j < i; ++j)
            n += rows[j].articulation == rows[i].articulation && rows[j].band == rows[i].band;
        return n;
    };
    // The refusal as the community reports it on the user's share: rows 2 and 0, one
    // sample the kit no longer holds and one entry of another shape.
    const auto sampleJson = [&](std::size_t i) {
        // The service's "group" is the kit's band and its "round_robin" the position counted
        // above; rows without an articulation or band are reported as 0.
        return "{\"articulation\":" + std::to_string(rows[i].articulation.value_or(0)) + ",\"group\":"
               + std::to_string(rows[i].band.value_or(0)) + ",\"round_robin\":" + std::to_string(positionOf(i))
               + ",\"library\":\"Lib\",\"kit\":\"Kit\"}";
    };
    const std::string item = R"({"id":"Ab12","name":"Café Kit","drum":"snare","handle":"tester","version":1,)"
                             R"("likes":0,"gets":0,"created":1,"updated":1,"state":"refused","latest_version":1,)"
                             R"("refusal":{"code":"store_samples","detail":"","samples":[)"
                             + sampleJson(2) + "," + sampleJson(0)
                             + R"(,{"articulation":99,"group":1,"round_robin":0},{"articulation":"one"}]}})";
    ASSERT_TRUE(server.answerJson("POST", std::string(kApi) + "mine",
                                  R"({"status":"success","handle":"tester","items":[)" + item + "]}"));
    // Filled only by a successful answer, so a failed fetch shows up as the wait running out.
    std::optional<cs::MineAnswer> mine;
    host->fetchMine([&mine](cs::CommunityStatus status, cs::MineAnswer answer) {
        if (status.ok())
            mine = std::move(answer);
    });
    ASSERT_TRUE(pumpUntil([&] { return mine.has_value(); }, 10000));
    ASSERT_EQ(mine->shares.size(), 1u);
    ASSERT_TRUE(mine->shares[0].refusal);
    const cs::Refusal refusal = *mine->shares[0].refusal;
    // Four entries were sent. The one whose articulation is a word is dropped while parsing; the
    // one with articulation 99 is well formed and falls out only when matched against the kit.
    EXPECT_EQ(refusal.samples.size(), 3u);
    // Kit order, not the order of the refusal, which named row 2 before row 0.
    const std::vector<std::uint64_t> expected{rows[0].uid, rows[2].uid};
    lane = {kit.string(), "SNARE"};

    // Matched on the service's read pool, whose threads are named as they take their
    // first job, and posted back.
    EXPECT_EQ(threadsNamed(ui::community::kThreadShareReads), 0);
    service->fixShare("Ab12", "Café Kit", refusal);
    // The match is only posted back, so nothing can have opened before the message loop runs.
    EXPECT_TRUE(editorCalls.empty());
    ASSERT_TRUE(pumpUntil([&] { return !editorCalls.empty(); }, 10000));
    EXPECT_EQ(editorCalls[0].ids, expected);
    EXPECT_FALSE(editorCalls[0].loadFirst);
    EXPECT_GE(threadsNamed(ui::community::kThreadShareReads), 1);
    EXPECT_EQ(cs::matchRefusedSamples(kit.string(), refusal), expected);

    // Samples the kit does not hold, or an unreadable kit: the editor opens, nothing selected.
    cs::Refusal gone = refusalOf("store_samples");
    gone.samples.push_back({99, 9, 0, "Lib", "Kit"});
    service->fixShare("Ab12", "Café Kit", gone);
    ASSERT_TRUE(pumpUntil([&] { return editorCalls.size() == 2; }, 10000));
    EXPECT_TRUE(editorCalls[1].ids.empty());
    EXPECT_TRUE(cs::matchRefusedSamples((dir / "none.zem").string(), refusal).empty());
    // Any other refusal opens at once with nothing selected.
    service->fixShare("Ab12", "Café Kit", refusalOf("too_large"));
    ASSERT_EQ(editorCalls.size(), 3u);
    EXPECT_TRUE(editorCalls[2].ids.empty());

    // The service going before the match lands drops it.
    service->fixShare("Ab12", "Café Kit", refusal);
    // The service goes while a match may still be running or waiting in the queue. Pumping
    // afterwards gives a late result its chance to arrive, and the count must stay at three.
    service.reset();
    pumpFor(100);
    EXPECT_EQ(editorCalls.size(), 3u);
}

TEST_F(ShareDetailsTest, ANewVersionIsSentUnderTheEarlierIdAndTheServerKeepsTheKit)
{
    const fs::path kept = dir / "kept";
    fs::create_directories(kept);
    // Uploaded kits are written to this folder, so the file that was sent can be opened and
    // compared at the end.
    ASSERT_TRUE(server.keep(kept.string()));
    ASSERT_TRUE(server.polls(0));
    // The sheet also looks up the user's handle, and the wait below needs that answer as well as
    // the kit.
    ASSERT_TRUE(server.answerJson("POST", std::string(kApi) + "mine", R"({"status":"success","handle":"tester","items":[]})"));
    start("Ab12\t" + kit.string() + "\n");
    service->shareNewVersion("Ab12", "Café Kit");
    EXPECT_EQ(termsAsked, 1);
    ASSERT_EQ(service->sessions.size(), 1u);
    Session& s = *service->sessions[0];
    EXPECT_EQ(s.previousId, "Ab12");
    EXPECT_FALSE(s.fresh);
    ASSERT_TRUE(pumpUntil([&] { return s.state != 0 && s.handleState != 0; }));
    ASSERT_EQ(s.state, 1) << s.errorText;
    // Confirming the rights and adding a description come before the check; sendProblem must
    // report 0, nothing in the way, before send is called.
    s.rightsConfirmed = true;
    s.description = "The fixed snare";
    ASSERT_EQ(s.sendProblem(), 0);
    service->send(s);
    // The job id drops back to 0 when the upload ends, whether it worked or not, so the state is
    // checked separately.
    ASSERT_TRUE(pumpUntil([&] { return s.jobId == 0; }));
    EXPECT_EQ(s.state, 3) << s.errorText;
    ASSERT_TRUE(s.outcome);
    // The finished share keeps its earlier id instead of getting a new one.
    EXPECT_EQ(s.outcome->zemId, "Ab12");

    // The server was asked to replace the earlier share, and holds a kit of the same samples.
    std::string reserve;
    for (const auto& r : server.log())
        if (r.target == std::string(kApi) + "upload-reserve")
            reserve = r.body;
    EXPECT_NE(reserve.find("\"zem_id\":\"Ab12\""), std::string::npos) << reserve;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kept))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    auto sent = fmt::Zem6File::open(files[0].string());
    auto local = fmt::Zem6File::open(kit.string());
    ASSERT_TRUE(sent.ok());
    ASSERT_TRUE(local.ok());
    ASSERT_EQ(sent.value().model.samples.size(), local.value().model.samples.size());
    // Compares the samples by the hash of their plain content, since the uploaded file need not
    // equal the local one byte for byte. The equal counts asserted above keep the index within
    // both lists.
    for (std::size_t i = 0; i < local.value().model.samples.size(); ++i)
        EXPECT_EQ(sent.value().model.samples[i].plain_hash, local.value().model.samples[i].plain_hash);
    // Still one line: sending the file already recorded for this id must not add a duplicate.
    EXPECT_EQ(readFileText(list), "Ab12\t" + kit.string() + "\n");
}

// A stand-in for the desktop's handler on PATH: each launch appends its arguments, one a
// line, then "end".
class FakeXdgOpen {
public:
    explicit FakeXdgOpen(const fs::path& folder) : bin(folder / "bin"), record(folder / "launched.txt")
    {
        fs::create_directories(bin);
        // Quoting "$@" and "$a" keeps each argument whole, so one line stands for one argument.
        // The final "end" shows that a launch has been recorded completely.
        writeAll(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + record.string()
                                       + "'\necho end >> '" + record.string() + "'\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        oldPath = path != nullptr ? path : "";
        // Put in front of the old PATH so this script is found before an installed handler, while
        // the shell tools stay reachable. The change covers the whole process until the destructor
        // restores it.
        setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    }
    ~FakeXdgOpen() { setenv("PATH", oldPath.c_str(), 1); }
    fs::path bin, record;
    std::string oldPath;
};

TEST_F(ShareDetailsTest, OnlyHttpsAndTheSupportMailLinkGoOutAsOneArgumentAndNothingElseRuns)
{
    using ui::community::openUrl;
    const std::string mail =
        "mailto:help@kolvaren.test?subject=Community%20ZEM%20taken%20down%3A%20Caf%C3%A9%20Kit&body=My%20shared%20ZEM"
        "%20%22Caf%C3%A9%20Kit%22%20%28abc123%29%20was%20taken%20down%20from%20the%20Community%2C%20and%20I%27d%20"
        "like%20to%20know%20more.%0A%0A";
    // Exists only if some address was executed, by the script below or by a shell expanding it, so
    // its absence is the evidence at the end.
    const fs::path touched = dir / "x";
    const fs::path program = dir / "run-me.sh";
    writeAll(program, "#!/bin/sh\ntouch '" + touched.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);

    std::vector<std::vector<std::string>> launched;
    // Collects the argument lists instead of starting anything, which shows exactly what would be
    // launched.
    ui::community::setUrlLauncher([&launched](const std::vector<std::string>& argv) {
        launched.push_back(argv);
        return true;
    });
    // Covers shell syntax, plain paths, other schemes, spaces and quotes, a missing host, an
    // upper-case scheme, and mail links without subject and body, with two @ signs or with a
    // cut-off percent escape.
    const std::string refused[] = {
        "\"; touch " + touched.string() + "\"",
        "$(touch " + touched.string() + ")",
        "`touch " + touched.string() + "`",
        program.string(),
        "file://" + program.string(),
        "http://store.test/x",
        "https://store.test/a b",
        "https://store.test/\"; touch x; \"",
        "https://",
        "https:///etc/passwd",
        "HTTPS://store.test/",
        "mailto:help@kolvaren.test",
        "mailto:help@kolvaren.test?subject=a b&body=c",
        "mailto:\"$(touch x)\"@kolvaren.test?subject=a&body=b",
        "mailto:a@b@c?subject=a&body=b",
        "mailto:help@kolvaren.test?subject=%2&body=b",
        "",
    };
    for (const std::string& address : refused)
        EXPECT_FALSE(openUrl(address)) << address;
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(openUrl(mail));
    EXPECT_TRUE(openUrl("https://kolvaren.test/help?x=1#top"));
    // The hooks' member is the same function.
    auto hooks = ui::community::makeCommunityHooks({});
    // Accepted although a shell would run it: ${IFS} expands to white space there, so the text
    // needs no literal space. It does no harm as a single argument that no shell reads.
    hooks.openUrl("https://kolvaren.test/$(touch${IFS}x)");
    hooks.openUrl(program.string());
    // Three launches: the mail link, the help page and the address with ${IFS}. The program's path
    // added none.
    ASSERT_EQ(launched.size(), 3u);
    EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", mail}));
    EXPECT_EQ(launched[1], (std::vector<std::string>{"xdg-open", "https://kolvaren.test/help?x=1#top"}));
    EXPECT_EQ(launched[2], (std::vector<std::string>{"xdg-open", "https://kolvaren.test/$(touch${IFS}x)"}));

    // The product's launcher: a real child process, handed the address as one argument.
    ui::community::setUrlLauncher({});
    FakeXdgOpen desktop(dir);
    for (const std::string& address : refused)
        EXPECT_FALSE(openUrl(address)) << address;
    // Would leave two traces if a shell expanded it: the marker file from the substitution, and a
    // file x in the working directory from the command after the semicolon.
    const std::string tricky = "https://kolvaren.test/$(touch${IFS}" + touched.string() + ");touch${IFS}x";
    ASSERT_TRUE(openUrl(tricky));
    // The handler runs as a separate process, so its record appears some time after openUrl
    // returns; waiting for "end" avoids reading a half-written one.
    ASSERT_TRUE(pumpUntil([&] { return readFileText(desktop.record).find("end\n") != std::string::npos; }, 10000));
    // Only the accepted address ran the handler, and no shell ever expanded it.
    EXPECT_EQ(readFileText(desktop.record), tricky + "\nend\n");
    EXPECT_FALSE(fs::exists(touched));
    EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

}  // namespace share_details_test
}  // namespace kv6::test
