// The share service behind the one-kit sheet, against a real community host and the
// loopback community service: the terms gate, the kit read that fills the form, the
// handle, sending with its progress, the outcome table, the editor's notes, the list of
// shares on disk, and continuations dropped after the service is gone.
#include "ShareKit.h"
#include "ShareServiceFixture.h"

#include "support/MessagePump.h"
#include "services/community/CommunityHost.h"
#include "format/Cbor.h"
#include "services/store/InstallPaths.h"
#include "ui/community/ShareLayer.h"
#include "ui/community/ShareSession.h"
#include "ui/community/ShareSheet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kv6::test {
namespace share_service_test {

namespace fs = std::filesystem;
namespace cs = core::store::community;
using ui::community::ShareService;
using Session = ShareService::Session;
using Kind = cs::CommunityStatus::Kind;

// Drives a real ShareService through the fixture's message loop, so reads, handle lookups and
// sends finish only while a test pumps. A session's state moves from 0 (reading) to 1 (form ready)
// to 2 (sending), then ends in 3 (live), 5 (duplicate) or 6 (failed); the tests wait on those
// numbers. Hooks go into the Env, and canned server answers are set, before the service is made
// and the kit opened. Session pointers belong to the service and dangle once it is reset. The
// later tests call the cover art, sound word and handle text functions directly, without server or
// host.
constexpr const char* kApi = "/api/k6/community/";

std::string readAll(const fs::path& path) { return readFileText(path); }

// Runs the message loop until `done` holds or 30 s pass.
bool pumpUntil(const std::function<bool()>& done) { return test::pumpUntil(done, 30000); }

// Builds an outcome by hand, so a test can pass finish() results the loopback server would not
// readily give. The refusal stays unset unless a verdict is passed, which keeps "refused without a
// verdict" apart from "refused with an unknown verdict".
cs::ShareOutcome outcomeOf(cs::ShareStep kind, Kind status = Kind::Ok, std::uint8_t reason = 0,
                           std::optional<std::string> verdict = std::nullopt, std::string zemId = {})
{
    cs::ShareOutcome o;
    o.kind = kind;
    o.status.kind = status;
    o.reason = reason;
    if (verdict)
        o.refusal = cs::Refusal{*verdict, "", "", ""};
    o.zemId = std::move(zemId);
    return o;
}

class ShareServiceTest : public ShareServiceFixture {
protected:
    void SetUp() override
    {
        // A failed ASSERT inside startHost returns from startHost alone. Without this wrapper
        // SetUp would carry on with an empty `dir` and no host.
        ASSERT_NO_FATAL_FAILURE(startHost("service"));
        kit = dir / "Kits" / "Snare.zem";
        writeShareKit(kit, [](fmt::Zem6Model& m) {
            // Eleven raw tags: "Dry " and "dry" fold into one and "a!" is refused, which leaves
            // dry, snappy and t1 to t7. That is nine, one over the eight a session keeps, so t7 is
            // the one to go.
            m.mtad.tags = {"Dry ", "dry", "snappy", "a!", "t1", "t2", "t3", "t4", "t5", "t6", "t7"};
            // 500 characters over the 2000 the form keeps, so the read has to cut it.
            m.mtad.description = std::string(2500, 'd');
        });
    }

    // The hooks point back into the fixture, and `host` is looked up at each call instead of being
    // captured as a pointer. Passing false leaves the host hook empty, which is how a test gets a
    // service with no host. Hooks not set here stay empty, so a test that needs one adds it before
    // making the service.
    ShareService::Env env(bool withHost = true)
    {
        ShareService::Env e;
        if (withHost)
            e.host = [this] { return host.get(); };
        e.layer = &layer;
        e.msCounter = [this] { return clock; };
        // Keeps the continuation instead of running it, so the test decides when the terms count
        // as accepted.
        e.askTerms = [this](std::function<void()> then) { asked.push_back(std::move(then)); };
        e.sharedListPath = (dir / "shared-community.txt").string();
        e.previewKitSample = [this](const std::string& path, unsigned articulation) {
            previews.emplace_back(path, articulation);
        };
        return e;
    }

    std::vector<std::function<void()>> asked;
    std::vector<std::pair<std::string, unsigned>> previews;
    // Stands still unless a test moves it, so times taken from it can be compared exactly.
    std::uint64_t clock = 1000;
    fs::path kit;
};

TEST_F(ShareServiceTest, AShareBehindTheTermsIsReadSentAndRecorded)
{
    // The answer has to be in place before the kit is opened, because opening looks up the handle
    // and the earlier shares.
    ASSERT_TRUE(server.answerJson("POST", std::string(kApi) + "mine", R"({"status":"success","handle":"tester","items":[]})"));
    ASSERT_TRUE(server.polls(1));
    // Taken before anything opens and compared at the end: sharing must leave the user's own kit
    // file byte for byte as it was.
    const std::string before = core::store::sha256FileHex(kit.string(), nullptr);
    auto e = env();
    std::vector<std::string> looked;
    e.findIndexRecord = [&looked](const std::string& path) {
        looked.push_back(path);
        lib::IndexRecord r;
        r.drumType = lib::DrumType::Snare;
        // Bits 0 and 2 of a snare's words, which should come out as the suggestions "crack" and
        // "wires".
        r.tagBits = 0b000101;
        r.hasDescriptor = true;
        r.descriptor.fill(0.25);
        return std::optional<lib::IndexRecord>(r);
    };
    service = std::make_unique<ShareService>(e);

    // Nothing opens until the terms flow calls back.
    service->shareZem(kit.string());
    // The terms come first: the continuation has been handed over, yet no session exists.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(service->sessions.empty());
    asked[0]();
    ASSERT_EQ(service->sessions.size(), 1u);
    Session& s = *service->sessions[0];
    EXPECT_EQ(s.state, 0);
    EXPECT_EQ(s.folderName, "Kits");
    EXPECT_TRUE(s.fresh);
    EXPECT_NE(dynamic_cast<ui::community::ShareSheet*>(layer.sheet.get()), nullptr);

    // The kit read and the handle lookup finish independently, so both are waited for. Waiting on
    // the state alone could check the handle before its answer is in.
    ASSERT_TRUE(pumpUntil([&] { return s.state != 0 && s.handleState != 0; }));
    ASSERT_EQ(s.state, 1) << s.errorText;
    EXPECT_EQ(s.name, "Share Kit");
    EXPECT_EQ(s.drum, "snare");
    // Equal after normalising: one tag; punctuation refused; the ninth dropped.
    EXPECT_EQ(s.tags, (std::vector<std::string>{"dry", "snappy", "t1", "t2", "t3", "t4", "t5", "t6"}));
    EXPECT_EQ(s.kitInfo.levels.size(), 64u);
    EXPECT_EQ(looked, std::vector<std::string>{kit.string()});
    EXPECT_EQ(s.kitInfo.suggestions, (std::vector<std::string>{"crack", "wires"}));
    EXPECT_TRUE(s.kitInfo.descriptorComplete);
    EXPECT_FLOAT_EQ(s.kitInfo.descriptor[56], 0.25f);
    EXPECT_EQ(s.description.size(), 2000u);
    EXPECT_EQ(s.handle, "tester");
    EXPECT_EQ(s.handleState, 2);
    EXPECT_EQ(s.kitInfo.sampleCount, 3u);

    // The audition hook plays an articulation, by its id.
    auto* sheet = dynamic_cast<ui::community::ShareSheet*>(layer.sheet.get());
    ASSERT_NE(sheet, nullptr);
    sheet->hooks.audition(2);
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0], (std::pair<std::string, unsigned>{kit.string(), 2u}));

    // What the user would fill in by hand. sendProblem() must give 0, meaning nothing stands in
    // the way, before send() is called.
    s.rightsConfirmed = true;
    s.description = "A dry snare";
    ASSERT_EQ(s.sendProblem(), 0);
    service->send(s);
    // send() has already switched the state and taken a job id when it returns; the upload itself
    // goes on while the loop is pumped.
    EXPECT_EQ(s.state, 2);
    EXPECT_NE(s.jobId, 0u);
    EXPECT_FALSE(s.resultSeen);
    // The job id falls back to 0 when the job is over, which makes it the sign to wait for whether
    // the send went well or badly.
    ASSERT_TRUE(pumpUntil([&] { return s.jobId == 0; }));
    EXPECT_EQ(s.state, 3) << s.errorText;
    ASSERT_TRUE(s.outcome);
    EXPECT_TRUE(s.resultSeen);  // the sheet showed it
    EXPECT_TRUE(service->notes.empty());
    // One line for a share: the id, a tab, the kit's path and a newline. The service reads this
    // file back later to find earlier shares of the same kit.
    EXPECT_EQ(readAll(dir / "shared-community.txt"), s.outcome->zemId + "\t" + kit.string() + "\n");
    EXPECT_EQ(core::store::sha256FileHex(kit.string(), nullptr), before);
}

// The three refusals return null and leave no session behind. After them come an update of an
// earlier share, and paths with and without a parent folder.
TEST_F(ShareServiceTest, OpeningNeedsAHostALayerAndAPath)
{
    service = std::make_unique<ShareService>(env(false));
    service->shareZem(kit.string());
    // The host is checked before the terms, so a user who could not share anyway is not asked to
    // accept them.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(service->openShare(kit.string(), ""), nullptr);
    // Reset first, because assigning a new unique_ptr builds the new service before it destroys
    // the old one, and two services would briefly share one layer.
    service.reset();
    auto noLayer = env();
    noLayer.layer = nullptr;
    service = std::make_unique<ShareService>(noLayer);
    EXPECT_EQ(service->openShare(kit.string(), ""), nullptr);
    service.reset();
    service = std::make_unique<ShareService>(env());
    EXPECT_EQ(service->openShare("", ""), nullptr);
    EXPECT_TRUE(service->sessions.empty());

    // A path with backslashes must yield its parent folder "b" whatever platform the test runs on.
    // The file does not exist, but the session still opens and fails later, in its read. A given
    // previous id makes it an update, so it is not fresh.
    Session* update = service->openShare("C:\\Kits\\b\\Old.zem", "Ab12");
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->previousId, "Ab12");
    EXPECT_FALSE(update->fresh);
    EXPECT_EQ(update->folderName, "b");
    // Opening a second session leaves the first alive: `update` is still used below.
    EXPECT_EQ(service->openShare("Bare.zem", "")->folderName, "");
    // The unreadable kit fails with its read text; nothing is sent.
    ASSERT_TRUE(pumpUntil([&] { return update->state != 0; }));
    EXPECT_EQ(update->state, 6);
    EXPECT_EQ(update->errorCode, 1u);
    // Trying again needs a kit that has been read, so no action is offered here.
    EXPECT_EQ(update->errorAction, 0);
}

// Three sessions are opened in turn, each replacing the sheet on the layer, while the earlier ones
// keep reading in the background.
TEST_F(ShareServiceTest, APendingOutcomeWaitsForTheReadAndTheSheetHooksActOnTheirSession)
{
    std::vector<std::string> opened;
    int signIns = 0;
    auto e = env();
    e.showSharedKit = [&opened](const std::string& id) { opened.push_back(id); };
    e.openSignIn = [&signIns] { ++signIns; };
    service = std::make_unique<ShareService>(e);
    (void) service->openShare("/nowhere/Missing.zem", "");
    // The sheet is up as soon as openShare returns, before the read has found that the file is
    // missing.
    auto* first = dynamic_cast<ui::community::ShareSheet*>(layer.sheet.get());
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->hooks.viewMyShares);  // no My Shares hook: no button

    // A pending outcome is applied once the kit reads well, and never to a failed read.
    Session* good = service->openShare(kit.string(), "Ab12");
    // Set before the loop is pumped, so the outcome is already waiting when the read's result is
    // handled.
    good->pendingOutcome = outcomeOf(cs::ShareStep::Live, Kind::Ok, 0, std::nullopt, "Ab12");
    Session* bad = service->openShare((dir / "Kits").string(), "Cd34");
    bad->pendingOutcome = outcomeOf(cs::ShareStep::Live, Kind::Ok, 0, std::nullopt, "Cd34");
    ASSERT_TRUE(pumpUntil([&] { return good->state != 0 && bad->state != 0; }));
    EXPECT_EQ(good->state, 3);
    EXPECT_FALSE(good->pendingOutcome);
    EXPECT_EQ(bad->state, 6);
    EXPECT_EQ(bad->errorCode, 1u);  // a folder is not a kit file
    EXPECT_FALSE(bad->outcome);

    // The hooks of the sheet now showing (the folder's session).
    auto* sheet = dynamic_cast<ui::community::ShareSheet*>(layer.sheet.get());
    ASSERT_NE(sheet, nullptr);
    // Session is converted to its base before comparing, so both sides point at the same
    // subobject. It shows that the sheet works on the session's own data and not on a copy.
    EXPECT_EQ(&sheet->model, static_cast<ui::community::logic::ShareSheetModel*>(bad));
    sheet->hooks.tryAgain();  // a kit that read badly stays failed
    EXPECT_EQ(bad->state, 6);
    // An id with a hyphen is dropped before it reaches showSharedKit, so `opened` ends up with the
    // second id alone.
    sheet->hooks.openKit("Ab-12");
    sheet->hooks.openKit("Ab12");
    EXPECT_EQ(opened, std::vector<std::string>{"Ab12"});
    sheet->hooks.signIn();
    EXPECT_EQ(signIns, 1);
    // The sheet reads its time from the Env's msCounter, not from the fallback clock.
    EXPECT_EQ(sheet->hooks.now(), clock);
    // The sheet goes away while the loop runs, so `sheet` must not be used past this point.
    ASSERT_TRUE(pumpUntil([&] { return layer.sheet == nullptr; }));  // every one of them closed the layer
    EXPECT_EQ(service->openSession, nullptr);
}

// Each row feeds one outcome to finish() on a fresh session. The reason in an outcome is numbered
// differently from the error code shown: reason 2 becomes code 1 and reason 7 code 6, but reason 9
// becomes code 7, and 10 falls to the general code 10.
TEST_F(ShareServiceTest, EveryOutcomeEndsInItsStateTextAndAction)
{
    service = std::make_unique<ShareService>(env());
    struct Row {
        const char* what;
        cs::ShareOutcome outcome;
        std::uint8_t state;
        unsigned code;
        std::string text;
        std::uint8_t action;
    };
    const auto text = [](int code) { return std::string(ui::community::shareReasonText(code)); };
    // The number shown to users is the code plus 439, so code 5 reads as error 444. Codes 12 and
    // 13, offline and unavailable, are plain text without a number.
    const auto suffixed = [&](int code) { return core::withErrorCode(text(code), code + 439); };
    using Step = cs::ShareStep;
    // Columns after the outcome: state, code, text, action. Action 0 offers nothing, 1 trying
    // again and 3 signing in. Verdicts match by exact case, so "Duplicate" is unknown and gets
    // code 10 where "duplicate" gets state 5. Cancelling and a missing handle return to the form
    // (state 1) with no error.
    const std::vector<Row> rows{
        {"live", outcomeOf(Step::Live), 3, 0, "", 0},
        {"still processing", outcomeOf(Step::Processing), 2, 0, "", 0},
        {"cancelled", outcomeOf(Step::Cancelled), 1, 0, "", 0},
        {"duplicate", outcomeOf(Step::Refused, Kind::Refused, 0, "duplicate"), 5, 0, "", 0},
        {"empty", outcomeOf(Step::Refused, Kind::Refused, 0, "empty"), 6, 5, suffixed(5), 0},
        {"removed", outcomeOf(Step::Refused, Kind::Refused, 0, "removed"), 6, 9, suffixed(9), 0},
        {"invalid", outcomeOf(Step::Refused, Kind::Refused, 0, "invalid"), 6, 8, suffixed(8), 1},
        {"too_large", outcomeOf(Step::Refused, Kind::Refused, 0, "too_large"), 6, 4, suffixed(4), 0},
        {"Duplicate", outcomeOf(Step::Refused, Kind::Refused, 0, "Duplicate"), 6, 10, suffixed(10), 1},
        {"no verdict", outcomeOf(Step::Refused, Kind::Refused), 6, 10, suffixed(10), 1},
        {"offline", outcomeOf(Step::Failed, Kind::Offline), 6, 12, text(12), 1},
        {"unavailable", outcomeOf(Step::Failed, Kind::Unavailable), 6, 13, text(13), 1},
        {"too large", outcomeOf(Step::Failed, Kind::TooLarge), 6, 4, suffixed(4), 0},
        {"taken down", outcomeOf(Step::Failed, Kind::Removed), 6, 9, suffixed(9), 0},
        {"incomplete", outcomeOf(Step::Failed, Kind::Integrity), 6, 8, suffixed(8), 1},
        {"other status", outcomeOf(Step::Failed, Kind::Malformed), 6, 10, suffixed(10), 1},
        {"sign in", outcomeOf(Step::Failed, Kind::SignIn), 6, 0, "Sign in to the Kolvaren store to share.", 3},
        {"handle", outcomeOf(Step::Failed, Kind::HandleRequired), 1, 0, "", 0},
        {"not a kit", outcomeOf(Step::Failed, Kind::Ok, 2), 6, 1, suffixed(1), 0},
        {"older", outcomeOf(Step::Failed, Kind::Ok, 3), 6, 2, suffixed(2), 0},
        {"copy too large", outcomeOf(Step::Failed, Kind::Ok, 5), 6, 4, suffixed(4), 0},
        {"no samples", outcomeOf(Step::Failed, Kind::Ok, 6), 6, 5, suffixed(5), 0},
        {"private data", outcomeOf(Step::Failed, Kind::Ok, 7), 6, 6, suffixed(6), 0},
        {"copy failed", outcomeOf(Step::Failed, Kind::Ok, 9), 6, 7, suffixed(7), 1},
        {"later reason", outcomeOf(Step::Failed, Kind::Ok, 10), 6, 10, suffixed(10), 1},
    };
    for (const Row& row : rows) {
        Session s;
        // Without a good read, the rows that expect action 1 would get 0.
        s.kitReadOk = true;
        // Starts with a settled handle, so the "handle" row can show that finish() clears it and
        // opens the field again.
        s.handleState = 2;
        s.handle = "tester";
        // Puts the session in state 2, as a real send would, before its outcome arrives.
        s.beginSend(5);
        service->finish(s, row.outcome);
        EXPECT_EQ(s.state, row.state) << row.what;
        EXPECT_EQ(s.errorCode, row.code) << row.what;
        EXPECT_EQ(s.errorText, row.text) << row.what;
        EXPECT_EQ(s.errorAction, row.action) << row.what;
        if (std::string(row.what) == "handle") {
            EXPECT_EQ(s.handleState, 1);
            EXPECT_TRUE(s.editingHandle);
            EXPECT_TRUE(s.handle.empty());
        }
        if (std::string(row.what) == "still processing") {
            // State 2 is also that of an ordinary send; `slow` is what tells a share still being
            // processed from one still uploading.
            EXPECT_TRUE(s.slow);
        }
    }
    // A kit read with a problem never offers trying again.
    Session dirty;
    // The same offline outcome that offers action 1 in the table, here on a session whose
    // kitReadOk was left false.
    service->finish(dirty, outcomeOf(cs::ShareStep::Failed, Kind::Offline));
    EXPECT_EQ(dirty.errorAction, 0);
    // The table takes its expected texts from shareReasonText itself, so it cannot notice a wrong
    // wording. This spells one out.
    EXPECT_EQ(text(4), "That ZEM is larger than the 2 GB limit for a shared ZEM.");
    EXPECT_EQ(suffixed(4), core::withErrorCode(text(4), 443));
}

// Results are fed straight to finish(), with the sheet first showing and then gone, to see where
// each one ends up: on the sheet, or as a note for the editor.
TEST_F(ShareServiceTest, AResultNotShowingLeavesOneNoteAndTheListKeepsOneLinePerId)
{
    service = std::make_unique<ShareService>(env(false));
    Session* shown = service->openShare(kit.string(), "");
    EXPECT_EQ(shown, nullptr);  // no host: nothing opens
    service.reset();
    service = std::make_unique<ShareService>(env());
    Session* s = service->openShare(kit.string(), "");
    ASSERT_NE(s, nullptr);
    // The note takes its name and drum from the kit, so the read has to be done first.
    ASSERT_TRUE(pumpUntil([&] { return s->state == 1; }));
    s->beginSend(clock);
    service->finish(*s, outcomeOf(cs::ShareStep::Live, Kind::Ok, 0, std::nullopt, "Ab12"));
    EXPECT_TRUE(service->notes.empty());  // the sheet showed it

    // Takes the sheet off the layer while the session lives on, as when the user closes it during
    // an upload.
    layer.show(nullptr);
    s->beginSend(clock);
    service->finish(*s, outcomeOf(cs::ShareStep::Live, Kind::Ok, 0, std::nullopt, "Cd34"));
    ASSERT_EQ(service->notes.size(), 1u);
    // A reference into the vector, which another added note could invalidate; it is not used after
    // the next finish().
    const auto& note = service->notes[0];
    EXPECT_FALSE(note.nothingShared);
    EXPECT_EQ(note.name, "Share Kit");
    EXPECT_EQ(note.detail, "Cd34");
    EXPECT_EQ(note.drum, "snare");
    // rfind with position 0 matches at the very start or not at all, so this checks the prefix.
    EXPECT_EQ(note.key.rfind("share:", 0), 0u);
    EXPECT_FALSE(s->resultSeen);

    // Still processing leaves no note; a hyphenated id records nothing.
    s->beginSend(clock);
    service->finish(*s, outcomeOf(cs::ShareStep::Processing, Kind::Ok, 0, std::nullopt, "Ab-12"));
    EXPECT_EQ(service->notes.size(), 1u);
    const std::string path = kit.string();
    // Lines are kept by id, not by path: a second share of the same kit adds a line and leaves the
    // first in place.
    EXPECT_EQ(readAll(dir / "shared-community.txt"), "Ab12\t" + path + "\nCd34\t" + path + "\n");
}

// The ids on disk are matched against what the server says about them, and a kit opened without a
// previous id takes over the one that is still live.
TEST_F(ShareServiceTest, AnEarlierShareOfTheKitBecomesANewVersion)
{
    {
        // The folder exists because SetUp wrote the kit beneath it. The inner scope closes the
        // file before the service reads it.
        std::ofstream list(dir / "shared-community.txt", std::ios::binary);
        // Two usable lines, then an empty one and one without a tab, which the reader has to skip.
        list << "a1\t" << kit.string() << "\nb2\t" << kit.string() << "\n\nno tab\n";
    }
    const std::string item = R"({"id":"%s","name":"Old","drum":"snare","handle":"tester","version":1,"likes":0,)"
                             R"("gets":0,"created":1,"updated":1,"state":"%s","latest_version":1})";
    std::string a1 = item, b2 = item;
    // Plain text replacement, not printf: the first find hits the id's %s, and once that is gone
    // the next hits the state's. Swapping the two calls would swap the values.
    a1.replace(a1.find("%s"), 2, "a1");
    a1.replace(a1.find("%s"), 2, "removed");
    b2.replace(b2.find("%s"), 2, "b2");
    b2.replace(b2.find("%s"), 2, "live");
    ASSERT_TRUE(server.answerJson("POST", std::string(kApi) + "mine",
                                  R"({"status":"success","handle":"","items":[)" + a1 + "," + b2 + "]}"));
    service = std::make_unique<ShareService>(env());
    Session* s = service->openShare(kit.string(), "");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return s->handleState != 0 && s->state != 0; }));
    // "a1" comes first both on disk and in the answer, but it was removed, so the new version goes
    // to "b2".
    EXPECT_EQ(s->previousId, "b2");
    EXPECT_EQ(s->handleState, 1);  // no handle yet: the field opens
    EXPECT_TRUE(s->editingHandle);
}

// A hand-built kit model for the cover art: rows of (group, articulation, pass, layer),
// each with N peak points, all 0 unless set.
struct ArtKit {
    fmt::Zem6Model model;
    std::uint16_t points = 64;

    // Articulations have the ids 1 to 3 and the one layer has id 1, a room microphone. Rows refer
    // to these ids, not to positions in the lists.
    explicit ArtKit(std::uint16_t n = 64) : points(n)
    {
        model.peak.points_per_sample = n;
        for (std::uint64_t id = 1; id <= 3; ++id)
            model.mtad.articulations.push_back({id, {}, {}, {}, {}, {}});
        model.mtad.layers.push_back({1, "room", 2, {}, {}, {}});
    }
    // Adds a row and returns its index for peak(). Leaving out the pass or the layer stores none,
    // which differs from storing 0.
    std::size_t row(std::uint64_t group, std::uint64_t articulation, std::optional<std::uint64_t> pass = {},
                    std::optional<std::uint64_t> layer = {})
    {
        fmt::SmplEntry r;
        r.band = group;
        r.articulation = articulation;
        r.aux6 = pass;
        r.layer = layer;
        r.rate = 48000;
        r.frames = points;  // one frame a point; the window covers them all
        model.samples.push_back(r);
        // Peaks are stored row after row, so growing the array at its end keeps those already set.
        // This holds as long as `points` stays the same after the first row.
        model.peak.data.resize(model.samples.size() * points * 2, 0);
        return model.samples.size() - 1;
    }
    void peak(std::size_t row, std::size_t point, std::int8_t value)
    {
        // A point takes two bytes; the first is set and the second stays 0. A negative value is
        // stored as its two's complement byte, so -128 becomes 0x80.
        model.peak.data[(row * points + point) * 2] = static_cast<std::uint8_t>(value);
    }
};

// The art's one bright bucket, -1 when none or more than one is 255.
int brightBucket(const std::vector<std::uint8_t>& art)
{
    // The art is scaled so that its loudest bucket is 255. With one peak to a row, the place of
    // that bucket tells which row was chosen.
    int found = -1;
    for (std::size_t j = 0; j < art.size(); ++j)
        if (art[j] == 255) {
            if (found >= 0)
                return -1;
            found = static_cast<int>(j);
        }
    return found;
}

TEST(ShareArt, TheArtSampleIsTheFirstRoundRobinOfTheLowestGroupsMostValuedArticulation)
{
    using ui::community::shareArt;
    {
        // Group 1 is the lowest with candidates; its articulations 1 and 2 are worth the
        // same, so 2 wins; group 2's row never counts.
        ArtKit kit;
        // Every row has the same level at a point of its own, so the bucket names the row. With 64
        // points for 64 buckets, point 7 lands in bucket 7.
        kit.peak(kit.row(2, 1), 5, 90);
        kit.peak(kit.row(1, 1), 6, 90);
        kit.peak(kit.row(1, 2), 7, 90);
        kit.peak(kit.row(1, 2), 8, 90);  // its second round robin
        EXPECT_EQ(brightBucket(shareArt(kit.model)), 7);
        // A value under key 5 makes articulation 1 the most valued.
        kit.model.mtad.articulations[0].kept_keys.push_back({5, fmt::encodeUintItem(3)});
        EXPECT_EQ(brightBucket(shareArt(kit.model)), 6);
    }
    {
        // A second-pass row before it in row order leaves the first-pass row round robin 0.
        ArtKit kit;
        kit.peak(kit.row(1, 1, 1), 3, 90);
        kit.peak(kit.row(1, 1, 0), 4, 90);
        kit.peak(kit.row(1, 1, 7), 5, 90);  // no pass: never a slot
        EXPECT_EQ(brightBucket(shareArt(kit.model)), 4);
    }
    {
        // Room-microphone rows and articulations past the kit's list are never the art.
        ArtKit kit;
        // Group 1 gets two rows, neither of which can be chosen: one is on the room layer, the
        // other names articulation 9 of a kit that has 1 to 3.
        kit.row(1, 1, {}, 1);
        kit.row(1, 9);
        EXPECT_TRUE(shareArt(kit.model).empty());
        // With nothing usable in group 1, group 2 becomes the lowest group that has a candidate.
        kit.peak(kit.row(2, 3), 9, 90);
        EXPECT_EQ(brightBucket(shareArt(kit.model)), 9);
    }
    {
        // Peaks of -128 and 127 are levels 128 and 127; all-zero peaks are 64 zeros.
        ArtKit kit;
        const std::size_t r = kit.row(1, 1);
        // Silence still gives a full array of zeros; an empty array means there is no art at all.
        EXPECT_EQ(shareArt(kit.model), std::vector<std::uint8_t>(64, 0));
        kit.peak(r, 0, -128);
        kit.peak(r, 1, 127);
        const auto art = shareArt(kit.model);
        ASSERT_EQ(art.size(), 64u);
        EXPECT_EQ(art[0], 255);
        // Levels are scaled by the loudest one, 128, so 127 gives 127 * 255 / 128 = 253.007,
        // rounded to 253.
        EXPECT_EQ(art[1], std::lround(127 * 255.0 / 128));
        // Peaks whose size does not match the rows give no art.
        kit.model.peak.data.pop_back();
        EXPECT_TRUE(shareArt(kit.model).empty());
    }
    {
        // 48 kHz, no playback region, F = 200,000 frames at 200 points: the window is frames
        // 0 to 96,000, points 0 to 95, and point 96 lies outside it.
        ArtKit kit(200);
        const std::size_t r = kit.row(1, 1);
        // 200,000 frames over 200 points is 1,000 frames a point, so two seconds at 48 kHz cover
        // 96 points. Those share 64 buckets, and point 95 falls in bucket 95 * 64 / 96 = 63. Point
        // 96 is louder and would take the 255 if the window let it in.
        kit.model.samples[r].frames = 200000;
        kit.peak(r, 95, 40);
        kit.peak(r, 96, 120);
        EXPECT_EQ(brightBucket(shareArt(kit.model)), 63);
        // Without a frame count the points cannot be placed in time, so there is no art.
        kit.model.samples[r].frames.reset();
        EXPECT_TRUE(shareArt(kit.model).empty());
    }
}

// Bit n picks the nth word of the drum class, and the words come out in bit order. For a kick,
// 0b100010 has bits 1 and 5 set and gives "punch" and "boomy"; the same bits mean other words for
// another class.
TEST(ShareSoundWords, TheRecordsCharacterBitsNameWordsOfItsDrumClass)
{
    using ui::community::soundWordsOf;
    const auto words = [](lib::DrumType type, std::uint32_t bits) {
        lib::IndexRecord r;
        r.drumType = type;
        r.tagBits = bits;
        return soundWordsOf(r);
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(words(lib::DrumType::Hat, 0b000011), (V{"closed", "open"}));
    EXPECT_EQ(words(lib::DrumType::Kick, 0b100010), (V{"punch", "boomy"}));
    EXPECT_EQ(words(lib::DrumType::Snare, 0b111111), (V{"crack", "fat", "wires", "ringy", "tight", "piccolo"}));
    EXPECT_EQ(words(lib::DrumType::Tom, 0b010000), (V{"snap"}));
    EXPECT_EQ(words(lib::DrumType::Cymbal, 0b001000 | 0b1000000), (V{"shimmer"}));  // bits past 5 name nothing
    EXPECT_TRUE(words(lib::DrumType::None, 0b111111).empty());
}

TEST(ShareHandle, AFailedSaveShowsItsText)
{
    using ui::community::handleSaveErrorText;
    // The server's text matters for the two handle kinds: one kind covers "taken" and "reserved",
    // and the text decides which message is shown.
    const auto status = [](Kind kind, const char* text = "") {
        cs::CommunityStatus s;
        s.kind = kind;
        s.text = text;
        return s;
    };
    const auto suffixed = [](int code) {
        return core::withErrorCode(ui::community::shareReasonText(code), code + 439);
    };
    EXPECT_EQ(handleSaveErrorText(status(Kind::Offline)), "You're offline. Try again when you're connected.");
    EXPECT_EQ(handleSaveErrorText(status(Kind::HandleTaken, "handle taken")),
              "Someone already uses that handle. Try another.");
    EXPECT_EQ(handleSaveErrorText(status(Kind::HandleTaken, "handle reserved")), "That handle can't be used. Try another.");
    EXPECT_EQ(handleSaveErrorText(status(Kind::HandleInvalid, "handle length")), "Use at most 32 characters.");
    EXPECT_EQ(handleSaveErrorText(status(Kind::HandleInvalid, "handle characters")),
              "A handle can't hold control characters.");
    EXPECT_EQ(handleSaveErrorText(status(Kind::Unavailable)),
              "The Community isn't available right now. Nothing was shared.");
    EXPECT_EQ(handleSaveErrorText(status(Kind::TooLarge)), suffixed(4));
    EXPECT_EQ(handleSaveErrorText(status(Kind::Removed)), suffixed(9));
    EXPECT_EQ(handleSaveErrorText(status(Kind::Integrity)), suffixed(8));
    // Saving a handle has no sign-in text of its own, so this falls to the general code 10, shown
    // as error 449. A failed share with the same status offers signing in instead.
    EXPECT_EQ(handleSaveErrorText(status(Kind::SignIn)), suffixed(10));
}

TEST_F(ShareServiceTest, AServiceGoneMidReadOrMidSendDropsTheLateResults)
{
    ASSERT_TRUE(server.polls(3));
    service = std::make_unique<ShareService>(env());
    Session* s = service->openShare(kit.string(), "");
    ASSERT_NE(s, nullptr);
    // Nothing has been pumped yet, so the read's result cannot have been handled. From here `s`
    // dangles until it is assigned again.
    service.reset();  // the read may still be posting
    // Destroying the service takes its sheet off the layer at once, without waiting for the loop.
    // The sheet works on a session the service owns and must not outlive it.
    EXPECT_EQ(layer.sheet, nullptr);
    pumpFor(100);  // the dropped continuations run now

    service = std::make_unique<ShareService>(env());
    s = service->openShare(kit.string(), "");
    ASSERT_TRUE(pumpUntil([&] { return s->state == 1; }));
    s->rightsConfirmed = true;
    // Set by hand, so that sending does not depend on a handle lookup, for which this test
    // prepares no answer.
    s->handleState = 2;
    s->handle = "tester";
    service->send(*s);
    ASSERT_NE(s->jobId, 0u);
    service.reset();
    // Same order as TearDown: the service first, then the host it reaches. Pumping afterwards runs
    // whatever the stopped job had already posted.
    host->shutdown();
    pumpFor(100);  // the dropped continuations run now
    EXPECT_EQ(layer.sheet, nullptr);
}

}  // namespace share_service_test
}  // namespace kv6::test
