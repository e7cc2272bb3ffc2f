/*
 * Runs plug-in scans in a separate helper process and turns the files it leaves in the cache
 * folder into lists. startScan or rescanItem sets the targets and starts the thread; run()
 * launches the tool, watches two of its files and posts an async update when either changes and
 * again at the end. readResults rebuilds progress, instruments and failures from disk, then calls
 * the listener. The atomic running flag tells it whether the progress file still counts.
 */
#include "hosting/PluginScanClient.h"

#include "runtime/AppDataFolder.h"

#include <sys/stat.h>

#include <optional>

namespace kv6 {

namespace {

constexpr int kPollEveryMs = 250;
constexpr int kPollSleepMs = 50;
constexpr int kCancelWaitMs = 3000;
constexpr int kCancelCheckMs = 20;
// SIGKILL ends a process at once; the wait only guards against a kernel that is slow to.
constexpr int kReapWaitMs = 1000;

// In milliseconds, as stat gives it: JUCE 7.0.5 keeps whole seconds on Linux, which would
// hide every change within the second of the one before. 0 for a missing file or a folder.
std::int64_t modifiedMs(const juce::File& f)
{
    struct stat info {};
    if (::stat(f.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    // Whole milliseconds: 12 s and 345678901 ns give 12345.
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// A file of the folder as bytes; nothing when it is missing or a folder.
bool readWhole(const juce::File& f, std::string& out)
{
    if (!f.existsAsFile())
        return false;
    juce::MemoryBlock bytes;
    if (!f.loadFileAsData(bytes))
        return false;
    // Assigned with its length, so zero bytes inside the file are kept.
    out.assign(static_cast<const char*>(bytes.getData()), bytes.getSize());
    return true;
}

}  // namespace

juce::StringArray PluginScanClient::defaultVst3Folders()
{
    const juce::File home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    return { home.getChildFile(".vst3").getFullPathName(), "/usr/lib/vst3", "/usr/local/lib/vst3" };
}

// An empty exe means the running program; helperPath derives the tool's place from this path.
PluginScanClient::PluginScanClient(juce::StringArray folders, juce::File exe)
    : juce::Thread("kv6 plugin scan")
    , vst3Folders(std::move(folders))
    , executable(exe != juce::File() ? exe : juce::File::getSpecialLocation(juce::File::currentExecutableFile))
{
}

PluginScanClient::~PluginScanClient()
{
    // run() sees the request, cancels the tool and waits for it (3000 ms at most, then a kill).
    stopThread(5000);
    // Must follow stopThread: run() posts an update as it ends, which an earlier cancel would
    // miss.
    cancelPendingUpdate();
}

juce::String PluginScanClient::helperPath() const
{
    // Two levels up from the executable, then into Resources: /a/b/host leads to
    // /a/Resources/kv6scan.
    const juce::File tool = executable.getParentDirectory().getParentDirectory().getChildFile("Resources").getChildFile("kv6scan");
    return tool.exists() && !tool.isDirectory() ? tool.getFullPathName() : juce::String();
}

juce::File PluginScanClient::cacheFolder() const { return appDataFolder().getChildFile("PluginScan"); }

void PluginScanClient::startScan(bool force)
{
    if (isThreadRunning())
        return;  // not queued: the running scan's result stands
    // run() reads targets on the scan thread, so they are changed only after the check that no
    // thread runs.
    targets.clear();
    for (const juce::String& folder : vst3Folders)
        if (juce::File(folder).isDirectory())
            targets.add(folder);
    // Added even when no VST3 folder exists, so the target list is never empty.
    targets.add("--au-all");
    if (force)
        targets.add("--force");
    begin();
}

void PluginScanClient::rescanItem(const juce::String& item)
{
    if (isThreadRunning())
        return;
    targets = juce::StringArray { item, "--force" };
    begin();
}

void PluginScanClient::begin()
{
    // Set before the thread starts: set afterwards, it could overwrite the false stored by a run()
    // that had already finished, and the scan would seem to run forever.
    scanRunning.store(true);
    startThread();
}

void PluginScanClient::readResults()
{
    instruments.clear();
    failures.clear();
    const juce::File folder = cacheFolder();

    std::string text;
    std::optional<scan::ProgressRecord> progress;
    // A progress file left by a killed tool means nothing once no scan runs.
    if (scanRunning.load() && readWhole(folder.getChildFile("scan_progress.txt"), text))
        progress = scan::parseProgress(text);
    // Without a record the default one is shown, which clears progress left from an earlier read.
    const scan::ProgressRecord shown = progress.value_or(scan::ProgressRecord {});
    progressPhase = shown.phase;
    progressDone = shown.done;
    progressTotal = shown.total;
    progressItem = shown.item;

    const juce::File known = folder.getChildFile("knownplugins.xml");
    if (known.existsAsFile()) {
        // A file that does not parse leaves instruments empty, since the list was cleared above.
        if (const std::unique_ptr<juce::XmlElement> xml = juce::XmlDocument::parse(known)) {
            juce::KnownPluginList list;
            list.recreateFromXml(*xml);
            for (const juce::PluginDescription& d : list.getTypes())
                if (d.isInstrument)
                    instruments.add(d);
        }
    }

    if (readWhole(folder.getChildFile("cache.json"), text)) {
        if (const std::optional<std::vector<scan::CacheEntry>> entries = scan::parseCacheJson(text)) {
            // An Audio Unit that is not an instrument is left out, so it is not listed as a
            // failure.
            for (const scan::CacheEntry& e : *entries)
                if (e.status != scan::ScanStatus::ok && !scan::isNonInstrumentAudioUnit(e.path))
                    failures.push_back(e);
        }
    }

    // Called last, so the listener finds both lists rebuilt, and called even when nothing differs.
    if (onResultsChanged)
        onResultsChanged();
}

void PluginScanClient::run()
{
    const juce::String tool = helperPath();
    if (tool.isEmpty()) {
        // A missing tool ends the scan like a finished one: flag down, then an update.
        scanRunning.store(false);
        triggerAsyncUpdate();
        return;
    }

    const juce::File folder = cacheFolder();
    (void) folder.createDirectory();
    // A random name for each scan keeps a leftover cancel file from stopping a later one.
    const juce::File cancelFile = folder.getChildFile(
        "scan_cancel_" + juce::String::toHexString(static_cast<juce::int64>(juce::Random().nextInt64())).toLowerCase());
    (void) cancelFile.deleteFile();

    juce::StringArray args { tool, "--scan" };
    args.addArray(targets);
    args.addArray({ "--cache-dir", folder.getFullPathName(), "--cancel-file", cancelFile.getFullPathName() });
    // false drops only strings of no length; those made of spaces stay.
    args.removeEmptyStrings(false);

    const juce::File progressFile = folder.getChildFile("scan_progress.txt");
    const juce::File knownFile = folder.getChildFile("knownplugins.xml");
    {
        juce::ChildProcess child;
        // No stream wanted: the child's output and errors go to /dev/null.
        if (child.start(args, 0)) {
            // 0 is also what modifiedMs gives for a missing file, so the first look posts an
            // update only if one of the files already exists.
            std::int64_t lastProgress = 0, lastKnown = 0;
            bool looked = false;
            juce::uint32 lookedAt = 0;
            while (child.isRunning()) {
                if (!threadShouldExit()) {
                    const juce::uint32 now = juce::Time::getMillisecondCounter();
                    // Unsigned subtraction survives the counter's wrap: from 4294967290 to 250
                    // gives 256, which is due. Sleeping 50 ms between passes keeps the thread
                    // quick to notice a stop request while the files are checked about every 250
                    // ms.
                    if (!looked || now - lookedAt >= static_cast<juce::uint32>(kPollEveryMs)) {
                        looked = true;
                        lookedAt = now;
                        const std::int64_t p = modifiedMs(progressFile), k = modifiedMs(knownFile);
                        if (p != lastProgress || k != lastKnown) {
                            lastProgress = p;
                            lastKnown = k;
                            triggerAsyncUpdate();
                        }
                    }
                    juce::Thread::sleep(kPollSleepMs);
                    continue;
                }
                (void) cancelFile.create();
                const juce::uint32 cancelledAt = juce::Time::getMillisecondCounter();
                // Ends as soon as the tool does. With the reap wait below this takes about 4000 ms
                // at most, inside the destructor's 5000.
                while (child.isRunning() && juce::Time::getMillisecondCounter() - cancelledAt < static_cast<juce::uint32>(kCancelWaitMs))
                    juce::Thread::sleep(kCancelCheckMs);
                if (child.isRunning()) {
                    (void) child.kill();
                    // JUCE does not reap a killed child: isRunning does, once it has ended.
                    const juce::uint32 killedAt = juce::Time::getMillisecondCounter();
                    while (child.isRunning() && juce::Time::getMillisecondCounter() - killedAt < static_cast<juce::uint32>(kReapWaitMs))
                        juce::Thread::sleep(1);
                }
                break;
            }
        }
    }
    (void) cancelFile.deleteFile();
    // Lowered before the update is posted, so a readResults that follows it ignores the progress
    // file.
    scanRunning.store(false);
    triggerAsyncUpdate();
}

}  // namespace kv6
