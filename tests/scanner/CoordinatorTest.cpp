// The coordinator against a stub tool: a shell script that plays each child by the item's
// name (ok, crash, hang, ...), logs every start, and lists AudioUnits from a file. Each run's
// printed lines, the entries it leaves in "cache.json" and its counters are checked.
#include "scanner/CacheFiles.h"
#include "scanner/Coordinator.h"

#include "platform/Clock.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kv6::scan::CacheEntry;
using kv6::scan::ScanStatus;

// Runs the coordinator inside the test process, while the children it starts are real shell
// processes, so their exit codes, signals and time limits are real too. A test makes a Rig,
// creates bundles whose names choose what the stub does, scans them, and compares the whole output
// with expected lines plus the text of summary(). Scans of one Rig share its cache folder, so a
// later scan depends on what the earlier ones saved. The stub reports back through files in the
// Rig's folder; spawns() reads its start log, which grows over several scans until clearSpawns()
// removes it.
const std::string kDash = "\xE2\x80\x94";
// Last line of a run that reaches its end. Cancelled runs are compared with texts that lack it, so
// printing it after a cancel would fail those tests.
const std::string kAlive = "COORDINATOR ALIVE: the parent process survived every scan\n";

// Runs under the header Rig writes, which sets DIR. The progress and marker copies are taken
// before the item is played, because the run removes the originals. Names match by prefix, so
// "ok1" acts as "ok"; an AudioUnit such as "au:AudioUnit:Synths/aumu,Abcd,Mfgr" has the base name
// "aumu,Abcd,Mfgr", matches no named case and exits 2. "exec sleep" replaces the shell, so killing
// the child's process ends the sleep itself and leaves no grandchild. "$$" is the shell's own
// process, so the child really dies by the signal.
const char* const kStub = R"STUB(
echo "$*" >> "$DIR/spawns"
if [ -f "$DIR/cache/cache.json" ]; then stat -c %i "$DIR/cache/cache.json" >> "$DIR/inodes"; fi
if [ -n "$2" ]; then
  cp "$DIR/cache/scan_progress.txt" "$DIR/progress-of-$(basename "$2")" 2>/dev/null
  cp "$DIR/cache/scan_inprogress.marker" "$DIR/marker-of-$(basename "$2")" 2>/dev/null
fi
if [ "$1" = "--list-au" ]; then
  if [ -f "$DIR/au-cancel" ]; then : > "$DIR/cancel"; exec sleep 30; fi
  if [ -f "$DIR/au-list" ]; then cat "$DIR/au-list"; fi
  if [ -f "$DIR/au-fails" ]; then exit 1; fi
  exit 0
fi
item="$2"
name=$(basename "$item")
name=${name%.vst3}
plugin() {
  printf '<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<PLUGIN name="Stub %s" format="VST3" category="Instrument" manufacturer="Stub" version="1" file="%s" uniqueId="1234abcd" isInstrument="1" fileTime="0" infoUpdateTime="0" numInputs="0" numOutputs="2" isShell="0" hasARAExtension="0" uid="1234abcd"/>\n' "$name" "$item"
}
case "$name" in
  ok*) plugin; echo "KV6SCAN-END 1"; exit 0 ;;
  endsegv*) plugin; echo "KV6SCAN-END 1"; kill -SEGV $$ ;;
  segvnoend*) plugin; kill -SEGV $$ ;;
  crash*) kill -SEGV $$ ;;
  hang*) plugin; exec sleep 30 ;;
  silent*) exit 0 ;;
  failed*) plugin; echo "KV6SCAN-END 1"; exit 1 ;;
  cancel*) : > "$DIR/cancel"; exec sleep 30 ;;
  slow*) sleep 0.06; plugin; echo "KV6SCAN-END 1"; exit 0 ;;
  *) echo "KV6SCAN-END 0"; exit 2 ;;
esac
)STUB";

// A cached item counts under its stored outcome as well as in "cached", so the numbers overlap:
// summary(2, 1, 1, 0, 0, 2) is two items, one ok and one crashed, both from the cache. "skipped"
// is separate from "scanned".
std::string summary(int scanned, int ok, int crashed, int timedout, int badbinary, int cached, int skipped = 0)
{
    // Derived here rather than passed in, so the expected total cannot disagree with its three
    // parts.
    const int quarantined = crashed + timedout + badbinary;
    std::ostringstream s;
    s << "SUMMARY: scanned=" << scanned << " ok=" << ok << " quarantined=" << quarantined << " (crashed=" << crashed
      << " timedout=" << timedout << " badbinary=" << badbinary << ") cached=" << cached
      << " skipped_not_instrument=" << skipped << "\n"
      << kAlive;
    return s.str();
}

// The status starts at -1, which differs from the 0 and 1 the tests expect of a run.
struct ScanRun {
    int status = -1;
    std::string out;
    std::string err;
};

// One test's folder: the stub tool, a plug-in folder, the cache folder and the cancel file.
struct Rig {
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order they are declared.
    std::string dir = kv6::test::makeTempDir("scan");
    std::string tool = dir + "/kv6scan-stub";
    // The constructor does not create this folder, so in most tests the coordinator has to make it
    // itself.
    std::string cache = dir + "/cache";
    std::string plugins = dir + "/plugins";
    // Handed over just in the tests that pass "--cancel-file". Its existence is the signal; the
    // content does not matter, and the stub creates it empty.
    std::string cancel = dir + "/cancel";

    // "ulimit -c 0" keeps the children that kill themselves with SIGSEGV from leaving core files.
    // DIR stands in single quotes, so the temp path must not contain one.
    Rig()
    {
        fs::create_directories(plugins);
        kv6::test::writeFile(tool, "#!/bin/sh\nulimit -c 0\nDIR='" + dir + "'\n" + kStub);
        // Without the execute bit the tool could not be started, and every row would look like a
        // failed spawn.
        chmod(tool.c_str(), 0755);
    }

    // The bundle is an empty folder with no binary inside, so its identity is the folder's own
    // time and size 0. Calling this again for the same name changes nothing.
    std::string bundle(const std::string& name)
    {
        const std::string path = plugins + "/" + name + ".vst3";
        fs::create_directories(path);
        return path;
    }

    // The cache option is added after the caller's arguments. Since the last "--cache-dir" wins, a
    // test that passes its own must set withCacheDir to false. An empty toolPath means the stub.
    ScanRun scan(const std::vector<std::string>& args, bool withCacheDir = true, const std::string& toolPath = "")
    {
        juce::StringArray a;
        for (const auto& s : args)
            a.add(juce::String::fromUTF8(s.c_str()));
        if (withCacheDir)
            a.addArray({ "--cache-dir", juce::String::fromUTF8(cache.c_str()) });
        // Both captures stay open until they are read below, so nothing between may leave the
        // function early; a capture left open would disturb the next scan.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ScanRun r;
        r.status = kv6::scan::runCoordinator(juce::String::fromUTF8((toolPath.empty() ? tool : toolPath).c_str()), a);
        r.out = testing::internal::GetCapturedStdout();
        r.err = testing::internal::GetCapturedStderr();
        return r;
    }

    // One line per started child with its arguments joined by blanks, such as "--scan-file
    // /tmp/x/ok.vst3". A missing log gives an empty list, which is how a test sees that no child
    // ran. An item with a line break in its name would take two lines.
    std::vector<std::string> spawns() const
    {
        std::vector<std::string> lines;
        std::ifstream in(dir + "/spawns");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Removing a log that is not there is no error, so this may be called whether or not a child
    // ran.
    void clearSpawns() const { fs::remove(dir + "/spawns"); }

    // Keeps the order of the file, which the tests rely on when they index it. A cache that cannot
    // be loaded comes back as an empty list, so tests that must tell "no file" from "no entries"
    // look for the file itself.
    std::vector<CacheEntry> entries() const
    {
        const auto e = kv6::scan::loadCacheFile(juce::File(juce::String::fromUTF8(cache.c_str())));
        return e.value_or(std::vector<CacheEntry> {});
    }

    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (const auto& e : entries())
            out.push_back(e.path);
        return out;
    }

    // A missing file reads as empty text, so a search for a plug-in name in it simply finds
    // nothing.
    std::string known() const { return fs::exists(cache + "/knownplugins.xml") ? kv6::test::readFile(cache + "/knownplugins.xml") : ""; }

    // Uses the scanner's own writer, so planted entries have the format the coordinator loads. Any
    // cache file already there is replaced.
    void plantCache(const std::vector<CacheEntry>& entries) const
    {
        fs::create_directories(cache);
        kv6::test::writeFile(cache + "/cache.json", kv6::scan::cacheJsonText(entries));
    }

    // Nothing a run leaves behind while it works.
    void expectNoRunFiles() const
    {
        EXPECT_FALSE(fs::exists(cache + "/scan_progress.txt"));
        EXPECT_FALSE(fs::exists(cache + "/scan_inprogress.marker"));
    }
};

// Whole seconds, the unit in which an entry stores its time. A failed stat is reported and leaves
// the zero of the empty struct.
std::int64_t folderTime(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mtime;
}

TEST(Coordinator, EveryOutcomeWithItsLineEntryAndCounters)
{
    const std::string crashed = "crashed with signal 11 during out-of-process scan";
    // The end line and the exit code decide together. With the end line, death by a signal still
    // counts as ok ("endsegv"), but exit 1 does not ("failed"). Without it, even exit 0 is a bad
    // binary ("silent"). A description printed before the failure is kept: it names the entry and
    // goes into knownplugins.xml. Without one the entry takes the bundle's name without its
    // extension and has no format.
    const struct {
        const char* name;
        std::vector<std::string> extra;
        bool missingTool;
        std::string line;  // with <item> for the item
        ScanStatus status;
        int signal;
        int exit;
        std::string entryName;
        std::string format;
        std::string error;
        int ok, crashes, timeouts, bad;
        bool described;  // its description is in knownplugins.xml
    } rows[] = {
        { "ok", {}, false, "OK: Stub ok [VST3] <item>\n", ScanStatus::ok, 0, 0, "Stub ok", "VST3", "", 1, 0, 0, 0, true },
        { "endsegv", {}, false, "OK: Stub endsegv [VST3] <item>\n", ScanStatus::ok, 0, 0, "Stub endsegv", "VST3", "", 1, 0,
          0, 0, true },
        { "segvnoend", {}, false, "CRASHED (signal 11): <item> " + kDash + " quarantined\n", ScanStatus::crashed, 11, 0,
          "Stub segvnoend", "VST3", crashed, 0, 1, 0, 0, true },
        { "crash", {}, false, "CRASHED (signal 11): <item> " + kDash + " quarantined\n", ScanStatus::crashed, 11, 0, "crash",
          "", crashed, 0, 1, 0, 0, false },
        { "hang", { "--timeout-ms", "300" }, false, "TIMEDOUT (>300 ms): <item> " + kDash + " quarantined\n",
          ScanStatus::timedout, 0, 0, "Stub hang", "VST3", "scan exceeded 300 ms; killed", 0, 0, 1, 0, true },
        { "silent", {}, false, "BADBINARY (exit 0): <item> " + kDash + " quarantined\n", ScanStatus::badbinary, 0, 0,
          "silent", "", "child exited 0 without a scan result", 0, 0, 0, 1, false },
        { "failed", {}, false, "BADBINARY (exit 1): <item> " + kDash + " quarantined\n", ScanStatus::badbinary, 0, 1,
          "Stub failed", "VST3", "child exited 1 without a scan result", 0, 0, 0, 1, true },
        { "empty", {}, false, "BADBINARY (exit 2): <item> " + kDash + " quarantined\n", ScanStatus::badbinary, 0, 2, "empty",
          "", "child exited 2 without a scan result", 0, 0, 0, 1, false },
        { "nospawn", {}, true, "BADBINARY (spawn failed): <item> " + kDash + " quarantined\n", ScanStatus::badbinary, 0, -1,
          "nospawn", "", "could not spawn the scanner child", 0, 0, 0, 1, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh folder for each row, so no row finds an earlier entry or start log and the
        // counters cover one item.
        Rig rig;
        const std::string item = rig.bundle(row.name);
        std::vector<std::string> args = row.extra;
        args.push_back(item);
        // A path where no file exists makes the start itself fail; that row expects exit -1 in the
        // entry and an empty start log.
        const ScanRun r = rig.scan(args, true, row.missingTool ? rig.dir + "/missing-tool" : "");
        std::string line = row.line;
        // The 6 is the length of "<item>". The real path is known only now, after the bundle has
        // been made in this row's folder.
        line.replace(line.find("<item>"), 6, item);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, line + summary(1, row.ok, row.crashes, row.timeouts, row.bad, 0));
        EXPECT_EQ(r.err, "");
        const auto entries = rig.entries();
        ASSERT_EQ(entries.size(), 1u);
        // Compares all the fields given here, in the order path, time, size, status, signal, exit
        // code, name, format and error. The size is 0 because the bundle holds no binary.
        EXPECT_EQ(entries[0], (CacheEntry { item, folderTime(item), 0, row.status, row.signal, row.exit, row.entryName,
                                            row.format, row.error }));
        EXPECT_EQ(rig.known().find("name=\"Stub " + std::string(row.name) + "\"") != std::string::npos, row.described);
        EXPECT_EQ(rig.spawns().size(), row.missingTool ? 0u : 1u);
        rig.expectNoRunFiles();
    }
}

TEST(Coordinator, CachedResultsHoldUntilForcedOrChanged)
{
    Rig rig;
    const std::string ok = rig.bundle("ok");
    const std::string crash = rig.bundle("crash");
    ASSERT_EQ(rig.scan({ ok, crash }).out,
              "OK: Stub ok [VST3] " + ok + "\nCRASHED (signal 11): " + crash + " " + kDash + " quarantined\n"
                  + summary(2, 1, 1, 0, 0, 0));
    // The log grows across scans, so it is emptied here to let the next checks see just the starts
    // of the cached run.
    rig.clearSpawns();

    // A cached failure prints the error text stored in its entry, not the "CRASHED (signal 11)"
    // line of the run that found it.
    const std::string cachedLines = "OK (cached): Stub ok [VST3] " + ok + "\nQUARANTINED (cached, skipped): " + crash + " "
                                    + kDash + " crashed with signal 11 during out-of-process scan\n";
    EXPECT_EQ(rig.scan({ ok, crash }).out, cachedLines + summary(2, 1, 1, 0, 0, 2));
    EXPECT_TRUE(rig.spawns().empty());

    // Carried state, a third time: still cached.
    EXPECT_EQ(rig.scan({ ok, crash }).out, cachedLines + summary(2, 1, 1, 0, 0, 2));
    EXPECT_TRUE(rig.spawns().empty());

    const ScanRun forced = rig.scan({ "--force", ok, crash });
    EXPECT_EQ(forced.out, "OK: Stub ok [VST3] " + ok + "\nCRASHED (signal 11): " + crash + " " + kDash + " quarantined\n"
                              + summary(2, 1, 1, 0, 0, 0));
    // "--force" starts a child for both items although both entries are still valid.
    EXPECT_EQ(rig.spawns().size(), 2u);
    rig.clearSpawns();

    // A new binary in the crashed bundle: scanned again, its entry reused in place.
    fs::create_directories(crash + "/Contents/x86_64-linux");
    // Now a binary decides the identity instead of the bare folder. "new build" is 9 bytes, so the
    // size goes from 0 to 9 and the change is seen even if all of this happens within the same
    // second.
    kv6::test::writeFile(crash + "/Contents/x86_64-linux/crash.so", "new build");
    EXPECT_EQ(rig.scan({ ok, crash }).out, "OK (cached): Stub ok [VST3] " + ok + "\nCRASHED (signal 11): " + crash + " "
                                               + kDash + " quarantined\n" + summary(2, 1, 1, 0, 0, 1));
    // Just the changed bundle gets a child; the other stays cached in the same run.
    EXPECT_EQ(rig.spawns(), (std::vector<std::string> { "--scan-file " + crash }));
    const auto entries = rig.entries();
    ASSERT_EQ(entries.size(), 2u);
    // Still at index 1: the rescan updates the old entry and does not append another.
    EXPECT_EQ(entries[1].path, crash);
    EXPECT_EQ(entries[1].size, 9);
}

TEST(Coordinator, AnItemListedTwiceFindsItsOwnEntry)
{
    Rig rig;
    const std::string ok = rig.bundle("ok");
    // The second mention finds the entry that the first one made moments before in the same run,
    // so both count as scanned and ok but one of them as cached.
    EXPECT_EQ(rig.scan({ ok, ok }).out, "OK: Stub ok [VST3] " + ok + "\nOK (cached): Stub ok [VST3] " + ok + "\n"
                                            + summary(2, 2, 0, 0, 0, 1));
    EXPECT_EQ(rig.entries().size(), 1u);
    rig.clearSpawns();
    // With "--force" the entry from the first mention is not used, so two children run for the
    // same item.
    EXPECT_EQ(rig.scan({ "--force", ok, ok }).out,
              "OK: Stub ok [VST3] " + ok + "\nOK: Stub ok [VST3] " + ok + "\n" + summary(2, 2, 0, 0, 0, 0));
    EXPECT_EQ(rig.spawns().size(), 2u);
}

TEST(Coordinator, WhileAChildRunsTheProgressAndTheMarkerNameItsItem)
{
    Rig rig;
    const std::string first = rig.bundle("ok1");
    // The line break tests three places at once: the printed line and the cached path keep it,
    // while the line-based progress file must not.
    const std::string odd = rig.bundle("silent\nline");
    const ScanRun r = rig.scan({ first, odd });
    EXPECT_EQ(r.out, "OK: Stub ok1 [VST3] " + first + "\nBADBINARY (exit 0): " + odd + " " + kDash + " quarantined\n"
                         + summary(2, 1, 0, 0, 1, 0));
    // The lines are a header, the phase, the number of finished items, the total and the item's
    // name without its extension. For the first of two items that is 0 and 2, for the second 1 and
    // 2.
    EXPECT_EQ(kv6::test::readFile(rig.dir + "/progress-of-ok1.vst3"), "kv6scan-progress 1\nscanning\n0\n2\nok1\n");
    // The marker holds the full path with no line end. As the child makes this copy when it
    // starts, the marker must be written before the child is spawned.
    EXPECT_EQ(kv6::test::readFile(rig.dir + "/marker-of-ok1.vst3"), first);
    // A line break in the name is a blank in the progress file; the cache keeps the path as it is.
    EXPECT_EQ(kv6::test::readFile(rig.dir + "/progress-of-silent\nline.vst3"), "kv6scan-progress 1\nscanning\n1\n2\nsilent line\n");
    EXPECT_EQ(rig.paths(), (std::vector<std::string> { first, odd }));
    // In the JSON text the line break is the two characters "\n" inside the string, not a real
    // break.
    EXPECT_NE(kv6::test::readFile(rig.cache + "/cache.json").find("silent\\nline.vst3"), std::string::npos);
    rig.expectNoRunFiles();
}

TEST(Coordinator, AMarkerLeftByADeadRunIsReportedAndRemoved)
{
    Rig rig;
    fs::create_directories(rig.cache);
    // Blanks before the path and the line end after it must be gone from the printed message.
    kv6::test::writeFile(rig.cache + "/scan_inprogress.marker", "  /x/Item.vst3\r\n");
    const std::string ok = rig.bundle("ok");
    // The path in the marker is reported but adds no item: the run still counts one scanned, the
    // target given.
    EXPECT_EQ(rig.scan({ ok }).out, "DEADMAN: a previous scan was interrupted while scanning /x/Item.vst3 " + kDash
                                        + " scanning it again\nOK: Stub ok [VST3] " + ok + "\n" + summary(1, 1, 0, 0, 0, 0));
    rig.expectNoRunFiles();
}

TEST(Coordinator, NoTargetsSavesTheCacheAsLoaded)
{
    Rig rig;
    // The path does not exist and is not a target. Such an entry must survive a run without
    // "--au-all" and must not show up in the counters.
    const std::vector<CacheEntry> planted { { "/elsewhere/Old.vst3", 5, 6, ScanStatus::timedout, 0, 0, "Old", "",
                                              "scan exceeded 45000 ms; killed" } };
    rig.plantCache(planted);
    EXPECT_EQ(rig.scan({}).out, summary(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(rig.entries(), planted);
    // The saved cache uses CRLF line ends.
    EXPECT_TRUE(kv6::test::readFile(rig.cache + "/cache.json").find("\r\n") != std::string::npos);
    EXPECT_TRUE(fs::exists(rig.cache + "/knownplugins.xml"));
    rig.expectNoRunFiles();
}

TEST(Coordinator, ABrokenCacheMeansAFullScanAndIsReplaced)
{
    Rig rig;
    const std::string ok = rig.bundle("ok");
    ASSERT_EQ(rig.scan({ ok }).status, 0);
    std::string text = kv6::test::readFile(rig.cache + "/cache.json");
    // Half of the JSON text cannot be parsed, so the loader has no entries to offer, and the valid
    // result from the first scan is lost with it.
    text.resize(text.size() / 2);
    kv6::test::writeFile(rig.cache + "/cache.json", text);
    // The plug-in list is cut off too, so the run must cope with both files being unreadable at
    // once.
    kv6::test::writeFile(rig.cache + "/knownplugins.xml", "<KNOWNPLUGINS><PLUGIN name=");
    rig.clearSpawns();
    // The line has no "(cached)" and the cached count is 0, though the bundle itself did not
    // change.
    EXPECT_EQ(rig.scan({ ok }).out, "OK: Stub ok [VST3] " + ok + "\n" + summary(1, 1, 0, 0, 0, 0));
    EXPECT_EQ(rig.spawns().size(), 1u);
    EXPECT_EQ(rig.paths(), (std::vector<std::string> { ok }));
}

TEST(Coordinator, CancelBeforeTheFirstItem)
{
    Rig rig;
    // The file is there before the run starts, so the check ahead of the first item already finds
    // it.
    kv6::test::writeFile(rig.cancel, "");
    const std::string a = rig.bundle("ok1");
    const std::string b = rig.bundle("ok2");
    const ScanRun r = rig.scan({ "--cancel-file", rig.cancel, a, b });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "CANCELLED: stopped after 0 of 2; results so far saved\n");
    // A cancel before any item has finished writes neither result file, and the status is still 0.
    EXPECT_FALSE(fs::exists(rig.cache + "/cache.json"));
    EXPECT_FALSE(fs::exists(rig.cache + "/knownplugins.xml"));
    EXPECT_TRUE(rig.spawns().empty());
    rig.expectNoRunFiles();

    // With no item at all the loop never looks: the run ends normally, with a save.
    EXPECT_EQ(rig.scan({ "--cancel-file", rig.cancel }).out, summary(0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(fs::exists(rig.cache + "/cache.json"));
}

TEST(Coordinator, CancelDuringAChildPutsTheEntryBack)
{
    Rig rig;
    const std::string first = rig.bundle("ok1");
    const std::string reused = rig.bundle("cancelold");
    // Time 1 and size 2 cannot match the real folder, so a scan that overwrote them without
    // putting them back would show in the comparison below.
    const CacheEntry before { reused, 1, 2, ScanStatus::crashed, 11, 0, "cancelold", "",
                              "crashed with signal 11 during out-of-process scan" };
    rig.plantCache({ before });

    // A reused entry gets its old fields back; what was scanned before the cancel is saved.
    ScanRun r = rig.scan({ "--force", "--cancel-file", rig.cancel, first, reused });
    // The interrupted item gets no line of its own and is not counted among the finished ones: 1
    // of 2.
    EXPECT_EQ(r.out, "OK: Stub ok1 [VST3] " + first + "\nCANCELLED: stopped after 1 of 2; results so far saved\n");
    auto entries = rig.entries();
    ASSERT_EQ(entries.size(), 2u);
    // The planted entry keeps its place at the front, although its item came second in the
    // arguments.
    EXPECT_EQ(entries[0], before);
    EXPECT_EQ(entries[1].path, first);
    rig.expectNoRunFiles();

    // A new entry is removed again.
    fs::remove(rig.cancel);
    const std::string second = rig.bundle("ok2");
    const std::string fresh = rig.bundle("cancelnew");
    r = rig.scan({ "--cancel-file", rig.cancel, second, fresh });
    EXPECT_EQ(r.out, "OK: Stub ok2 [VST3] " + second + "\nCANCELLED: stopped after 1 of 2; results so far saved\n");
    // "cancelnew" is absent: its child was interrupted and there was no earlier entry to go back
    // to.
    EXPECT_EQ(rig.paths(), (std::vector<std::string> { reused, first, second }));
    EXPECT_EQ(rig.entries()[0], before);
}

TEST(Coordinator, ASecondCoordinatorWaitsForTheLockAndCanBeCancelled)
{
    Rig rig;
    fs::create_directories(rig.cache);
    const juce::File folder(juce::String::fromUTF8(rig.cache.c_str()));
    kv6::scan::FolderLock other(folder);
    // This object holds the lock for the whole test, so the coordinator can never get it; two lock
    // objects exclude each other even within one process.
    ASSERT_TRUE(other.tryEnter(0));
    kv6::test::writeFile(rig.cancel, "");
    const std::string ok = rig.bundle("ok");

    const auto start = kv6::platform::monotonicNanos();
    const ScanRun r = rig.scan({ "--cancel-file", rig.cancel, ok });
    // The cancel file exists from the start, yet the run is expected to spend at least half a
    // second on the lock before it gives up. The division turns nanoseconds into milliseconds.
    EXPECT_GE((kv6::platform::monotonicNanos() - start) / 1000000, 500u);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "CANCELLED: stopped while waiting for another scan\n");
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(rig.cache))
        files.push_back(e.path().filename().string());
    // The lock's own file is the one file allowed here. A run without the lock must not write a
    // marker, progress or cache, since these belong to whoever holds it.
    EXPECT_EQ(files, (std::vector<std::string> { other.file().getFileName().toStdString() }));
    EXPECT_TRUE(rig.spawns().empty());
}

TEST(Coordinator, OptionsAsTheyAreRead)
{
    // Numbers are read leniently: "abc" gives 0, "12x" gives 12 and " -5" gives -5. A repeated
    // option takes its last value, and one without a value at the end keeps the default. An option
    // takes the next word whatever it looks like, so "--cache-dir --force" names a folder. Names
    // are case-sensitive: "--Force" and "--bogus" are dropped, while "-x" with one dash is a
    // target.
    const struct {
        std::vector<const char*> args;
        const char* cacheDir;
        int timeoutMs;
        const char* cancelFile;
        bool auAll;
        bool force;
        std::vector<const char*> targets;
    } rows[] = {
        { {}, "", 45000, "", false, false, {} },
        { { "--timeout-ms", "abc" }, "", 0, "", false, false, {} },
        { { "--timeout-ms", "12x" }, "", 12, "", false, false, {} },
        { { "--timeout-ms", " -5" }, "", -5, "", false, false, {} },
        { { "--timeout-ms", "1", "--timeout-ms", "2" }, "", 2, "", false, false, {} },
        { { "--timeout-ms" }, "", 45000, "", false, false, {} },
        { { "--cache-dir", "--force" }, "--force", 45000, "", false, false, {} },
        { { "--cache-dir", "a", "t", "--cache-dir", "b" }, "b", 45000, "", false, false, { "t" } },
        { { "--cancel-file", "c", "--au-all", "--force", "x", "au:AudioUnit:y" }, "", 45000, "c", true, true,
          { "x", "au:AudioUnit:y" } },
        { { "--Force", "--bogus", "-x", "y" }, "", 45000, "", false, false, { "-x", "y" } },
    };
    for (const auto& row : rows) {
        juce::StringArray args;
        for (const char* a : row.args)
            args.add(a);
        const kv6::scan::ScanOptions o = kv6::scan::parseScanOptions(args);
        SCOPED_TRACE(args.joinIntoString(" ").toStdString());
        EXPECT_EQ(o.cacheDir, row.cacheDir);
        EXPECT_EQ(o.timeoutMs, row.timeoutMs);
        EXPECT_EQ(o.cancelFile, row.cancelFile);
        EXPECT_EQ(o.auAll, row.auAll);
        EXPECT_EQ(o.force, row.force);
        juce::StringArray targets;
        for (const char* t : row.targets)
            targets.add(t);
        EXPECT_EQ(o.targets, targets);
    }
}

TEST(Coordinator, ATimeLimitThatIsNoNumberKillsAtOnce)
{
    Rig rig;
    const std::string hang = rig.bundle("hang");
    const ScanRun r = rig.scan({ "--timeout-ms", "abc", hang });
    // "abc" reads as 0, so the limit has passed as soon as the child runs. The entry's name is not
    // compared, as a child killed this early may not have printed its description yet.
    EXPECT_EQ(r.out, "TIMEDOUT (>0 ms): " + hang + " " + kDash + " quarantined\n" + summary(1, 0, 0, 1, 0, 0));
    ASSERT_EQ(rig.entries().size(), 1u);
    EXPECT_EQ(rig.entries()[0].error, "scan exceeded 0 ms; killed");
}

TEST(Coordinator, ACacheDirNamedLikeAnOption)
{
    Rig rig;
    const std::string ok = rig.bundle("ok");
    const fs::path before = fs::current_path();
    // The relative folder "--force" must land inside the Rig's folder. The working folder belongs
    // to the whole process, so it is put back before any check.
    fs::current_path(rig.dir);
    const ScanRun first = rig.scan({ "--cache-dir", "--force", ok }, false);
    const ScanRun second = rig.scan({ "--cache-dir", "--force", ok }, false);
    fs::current_path(before);
    EXPECT_EQ(first.out, "OK: Stub ok [VST3] " + ok + "\n" + summary(1, 1, 0, 0, 0, 0));
    EXPECT_TRUE(fs::exists(rig.dir + "/--force/cache.json"));
    // "--force" was the folder, not the flag: the second run uses the cache.
    EXPECT_EQ(second.out, "OK (cached): Stub ok [VST3] " + ok + "\n" + summary(1, 1, 0, 0, 0, 1));
}

TEST(Coordinator, AudioUnitListingAddsInstrumentsAndPrunesTheCache)
{
    Rig rig;
    const std::string ok = rig.bundle("ok");
    const std::string synth = "au:AudioUnit:Synths/aumu,Abcd,Mfgr";
    const std::string other = "au:AudioUnit:Synths/aumu,Efgh,Mfgr";
    // The listing has an empty line, blanks around an identifier and mixed line ends; all must be
    // trimmed away. The "aufx" unit is an effect, so it is counted as skipped, while the two
    // "aumu" units become items with "au:" in front.
    kv6::test::writeFile(rig.dir + "/au-list",
                         "AudioUnit:Synths/aumu,Abcd,Mfgr\n\n  AudioUnit:Effects/aufx,Abcd,Mfgr  \r\nAudioUnit:Synths/aumu,Efgh,Mfgr\r\n");
    // Two entries match no item of the run and must go, a bundle as well as an AudioUnit. The
    // third belongs to a target, but its time and size are out of date, so it is scanned again.
    rig.plantCache({ { "au:AudioUnit:Old/aumu,Gone,Mfgr", 0, 0, ScanStatus::ok, 0, 0, "Gone", "AudioUnit", "" },
                     { "/gone/X.vst3", 1, 1, ScanStatus::ok, 0, 0, "X", "VST3", "" },
                     { ok, 1, 1, ScanStatus::crashed, 11, 0, "ok", "", "old" } });

    ScanRun r = rig.scan({ "--au-all", ok });
    // Given targets come first, then the listed units in their order. The stub has no case for the
    // units, which gives exit 2 for both.
    EXPECT_EQ(r.out, "OK: Stub ok [VST3] " + ok + "\nBADBINARY (exit 2): " + synth + " " + kDash + " quarantined\n"
                         + "BADBINARY (exit 2): " + other + " " + kDash + " quarantined\n" + summary(3, 1, 0, 0, 2, 0, 1));
    EXPECT_EQ(rig.paths(), (std::vector<std::string> { ok, synth, other }));
    // Without a description an AudioUnit's entry is named by the whole item, not by a shortened
    // file name.
    EXPECT_EQ(rig.entries()[1].name, synth);

    // Without "--au-all" nothing is dropped.
    const std::string second = rig.bundle("ok2");
    r = rig.scan({ second });
    EXPECT_EQ(rig.paths(), (std::vector<std::string> { ok, synth, other, second }));

    // A failed listing adds nothing, and the cached AudioUnits go unless they are targets.
    kv6::test::writeFile(rig.dir + "/au-fails", "");
    const std::string kept = "au:AudioUnit:Synths/aumu,Keep,Mfgr";
    r = rig.scan({ "--au-all", ok, kept });
    EXPECT_EQ(r.out, "NOTE: AU registry enumeration failed out of process; AU skipped\nOK (cached): Stub ok [VST3] " + ok
                         + "\nBADBINARY (exit 2): " + kept + " " + kDash + " quarantined\n" + summary(2, 1, 0, 0, 1, 1));
    // "ok2" is dropped although its folder still exists: with "--au-all" an entry stays only if
    // its item is part of this run.
    EXPECT_EQ(rig.paths(), (std::vector<std::string> { ok, kept }));
    rig.clearSpawns();

    // An AudioUnit's identity never changes: cached until forced.
    r = rig.scan({ kept });
    EXPECT_EQ(r.out, "QUARANTINED (cached, skipped): " + kept + " " + kDash + " child exited 2 without a scan result\n"
                         + summary(1, 0, 0, 0, 1, 1));
    EXPECT_TRUE(rig.spawns().empty());
}

TEST(Coordinator, CancelDuringTheAudioUnitListing)
{
    Rig rig;
    // Makes the stub create the cancel file during the listing and then sleep, so the coordinator
    // must break off the listing child.
    kv6::test::writeFile(rig.dir + "/au-cancel", "");
    const std::string ok = rig.bundle("ok");
    const ScanRun r = rig.scan({ "--au-all", "--cancel-file", rig.cancel, ok });
    // The interrupted listing is reported as failed, and the check before the first item then ends
    // the run at 0 of 1.
    EXPECT_EQ(r.out, "NOTE: AU registry enumeration failed out of process; AU skipped\n"
                     "CANCELLED: stopped after 0 of 1; results so far saved\n");
    EXPECT_EQ(rig.spawns(), (std::vector<std::string> { "--list-au" }));
}

TEST(Coordinator, ManyQuickItemsSaveAtMostOncePerSecondAndAtTheEnd)
{
    Rig rig;
    std::vector<std::string> args;
    // Each child sleeps 60 ms, so 20 of them take at least 1.2 seconds: long enough for one save
    // to fall due while items are still left.
    for (int i = 0; i < 20; ++i)
        args.push_back(rig.bundle("slow" + std::to_string(i)));
    const auto start = kv6::platform::monotonicNanos();
    const ScanRun r = rig.scan(args);
    const auto elapsedMs = (kv6::platform::monotonicNanos() - start) / 1000000;
    // Guards the subtraction below: with a shorter output the unsigned difference would wrap and
    // substr would throw.
    ASSERT_GE(r.out.size(), summary(20, 20, 0, 0, 0, 0).size());
    EXPECT_EQ(r.out.substr(r.out.size() - summary(20, 20, 0, 0, 0, 0).size()), summary(20, 20, 0, 0, 0, 0));

    // Each child logged the inode of "cache.json" as it found it; every save is a new file.
    std::vector<std::string> seen;
    std::ifstream in(rig.dir + "/inodes");
    for (std::string line; std::getline(in, line);)
        seen.push_back(line);
    // The first inode seen stands for one save and each change for another: a, a, b gives 2. A
    // save that no later child sees is not counted.
    std::size_t savesDuringLoop = seen.empty() ? 0 : 1;
    for (std::size_t i = 1; i < seen.size(); ++i)
        savesDuringLoop += seen[i] != seen[i - 1] ? 1 : 0;
    struct stat st {};
    ASSERT_EQ(stat((rig.cache + "/cache.json").c_str(), &st), 0);
    ASSERT_FALSE(seen.empty()) << "20 items of 60 ms each take more than a second: one save is due in the loop";
    // The last child saw one file and the run left another, so a save took place after that child
    // had started.
    EXPECT_NE(std::to_string(st.st_ino), seen.back()) << "the end of the run saves again";
    EXPECT_GE(savesDuringLoop, 1u);
    // Whole seconds of the measured run are the upper limit: 1300 ms allows one save. The measured
    // time covers the entire run, so a slow machine raises the limit with it.
    EXPECT_LE(savesDuringLoop, elapsedMs / 1000) << "ran " << elapsedMs << " ms";
    EXPECT_EQ(rig.entries().size(), 20u);
}

TEST(Coordinator, ACacheFolderThatCannotBeMadeTouchesNothing)
{
    Rig rig;
    // A regular file used as the parent of the cache folder makes creating it impossible, whoever
    // runs the test.
    const std::string blocker = rig.dir + "/file";
    kv6::test::writeFile(blocker, "keep");
    const std::string ok = rig.bundle("ok");
    const ScanRun r = rig.scan({ "--cache-dir", blocker + "/sub", ok }, false);
    EXPECT_EQ(r.status, 1);
    // The refusal goes to the error stream alone, and the run stops before it prints a line or
    // starts a child.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "FATAL: cannot create cache dir " + blocker + "/sub\n");
    EXPECT_EQ(kv6::test::readFile(blocker), "keep");
    EXPECT_TRUE(rig.spawns().empty());
}

TEST(Coordinator, ACacheFolderWithoutWriteAccessIsRefused)
{
    // Root may write to the folder whatever its mode says, so the refusal could not be provoked.
    KV6_SKIP_IF_ROOT();
    Rig rig;
    fs::create_directories(rig.cache);
    chmod(rig.cache.c_str(), 0555);
    const ScanRun r = rig.scan({ rig.bundle("ok") });
    // Write access comes back right after the run, so the folder can be cleaned up later.
    chmod(rig.cache.c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    // The folder does exist; one without write access gets the same message as one that cannot be
    // made.
    EXPECT_EQ(r.err, "FATAL: cannot create cache dir " + rig.cache + "\n");
    EXPECT_TRUE(fs::is_empty(rig.cache));
    EXPECT_TRUE(rig.spawns().empty());
}

}  // namespace
