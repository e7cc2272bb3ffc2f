/*
 * Turns a list of dropped files and folders into kits in a destination folder. runJobRaw first
 * scans the paths into units, each either one kit file or one set of samples, and then works
 * through them in order. Kit files are copied or converted, measured unless signed, verified and
 * installed; sample sets are read, brought to one rate where a converter is given, and built into
 * a new kit. One Job object carries naming, counters and pending notifications through both
 * phases. A failed unit lets the others go on, whereas a stop ends the job and keeps the kits
 * already made.
 */
#include "library/scan/ImportJob.h"

#include "format/Container.h"
#include "format/ErrorCode.h"
#include "format/Reader.h"
#include "format/Save.h"
#include "format/instruments/DropNaming.h"
#include "format/instruments/DrumClassGuess.h"
#include "format/instruments/Legacy.h"
#include "library/core/CopyFile.h"
#include "library/core/DirList.h"
#include "library/core/ImportSummary.h"
#include "library/scan/KitMeasure.h"
#include "library/core/Names.h"
#include "runtime/FileOps.h"
#include "runtime/Paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace kv6::lib {

ImportResult importResultOf(core::ImportOutcome&& outcome)
{
    ImportResult r;
    r.importedPaths = std::move(outcome.created);
    r.title = std::move(outcome.title);
    r.text = std::move(outcome.message);
    r.k1 = outcome.code;
    r.k2 = outcome.failed;
    r.k3 = outcome.unreadable;
    r.k4 = outcome.notAudio;
    r.k5 = outcome.emptyZems;
    r.k6 = outcome.stopped ? 1 : 0;
    r.k7 = outcome.audioImported;
    // Counts every failure, so a fault's number is its place in the list: if the first failure has
    // no error numbers and the second does, the one entry written carries 2.
    int n = 0;
    for (const core::ImportFailure& f : outcome.failures) {
        ++n;
        if (f.jobError == 0 && f.sysError == 0)
            continue;
        r.writeFaults.push_back({n, f.jobError, f.sysError, f.isWindowsError});
    }
    return r;
}

}  // namespace kv6::lib

namespace kv6::lib::libimport {

namespace {

constexpr std::size_t kMaxSources = 200;
constexpr std::size_t kMaxMessages = 50;
constexpr std::int64_t kBatchMs = 5000;

std::string importExtension(const std::string& path) { return libraryLowerExtension(path); }

bool importAudioExtension(const std::string& ext) { return isLibraryAudioExtension(ext); }

// Regular files only (links to them count): a FIFO or a device named like a
// sample is never opened, as a read of it could block the import for good.
bool regularFile(const struct stat& st) { return S_ISREG(st.st_mode); }

// The working state of one import. It holds references to the caller's arguments, so it must not
// outlive runJobRaw, whose brace list also relies on the order of these members.
struct Job {
    ImportStateBase& state;
    const std::string& destination;
    const ImportOptions& options;
    const JobIo& io;
    RunOutcome out;
    ImportNaming naming;
    std::vector<std::string> batch;
    std::int64_t batchStart = 0;
    std::uint64_t messages = 0;
    Progress progress;

    bool stopNow() const
    {
        return state.cancel.load(std::memory_order_acquire) || (io.shouldStop && io.shouldStop());
    }

    void setFound(std::uint64_t found)
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        state.found = found;
    }

    void report()
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        state.done = progress.done;
        state.total = progress.total;
        state.imported = progress.imported;
        state.failed = progress.failed;
    }

    // Without a clock every time reads 0, so a batch never comes of age and all paths go out with
    // the last flush.
    std::int64_t now() const { return io.nowMs ? io.nowMs() : 0; }

    // The batch's age is checked only when a path arrives. With kits finished at 0, 3000 and 5200
    // ms, the third call sends all three; a later lone kit waits for the next kit or the final
    // flush.
    void created(const std::string& path)
    {
        if (batch.empty())
            batchStart = now();
        batch.push_back(path);
        if (now() - batchStart >= kBatchMs)
            flush();
    }

    void flush()
    {
        if (batch.empty())
            return;
        if (io.filesCreated)
            io.filesCreated(std::move(batch));
        batch.clear();
    }

    // Walks one dropped folder; false when a stop ended the walk.
    bool walk(const std::string& root, std::vector<ImportUnit>& units, bool looseFiles)
    {
        const int rootIndex = static_cast<int>(naming.rootNames.size());
        naming.rootNames.push_back(core::pathFileName(root));
        struct Entry {
            std::string folder;
            std::vector<std::string> relParts;
        };
        // An explicit stack in place of recursion: a folder's own units are listed first, then its
        // subfolders, depth first.
        std::vector<Entry> stack{{root, {}}};
        while (!stack.empty()) {
            if (stopNow())
                return false;
            Entry entry = std::move(stack.back());
            stack.pop_back();
            auto listed = core::listDirectory(entry.folder);
            // Directory order is arbitrary; sorting by bytes makes the order of units and samples
            // repeatable, with B before a.
            std::sort(listed.begin(), listed.end(),
                      [](const core::DirEntry& a, const core::DirEntry& b) { return a.name < b.name; });
            std::vector<Entry> subs;
            std::vector<std::string> set;
            std::vector<ImportUnit> kits;
            for (const auto& e : listed) {
                if (e.name.empty() || e.name[0] == '.')
                    continue;
                const std::string path = core::pathJoin(entry.folder, e.name);
                // Links to folders are not descended into, so a link back to a parent cannot make
                // the walk endless.
                if (e.isDirectory && !e.isSymlink) {
                    Entry sub{path, entry.relParts};
                    sub.relParts.push_back(e.name);
                    subs.push_back(std::move(sub));
                    continue;
                }
                struct stat st {};
                const std::string ext = importExtension(e.name);
                const bool regular = ::stat(path.c_str(), &st) == 0 && regularFile(st);
                if (regular && ext == "zem")
                    kits.push_back({0, "", {path}, rootIndex, entry.relParts});
                else if (regular && importAudioExtension(ext))
                    set.push_back(path);
                else if (!(::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
                    ++out.notAudio;  // a link to a folder is not followed, and not counted
            }
            if (!set.empty()) {
                // Samples directly in the dropped folder take its name, deeper ones that of their
                // innermost folder: Drums/Snares/Tight gives Tight.
                const std::string name = entry.relParts.empty() ? naming.rootNames[static_cast<std::size_t>(rootIndex)]
                                                                : entry.relParts.back();
                units.push_back({1, name, std::move(set), rootIndex, entry.relParts});
            }
            for (auto& k : kits)
                units.push_back(std::move(k));
            // Pushed in reverse because the stack pops from the back, so A comes out before B.
            for (auto it = subs.rbegin(); it != subs.rend(); ++it)
                stack.push_back(std::move(*it));
            // The loose files will become one unit together, however many there are, so they add
            // 1.
            setFound(units.size() + (looseFiles ? 1 : 0));
        }
        return true;
    }

    void keepMessage(UnitResult& r, const std::string& text, int code)
    {
        r.code = code;
        // Only the first 50 texts are kept, which bounds the size of the result; the code is
        // stored either way.
        if (messages < kMaxMessages && !text.empty()) {
            r.message = text;
            ++messages;
        } else {
            r.message.clear();
        }
    }

    // Fails the unit with a job error number (also noted in the thread's record).
    void jobError(UnitResult& r, int kind, int number, int code)
    {
        core::recordAppError(static_cast<std::uint32_t>(number));
        r.failure = kind;
        keepMessage(r, fmt::formatErrorCode(number), code);
    }

    // False when a stop abandoned the unit (its temporary removed).
    bool kitUnit(const ImportUnit& unit, UnitResult& r);
    bool sampleUnit(const ImportUnit& unit, UnitResult& r);
};

// All work is done on a temporary. The final name is touched only by the install at the end, so a
// failure or stop before that leaves no half-made kit under it. A failed unit returns true as
// well, with r.failure set.
bool Job::kitUnit(const ImportUnit& unit, UnitResult& r)
{
    const auto place = naming.placeUnit(unit);
    if (place.folder.empty())
        return jobError(r, 4, 8401, 37), true;
    const std::string name = naming.uniqueKitName(place.folder, place.baseName, place.nameTaken);
    if (name.empty())
        // Every numbered name is taken: nothing is replaced.
        return jobError(r, 4, 8406, 37), true;
    const std::string destinationPath = core::pathJoin(place.folder, name + ".zem");
    const std::string temp = makeTempKitPath(place.folder);
    const std::string& source = unit.files.front();
    const auto fail = [&](const fmt::Error& e) {
        std::remove(temp.c_str());
        r.failure = static_cast<int>(e.code) == 37 ? 4 : 3;
        keepMessage(r, e.message, static_cast<int>(e.code));
        return true;
    };
    // Checked between the kit's steps, so a stop never waits for a whole kit.
    const auto stoppedHere = [&] {
        if (!stopNow())
            return false;
        std::remove(temp.c_str());
        return true;
    };

    char magic[8] = {};
    {
        std::FILE* f = std::fopen(source.c_str(), "rb");
        if (f == nullptr) {
            core::recordIoFailure(errno, source);
            r.failure = 3;
            return keepMessage(r, "cannot read zem import", 38), true;
        }
        const std::size_t got = std::fread(magic, 1, sizeof magic, f);
        std::fclose(f);
        if (got < sizeof magic)
            std::memset(magic, 0, sizeof magic);
    }
    // A file that starts with the container's magic is copied as it is; anything else is taken as
    // a legacy kit and converted.
    if (std::memcmp(magic, fmt::kSuperblockMagic.data(), sizeof magic) == 0) {
        const int copied = core::copyFile(source, temp);
        if (copied != 0) {
            std::remove(temp.c_str());
            copied == 1 ? jobError(r, 3, 8403, 38) : jobError(r, 4, 8402, 37);
            return true;
        }
    } else {
        auto converted = fmt::importLegacyZemFile(source, {250, true});
        if (!converted)
            return fail(converted.error());
        auto written = fmt::writeZem6(temp, converted->model, converted->blobs);
        if (!written) {
            std::remove(temp.c_str());
            if (written.code() == fmt::ErrorCode::WriteIo)
                return jobError(r, 4, 8404, 37), true;
            // The write can also fail because the kit holds no samples. Parsing the source again
            // tells that case apart: failure stays 0 and emptyKit is set, so the job counts it as
            // empty instead of failed.
            const auto parsed = fmt::parseLegacyZem(source);
            if (parsed.ok && parsed.kit.samples.empty()) {
                core::recordAppError(8408);
                keepMessage(r, fmt::formatErrorCode(8408), 64);
                r.emptyKit = true;
                return true;
            }
            return fail(written.error());
        }
    }
    if (stoppedHere())
        return false;
    DrumType drum = DrumType::None;
    bool measure = false;
    {
        auto kit = fmt::Zem6File::open(temp);
        if (!kit)
            return fail(kit.error());
        // Either condition is enough: flags 3 has bit 0 set and counts as signed, while flags 2
        // with class 3 does not. Signed kits skip the measurement and go on to verification as
        // they are.
        const bool signedKit = (kit->superblock.flags & 1u) != 0
                            || (kit->publisher.publisherClass != 0 && kit->publisher.publisherClass != 3);
        if (!signedKit) {
            measure = true;
            if (kit->model.mtad.drum_type)
                drum = drumTypeFromName(*kit->model.mtad.drum_type);
            // The type stored in the kit wins; the guess is used when there is none or its name
            // yields None. It is given source rather than the temporary, whose path is made
            // without the kit's name.
            if (drum == DrumType::None)
                drum = drumTypeFromInt(fmt::guessKitDrumClass(source));
        }
    }
    if (measure) {
        if (stoppedHere())
            return false;
        auto measured = measureZemFile(temp, drum);
        if (!measured)
            return fail(measured.error());
    }
    // The last point at which a stop takes effect for this kit; from here it is verified and
    // installed to the end.
    if (stoppedHere())
        return false;
    // Verification comes after the measurement, so it sees the file as it will be installed.
    if (auto verified = verifyZemFile(temp); !verified)
        return fail(verified.error());
    if (auto installed = installZemFile(temp, destinationPath); !installed)
        return fail(installed.error());
    r.path = destinationPath;
    return true;
}

// False when a stop abandoned the set.
bool Job::sampleUnit(const ImportUnit& unit, UnitResult& r)
{
    // samples and read grow together, so the same index in both means the same file, and
    // unreadable files are in neither.
    std::vector<NamedRecording> samples;
    std::vector<std::string> read;
    std::uint32_t highest = 0;
    std::string firstText;
    int firstCode = 0;
    for (const std::string& file : unit.files) {
        if (stopNow())
            return false;
        fmt::Result<WavData> wav = io.readAudio ? io.readAudio(file)
                                                : fmt::Result<WavData>(fmt::makeError(fmt::ErrorCode::ReadIo, "no decoder"));
        if (!wav) {
            ++r.unreadable;
            // Only the first read error is kept. It stays in the result even when the readable
            // rest becomes a kit, so a message alone does not mean failure.
            if (firstCode == 0 && firstText.empty()) {
                firstText = wav.message();
                firstCode = static_cast<int>(wav.code());
            }
            continue;
        }
        // The highest rate among the readable files becomes the target: 44100 and 48000 bring both
        // to 48000 when a converter is given.
        highest = std::max(highest, wav->sampleRate);
        samples.push_back({std::move(*wav), core::pathStem(file)});
        read.push_back(file);
    }
    if (!firstText.empty() || firstCode != 0)
        keepMessage(r, firstText, firstCode);
    if (samples.empty()) {
        r.failure = 2;
        return true;
    }
    const auto place = naming.placeUnit(unit);
    if (place.folder.empty()) {
        jobError(r, 4, 8401, 37);
        return true;
    }
    if (io.convertRate)
        for (auto& s : samples)
            io.convertRate(s.wav, highest);
    // A copy, as the next lines set values for this unit. The caller's drumClass, dynamicGroups
    // and compressed are overridden, while the trim options pass through.
    ImportOptions kit = options;
    kit.kitName = unit.name;
    kit.fileStem = naming.uniqueKitName(place.folder, place.baseName, place.nameTaken);
    if (kit.fileStem.empty()) {
        jobError(r, 4, 8406, 37);
        return true;
    }
    const int drumClass = core::dropDrumClass(read);
    kit.drumClass = static_cast<std::uint8_t>(drumClass);
    kit.dynamicGroups = 4;
    kit.compressed = 1;
    const WriteZemResult written = writeZemFromSamples(samples, place.folder, kit);
    if (!written.ok) {
        r.failure = written.code == 37 ? 4 : 5;
        keepMessage(r, written.error, written.code);
        return true;
    }
    r.path = written.path;
    // The builder sits below the library, so the new kit is measured here; the
    // kit stays valid and imported when the measurement cannot be written.
    if (auto measured = measureZemFile(written.path, drumTypeFromInt(drumClass)); !measured && r.message.empty())
        keepMessage(r, measured.message(), static_cast<int>(measured.code()));
    // The count covers every sample but the list stops at 200: 250 samples in one job give a count
    // of 250 and 200 listed sources.
    for (const std::string& s : read) {
        ++out.audioImported;
        if (out.sources.size() < kMaxSources)
            out.sources.push_back(s);
    }
    return true;
}

}  // namespace

RunOutcome runJobRaw(ImportStateBase& state, const std::vector<std::string>& paths, const std::string& destination,
                     const ImportOptions& options, const JobIo& io)
{
    Job job{state, destination, options, io, {}, {}, {}, 0, 0, {}};
    job.naming.destination = destination;
    RunOutcome& out = job.out;
    try {
        std::vector<ImportUnit> folderUnits;
        std::vector<std::string> loose;
        bool stopped = false;
        for (const std::string& path : paths) {
            if (path.empty())
                continue;
            if (job.stopNow()) {
                stopped = true;
                break;
            }
            struct stat st {};
            // stat follows links, so a dropped link to a folder is walked, unlike a link found
            // inside one.
            if (::stat(path.c_str(), &st) != 0) {
                ++out.notAudio;
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (!job.walk(core::pathAbsolute(path), folderUnits, !loose.empty())) {
                    stopped = true;
                    break;
                }
                continue;
            }
            const std::string ext = importExtension(path);
            if (regularFile(st) && ext == "zem")
                folderUnits.push_back({0, "", {path}, -1, {}});
            else if (regularFile(st) && importAudioExtension(ext))
                loose.push_back(path);
            else
                ++out.notAudio;
        }
        std::vector<ImportUnit> units;
        // A stop during the scan drops what was found, so the job ends with no units and a total
        // of 0.
        if (!stopped) {
            if (!loose.empty()) {
                std::sort(loose.begin(), loose.end());
                std::string name = core::dropKitName(loose);
                if (name == "Dropped Samples")
                    name = "Imported Samples";
                units.push_back({1, std::move(name), std::move(loose), -1, {}});
            }
            for (auto& u : folderUnits)
                units.push_back(std::move(u));
        }
        out.stopped = stopped;
        out.total = units.size();
        {
            const std::lock_guard<std::mutex> lock(state.mutex);
            state.scanning = false;
            state.done = state.imported = state.failed = 0;
            state.total = units.size();
        }
        job.progress.total = units.size();
        if (!stopped && units.empty()) {
            out.reason = 1;
            out.reasonCount = 1;
        }
        for (const ImportUnit& unit : units) {
            if (job.stopNow()) {
                out.stopped = true;
                break;
            }
            UnitResult r;
            // Cleared for each unit, so the record copied below after a failure comes from this
            // unit and not an earlier one.
            core::clearIoFailureRecord();
            bool abandoned = false;
            // An exception fails only its own unit; the loop goes on with the next.
            try {
                if (unit.kind == 0)
                    abandoned = !job.kitUnit(unit, r);
                else
                    abandoned = !job.sampleUnit(unit, r);
            } catch (const std::bad_alloc&) {
                r.failure = unit.kind == 0 ? 3 : 5;
                job.keepMessage(r, "out of memory", 14);
            } catch (const std::exception& e) {
                r.failure = unit.kind == 0 ? 3 : 5;
                job.keepMessage(r, e.what(), 26);
            } catch (...) {
                r.failure = unit.kind == 0 ? 3 : 5;
                job.keepMessage(r, "unknown exception", 26);
            }
            if (abandoned) {
                out.stopped = true;
                break;
            }
            if (r.failure != 0) {
                r.path.clear();
                r.ioError = core::ioFailureRecord();
            }
            if (unit.kind == 1)
                out.unreadable += r.unreadable;
            // An empty kit counts as done but neither as imported nor as failed, so done can
            // exceed the sum of those two.
            if (r.failure == 0 && r.emptyKit) {
                ++out.emptyZems;
            } else if (r.failure == 0) {
                out.created.push_back(r.path);
                job.created(r.path);
                ++job.progress.imported;
            } else {
                ++out.failed;
                ++job.progress.failed;
                // The first failure's kind becomes the reason, and only that kind is counted:
                // kinds 3, 4, 3 give reason 3, reasonCount 2 and failed 3.
                if (out.reason == 0)
                    out.reason = r.failure;
                if (r.failure == out.reason)
                    ++out.reasonCount;
            }
            out.items.push_back(std::move(r));
            ++job.progress.done;
            job.report();
        }
    } catch (...) {
        // An error outside a unit sets the reason only when no kit was made and none failed;
        // otherwise the earlier results stand.
        if (out.created.empty() && out.failed == 0) {
            out.reason = 1;
            out.reasonCount = 1;
        }
    }
    // Placed after the try block, so kits made before a stop or an error are still announced.
    job.flush();
    return std::move(job.out);
}

}  // namespace kv6::lib::libimport
