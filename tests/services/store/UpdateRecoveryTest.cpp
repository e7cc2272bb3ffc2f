// The interrupted update of an official kit, one row per state of its record folder,
// resumed with and without finishing forward, with real kits: V (the previous release),
// F (the new one) and E (the user's edit).
#include "services/store/UpdateRecovery.h"

#include "StoreFiles.h"
#include "StoreKits.h"
#include "services/store/InstallPaths.h"
#include "services/store/InstallStaging.h"

#include <gtest/gtest.h>

namespace kv6::core::store {
namespace {

namespace fs = std::filesystem;

// Function-local statics build each kit once per program run, so the fixture's digests, the table
// rows and the final comparisons use the same bytes and the references stay valid. The three kits
// must differ: the tests tell T's states apart by content alone.
const std::string& kitV()
{
    static const std::string v = test::storeKitBytes(0.3);
    return v;
}
const std::string& kitF()
{
    static const std::string f = test::storeKitBytes(0.6);
    return f;
}
const std::string& kitE()
{
    static const std::string e = test::storeKitBytes(0.9);
    return e;
}

// Whole file contents, not names. The same struct is the input of lay() and the result of read(),
// and since "" means absent, a zero-byte file would read back like a missing one.
struct Files {
    std::string target, displaced, rollback, original, replacement;  // "" absent; "=R" a link to rollback.bin
};

// One update in its own folder. The constructor makes only the directories and the expected file
// description; lay() then sets the state, resume() acts on it and read() takes the result.
struct Case {
    fs::path root, record, target;
    InstalledFile file;
    PreviousVersion previous;

    explicit Case(const fs::path& dir)
    {
        root = dir / "Zem Files";
        // F is the release to install and V its only predecessor. E matches neither digest, which
        // is what makes it a user's edit in these tests.
        file = {"Kits/K.zem", kitF().size(), test::sha256Text(kitF()), {{kitV().size(), test::sha256Text(kitV())}}};
        previous = file.previousVersions[0];
        // The record's place comes from updateRecordFolder itself, so the fixture plants its files
        // where that function puts them for this pair of versions.
        record = fs::path(updateRecordFolder(juce::File(juce::String((root / ".kv6-install").string())), file, previous)
                              .getFullPathName()
                              .toStdString());
        target = root / "Kits" / "K.zem";
        fs::create_directories(record);
        fs::create_directories(target.parent_path());
    }
    void lay(const Files& f) const
    {
        // Both "" and the "=R" mark are skipped, so an absent file is never created and the mark
        // never ends up as file content.
        const auto put = [](const fs::path& p, const std::string& bytes) {
            if (!bytes.empty() && bytes != "=R")
                test::writeWhole(p, bytes);
        };
        put(target, f.target);
        put(record / "rollback.bin", f.rollback);
        put(record / "original.bin", f.original);
        put(record / "replacement.bin", f.replacement);
        // The link needs an existing rollback.bin, so this must come after rollback has been
        // written. The result is one file under two names, not two equal copies.
        if (f.displaced == "=R")
            fs::create_hard_link(record / "rollback.bin", record / "displaced.bin");
        else
            put(record / "displaced.bin", f.displaced);
    }
    // A hard link reads back as ordinary bytes, so "=R" never appears in the result.
    Files read() const
    {
        const auto get = [](const fs::path& p) { return fs::exists(p) ? test::readWhole(p) : std::string(); };
        return {get(target), get(record / "displaced.bin"), get(record / "rollback.bin"), get(record / "original.bin"),
                get(record / "replacement.bin")};
    }
    // The report belongs to the caller and is not cleared here, so two calls with one report show
    // whether entries pile up.
    bool resume(bool forward, InstallReport& report, std::string& error) const
    {
        const auto file_ = [](const fs::path& p) { return juce::File(juce::String(p.string())); };
        return resumeLibraryUpdate(file_(target), file, previous, file_(record), file_(root), &report, error, forward);
    }
};

// Each row lays a state, resumes it, compares all five files and the report, then resumes a second
// time if the first was expected to succeed.
TEST(UpdateRecovery, StateTable)
{
    const std::string &V = kitV(), &F = kitF(), &E = kitE();
    // The `error` text is compared for successful rows too, so "" there demands that nothing was
    // written to it. `recorded` is the expected number of completedUpdates entries, 0 or 1.
    struct Row {
        const char* what;
        Files before;
        bool forward;
        bool ok;
        const char* error;
        Files after;
        std::size_t recorded;
    };
    // File columns run T, D, R, O, replacement. With T=V and D=F, going forward gives T=F and O=V
    // with one entry, while the same state without forward stays put. Once exchanged (T=F, D=V),
    // the update completes even without forward. An E in D or R goes back to T, unless T and D
    // hold other contents that cannot be reconciled.
    const std::vector<Row> rows = {
        {"staged", {V, "", "", "", F}, true, true, "", {V, "", "", "", F}, 0},
        {"prepared, finished", {V, F, "", "", ""}, true, true, "", {F, "", "", V, ""}, 1},
        {"prepared, left", {V, F, "", "", ""}, false, true, "", {V, F, "", "", ""}, 0},
        {"prepared, T edited since", {E, F, "", "", ""}, true, true, "", {E, "", "", "", ""}, 0},
        {"prepared, T edited since, not forward", {E, F, "", "", ""}, false, true, "", {E, "", "", "", ""}, 0},
        {"exchanged", {F, V, "", "", ""}, true, true, "", {F, "", "", V, ""}, 1},
        {"exchanged, not forward", {F, V, "", "", ""}, false, true, "", {F, "", "", V, ""}, 1},
        {"exchanged, O already there", {F, V, "", V, ""}, true, true, "", {F, "", "", V, ""}, 1},
        {"exchanged, T lost", {"", V, "", "", ""}, true, true, "", {V, "", "", V, ""}, 0},
        {"edit displaced", {F, E, "", "", ""}, true, true, "", {E, "", "", "", ""}, 0},
        {"edit displaced, T changed", {V, E, "", "", ""}, true, true, "", {V, E, "", "", ""}, 0},
        {"edit displaced, T lost", {"", E, "", "", ""}, true, true, "", {E, E, "", "", ""}, 0},
        {"rolling back", {E, "", F, "", ""}, true, true, "", {E, "", "", "", ""}, 0},
        {"rolling back, not exchanged", {F, "", E, "", ""}, true, true, "", {E, "", "", "", ""}, 0},
        {"rolling back, conflict", {F, V, E, "", ""}, true, false, "concurrent edits retained in library update recovery",
         {F, V, E, "", ""}, 0},
        {"rolling back, T lost", {"", "", E, "", ""}, true, false, "concurrent edits retained in library update recovery",
         {E, "", E, "", ""}, 0},
        // A kill between linking D as R and removing D: one file, two names. It heals.
        {"rolling back, D and R one file", {F, "=R", E, "", ""}, true, true, "", {E, "", "", "", ""}, 0},
        {"completed", {F, "", "", V, ""}, true, true, "", {F, "", "", V, ""}, 1},
        {"completed, T edited", {E, "", "", V, ""}, true, true, "", {E, "", "", V, ""}, 0},
        {"original altered", {F, "", "", E, ""}, true, false, "retained library backup failed verification",
         {F, "", "", E, ""}, 0},
    };
    for (const Row& row : rows) {
        // The row's text is also its folder name, so texts must be distinct and hold no '/';
        // otherwise rows would share or nest their files.
        const fs::path dir = test::storeScratch() / row.what;
        const Case c(dir);
        c.lay(row.before);
        InstallReport report;
        std::string error;
        EXPECT_EQ(c.resume(row.forward, report, error), row.ok) << row.what << ": " << error;
        EXPECT_EQ(error, row.error) << row.what;
        const Files after = c.read();
        const Files& want = row.after;
        // EXPECT_TRUE on a comparison keeps whole kits out of the failure output, which EXPECT_EQ
        // would print.
        EXPECT_TRUE(after.target == want.target) << row.what << ": T";
        // An expected "=R" is turned into the rollback bytes, because read() returns contents and
        // not the mark.
        EXPECT_TRUE(after.displaced == (want.displaced == "=R" ? want.rollback : want.displaced)) << row.what << ": D";
        EXPECT_TRUE(after.rollback == want.rollback) << row.what << ": R";
        EXPECT_TRUE(after.original == want.original) << row.what << ": O";
        EXPECT_TRUE(after.replacement == want.replacement) << row.what << ": replacement";
        EXPECT_EQ(report.completedUpdates.size(), row.recorded) << row.what;
        if (row.recorded == 1) {
            // An entry names full paths: the updated target and the original.bin that retains V.
            EXPECT_EQ(report.completedUpdates[0].targetPath, c.target.string()) << row.what;
            EXPECT_EQ(report.completedUpdates[0].retainedPath, (c.record / "original.bin").string()) << row.what;
        }
        // T only ever holds V, F or the edit, and the edit always survives somewhere.
        EXPECT_TRUE(after.target.empty() || after.target == V || after.target == F || after.target == E) << row.what;
        // O is left out on purpose: in "original altered" the E in original.bin plays a damaged
        // backup, not an edit of the user.
        const bool hadEdit = row.before.target == E || row.before.displaced == E || row.before.rollback == E;
        if (hadEdit) {
            EXPECT_TRUE(after.target == E || after.displaced == E || after.rollback == E) << row.what;
        }
        // Resuming again changes nothing more.
        if (row.ok) {
            // A new report keeps the second run apart from the counts checked above. Rows that
            // expect a failure are skipped, since this call must return true.
            InstallReport again;
            std::string error2;
            EXPECT_TRUE(c.resume(row.forward, again, error2)) << row.what << ": " << error2;
            const Files twice = c.read();
            EXPECT_TRUE(twice.target == after.target && twice.displaced == after.displaced
                        && twice.rollback == after.rollback && twice.original == after.original)
                << row.what << ": a second resume moved files";
        }
    }
}

TEST(UpdateRecovery, LinksRecordsAndRestores)
{
    const fs::path dir = test::storeScratch();
    const Case c(dir / "linked");
    c.lay({kitF(), "", "", "", ""});
    // The link's target does not exist, so a plain existence test would take displaced.bin for
    // absent. The resume has to notice the link itself, and must not create elsewhere.bin through
    // it.
    fs::create_symlink(dir / "elsewhere.bin", c.record / "displaced.bin");
    InstallReport report;
    std::string error;
    EXPECT_FALSE(c.resume(true, report, error));
    EXPECT_EQ(error, "update recovery path contains a link");
    EXPECT_FALSE(fs::exists(dir / "elsewhere.bin"));

    // A second record of the same update adds no entry.
    const Case done(dir / "done");
    // This state is already complete, so each resume has an entry to report. Both calls share one
    // report, and its size of 1 shows that the second found the first one's entry.
    done.lay({kitF(), "", "", kitV(), ""});
    ASSERT_TRUE(done.resume(true, report, error)) << error;
    ASSERT_TRUE(done.resume(true, report, error)) << error;
    EXPECT_EQ(report.completedUpdates.size(), 1u);

    // restoreCopy never replaces an existing target.
    const auto file = [](const fs::path& p) { return juce::File(juce::String(p.string())); };
    test::writeWhole(dir / "source.bin", kitV());
    test::writeWhole(dir / "target.zem", "mine");
    EXPECT_FALSE(restoreCopy(file(dir / "source.bin"), file(dir / "target.zem"), file(dir)));
    EXPECT_EQ(test::readWhole(dir / "target.zem"), "mine");
    EXPECT_TRUE(restoreCopy(file(dir / "source.bin"), file(dir / "new.zem"), file(dir)));
    EXPECT_EQ(test::readWhole(dir / "new.zem"), kitV());
    // The folder given as third argument must hold no restore.bin after a successful copy.
    EXPECT_FALSE(fs::exists(dir / "restore.bin"));

    // An edit that is no kit is not kept; a kit edit is, measured as it is.
    const InstalledFile expected{"x.zem", kitF().size(), test::sha256Text(kitF()), {}};
    // target.zem still holds "mine" from the refused restoreCopy above, so this check depends on
    // that order.
    EXPECT_FALSE(preserveEditedFile(file(dir / "target.zem"), expected, file(dir), nullptr, &report, error));
    EXPECT_EQ(error, "an existing file conflicts with this library and is not a valid ZEM");
    test::writeWhole(dir / "edit.zem", kitE());
    // A separate report makes the count below belong to this call alone.
    InstallReport kept;
    ASSERT_TRUE(preserveEditedFile(file(dir / "edit.zem"), expected, file(dir), nullptr, &kept, error));
    ASSERT_EQ(kept.preservedFiles.size(), 1u);
    // The path comes from `expected`, not from the name edit.zem on disk, while the digest is that
    // of the edit's own bytes.
    EXPECT_EQ(kept.preservedFiles[0].relativePath, "x.zem");
    EXPECT_EQ(kept.preservedFiles[0].sha256, test::sha256Text(kitE()));
}

}  // namespace
}  // namespace kv6::core::store
