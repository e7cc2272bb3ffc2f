// The library's folder browser over real temporary trees: the acceptance rule and the
// sort orders, the natural order, the time-sliced subtree search with its limits and
// skip-list, the places and drives, the list state kept between two partner panes, the
// pane's geometry, mouse and keys, its painting and the menus' rules, and the delete to
// the Trash.
#include "WidgetTest.h"
#include "support/TestEnv.h"

#include "ui/library/browser/FileBrowserPane.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kv6::test {
namespace {

namespace L = ui::library;
using L::BrowserEntry;
using L::EntryKind;
using L::SortKey;

// A fresh folder under the test's own TMPDIR.
juce::File browserFolder(const char* name)
{
    // A tree left under this name may hold read-only folders, whose contents could not be deleted,
    // so write permission is restored through the whole tree first.
    const juce::File f = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name);
    f.setReadOnly(false, true);
    f.deleteRecursively();
    f.createDirectory();
    return f;
}

// A short real audio file in the format the extension names.
void writeBrowserAudio(const juce::File& file, int samples = 64)
{
    // The extension is compared in lower case, so "kick 1.WAV" gets WAV data. An extension that is
    // neither AIFF nor FLAC also falls through to WAV.
    std::unique_ptr<juce::AudioFormat> format;
    const juce::String ext = file.getFileExtension().toLowerCase();
    if (ext == ".aif" || ext == ".aiff")
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (ext == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    // Missing parent folders are made here, so a caller can ask for "Drums/Kicks/kick 1.wav"
    // directly.
    file.getParentDirectory().createDirectory();
    // A JUCE output stream opens an existing file at its end, so an old file must go first or the
    // new audio would be appended to it.
    file.deleteFile();
    auto out = file.createOutputStream();
    // A failed ASSERT leaves this helper but not the test that called it, which runs on without
    // the file.
    ASSERT_NE(out, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(out.get(), 44100.0, 1, 16, {}, 0));
    ASSERT_NE(writer, nullptr);
    // The writer owns the stream once createWriterFor has succeeded. Releasing it before the null
    // check would leak it on failure; not releasing it would delete it twice.
    out.release();
    juce::AudioBuffer<float> buffer(1, samples);
    // The samples are 16-bit mono, so in a WAV file 400 of them take 800 bytes and 64 take 128.
    // That difference is what the size sort works on.
    for (int i = 0; i < samples; ++i)
        buffer.setSample(0, i, std::sin(static_cast<float>(i) * 0.3f) * 0.5f);
    writer->writeFromAudioSampleBuffer(buffer, 0, samples);
}

// Sets the access and modification times to the same whole second, so that date orders do not
// depend on how fast the files were written.
void setBrowserModified(const juce::File& f, std::int64_t seconds)
{
    const struct timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ::utimes(f.getFullPathName().toRawUTF8(), times);
}

// Keeps the rows' order, so comparing the result checks the sorting as well as the contents.
std::vector<std::string> rowNames(const std::vector<BrowserEntry>& rows)
{
    std::vector<std::string> out;
    for (const auto& e : rows)
        out.push_back(e.name);
    return out;
}

// The worked folder: three kicks (two sizes), a hidden file, a text file, a folder and a
// plug-in bundle.
struct WorkedFolder {
    // The member initialiser empties the folder before the constructor body fills it. The path is
    // the same for each instance, so a second one alive at the same time would wipe the first
    // one's files.
    juce::File root = browserFolder("browser-worked");
    WorkedFolder()
    {
        // One large and two equal small files: a sort by size has to break a tie between "Kick
        // 2.wav" and "kick 1.WAV".
        writeBrowserAudio(root.getChildFile("Kick 10.wav"), 400);
        writeBrowserAudio(root.getChildFile("Kick 2.wav"), 64);
        writeBrowserAudio(root.getChildFile("kick 1.WAV"), 64);
        writeBrowserAudio(root.getChildFile(".hidden.wav"));
        root.getChildFile("notes.txt").replaceWithText("x");
        root.getChildFile("Sub").createDirectory();
        // A directory named like a plug-in bundle. The expected orders leave it out, although the
        // plain directory Sub is listed.
        root.getChildFile("Synth.vst3").createDirectory();
        // The times are set after the writing, which would otherwise replace them. From oldest to
        // newest the files are 10, 1, 2, which matches neither the name order nor the size order.
        setBrowserModified(root.getChildFile("Kick 10.wav"), 1000000);
        setBrowserModified(root.getChildFile("Kick 2.wav"), 3000000);
        setBrowserModified(root.getChildFile("kick 1.WAV"), 2000000);
    }
};

class FileBrowser : public WidgetTest {};

TEST_F(FileBrowser, TheWorkedFolderListsByEachKeyWithFoldersFirst)
{
    WorkedFolder w;
    std::vector<BrowserEntry> rows;
    ASSERT_TRUE(L::listFolder(w.root.getFullPathName().toStdString(), rows));
    struct Case {
        SortKey key;
        bool ascending;
        std::vector<std::string> order;
    };
    // Sub leads in both directions, so the direction turns the files round but not the folder
    // group. In the Type case the three files share one type and fall back to the name.
    const std::vector<Case> cases{
        {SortKey::Name, true, {"Sub", "kick 1.WAV", "Kick 2.wav", "Kick 10.wav"}},
        {SortKey::Name, false, {"Sub", "Kick 10.wav", "Kick 2.wav", "kick 1.WAV"}},
        // Equal sizes fall back to the name, ascending in both directions.
        {SortKey::Size, true, {"Sub", "kick 1.WAV", "Kick 2.wav", "Kick 10.wav"}},
        {SortKey::Size, false, {"Sub", "Kick 10.wav", "kick 1.WAV", "Kick 2.wav"}},
        {SortKey::DateModified, false, {"Sub", "Kick 2.wav", "kick 1.WAV", "Kick 10.wav"}},
        {SortKey::DateModified, true, {"Sub", "Kick 10.wav", "kick 1.WAV", "Kick 2.wav"}},
        {SortKey::Type, true, {"Sub", "kick 1.WAV", "Kick 2.wav", "Kick 10.wav"}},
    };
    for (const Case& c : cases) {
        // Sorting a fresh copy keeps one case's order from helping the next.
        auto sorted = rows;
        L::sortEntries(sorted, c.key, c.ascending);
        EXPECT_EQ(rowNames(sorted), c.order) << static_cast<int>(c.key) << " " << c.ascending;
    }
    for (const auto& e : rows) {
        EXPECT_EQ(e.kind == EntryKind::Folder, e.name == "Sub");
        EXPECT_EQ(e.regular, e.kind != EntryKind::Folder);
        EXPECT_GT(e.modifiedMs, 0);
    }
    // KICK finds the lower-case kick; letters outside ASCII are not folded.
    EXPECT_EQ(rowNames(L::filterEntries(rows, "KICK 1.", SortKey::Name, true)), std::vector<std::string>{"kick 1.WAV"});
    EXPECT_TRUE(L::matchesSearch("kick 1.wav", "KICK"));
    // The two letters are e-acute in lower and upper case. Their UTF-8 forms differ in the second
    // byte, a9 against 89, and that byte is compared as it stands.
    EXPECT_FALSE(L::matchesSearch("\xc3\xa9tude.wav", "\xc3\x89TUDE"));
}

TEST_F(FileBrowser, NaturalOrderComparesDigitRunsByValueAndLettersWithoutCase)
{
    // Both directions are stated for a pair. False in both means the names are equivalent to the
    // comparison, as with "01" and "1", whose digit runs have the same value.
    struct Case {
        const char *a, *b;
        bool less, greater;
    };
    const Case cases[] = {
        {"Kick 2", "Kick 10", true, false}, {"kick 1", "Kick 1", false, false}, {"01", "1", false, false},
        {"", "a", true, false},             {"", "", false, false},             {"a", "", false, true},
        {"a2b", "a10", true, false},        {"snare", "Snare 1", true, false},   {"007", "7", false, false},
        {"x9", "x10", true, false},         {"B", "a", false, true},             {"0", "00", false, false},
    };
    // Swapping the arguments catches a comparison that calls two names less than each other, which
    // would break std::sort. "a2b" against "a10" is decided at 2 < 10, before the "b" is looked
    // at.
    for (const Case& c : cases) {
        EXPECT_EQ(L::naturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
        EXPECT_EQ(L::naturalLess(c.b, c.a), c.greater) << c.b << " < " << c.a;
    }
}

TEST_F(FileBrowser, TheRuleSkipsLinksToNothingAndListsAPipeWithoutEverOpeningIt)
{
    const juce::File root = browserFolder("browser-odd");
    writeBrowserAudio(root.getChildFile("real.aiff"));
    writeBrowserAudio(root.getChildFile("real.flac"));
    // The upper-case extension checks that the acceptance rule ignores case for this type as well.
    root.getChildFile("kit.ZEM").replaceWithText("x");
    // Opening a named pipe for reading blocks until something opens it for writing, so code that
    // opened this row would hang the test.
    ASSERT_EQ(::mkfifo(root.getChildFile("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
    ::symlink("/nonexistent/target.wav", root.getChildFile("dangling.wav").getFullPathName().toRawUTF8());
    // 251 letters and the four of ".wav" make 255 bytes, the longest file name that common Linux
    // file systems accept.
    const std::string longName(251, 'n');
    writeBrowserAudio(root.getChildFile(juce::String(longName) + ".wav"));
    // A line break is legal in a Linux file name and has to come through the listing unchanged.
    writeBrowserAudio(root.getChildFile("line\nbreak.wav"));
    std::vector<BrowserEntry> rows;
    ASSERT_TRUE(L::listFolder(root.getFullPathName().toStdString(), rows));
    L::sortEntries(rows, SortKey::Name, true);
    // "dangling.wav" is missing, as its link leads nowhere, while the pipe is present.
    EXPECT_EQ(rowNames(rows), (std::vector<std::string>{"kit.ZEM", "line\nbreak.wav", longName + ".wav", "pipe.wav",
                                                     "real.aiff", "real.flac"}));
    L::FileBrowserPane pane;
    pane.setBounds(0, 0, 800, 600);
    std::vector<std::string> opened;
    pane.onOpenFile = [&](const juce::File& f, auto) { opened.push_back(f.getFileName().toStdString()); };
    pane.setFolder(root.getFullPathName(), true);
    const int pipe = pane.indexOfPath(root.getChildFile("pipe.wav").getFullPathName().toStdString());
    ASSERT_GE(pipe, 0);
    // The row is marked as not regular, and Enter on it does not reach onOpenFile. The same
    // gesture on real.flac further down does, so the callback itself works.
    EXPECT_FALSE(pane.entries[static_cast<std::size_t>(pipe)].regular);
    pane.openRow(pipe, L::logic::ListPreviewGesture::Enter);
    EXPECT_TRUE(opened.empty());
    SUCCEED() << "the pipe was listed and never opened (an open would block)";
    pane.openRow(pane.indexOfPath(root.getChildFile("real.flac").getFullPathName().toStdString()),
                 L::logic::ListPreviewGesture::Enter);
    EXPECT_EQ(opened, std::vector<std::string>{"real.flac"});
    // A folder that vanished, and an unreadable one, list nothing and say so.
    pane.folder = root.getChildFile("gone").getFullPathName();
    // The folder field was set directly, so the rows of the earlier folder are still in the pane.
    // The refresh must drop them when the folder cannot be read, not leave them standing.
    pane.refreshList();
    EXPECT_TRUE(pane.entries.empty());
    EXPECT_EQ(pane.emptyMessage(), "Folder not readable");
}

TEST_F(FileBrowser, AFolderWithoutReadPermissionListsNothingAndSaysSo)
{
    // Root reads folders whatever their permission bits say, so the locked folder would list
    // normally.
    KV6_SKIP_IF_ROOT();
    const juce::File root = browserFolder("browser-locked");
    const juce::File locked = root.getChildFile("locked");
    locked.createDirectory();
    writeBrowserAudio(locked.getChildFile("a.wav"));
    // A readable file beside the locked folder gives the search something to find after it has
    // been refused there.
    writeBrowserAudio(root.getChildFile("b.wav"));
    ::chmod(locked.getFullPathName().toRawUTF8(), 0);
    L::FileBrowserPane pane;
    pane.setBounds(0, 0, 800, 600);
    pane.setFolder(locked.getFullPathName(), true);
    EXPECT_TRUE(pane.entries.empty());
    EXPECT_EQ(pane.emptyMessage(), "Folder not readable");
    // The walk goes on past it.
    pane.setFolder(root.getFullPathName(), true);
    // A non-empty query starts the subtree walk. The loop then calls the tick itself instead of
    // waiting for the pane's timer.
    pane.setQuery(".wav");
    while (pane.walk->producing())
        pane.walkTick();
    // Had the walk been able to read the locked folder, "a.wav" would be listed here as well.
    EXPECT_EQ(rowNames(pane.entries), std::vector<std::string>{"b.wav"});
    ::chmod(locked.getFullPathName().toRawUTF8(), 0700);
}

TEST_F(FileBrowser, TheWalkSkipsSystemTreesDrivesAndNetworkMountsUnlessItStartsInside)
{
    // The text has the layout of /proc/mounts, where a space inside a path is written as the octal
    // escape \040. The parser must turn it back into a space, or the path would not match the real
    // folder.
    const std::vector<L::Mount> mounts = L::parseMounts("/dev/sda1 / ext4 rw 0 0\n"
                                                        "server:/x /srv/net\\040share nfs4 rw 0 0\n"
                                                        "server:/y /srv/net nfs rw 0 0\n"
                                                        "tmpfs /tmp tmpfs rw 0 0\n"
                                                        "/dev/sdb1 /media/user/USB\\040STICK vfat rw 0 0\n");
    // Parsing keeps all five lines, the tmpfs one included; which of them a walk avoids is decided
    // later.
    ASSERT_EQ(mounts.size(), 5u);
    EXPECT_EQ(mounts[1].dir, "/srv/net share");
    // A tree is searched only from inside it: from the tree itself or below, not from a
    // folder whose name merely begins with the tree's.
    struct Walk {
        // The paths in skips must be on the walk's skip-list, and those in searches must be absent
        // from it.
        const char* root;
        std::vector<std::string> skips, searches;
    };
    // For "/srv/net share/kits" the mount "/srv/net share" is an ancestor and is searched.
    // "/srv/net" matches the first characters too, but a space and not a slash follows them, so it
    // stays skipped.
    const Walk walks[] = {
        {"/", {"/proc", "/sys", "/dev", "/run", "/media", "/mnt", "/srv/net share", "/srv/net"}, {}},
        {"/media/user/USB STICK", {"/srv/net share", "/srv/net"}, {"/media"}},
        {"/media", {"/mnt", "/srv/net"}, {"/media"}},
        {"/srv/net share/kits", {"/media", "/srv/net"}, {"/srv/net share"}},
        {"/srv/net", {"/media", "/srv/net share"}, {"/srv/net"}},
        {"/mediafiles", {"/media", "/srv/net share", "/srv/net"}, {}},
        {"/srv/network", {"/media", "/srv/net share", "/srv/net"}, {}},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.root);
        // The constructor works out the skip-list. No slice is run, so the folders in the table
        // need not exist on the machine.
        const L::SubtreeWalk walk(w.root, mounts);
        const auto skipped = [&walk](const std::string& p) {
            return std::find(walk.skipped.begin(), walk.skipped.end(), p) != walk.skipped.end();
        };
        for (const std::string& p : w.skips)
            EXPECT_TRUE(skipped(p)) << p;
        for (const std::string& p : w.searches)
            EXPECT_FALSE(skipped(p)) << p;
    }
    // Every network file system type, the list's last too; a name only beginning like one
    // (the NFS server's own control tree, "nfsd") is local.
    for (const char* t : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "afs", "9p", "ncpfs", "davfs",
                          "fuse.davfs2", "glusterfs", "ceph"})
        EXPECT_TRUE(L::isNetworkFileSystem(t)) << t;
    // Bare "fuse" counts as local although "fuse.sshfs" does not, and an empty type is local too.
    for (const char* t : {"ext4", "vfat", "tmpfs", "fuse", "nfsd", ""})
        EXPECT_FALSE(L::isNetworkFileSystem(t)) << t;
    // The subfolder of a row: relative to the root, "\" read as "/".
    EXPECT_EQ(L::subfolderOf("/a/", "/a/b\\c/x.wav"), "b/c");
    // A file directly in the root has an empty subfolder.
    EXPECT_EQ(L::subfolderOf("/a", "/a/x.wav"), "");
    // The root "/" already ends in a slash, so the first letter of the path must not be cut off
    // with it.
    EXPECT_EQ(L::subfolderOf("/", "/a/b/x.wav"), "a/b");
    // "/ab" begins with the letters of "/a" but is not below it, so there is no relative part to
    // give.
    EXPECT_EQ(L::subfolderOf("/a", "/ab/x.wav"), "");
}

TEST_F(FileBrowser, TheWalkListsALinkedFolderWithoutDescendingAndStopsAtItsLimits)
{
    // Drums/Loop links back to the root, so a walk that followed links would go round through
    // Drums again and again.
    const juce::File root = browserFolder("browser-walk");
    writeBrowserAudio(root.getChildFile("Drums/Kicks/kick 1.wav"));
    writeBrowserAudio(root.getChildFile("Drums/snare.wav"));
    ::symlink(root.getChildFile("Drums").getFullPathName().toRawUTF8(),
              root.getChildFile("Linked").getFullPathName().toRawUTF8());
    ::symlink(root.getFullPathName().toRawUTF8(), root.getChildFile("Drums/Loop").getFullPathName().toRawUTF8());
    L::SubtreeWalk walk(root.getFullPathName().toStdString(), {});
    // The clock stands still and the budget is huge, so one slice runs until the walk ends or
    // meets a limit.
    walk.slice([] { return 0.0; }, 1.0e9);
    EXPECT_FALSE(walk.producing());
    std::vector<std::string> found;
    for (const auto& e : walk.results)
        found.push_back(e.subfolder.empty() ? e.name : e.subfolder + "/" + e.name);
    // Sorted so that the check does not depend on the order in which the file system returns the
    // entries.
    std::sort(found.begin(), found.end());
    // Both links appear as rows, but nothing is listed below "Linked" or "Drums/Loop".
    EXPECT_EQ(found, (std::vector<std::string>{"Drums", "Drums/Kicks", "Drums/Kicks/kick 1.wav", "Drums/Loop",
                                               "Drums/snare.wav", "Linked"}));
    // 30,000 rows: the walk stops at the next row it would add.
    const juce::File many = browserFolder("browser-many");
    // Empty files are enough here, since the rows come from names and file details and not from
    // audio. There are five more than the limit.
    for (int i = 0; i < 30005; ++i)
        ::close(::creat(many.getChildFile("s" + juce::String(i) + ".wav").getFullPathName().toRawUTF8(), 0600));
    L::SubtreeWalk rows(many.getFullPathName().toStdString(), {});
    rows.slice([] { return 0.0; }, 1.0e9);
    // The stopped flag tells a walk cut short by a limit from one that ran out of folders.
    EXPECT_TRUE(rows.stopped);
    EXPECT_EQ(rows.results.size(), 30000u);
    // 8,000 folders opened at most.
    const juce::File deep = browserFolder("browser-folders");
    // With the root there are 8,006 folders to open, so the limit is met before the walk can
    // finish. Their 8,005 rows stay far below the row limit, which therefore cannot be what stops
    // it.
    for (int i = 0; i < 8005; ++i)
        ::mkdir(deep.getChildFile("f" + juce::String(i)).getFullPathName().toRawUTF8(), 0700);
    L::SubtreeWalk folders(deep.getFullPathName().toStdString(), {});
    folders.slice([] { return 0.0; }, 1.0e9);
    EXPECT_TRUE(folders.stopped);
    EXPECT_EQ(folders.foldersOpened, 8000u);
    // Removed at once, as these two folders hold some 38,000 entries between them.
    many.deleteRecursively();
    deep.deleteRecursively();
}

TEST_F(FileBrowser, EachTickKeepsItsBudgetAndPublishesAtMostEvery120msThenOnceAtTheEnd)
{
    const juce::File root = browserFolder("browser-ticks");
    for (int f = 0; f < 20; ++f)
        root.getChildFile("d" + juce::String(f)).createDirectory();
    for (int f = 0; f < 20; ++f)
        for (int i = 0; i < 30; ++i)
            ::close(::creat(root.getChildFile("d" + juce::String(f) + "/kick " + juce::String(i) + ".wav")
                                .getFullPathName()
                                .toRawUTF8(),
                            0600));
    // A clock that moves 0.25 ms every time it is read.
    double clock = 0.0;
    L::FileBrowserPane pane;
    pane.setBounds(0, 0, 800, 600);
    // Reading the clock is what makes time pass, so a budget of 6 ms allows about 24 reads,
    // however fast the machine is.
    pane.nowMs = [&clock] { return clock += 0.25; };
    pane.setFolder(root.getFullPathName(), true);
    std::vector<double> publishes;
    std::uint64_t added = 0;
    pane.setQuery("kick");
    // A second owner of the walk: the loop can go on reading its counters, and the check after the
    // next query can tell whether the pane still has the same walk.
    auto walk = pane.walk;
    ASSERT_NE(walk, nullptr);
    int ticks = 0;
    // The cap on ticks turns a walk that makes no progress into a failed check instead of an
    // endless loop.
    while (walk->producing() && ticks < 10000) {
        // Stands for the 15 ms between two timer ticks.
        clock += 15.0;
        const double before = pane.lastPublishMs;
        const std::uint64_t was = walk->entriesAdded;
        const double start = clock;
        // The pane's publish time and the walk's row count are noted before the call, so that a
        // change in either can be put down to this tick.
        pane.walkTick();
        // 6 ms of reading plus at most the entry that crossed the line (and its reads).
        EXPECT_LE(clock - start, 6.0 + 3.0) << "tick " << ticks;
        // A changed publish time is the sign that this tick handed rows to the list.
        if (pane.lastPublishMs != before)
            publishes.push_back(pane.lastPublishMs);
        added += walk->entriesAdded - was;
        ++ticks;
    }
    EXPECT_EQ(walk->entriesAdded, 620u);  // 20 folders and 600 files
    EXPECT_GT(added, 0u);
    ASSERT_GE(publishes.size(), 2u);
    // The loop leaves out the gap before the last publish. That one comes when the walk ends and
    // may follow the one before it sooner than 120 ms.
    for (std::size_t i = 1; i + 1 < publishes.size(); ++i)
        EXPECT_GE(publishes[i] - publishes[i - 1], 120.0);
    EXPECT_FALSE(pane.walkTimer.isTimerRunning());
    // The 20 folders were added to the walk but "d0" to "d19" do not contain "kick", so 600 of the
    // 620 rows match.
    EXPECT_EQ(pane.entries.size(), 600u);  // the final publish lists every match
    // The message follows from the pane's state and not from the number of rows: with a query set
    // it is this one, even while 600 rows are listed.
    EXPECT_EQ(pane.emptyMessage(), "No matches");
    // A text change filters again without a new walk.
    pane.setQuery("kick 29");
    EXPECT_EQ(pane.walk, walk);
    // The files in a folder are numbered 0 to 29, so "kick 29" matches one in each of the 20
    // folders.
    EXPECT_EQ(pane.entries.size(), 20u);
    // Searching backwards from position 0 can match at the first character alone, so this says
    // that the subfolder begins with "d".
    for (const auto& e : pane.entries)
        EXPECT_EQ(e.subfolder.rfind('d', 0), 0u) << e.subfolder;
}

TEST_F(FileBrowser, ClearingTheSearchBringsBackTheSelectionCursorAnchorAndScroll)
{
    const juce::File root = browserFolder("browser-clear");
    for (int i = 0; i < 40; ++i)
        writeBrowserAudio(root.getChildFile("hit " + juce::String(i) + ".wav"), 8);
    L::FileBrowserPane pane;
    pane.setBounds(0, 0, 800, 400);
    pane.setFolder(root.getFullPathName(), true);
    pane.selectRow(30, false, false);
    // Extends the selection from the anchor at row 30 to row 33, which leaves the anchor where it
    // was and moves the cursor.
    pane.selectRow(33, true, false);
    // The two scroll fields get different values, so that mixing them up on the way back would
    // show.
    pane.scrollOffset = 500;
    pane.storedScroll = 478;
    const auto selection = pane.selection;
    pane.setQuery("hit 3");
    while (pane.walk != nullptr && pane.walk->producing())
        pane.walkTick();
    // "hit 3" matches itself and "hit 30" to "hit 39", 11 rows in all. Rows 30 and 33 do not exist
    // in this shorter list, so the old indexes cannot simply be kept.
    EXPECT_EQ(pane.entries.size(), 11u);
    pane.setQuery("");
    EXPECT_EQ(pane.walk, nullptr);
    EXPECT_EQ(pane.selection, selection);
    // Cursor and anchor are row indexes, so they are checked through the names they lead to in the
    // restored list.
    EXPECT_EQ(pane.entries[static_cast<std::size_t>(pane.cursor)].name, "hit 33.wav");
    EXPECT_EQ(pane.entries[static_cast<std::size_t>(pane.anchor)].name, "hit 30.wav");
    EXPECT_EQ(pane.storedScroll, 478);
    // The old offset is kept as far as the list's present height allows; a larger value would
    // scroll past the last row.
    EXPECT_EQ(pane.scrollOffset, std::min(500, pane.maxScroll()));
}

TEST_F(FileBrowser, PlacesListLocationsHomeFoldersAndTheDrivesOfTheMounts)
{
    // The five paths are the home folder itself, then Desktop, Documents, Music and Downloads.
    L::HomeFolders home{"/home/u", "/home/u/Desktop", "/home/u/Documents", "/home/u/Music", "/home/u/Downloads"};
    const auto mounts = L::parseMounts("/dev/sda1 / ext4 rw 0 0\n"
                                       "server:/x /srv/share nfs rw 0 0\n"
                                       "tmpfs /tmp tmpfs rw 0 0\n"
                                       "/dev/sdb1 /media/u/USB vfat rw 0 0\n"
                                       "/dev/sdc1 /run/media/u/Backup ext4 rw 0 0\n"
                                       "/dev/sdd1 /mnt/.hidden ext4 rw 0 0\n"
                                       "/dev/sde1 /mnt/Samples ext4 rw 0 0\n");
    const auto rows = L::buildPlaceRows({{"Lib A", "/lib/a", false}, {"Lib B", "/lib/b", true}}, home, mounts);
    std::vector<juce::String> labels;
    for (const auto& p : rows)
        labels.push_back(p.label);
    // Lib A is absent because its flag is false. Of the mounts, the network share, the tmpfs and
    // the one whose name starts with a dot are left out; "/" appears as Computer and the rest
    // under their folder names.
    EXPECT_EQ(labels, (std::vector<juce::String>{"PLACES", "Favorites", "Lib B", "Home", "Desktop", "Documents", "Music",
                                                  "Downloads", "DRIVES", "Computer", "USB", "Backup", "Samples"}));
    EXPECT_TRUE(rows[0].isHeader);
    EXPECT_TRUE(rows[1].isFavorites);
    EXPECT_EQ(rows[10].path, "/media/u/USB");
    // The XDG download folder is honoured.
    const juce::File userHome = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    userHome.getChildFile(".config").createDirectory();
    // $HOME in this file has to be replaced by the real home folder, as the next check compares
    // full paths.
    userHome.getChildFile(".config/user-dirs.dirs").replaceWithText("XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    EXPECT_EQ(L::HomeFolders::ofUser().downloads, userHome.getChildFile("Fetched").getFullPathName());
    // Removed again so that the panes made below, and later tests, do not read this download
    // folder.
    userHome.getChildFile(".config/user-dirs.dirs").deleteFile();
    // Two partner panes: new locations rebuild the places of both; Favorites twice stays
    // on; Home from the favourites leaves the view.
    L::FileBrowserPane a, b;
    // Both panes get a fixed mount table, so their drives do not depend on the machine.
    a.mounts = b.mounts = [mounts] { return mounts; };
    // The link must be set in both directions, as each pane knows just its own partner.
    a.partner = &b;
    b.partner = &a;
    a.setLocations({{"Kits", userHome.getFullPathName(), true}});
    EXPECT_EQ(b.libraryRoot, userHome.getFullPathName());
    // Only a was given the locations. Row 2, after the heading and Favorites, is where the first
    // library folder goes.
    EXPECT_EQ(b.places[2].label, "Kits");
    a.openPlace(a.places[1]);
    a.openPlace(a.places[1]);
    EXPECT_TRUE(a.favoritesView);
    EXPECT_TRUE(b.favoritesView);
    // Row 3 is Home here, because Kits takes row 2.
    a.openPlace(a.places[3]);
    EXPECT_FALSE(a.favoritesView);
    EXPECT_EQ(a.folder, userHome.getFullPathName());
    // The name comes from the last part of the path, and the slash at the end must not make it
    // empty.
    a.setSingleLocation("/lib/solo/");
    ASSERT_EQ(a.locations.size(), 1u);
    EXPECT_EQ(a.locations[0].name, "solo");
}

TEST_F(FileBrowser, RevealNotifyAndThePartnerFollowTheSelectionByPath)
{
    WorkedFolder w;
    L::FileBrowserPane a, b;
    a.setBounds(0, 0, 800, 600);
    b.setBounds(0, 0, 400, 300);
    a.partner = &b;
    b.partner = &a;
    std::vector<juce::String> told;
    // The callback hangs on pane a alone; told collects its reports in order, so an extra one
    // would show in the comparisons below.
    a.onFileSelected = [&](const juce::File& f) { told.push_back(f.getFileName()); };
    a.setFolder(w.root.getFullPathName(), true);
    // Hidden: selected at once, scrolled when next shown.
    a.setVisible(false);
    const juce::String kick2 = w.root.getChildFile("Kick 2.wav").getFullPathName();
    a.revealFile(kick2);
    EXPECT_EQ(a.selection, std::set<std::string>{kick2.toStdString()});
    // A reveal raises the revision, and the handled number catches up once the list has scrolled.
    // Unequal numbers mean that the scroll is still owed.
    EXPECT_NE(a.revealHandled, a.revealRevision);
    a.setVisible(true);
    EXPECT_EQ(a.revealHandled, a.revealRevision);
    EXPECT_EQ(told, std::vector<juce::String>{"Kick 2.wav"});
    // The partner copies the folder, rows, selection and sort, and does not report.
    EXPECT_EQ(b.folder, a.folder);
    EXPECT_EQ(rowNames(b.entries), rowNames(a.entries));
    EXPECT_EQ(b.selection, a.selection);
    a.applySort(SortKey::Size, false);
    EXPECT_EQ(b.sortKey, SortKey::Size);
    EXPECT_EQ(rowNames(b.entries), rowNames(a.entries));
    // From a file to a folder reports an empty file once; the folder again reports nothing.
    a.selectRow(0, false, false);
    a.syncPartner(false);
    a.selectRow(0, false, false);
    a.syncPartner(false);
    EXPECT_EQ(told, (std::vector<juce::String>{"Kick 2.wav", ""}));
    // During a search the reveal waits for a publish that lists the row, and the partner
    // shares the walk without driving it.
    a.setQuery("kick");
    ASSERT_NE(a.walk, nullptr);
    EXPECT_EQ(b.walk, a.walk);
    EXPECT_EQ(b.query, "kick");
    const juce::String kick10 = w.root.getChildFile("Kick 10.wav").getFullPathName();
    // The reveal is asked for while the walk is still running, so the row may not be in the list
    // yet. The path must stay selected through the publishes that follow.
    a.revealFile(kick10);
    while (a.walk->producing())
        a.walkTick();
    // Revealing the file does not leave the folder in which the search was started.
    EXPECT_EQ(a.folder, w.root.getFullPathName());
    EXPECT_EQ(a.selection, std::set<std::string>{kick10.toStdString()});
    // Pane a's ticks move the shared walk on; a running timer in b as well would advance it twice.
    EXPECT_FALSE(b.walkTimer.isTimerRunning());
}

juce::MouseEvent pressAt(juce::Component& c, int x, int y, juce::ModifierKeys mods = {}, int clicks = 1)
{
    return mouseAt(c, {static_cast<float>(x), static_cast<float>(y)}, mods, clicks);
}

TEST_F(FileBrowser, ThePaneNavigatesSelectsAndOpensByMouseAndKeys)
{
    WorkedFolder w;
    L::FileBrowserPane pane;
    pane.setBounds(0, 0, 800, 600);
    std::vector<std::pair<std::string, int>> opened;
    // The gesture is stored as a number so that name and gesture can be compared as one pair.
    pane.onOpenFile = [&](const juce::File& f, L::logic::ListPreviewGesture g) {
        opened.emplace_back(f.getFileName().toStdString(), static_cast<int>(g));
    };
    pane.setFolder(w.root.getFullPathName(), true);
    // Geometry: list from x 180, rows from y 72 + 22.
    EXPECT_EQ(pane.listX(), 180);
    // 800 less the 180 px of the places column and a 6 px margin at the right.
    EXPECT_EQ(pane.listW(), 614);
    EXPECT_EQ(pane.rowAt({300, 72 + 22 + 5}), 0);
    // This point is inside the column header, which lies above the first row and belongs to none.
    EXPECT_EQ(pane.rowAt({300, 72 + 10}), -1);
    // Shift with no anchor selects that row alone and anchors it; Command toggles.
    pane.mouseDown(pressAt(pane, 300, 72 + 22 + 28 * 2 + 5, juce::ModifierKeys::shiftModifier));
    EXPECT_EQ(pane.selection.size(), 1u);
    EXPECT_EQ(pane.anchor, 2);
    pane.mouseDown(pressAt(pane, 300, 72 + 22 + 28 * 3 + 5, juce::ModifierKeys::commandModifier));
    EXPECT_EQ(pane.selection.size(), 2u);
    pane.mouseDown(pressAt(pane, 300, 72 + 22 + 28 * 3 + 5, juce::ModifierKeys::commandModifier));
    EXPECT_EQ(pane.selection.size(), 1u);
    // The second toggle took row 3 out of the selection, but the cursor stays on the row last
    // clicked.
    EXPECT_EQ(pane.cursor, 3);
    EXPECT_TRUE(opened.empty());
    // Without a drag target the click opens at once.
    pane.mouseDown(pressAt(pane, 300, 72 + 22 + 28 * 1 + 5));
    EXPECT_EQ(opened.back(), (std::pair<std::string, int>{"kick 1.WAV", 1}));
    // With one, the click opens at mouse-up.
    std::vector<std::string> dragged;
    // Once a drag target is set, a press could be the start of a drag, so opening has to wait
    // until the button comes up without one.
    pane.dragOut.startDrag = [&](const L::logic::ZemDrag& d, juce::Component*) { dragged.push_back(d.path); };
    opened.clear();
    pane.mouseDown(pressAt(pane, 300, 72 + 22 + 28 * 2 + 5));
    EXPECT_TRUE(opened.empty());
    pane.mouseUp(pressAt(pane, 300, 72 + 22 + 28 * 2 + 5));
    EXPECT_EQ(opened, (std::vector<std::pair<std::string, int>>{{"Kick 2.wav", 1}}));
    // Pressing one file of a multi-selection and dragging out starts the drag, opens
    // nothing and restores the selection.
    pane.selectRow(1, false, false);
    // Rows 1 to 3 are now selected, all of them files. The press that follows hits the middle one.
    pane.selectRow(3, true, false);
    const auto before = pane.selection;
    opened.clear();
    pane.mouseDown(pressAt(pane, 300, 72 + 22 + 28 * 2 + 5));
    ASSERT_TRUE(pane.dragOut.armed);
    // Calls the drag's start handler directly, in place of the mouse movement that would set it
    // off.
    pane.dragOut.onStart();
    pane.mouseUp(pressAt(pane, 300, 72 + 22 + 28 * 2 + 5));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(pane.selection, before);
    // Keys: Up with no cursor opens row 0 (a folder: not opened); Down steps with Step;
    // Down on the last row repeats.
    pane.selection.clear();
    pane.cursor = pane.anchor = -1;
    opened.clear();
    // Down with no cursor goes to row 0. That is Sub, so the cursor moves but nothing is opened.
    EXPECT_TRUE(pane.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(pane.cursor, 0);
    EXPECT_TRUE(opened.empty());
    pane.keyPressed(juce::KeyPress(juce::KeyPress::downKey));
    // After the step to row 1 these four presses give rows 2, 3, 3 and 3. The moves carry gesture
    // 2, and the presses that stay on the last row open it again with gesture 0.
    for (int i = 0; i < 4; ++i)
        pane.keyPressed(juce::KeyPress(juce::KeyPress::downKey));
    EXPECT_EQ(opened.front().second, 2);
    EXPECT_EQ(opened.back(), (std::pair<std::string, int>{"Kick 10.wav", 0}));
    pane.keyPressed(juce::KeyPress(juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0));
    pane.keyPressed(juce::KeyPress('a', juce::ModifierKeys::commandModifier, 'a'));
    EXPECT_EQ(pane.selection.size(), 3u);  // the files, not the folder
    // Selecting everything leaves the cursor on the row where it was.
    EXPECT_EQ(pane.cursor, 3);
    // False tells JUCE that the key was not used, so that it can be offered to a parent component.
    EXPECT_FALSE(pane.keyPressed(juce::KeyPress(juce::KeyPress::leftKey)));
    // Return on the folder enters it; Backspace goes up; Backspace at "/" does nothing.
    pane.selectRow(0, false, false);
    pane.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_EQ(pane.folder, w.root.getChildFile("Sub").getFullPathName());
    pane.keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey));
    EXPECT_EQ(pane.folder, w.root.getFullPathName());
    pane.setFolder("/", true);
    // Going up from "/" must not record a step either, or Back would seem to do nothing.
    const auto back = pane.backHistory;
    pane.goUp();
    EXPECT_EQ(pane.folder, "/");
    EXPECT_EQ(pane.backHistory, back);
    // The column header: MODIFIED starts newest first; the right margin sorts by name.
    pane.setFolder(w.root.getFullPathName(), true);
    const auto cells = pane.headerCells();
    // The header cells are measured from the left edge of the list, so its x is added to get a
    // point in the pane.
    pane.mouseDown(pressAt(pane, pane.listX() + cells.modified.getCentreX(), 72 + 10));
    EXPECT_EQ(pane.sortKey, SortKey::DateModified);
    EXPECT_FALSE(pane.sortAscending);
    pane.mouseDown(pressAt(pane, pane.listX() + pane.listW() - 5, 72 + 10));
    EXPECT_EQ(pane.sortKey, SortKey::Name);
    EXPECT_TRUE(pane.sortAscending);
    // A click below the rows clears the selection.
    pane.selectRow(1, false, false);
    // The four rows end at y = 94 + 4 * 28 = 206, so 500 is well below them.
    pane.mouseDown(pressAt(pane, 300, 500));
    EXPECT_TRUE(pane.selection.empty());
    EXPECT_EQ(pane.cursor, -1);
}

TEST_F(FileBrowser, TheHistoryKeepsSixtyFourFoldersAndTheToolbarSitsWhereItShould)
{
    const juce::File root = browserFolder("browser-history");
    L::FileBrowserPane pane;
    pane.setBounds(0, 0, 800, 600);
    // Visiting f0 to f69 records more folders than the history holds, so the oldest fall out.
    for (int i = 0; i < 70; ++i) {
        root.getChildFile("f" + juce::String(i)).createDirectory();
        pane.setFolder(root.getChildFile("f" + juce::String(i)).getFullPathName(), true);
    }
    EXPECT_EQ(pane.backHistory.size(), 64u);
    int backs = 0;
    while (!pane.backHistory.empty()) {
        pane.goBack();
        ++backs;
    }
    EXPECT_EQ(backs, 64);
    // With f69 open, the 64 folders behind it are f68 down to f5. The 64 steps back therefore end
    // at f5, and the forward list holds f6 to f69.
    EXPECT_EQ(pane.folder, root.getChildFile("f5").getFullPathName());
    EXPECT_EQ(pane.forwardHistory.size(), 64u);
    // The same folder recorded again leaves the history alone.
    const auto fwd = pane.forwardHistory;
    pane.setFolder(pane.folder, true);
    EXPECT_EQ(pane.forwardHistory, fwd);
    // Toolbar: back disabled at alpha 0x73, forward enabled, up enabled.
    auto rec = record(pane);
    // A disabled button's glyph is drawn in this colour. Others could share it, so the loop also
    // asks for a centre between x 8 and 34, the back button's 26 px.
    const juce::Colour disabled = role(9).withAlpha(static_cast<juce::uint8>(0x73));
    bool sawDisabledBack = false;
    for (const auto* op : rec.inColour(disabled))
        if (op->path.getBounds().getCentreX() >= 8 && op->path.getBounds().getCentreX() <= 34)
            sawDisabledBack = true;
    EXPECT_TRUE(sawDisabledBack) << rec.dump();
    pane.goForward();
    // The back list was empty, so one step forward leaves the folder just left as its single
    // entry.
    EXPECT_EQ(pane.backHistory.size(), 1u);
}

TEST_F(FileBrowser, SizesDatesCrumbsAndEmptyMessagesFollowTheirRules)
{
    struct Size {
        std::int64_t n;
        const char* text;
    };
    // The unit is chosen from the byte count before rounding: 1048575 is one byte short of a
    // megabyte, so it stays in KB and rounds up to 1024.
    for (const Size& s : {Size{0, "0 B"}, Size{1023, "1023 B"}, Size{1024, "1 KB"}, Size{1048575, "1024 KB"},
                          Size{1048576, "1.0 MB"}, Size{1073741824, "1.0 GB"}})
        EXPECT_EQ(L::formatBrowserSize(s.n), s.text);
    // The slash at the end is dropped before the parent is taken; otherwise the result would be
    // "/a/b". The parent of "/" is "/" itself, so going up has an end.
    EXPECT_EQ(L::parentFolder("/a/b/"), "/a");
    EXPECT_EQ(L::parentFolder("/a"), "/");
    EXPECT_EQ(L::parentFolder("/"), "/");
    // Crumbs: under home "Home" first with the house; a long trail collapses its middle
    // and keeps the last crumb at 40 px or more.
    const auto trail = L::buildTrail("/home/u/kits/808", false, "/home/u", {});
    // The home folder's two path parts become one crumb, so "/home/u/kits/808" gives Home, kits
    // and 808.
    ASSERT_EQ(trail.segments.size(), 3u);
    EXPECT_EQ(trail.firstGlyph, 3);
    EXPECT_EQ(trail.segments[0].label, "Home");
    EXPECT_EQ(trail.segments[2].path, "/home/u/kits/808");
    const auto usb = L::buildTrail("/media/u/USB/kits", false, "/home/u", L::parseMounts("/dev/sdb1 /media/u/USB vfat rw 0 0"));
    // The mount point swallows its three path parts in the same way, leaving USB and kits.
    ASSERT_EQ(usb.segments.size(), 2u);
    EXPECT_EQ(usb.segments[0].label, "USB");
    // A path that lies neither under home nor on a listed drive starts at the file system's root,
    // shown as Computer.
    EXPECT_EQ(L::buildTrail("/srv/x", false, "/home/u", {}).segments[0].label, "Computer");
    std::string longPath;
    for (int i = 0; i < 400; ++i)
        longPath += "/folder" + std::to_string(i);
    const auto deep = L::buildTrail(longPath, false, "/home/u", {});
    // The callback gives every crumb a width of 60 px, so 600 px has room for ten at most and the
    // middle of this long trail must be folded away.
    const auto boxes = L::layoutCrumbs(static_cast<int>(deep.segments.size()), 600, [](int, bool) { return 60; });
    ASSERT_GE(boxes.size(), 3u);
    // Segment -1 marks the box that stands for the folded crumbs, and hidden lists which they are.
    // The first crumb stays visible, so the hidden ones start at 1.
    EXPECT_EQ(boxes[1].segment, -1);
    EXPECT_EQ(boxes[1].hidden.front(), 1);
    EXPECT_GE(boxes.back().width, 40);
    EXPECT_EQ(boxes.back().segment, static_cast<int>(deep.segments.size()) - 1);
    // Even with no room at all the last crumb keeps its 40 px and so runs past the area, instead
    // of getting a zero or negative width.
    for (int area : {0, 1})
        EXPECT_GE(L::layoutCrumbs(5, area, [](int, bool) { return 60; }).back().width, 40);
    // The pane at 0 and 1 px paints and hit-tests without harm.
    L::FileBrowserPane pane;
    // At these sizes the list's width, taken as the pane's less its columns and margins, would
    // fall below zero unless it is held.
    for (int wh : {0, 1}) {
        pane.setBounds(0, 0, wh, wh);
        record(pane);
        EXPECT_EQ(pane.rowAt({0, 0}), -1);
    }
    // The width is computed from the font, since a fixed number would fail wherever the installed
    // fonts measure differently.
    EXPECT_EQ(L::FileBrowserPane::dateColumnWidth(),
              static_cast<int>(std::ceil(ui::widgets::makeFont({10.5f, 400, 0.0f}).getStringWidthFloat("0000-00-00 00:00"))) +
                  16);
    // The empty messages.
    const juce::File empty = browserFolder("browser-empty");
    pane.setBounds(0, 0, 800, 600);
    pane.setFolder(empty.getFullPathName(), true);
    EXPECT_EQ(pane.emptyMessage(), "No folders or audio files here");
    // The states are set straight in the fields, as the message is worked out from them when asked
    // for. The favourites flag is cleared before the query is set, so one state is tested at a
    // time.
    pane.favoritesView = true;
    EXPECT_EQ(pane.emptyMessage(), "No favorites yet");
    pane.favoritesView = false;
    pane.query = "x";
    EXPECT_EQ(pane.emptyMessage(), "No matches");
    pane.query.clear();
}

TEST_F(FileBrowser, RowsPaintTheirColumnsSelectionAndGlyphs)
{
    WorkedFolder w;
    L::FileBrowserPane pane;
    pane.setBounds(0, 0, 800, 600);
    pane.setFolder(w.root.getFullPathName(), true);
    pane.selectRow(1, false, false);
    const auto rec = record(pane);
    // This local L hides the namespace alias of the same name, yet L::formatBrowserSize further
    // down still compiles: a name before "::" is looked up among namespaces and types, not
    // variables.
    const float L = static_cast<float>(pane.listW());
    // Row 1 starts at 72 + 22 + 28 = 122, below the toolbar, the column header and row 0.
    const float x = static_cast<float>(pane.listX()), rowY = 72.0f + 22.0f + 28.0f;
    const ui::Theme& theme = ui::Theme::get();
    // The selection shape is inset by 4 px at either side and leaves the row's last pixel free.
    // Its corners are capped at 13.5, half its height, beyond which they would overlap.
    EXPECT_PATH(rec, roundedRectPath({x + 4.0f, rowY, L - 8.0f, 27.0f}, std::min(13.5f, static_cast<float>(theme.radiusControl))));
    EXPECT_PATH(rec, roundedRectPath({x + 6.0f, rowY + 5.0f, 2.0f, 17.0f}, 1.0f));
    // The audio glyph's tallest bar: 11.2 high, centred on the glyph box's y + 7.
    const float gx = x + 14.0f + 2.0f, gy = rowY + 6.5f;
    // The third of the glyph's bars, which are 1.6 wide and 3.2 apart. Taking 5.6, half the
    // height, from the middle line gives its top edge.
    EXPECT_PATH(rec, roundedRectPath({gx + 0.8f + 3.2f * 2, gy + 7.0f - 5.6f, 1.6f, 11.2f}, 1.0f));
    // SIZE 64 wide at the right, TYPE 52, NAME from 38.
    const auto cells = pane.headerCells();
    EXPECT_EQ(cells.size.getWidth(), 64);
    EXPECT_EQ(cells.third.getWidth(), 52);
    EXPECT_EQ(cells.name.getX(), 38);
    bool sawSize = false;
    // The expected text has its spaces removed to match the recorded runs, so a size such as "1
    // KB" is looked for as "1KB".
    for (const auto* op : rec.textRuns())
        sawSize = sawSize || op->text == juce::String(L::formatBrowserSize(pane.entries[1].sizeBytes)).removeCharacters(" ");
    EXPECT_TRUE(sawSize);
}

TEST_F(FileBrowser, TheContextMenuOffersWhatTheSelectionAllows)
{
    const juce::File root = browserFolder("browser-menu");
    root.getChildFile("a.zem").replaceWithText("x");
    writeBrowserAudio(root.getChildFile("b.wav"));
    writeBrowserAudio(root.getChildFile("c.wav"));
    root.getChildFile("Folder").createDirectory();
    L::FileBrowserPane pane;
    pane.setBounds(0, 0, 800, 600);
    pane.setFolder(root.getFullPathName(), true);
    // Handlers that do nothing: the menu is built and read here, but no item is chosen.
    pane.onPreview = [](const juce::File&) {};
    pane.onEditZem = [](const juce::File&) {};
    pane.onAddFavorites = pane.onRemoveFavorites = [](const L::FileBrowserPane::Files&) {};
    pane.onShareZem = pane.onShareFolder = [](const juce::File&) {};
    pane.countFavorites = [](const L::FileBrowserPane::Files&) -> std::size_t { return 0; };
    // Builds the menu for a selection and writes it as text, each item's number followed by "+" if
    // it is enabled or "-" if it is greyed out.
    const auto items = [&](std::vector<std::string> select) {
        pane.selection.clear();
        for (const auto& s : select)
            pane.selection.insert(root.getChildFile(s).getFullPathName().toStdString());
        juce::PopupMenu menu;
        pane.buildContextMenu(menu);
        std::string out;
        // The iterator stands before the first item until next() is called, so that call is the
        // loop's condition.
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            out += std::to_string(it.getItem().itemID) + (it.getItem().isEnabled ? "+" : "-") + " ";
        return out;
    };
    struct Case {
        std::vector<std::string> selection;
        std::string items;
    };
    // Two files grey out items 1 and 3 and lose item 5. A folder alone gets item 6 and nothing
    // else, and a folder selected with a file, or nothing selected, gives an empty menu.
    const std::vector<Case> cases{
        {{"a.zem"}, "1+ 2+ 3+ 4+ 5+ "},
        {{"b.wav", "c.wav"}, "1- 2+ 3- 4+ "},
        {{"Folder"}, "6+ "},
        {{"Folder", "b.wav"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(items(c.selection), c.items) << c.selection.size();
    // A missing favourite disables Preview, Delete and Edit but offers removal.
    const std::string gone = root.getChildFile("gone.zem").getFullPathName().toStdString();
    // The path was not created on disk, so the favourites list is the one source for this row.
    pane.listFavorites = [&] { return L::FileBrowserPane::Files{juce::File(juce::String(gone))}; };
    pane.favoritesView = true;
    pane.refreshList();
    ASSERT_EQ(pane.entries.size(), 1u);
    // The row is kept and marked instead of being dropped; without it there would be nothing to
    // select for removing the favourite.
    EXPECT_TRUE(pane.entries[0].missing);
    pane.selection = {gone};
    juce::PopupMenu menu;
    pane.buildContextMenu(menu);
    std::string out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        out += it.getItem().text.toStdString() + (it.getItem().isEnabled ? "+" : "-") + "|";
    EXPECT_EQ(out, "Preview-|Delete...-|Edit ZEM-|Remove from favorites+|");
    // The sort menu's choices: Date Modified from Name starts newest first, again flips.
    pane.favoritesView = false;
    // Choosing a new key sets that key's own starting direction; choosing the key already in use
    // turns the direction round.
    pane.sortMenuResult(2);
    EXPECT_EQ(pane.sortKey, SortKey::DateModified);
    EXPECT_FALSE(pane.sortAscending);
    pane.sortMenuResult(2);
    EXPECT_TRUE(pane.sortAscending);
    // Result 101 picks the descending direction, where the list was ascending.
    pane.sortMenuResult(101);
    EXPECT_FALSE(pane.sortAscending);
    // The delete question names one file with its extension, or counts them.
    EXPECT_EQ(L::FileBrowserPane::deleteQuestion({root.getChildFile("b.wav")}), "Move b.wav to the Trash?");
    EXPECT_EQ(L::FileBrowserPane::deleteQuestion(
                  {root.getChildFile("a.zem"), root.getChildFile("b.wav"), root.getChildFile("c.wav")}),
              "Move 3 selected files to the Trash?");
}

TEST_F(FileBrowser, DeleteMovesTheFilesToTheTrashAndTellsOnlyWhatMoved)
{
    const juce::File home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const juce::File trash = home.getChildFile(".local/share/Trash/files");
    // The folder has to exist beforehand: as the end of this test shows, files are not moved when
    // there is no Trash.
    trash.createDirectory();
    const juce::File root = browserFolder("browser-trash");
    for (const char* n : {"one.wav", "two.wav", "three.wav"})
        writeBrowserAudio(root.getChildFile(n));
    L::FileBrowserPane pane;
    pane.setBounds(0, 0, 800, 600);
    pane.setFolder(root.getFullPathName(), true);
    L::FileBrowserPane::Files told;
    pane.onFilesTrashed = [&](const L::FileBrowserPane::Files& f) { told = f; };
    // The second path does not exist. It counts neither as failed nor as moved, so it is missing
    // both from the returned names and from the callback's list.
    const L::FileBrowserPane::Files asked{root.getChildFile("one.wav"), root.getChildFile("gone.wav")};
    pane.selection = {asked[0].getFullPathName().toStdString()};
    const auto failed = pane.trashFiles(asked);
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_TRUE(trash.getChildFile("one.wav").existsAsFile());
    EXPECT_FALSE(root.getChildFile("one.wav").exists());
    EXPECT_EQ(told, L::FileBrowserPane::Files{root.getChildFile("one.wav")});
    // A moved file must leave the selection, or a later action would be applied to a path that is
    // gone.
    EXPECT_TRUE(pane.selection.empty());
    EXPECT_EQ(pane.entries.size(), 2u);
    // Without a Trash folder nothing moves.
    trash.getParentDirectory().deleteRecursively();
    const auto noTrash = pane.trashFiles({root.getChildFile("three.wav")});
    // The names of the files that stayed come back to the caller. With no Trash the file is left
    // in place and not deleted for good.
    EXPECT_EQ(noTrash, juce::StringArray{"three.wav"});
    EXPECT_TRUE(root.getChildFile("three.wav").existsAsFile());
}

TEST_F(FileBrowser, AFileInAReadOnlyFolderStaysAndIsNamedAsNotDeleted)
{
    KV6_SKIP_IF_ROOT();
    const juce::File home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    // The Trash is there, so the read-only folder is the one reason left for the refusal.
    home.getChildFile(".local/share/Trash/files").createDirectory();
    const juce::File root = browserFolder("browser-readonly");
    writeBrowserAudio(root.getChildFile("one.wav"));
    writeBrowserAudio(root.getChildFile("two.wav"));
    L::FileBrowserPane pane;
    pane.setBounds(0, 0, 800, 600);
    pane.setFolder(root.getFullPathName(), true);
    // The list starts with one path, so the check for an empty list below passes only if the
    // callback ran and was given no files.
    L::FileBrowserPane::Files told{juce::File("/x")};
    pane.onFilesTrashed = [&](const L::FileBrowserPane::Files& f) { told = f; };
    ::chmod(root.getFullPathName().toRawUTF8(), 0500);
    // Moving a file takes its entry out of the folder, which needs write permission on the folder
    // and not on the file. The permission is given back right after the call, before the checks.
    const auto refused = pane.trashFiles({root.getChildFile("two.wav")});
    ::chmod(root.getFullPathName().toRawUTF8(), 0700);
    EXPECT_EQ(refused, juce::StringArray{"two.wav"});
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(root.getChildFile("two.wav").existsAsFile());
}

TEST_F(FileBrowser, ABigFolderListsInSlicesAndThePlacesColumnOpensItsRows)
{
    // 3,000 files are more than one slice of the listing can read with the clock used below, which
    // gives a 6 ms slice about 600 reads.
    const juce::File root = browserFolder("browser-big");
    for (int i = 0; i < 3000; ++i)
        ::close(::creat(root.getChildFile("hit " + juce::String(i) + ".wav").getFullPathName().toRawUTF8(), 0600));
    // A clock that moves 0.01 ms a read: the first slice reads a part, the timer the rest.
    double clock = 0.0;
    L::FileBrowserPane pane;
    pane.setBounds(0, 0, 800, 600);
    pane.nowMs = [&clock] { return clock += 0.01; };
    pane.setFolder(root.getFullPathName(), true);
    // The listing object is still there after setFolder, with the rows read so far already in the
    // pane and the timer set to fetch the rest.
    ASSERT_NE(pane.listing, nullptr);
    EXPECT_LT(pane.entries.size(), 3000u);
    EXPECT_TRUE(pane.walkTimer.isTimerRunning());
    int ticks = 0;
    // Ticks are called by hand as in the search test, with a cap against a listing that does not
    // move on.
    while (pane.listing->producing() && ticks++ < 1000) {
        clock += 15.0;
        const double start = clock;
        pane.walkTick();
        // The extra 0.5 ms leaves room for about 50 clock reads past the budget.
        EXPECT_LE(clock - start, 6.0 + 0.5);
    }
    EXPECT_FALSE(pane.walkTimer.isTimerRunning());
    ASSERT_EQ(pane.entries.size(), 3000u);
    // Numbers are compared by value here as well; in plain text order "hit 10.wav" would come
    // third, right after "hit 1.wav".
    EXPECT_EQ(pane.entries[10].name, "hit 10.wav");
    // The places column: rows from y 76, 26 px apart (PLACES, Favorites, Home, ...).
    EXPECT_EQ(pane.places[2].label, "Home");
    // y = 76 + 26 + 5 = 107 lies in row 1, Favorites; the next press adds another 26 and lands on
    // Home.
    pane.mouseDown(mouseAt(pane, {40.0f, 76.0f + 26.0f + 5.0f}));
    EXPECT_TRUE(pane.favoritesView);
    pane.mouseDown(mouseAt(pane, {40.0f, 76.0f + 26.0f * 2 + 5.0f}));
    EXPECT_FALSE(pane.favoritesView);
    EXPECT_EQ(pane.folder, juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName());
    // The toolbar: back at x 8, forward 38, up 68.
    pane.mouseDown(mouseAt(pane, {8.0f + 13.0f, 18.0f}));
    EXPECT_EQ(pane.folder, root.getFullPathName());
    // The step back put Home on the forward list, which is where this click returns to.
    pane.mouseDown(mouseAt(pane, {38.0f + 13.0f, 18.0f}));
    EXPECT_EQ(pane.folder, juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName());
    root.deleteRecursively();
}

}  // namespace
}  // namespace kv6::test
