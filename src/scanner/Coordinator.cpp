/*
 * Runs a whole scan in the parent process and hands every item that needs loading to a child of
 * its own. runCoordinator takes the folder's lock, loads the cached entries, expands the targets
 * into items and works through them one by one. An item with an unchanged cache entry is answered
 * from that entry; for any other, the child's output becomes descriptions, its ending becomes an
 * Outcome, and record turns that into the entry, a printed line and the counters. The lock has to
 * come before the first read of the cache, and the entry's name and format before record.
 */
#include "scanner/Coordinator.h"

#include "platform/Clock.h"
#include "scanner/CacheFiles.h"
#include "scanner/ChildModes.h"
#include "scanner/ChildRunner.h"
#include "scanner/Discovery.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace kv6::scan {
namespace {

const std::string kDash = "\xE2\x80\x94";

// Flushes after every line: standard output into a pipe is block-buffered, and a reader would
// otherwise see nothing until much later.
void say(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// Monotonic, so only differences between two readings mean anything; a wall clock change cannot
// delay or hasten a save.
std::int64_t coordinatorNowMs() noexcept
{
    return static_cast<std::int64_t>(platform::monotonicNanos() / 1000000u);
}

std::string utf8(const juce::String& s)
{
    return s.toStdString();
}

// Each finished item is in done and in exactly one of ok and quarantined; cached counts some of
// the same items again. Two cached ok items, one cached crash and one new timeout give ok=2,
// quarantined=2, crashed=1, timedout=1, cached=3, done=4.
struct Counters {
    int ok = 0;
    int quarantined = 0;
    int crashed = 0;
    int timedout = 0;
    int badbinary = 0;
    int cached = 0;
    int done = 0;

    void countQuarantined(ScanStatus status) noexcept
    {
        ++quarantined;
        if (status == ScanStatus::crashed)
            ++crashed;
        else if (status == ScanStatus::timedout)
            ++timedout;
        else if (status == ScanStatus::badbinary)
            ++badbinary;
    }
};

// Finer than ScanStatus: noChild and noResult both end up as badbinary and differ in the stored
// exit status and error text.
enum class Outcome { ok, crashed, timedOut, noChild, noResult };

Outcome outcomeOf(const ChildResult& r, int descriptions, bool endLine) noexcept
{
    switch (r.kind) {
    case ChildKind::Exited:
        // Both conditions are needed: a child that exits with 0 but printed nothing that parses
        // has no result, and neither has one that printed descriptions and then exited with
        // another status.
        return (r.exitCode == 0 && descriptions > 0) ? Outcome::ok : Outcome::noResult;
    case ChildKind::Signalled:
        // The child writes the end line after its last description, so finding it shows that the
        // list is complete, and a signal that came later took nothing from it. Descriptions
        // without the end line still count as a crash.
        return (descriptions > 0 && endLine) ? Outcome::ok : Outcome::crashed;
    case ChildKind::TimedOut:
        return Outcome::timedOut;
    case ChildKind::SpawnFailed:
    // runCoordinator leaves its loop on a cancelled child before asking for an outcome, so from
    // there only a failed spawn reaches this result.
    case ChildKind::Cancelled:
        break;
    }
    return Outcome::noChild;
}

// Records the outcome in the entry, prints its line and counts it.
void record(Outcome outcome, const ChildResult& r, int timeoutMs, const std::string& item, CacheEntry& e,
            Counters& counters)
{
    e.signal = 0;
    e.exit = 0;
    e.error.clear();
    switch (outcome) {
    case Outcome::ok:
        e.status = ScanStatus::ok;
        ++counters.ok;
        say("OK: " + e.name + " [" + e.format + "] " + item + "\n");
        // Returns past countQuarantined below, which raises quarantined whatever status it is
        // given.
        return;
    case Outcome::crashed:
        e.status = ScanStatus::crashed;
        e.signal = r.signal;
        e.error = "crashed with signal " + std::to_string(r.signal) + " during out-of-process scan";
        say("CRASHED (signal " + std::to_string(r.signal) + "): " + item + " " + kDash + " quarantined\n");
        break;
    case Outcome::timedOut:
        e.status = ScanStatus::timedout;
        e.error = "scan exceeded " + std::to_string(timeoutMs) + " ms; killed";
        say("TIMEDOUT (>" + std::to_string(timeoutMs) + " ms): " + item + " " + kDash + " quarantined\n");
        break;
    case Outcome::noChild:
        e.status = ScanStatus::badbinary;
        e.exit = -1;
        e.error = "could not spawn the scanner child";
        say("BADBINARY (spawn failed): " + item + " " + kDash + " quarantined\n");
        break;
    case Outcome::noResult:
        e.status = ScanStatus::badbinary;
        e.exit = r.exitCode;
        e.error = "child exited " + std::to_string(r.exitCode) + " without a scan result";
        say("BADBINARY (exit " + std::to_string(r.exitCode) + "): " + item + " " + kDash + " quarantined\n");
        break;
    }
    counters.countQuarantined(e.status);
}

// "--au-all": the AudioUnits a listing child names, instruments as items and the others
// counted as skipped. On Linux the child lists nothing, so nothing is added.
void addAudioUnits(const std::string& tool, int timeoutMs, juce::StringArray& items, int& skipped)
{
    // The time limit of a single item applies here to the listing as a whole.
    const ChildResult listing = runChild({ tool, "--list-au" }, timeoutMs);
    if (listing.kind != ChildKind::Exited || listing.exitCode != 0) {
        say("NOTE: AU registry enumeration failed out of process; AU skipped\n");
        return;
    }
    // runChild keeps at most 16 MiB of output, so the length fits an int.
    const auto text = juce::String::fromUTF8(listing.output.data(), static_cast<int>(listing.output.size()));
    for (const juce::String& line : juce::StringArray::fromLines(text)) {
        const juce::String id = line.trim();
        if (id.isEmpty())
            continue;
        // The prefix becomes part of the item, and so of the cache key, and it is what scanOneItem
        // looks for to tell an AudioUnit from a path.
        const juce::String item = "au:" + id;
        if (isNonInstrumentAudioUnit(utf8(item)))
            ++skipped;
        else
            items.add(item);
    }
}

void fatalCacheFolder(const juce::File& folder)
{
    std::fprintf(stderr, "FATAL: cannot create cache dir %s\n", folder.getFullPathName().toRawUTF8());
}

}  // namespace

// An option that takes a value consumes the next argument, so that value is never mistaken for a
// target: "--timeout-ms 5000 /a.vst3" gives a limit of 5000 and one target. Unknown arguments
// starting with "--" are ignored, and of a repeated option the last one counts.
ScanOptions parseScanOptions(const juce::StringArray& args)
{
    ScanOptions o;
    for (int i = 0; i < args.size(); ++i) {
        const juce::String& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--cache-dir" || a == "--timeout-ms" || a == "--cancel-file") {
            // A value option at the very end is dropped and its default stays.
            if (!hasValue)
                continue;
            const juce::String& value = args[++i];
            if (a == "--cache-dir")
                o.cacheDir = value;
            else if (a == "--cancel-file")
                o.cancelFile = value;
            else
                o.timeoutMs = static_cast<std::int32_t>(std::atoi(value.toRawUTF8()));
        } else if (a == "--au-all") {
            o.auAll = true;
        } else if (a == "--force") {
            o.force = true;
        } else if (!a.startsWith("--")) {
            o.targets.add(a);
        }
    }
    return o;
}

// Returns 1 only when the cache folder cannot be used. A cancelled run and a run with quarantined
// items both return 0, so the printed lines, not the status, tell how the scan went.
int runCoordinator(const juce::String& toolPath, const juce::StringArray& args)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const ScanOptions options = parseScanOptions(args);
    const std::string tool = utf8(toolPath);
    // Set before the wait for the lock and before the first child, as both look for the cancel
    // file through cancelRequested.
    cancelFilePath = fileFromArgument(options.cancelFile).getFullPathName();

    const juce::File folder = options.cacheDir.isEmpty() ? defaultCacheFolder() : fileFromArgument(options.cacheDir);
    (void) folder.createDirectory();
    // The folder itself is tested rather than the result of creating it, so one that already
    // existed is accepted too.
    if (folder.getFullPathName().isEmpty() || !folder.isDirectory()) {
        fatalCacheFolder(folder);
        return 1;
    }

    // Waits for another coordinator of this folder as long as it takes; only a cancel
    // request ends the wait. A folder whose lock file cannot be made is unusable: no file in
    // it could be written either.
    FolderLock lock(folder);
    while (!lock.tryEnter(500)) {
        if (!lock.usable()) {
            fatalCacheFolder(folder);
            return 1;
        }
        if (cancelRequested()) {
            say("CANCELLED: stopped while waiting for another scan\n");
            return 0;
        }
    }

    // Read only once the lock is held; otherwise a list loaded before another coordinator's save
    // would overwrite that save later. No usable cache means starting with an empty list.
    std::vector<CacheEntry> entries = loadCacheFile(folder).value_or(std::vector<CacheEntry> {});
    const juce::File progressFile = folder.getChildFile(kProgressFileName);
    writeProgress(progressFile, { Phase::listing, 0, 0, {} });

    const juce::File marker = folder.getChildFile(kMarkerFileName);
    // The marker exists only while a child runs, and the lock is held here, so one found now was
    // left by a coordinator that ended in between. The item gets no entry for it: its result was
    // never recorded.
    if (marker.existsAsFile()) {
        say("DEADMAN: a previous scan was interrupted while scanning " + utf8(marker.loadFileAsString().trim()) + " "
            + kDash + " scanning it again\n");
        (void) marker.deleteFile();
    }

    juce::StringArray items;
    int skippedNotInstrument = 0;
    for (const juce::String& target : options.targets)
        addItemsOfTarget(target, items, skippedNotInstrument);

    if (options.auAll) {
        addAudioUnits(tool, options.timeoutMs, items, skippedNotInstrument);
        // A full run forgets the entries of items that are gone.
        std::unordered_set<std::string> present;
        for (const juce::String& item : items)
            present.insert(utf8(item));
        // Done only for a full run: a scan of a single target must not drop the entries of
        // everything it was not asked about.
        std::erase_if(entries, [&](const CacheEntry& e) { return present.count(e.path) == 0; });
    }

    // Starts from the stored list because cached items run no child and so add no descriptions; an
    // empty start would lose theirs at the next save.
    juce::KnownPluginList known;
    const juce::File knownFile = folder.getChildFile(kKnownPluginsFileName);
    if (knownFile.existsAsFile())
        if (const auto xml = juce::XmlDocument::parse(knownFile))
            known.recreateFromXml(*xml);

    std::int64_t lastSaveMs = coordinatorNowMs();
    bool dirty = false;
    bool cancelled = false;
    const int total = items.size();
    Counters counters;

    for (const juce::String& itemText : items) {
        // Checked before each item as well as inside runChild, since cached items start no child.
        if (cancelRequested()) {
            cancelled = true;
            break;
        }
        const std::string item = utf8(itemText);
        const ItemIdentity identity = itemIdentity(itemText);
        auto found = std::find_if(entries.begin(), entries.end(), [&](const CacheEntry& e) { return e.path == item; });

        // Quarantined entries are reused just like good ones, so a plug-in that crashed is not
        // loaded again until its time or size changes or "--force" is given.
        if (found != entries.end() && !options.force && found->mtime == identity.mtime && found->size == identity.size) {
            if (found->status == ScanStatus::ok) {
                say("OK (cached): " + found->name + " [" + found->format + "] " + item + "\n");
                ++counters.ok;
            } else {
                say("QUARANTINED (cached, skipped): " + item + " " + kDash + " " + found->error + "\n");
                counters.countQuarantined(found->status);
            }
            ++counters.cached;
            ++counters.done;
            continue;
        }

        // A reused entry is put back as it was if the run is cancelled during its child.
        std::optional<CacheEntry> previous;
        // An index instead of the iterator, because push_back may move the entries and leave found
        // dangling.
        std::size_t index = 0;
        if (found != entries.end()) {
            previous = *found;
            index = static_cast<std::size_t>(found - entries.begin());
        } else {
            entries.push_back(CacheEntry { item });
            index = entries.size() - 1;
        }

        const juce::String display = itemText.startsWith("au:") ? itemText : juce::File(itemText).getFileNameWithoutExtension();
        // Counts finished items, so while the third of ten is scanned the file says 2 of 10.
        writeProgress(progressFile, { Phase::scanning, counters.done, total, utf8(display) });

        CacheEntry& entry = entries[index];
        // Taken before the child started: a file replaced during its scan no longer matches on the
        // next run and is scanned again.
        entry.mtime = identity.mtime;
        entry.size = identity.size;
        entry.signal = 0;
        entry.exit = 0;
        entry.error.clear();
        entry.format.clear();
        entry.name = utf8(display);

        (void) marker.replaceWithText(itemText, false, false, "\r\n");
        const ChildResult result = runChild({ tool, "--scan-file", item }, options.timeoutMs);
        (void) marker.deleteFile();

        if (result.kind == ChildKind::Cancelled) {
            // Without this the list would hold a half-filled entry with status ok for an item that
            // was never judged.
            if (previous)
                entries[index] = *previous;
            else
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
            cancelled = true;
            break;
        }

        // Descriptions count whatever the outcome: a plug-in that described itself and then
        // hung is in the known list and quarantined in the cache.
        juce::OwnedArray<juce::PluginDescription> descriptions;
        bool endLine = false;
        readChildOutput(result.output, descriptions, endLine);
        for (const juce::PluginDescription* d : descriptions)
            known.addType(*d);
        if (!descriptions.isEmpty()) {
            // A file with several plug-ins gets one cache entry, named after the first; all of
            // them are in the known list.
            entry.name = utf8(descriptions[0]->name);
            entry.format = utf8(descriptions[0]->pluginFormatName);
        }
        record(outcomeOf(result, descriptions.size(), endLine), result, options.timeoutMs, item, entry, counters);

        ++counters.done;
        dirty = true;
        // Limits saving to about once a second. With items ending 400, 800 and 1200 ms after the
        // last save, only the third one saves, and a coordinator that dies loses just what came
        // after that.
        if (coordinatorNowMs() - lastSaveMs >= 1000) {
            saveCache(folder, entries, known);
            lastSaveMs = coordinatorNowMs();
            dirty = false;
        }
    }

    // A completed run saves even with no new result, since a full run may have removed entries; a
    // cancelled one with nothing new leaves the files alone.
    if (dirty || !cancelled)
        saveCache(folder, entries, known);
    (void) progressFile.deleteFile();

    if (cancelled) {
        say("CANCELLED: stopped after " + std::to_string(counters.done) + " of " + std::to_string(total)
            + "; results so far saved\n");
    } else {
        // scanned is the number of items, cached ones included, not the number of children
        // started.
        say("SUMMARY: scanned=" + std::to_string(total) + " ok=" + std::to_string(counters.ok)
            + " quarantined=" + std::to_string(counters.quarantined) + " (crashed=" + std::to_string(counters.crashed)
            + " timedout=" + std::to_string(counters.timedout) + " badbinary=" + std::to_string(counters.badbinary)
            + ") cached=" + std::to_string(counters.cached)
            + " skipped_not_instrument=" + std::to_string(skippedNotInstrument) + "\n");
        say("COORDINATOR ALIVE: the parent process survived every scan\n");
    }
    return 0;
}

}  // namespace kv6::scan
