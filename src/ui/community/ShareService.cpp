/*
 * Runs the sharing of kits from the request to the result, and keeps one session per share that
 * outlives its sheet. A request passes the terms question, opens a session with its sheet, and
 * reads the kit on a pool thread; the result returns to the message thread, where sessions are
 * changed. Sending hands a job to the host, whose progress and outcome callbacks update the
 * session and refresh the sheet if it is showing. Late callbacks check a weak token for the
 * service and owns for the session before touching either. Folder sharing also needs a single
 * owner, held through an atomic pointer within the process and a named lock between processes.
 */
#include "ui/community/ShareService.h"

#include "format/Cbor.h"
#include "format/Reader.h"
#include "library/scan/ScanCore.h"
#include "format/Result.h"
#include "platform/Threads.h"
#include "runtime/AppDataFolder.h"
#include "runtime/Checksums.h"
#include "runtime/Paths.h"
#include "ui/community/FolderSheet.h"
#include "ui/community/FolderState.h"
#include "ui/community/ShareLayer.h"
#include "ui/community/ShareSession.h"
#include "ui/community/ShareSheet.h"
#include "ui/community/logic/ShareRules.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>

namespace kv6::ui::community {

namespace cs = core::store::community;
using Kind = cs::CommunityStatus::Kind;

namespace {

// The process's one folder-share owner, claimed before the lock is tried.
std::atomic<ShareService*> folderShareOwner{nullptr};

// Gives the name of the folder that directly holds the file: "/a/Kits/x.zem6" gives "Kits". Both
// slash kinds count, and a path without one gives an empty name.
std::string folderNameOf(const std::string& path)
{
    const std::size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos)
        return {};
    const std::string folder = path.substr(0, cut);
    const std::size_t before = folder.find_last_of("/\\");
    return before == std::string::npos ? folder : folder.substr(before + 1);
}

// Compares fixed values instead of calling std::isspace, which is undefined for the negative chars
// that UTF-8 bytes become where char is signed. The range runs from tab to carriage return.
bool isSpace(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Runs of white space made one space, none at the ends.
std::string tidyName(const std::string& text)
{
    std::string out;
    // A space is owed, not written, until the next visible character comes. Leading white space
    // owes nothing because out is still empty, and a gap at the end is never paid.
    bool gap = false;
    for (const char c : text) {
        if (isSpace(c)) {
            gap = !out.empty();
            continue;
        }
        if (gap)
            out.push_back(' ');
        gap = false;
        out.push_back(c);
    }
    return out;
}

// The bytes before the 2001st code point.
std::string firstCodePoints(const std::string& text, std::size_t count)
{
    // Counts the bytes that start a code point and skips UTF-8 continuation bytes, so the cut
    // can't split a character. With count 2, "aéb" is cut at byte 3 and gives "aé".
    std::size_t starts = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80 && byte <= 0xBF)
            continue;
        if (++starts > count)
            return text.substr(0, i);
    }
    return text;
}

// Yields the reason number that session.fail takes. SignIn and HandleRequired would fall to 10
// here, so applyOutcome deals with them before it asks.
unsigned failureForStatus(Kind kind) noexcept
{
    switch (kind) {
    case Kind::Ok: return 0;
    case Kind::Offline: return 12;
    case Kind::Unavailable: return 13;
    case Kind::TooLarge: return 4;
    case Kind::Removed: return 9;
    case Kind::Integrity: return 8;
    default: return 10;
    }
}

// A duplicate isn't listed because applyOutcome gives it a state of its own. An unknown or missing
// verdict becomes the general reason 10.
unsigned failureForVerdict(const std::string& verdict) noexcept
{
    if (verdict == "empty")
        return 5;
    if (verdict == "removed")
        return 9;
    if (verdict == "invalid")
        return 8;
    if (verdict == "too_large")
        return 4;
    return 10;
}

// The number shown to the user is the reason plus 439, so reason 4 appears as 443.
std::string suffixed(unsigned code)
{
    return core::withErrorCode(shareReasonText(static_cast<int>(code)), static_cast<long long>(code) + 439);
}

// Serves both a session and a folder run's model. A known handle closes the editor and clears an
// old problem; an empty one opens the editor, since a handle has to be chosen first.
void applyKnownHandle(HandleState& entry, const std::string& handle)
{
    if (!handle.empty()) {
        entry.handle = handle;
        entry.handleState = 2;
        entry.editingHandle = false;
        entry.handleProblem.clear();
        return;
    }
    entry.handle.clear();
    entry.handleState = 1;
    entry.editingHandle = true;
}

// The saving mark is cleared on either answer, or the form would stay busy after a failure. A
// failure leaves the handle and the editor as they were and adds only the problem text.
void applySaveAnswer(HandleState& entry, const cs::CommunityStatus& status, const std::string& saved)
{
    entry.savingHandle = false;
    if (status.kind == Kind::Ok)
        applyKnownHandle(entry, saved);
    else
        entry.handleProblem = handleSaveErrorText(status);
}

}  // namespace

// The drum type picks the row and each set bit picks the word at its position: type 1 with bits 0
// and 2 set gives "crack" and "wires". A type outside the five rows gives no words, and bits above
// 5 are ignored. The order of the table is therefore tied to the stored bits.
std::vector<std::string> soundWordsOf(const lib::IndexRecord& record)
{
    static constexpr const char* kWords[5][6] = {
        {"sub", "punch", "click", "boxy", "tight", "boomy"},
        {"crack", "fat", "wires", "ringy", "tight", "piccolo"},
        {"closed", "open", "sloshy", "crisp", "dark", "trashy"},
        {"deep", "high", "boomy", "dead", "snap", "ringy"},
        {"pingy", "washy", "dark", "shimmer", "trashy", "fast"},
    };
    std::vector<std::string> words;
    const auto drumClass = static_cast<std::size_t>(record.drumType);
    if (drumClass >= 5)
        return words;
    for (std::size_t bit = 0; bit < 6; ++bit)
        if ((record.tagBits >> bit) & 1u)
            words.emplace_back(kWords[drumClass][bit]);
    return words;
}

// Does the slow file work for openShare on a pool thread and touches no session. A kit that isn't
// ready returns at once with just its status and metadata. If the second open fails, the art, tags
// and description simply stay empty.
KitShareRead readKitForShare(const std::string& path, std::optional<lib::IndexRecord> record,
                             const std::atomic<bool>* stopping)
{
    KitShareRead read;
    read.meta = cs::readForShare(path, nullptr);
    if (read.meta.status != cs::ShareReadStatus::Ready)
        return read;
    if (auto file = fmt::Zem6File::open(path, fmt::Zem6ReaderPolicy{})) {
        fmt::Zem6Model model = std::move(file.value().model);
        // The art is taken before cleanForSharing gets the model; tags and description are taken
        // after it, so the form starts from what the cleaning left.
        read.art = shareArt(model);
        std::vector<cs::CleaningNote> notes;
        std::string area;
        (void) cs::cleanForSharing(model, notes, area);
        read.tagSuggestions = model.mtad.tags;
        if (model.mtad.description)
            read.description = *model.mtad.description;
    }
    // The slow library scan only when the index does not know the kit.
    // A scan that fails, by its result or by throwing (the kit measurement needs the
    // analysis the plug-in installs), leaves the words and the descriptor out.
    if (!record && (stopping == nullptr || !stopping->load())) {
        // The stopping flag is looked at once, before the scan begins, so a shutdown may still
        // have to wait for a scan under way.
        try {
            if (auto scanned = lib::ScanCore::scanFile(path, nullptr, {}))
                record = std::move(scanned).value();
        } catch (const std::exception&) {
            record.reset();
        }
    }
    if (record) {
        read.soundWords = soundWordsOf(*record);
        if (record->hasDescriptor) {
            read.descriptor.assign(record->descriptor.begin(), record->descriptor.end());
            // The same version number is sent with the job in send; change both together. Left at
            // 0, it tells applyRead there is no descriptor.
            read.descriptorVersion = 2;
        }
    }
    return read;
}

namespace {

// The integer under key 5 of an entry list, 0 when there is none or it does not decode.
std::uint64_t integerEntry(const fmt::KeptKeys& entries)
{
    for (const auto& entry : entries) {
        if (entry.key != 5)
            continue;
        fmt::CborReader reader(fmt::ByteView(entry.bytes.data(), entry.bytes.size()));
        auto value = reader.readUnsigned();
        // The value must use up all the entry's bytes; with bytes left over the result is 0. The
        // first entry with the key decides, and later ones aren't tried.
        return value && reader.position() == entry.bytes.size() ? value.value() : 0;
    }
    return 0;
}

}  // namespace

// Picks one sample row and reduces the start of its sound to 64 levels from 0 to 255. The row
// comes from the lowest group that has a candidate, then the articulation with the highest value
// under key 5, then round robin 0. The result is empty when no row fits, the peak data doesn't
// match the rows, or the playable range is empty; a silent sound still gives 64 zeros.
std::vector<std::uint8_t> shareArt(const fmt::Zem6Model& model)
{
    struct Slot {
        std::uint64_t group = 0, articulation = 0, roundRobin = 0;
        bool candidate = false;
    };
    const auto& rows = model.samples;
    const std::uint64_t articulations = model.mtad.articulations.size();
    std::vector<Slot> slots(rows.size());
    std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, std::uint64_t> seen;
    // First-pass rows, then second-pass rows: a key's round robins count on across both.
    for (std::uint64_t pass = 0; pass <= 1; ++pass)
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& row = rows[i];
            if (row.aux6.value_or(0) != pass)
                continue;
            // A row without a layer, with an unknown layer, or with a channel missing or above 3
            // counts as kind 0 and stays eligible.
            std::uint64_t micKind = 0;
            if (row.layer) {
                const auto& layers = model.mtad.layers;
                const auto it = std::find_if(layers.begin(), layers.end(), [&](const auto& l) { return l.id == *row.layer; });
                if (it != layers.end() && it->room_channel && *it->room_channel <= 3)
                    micKind = *it->room_channel;
            }
            Slot& slot = slots[i];
            const std::uint64_t group = row.band.value_or(0), articulation = row.articulation.value_or(0);
            // Valid numbers start at 1, so 0 can mark a group or articulation that is out of
            // range.
            slot.group = group >= 1 && group <= 16 ? group : 0;
            slot.articulation = articulation >= 1 && articulation <= articulations ? articulation : 0;
            // Counted under the raw numbers, not the zeroed ones, so rows with different invalid
            // numbers don't share a count. Three rows with the same key get 0, 1 and 2.
            slot.roundRobin = seen[{group, articulation, micKind}]++;
            slot.candidate = slot.group != 0 && slot.articulation != 0 && micKind == 0 && pass == 0;
        }
    // Finds the lowest group among the candidates. It stays 0 when there are none, and then no
    // articulation is chosen either.
    std::uint64_t group = 0;
    for (const Slot& slot : slots)
        if (slot.candidate && (group == 0 || slot.group < group))
            group = slot.group;
    const auto valueOf = [&model](std::uint64_t articulation) {
        for (const auto& a : model.mtad.articulations)
            if (a.id == articulation)
                return integerEntry(a.kept_keys);
        return std::uint64_t{0};
    };
    std::uint64_t chosen = 0, chosenValue = 0;
    for (const Slot& slot : slots) {
        if (!slot.candidate || slot.group != group)
            continue;
        const std::uint64_t value = valueOf(slot.articulation);
        // A tie goes to the higher id: with values 36, 38 and 38 for ids 1, 2 and 3, the choice
        // moves from 1 to 2 to 3.
        if (chosen == 0 || value > chosenValue || (value == chosenValue && slot.articulation > chosen)) {
            chosen = slot.articulation;
            chosenValue = value;
        }
    }
    // The row count stands for "no row found", as no valid index can equal it.
    std::size_t art = rows.size();
    for (std::size_t i = 0; i < rows.size() && chosen != 0; ++i)
        if (slots[i].candidate && slots[i].group == group && slots[i].articulation == chosen && slots[i].roundRobin == 0) {
            art = i;
            break;
        }
    if (art == rows.size())
        return {};
    const std::uint64_t n = model.peak.points_per_sample;
    const std::uint64_t bytes = model.peak.data.size();
    // Each row owns n points of two bytes, so 3 rows of 256 points need exactly 1536 bytes. The
    // remainder test catches 1537, which the division alone would accept. The pointer arithmetic
    // below relies on this match.
    if (n == 0 || bytes % (2 * n) != 0 || bytes / (2 * n) != rows.size())
        return {};
    const std::uint64_t frames = rows[art].frames.value_or(0), rate = rows[art].rate.value_or(0);
    // Also guards the divisions by frames further down.
    if (frames == 0 || rate == 0)
        return {};
    // The products of frame positions and point counts can pass 64 bits before they are divided,
    // so they are formed in 128.
    __extension__ typedef unsigned __int128 Wide;
    const std::uint64_t s = std::min(frames, rows[art].playback_start.value_or(0));
    const std::uint64_t limit = std::min(frames, rows[art].playback_end.value_or(frames));
    // Covers at most two seconds from the playback start. At 48000 frames a second, a start of
    // 1000 and 200000 frames with no set end, e is 97000. An end at or before the start leaves
    // nothing to draw.
    const std::uint64_t e = std::min<std::uint64_t>(s + static_cast<std::uint64_t>(std::llround(2.0 * static_cast<double>(rate))), limit);
    if (e < s || e == s)
        return {};
    const std::uint64_t length = e - s;
    const auto* peaks = reinterpret_cast<const std::int8_t*>(model.peak.data.data()) + art * n * 2;
    std::array<int, 64> levels{};
    int most = 0;
    for (std::uint64_t j = 0; j < 64; ++j) {
        // Splits the range into 64 spans. For 1000 to 97000 each has 1500 frames, so the first
        // runs from 1000 up to 2500.
        const std::uint64_t a = s + static_cast<std::uint64_t>(Wide(j) * length / 64);
        // A range shorter than 64 frames would give empty spans; at least one frame is taken, so
        // neighbouring spans may then overlap.
        const std::uint64_t b = std::max<std::uint64_t>(s + static_cast<std::uint64_t>(Wide(j + 1) * length / 64), a + 1);
        // Maps frames to peak points, both ends included. With 256 points over 200000 frames, the
        // span from 1000 to 2500 reads points 1 to 3.
        const std::uint64_t p0 = std::min<std::uint64_t>(n - 1, static_cast<std::uint64_t>(Wide(a) * n / frames));
        const std::uint64_t p1 = static_cast<std::uint64_t>(Wide(b - 1) * n / frames);
        // The level is the larger size of the two signed values at any point in the span. They are
        // widened to int first, so -128 becomes 128 without overflow.
        int level = 0;
        for (std::uint64_t p = p0; p <= std::min(p1, n - 1); ++p)
            level = std::max({level, std::abs(int(peaks[2 * p])), std::abs(int(peaks[2 * p + 1]))});
        levels[j] = level;
        most = std::max(most, level);
    }
    std::vector<std::uint8_t> out(64, 0);
    // Scaled so the loudest span reaches 255: a level of 32 where the most is 64 gives 128.
    // Silence skips this, which also avoids dividing by zero.
    if (most > 0)
        for (std::size_t j = 0; j < 64; ++j)
            out[j] = static_cast<std::uint8_t>(std::min<long>(255, std::lround(levels[j] * 255.0 / most)));
    return out;
}

juce::String folderShareLockName()
{
    // The lock guards the state file, which lives in the user's data folder: a short digest of
    // that folder keeps processes with another data folder (test runs) apart.
    const std::string data = core::dataFolder();
    // The name carries the user id and the digest's first four bytes as eight hex digits. Changing
    // how it is built would let processes with the old and the new name both take the lock.
    const auto digest = fmt::blake2b128(data.data(), data.size());
    return "Kolvaren6CommunityFolderShare-" + juce::String(static_cast<long long>(::getuid())) + "-"
           + juce::String::toHexString(digest.data(), 4, 0);
}

// Used for the status of the first read and for the reason in a share outcome, so both fail with
// the same texts. A number without a case gives the general reason 10.
unsigned failureForReadStatus(unsigned status) noexcept
{
    switch (status) {
    case 0: return 0;
    case 1:
    case 2: return 1;
    case 3: return 2;
    case 5: return 4;
    case 6: return 5;
    case 7: return 6;
    case 8:
    case 9: return 7;
    default: return 10;
    }
}

// For a taken or invalid handle the status text chooses between two wordings. The match is exact,
// so a changed text falls back to the second wording.
std::string handleSaveErrorText(const cs::CommunityStatus& status)
{
    switch (status.kind) {
    case Kind::Offline: return "You're offline. Try again when you're connected.";
    case Kind::HandleTaken:
        return status.text == "handle reserved" ? "That handle can't be used. Try another."
                                                : "Someone already uses that handle. Try another.";
    case Kind::HandleInvalid:
        return status.text == "handle length" ? "Use at most 32 characters." : "A handle can't hold control characters.";
    case Kind::Unavailable: return "The Community isn't available right now. Nothing was shared.";
    case Kind::TooLarge: return suffixed(4);
    case Kind::Removed: return suffixed(9);
    case Kind::Integrity: return suffixed(8);
    default: return suffixed(10);
    }
}

// The list path is read from env, because environment has already been moved from. That needs env
// to be declared before sharedList, as members are initialised in the order of declaration.
ShareService::ShareService(Env environment)
    : env(std::move(environment)),
      sharedList(env.sharedListPath.empty()
                     ? kv6::appDataFolder().getChildFile(kSharedListFile).getFullPathName().toStdString()
                     : env.sharedListPath),
      alive(std::make_shared<int>(0)),
      folderLock(folderShareLockName()),
      pool(2)
{
    sharedList.load();
    if (env.layer != nullptr)
        env.layer->onClosed = [this, weak = token()] {
            // A service that replaced this one may have set its own callback since.
            if (weak.lock() == nullptr)
                return;
            // Only the links to the shown sheet go. The sessions stay, and one that finishes from
            // now on counts as unseen and leaves a note.
            openSession = nullptr;
            openFolderRun = nullptr;
            if (env.onLayerClosed)
                env.onLayerClosed();
        };
    startTimer(250);
}

// Resetting alive makes every posted callback give up when it runs, and the stopping flag keeps a
// waiting read from starting its scan. The layer is emptied only when one of this service's own
// sheets is open, since the hooks in that sheet hold this service by plain pointer.
ShareService::~ShareService()
{
    stopTimer();
    stopping.store(true);
    alive.reset();
    // The pool's jobs end before the owner and the lock go, so none outlives them.
    pool.removeAllJobs(true, 4000);
    if (env.layer != nullptr && (openSession != nullptr || openFolderRun != nullptr))
        env.layer->show(nullptr);
    releaseFolderOwner();
}

std::uint64_t ShareService::nowMs() const { return env.msCounter ? env.msCounter() : fallbackNowMs(); }

// Compares addresses without following the pointer, so a callback may ask about a session that has
// already been deleted. Null is never owned.
bool ShareService::owns(const Session* session) const noexcept
{
    return session != nullptr
           && std::any_of(sessions.begin(), sessions.end(), [session](const auto& s) { return s.get() == session; });
}

void ShareService::timerCallback()
{
    // The sweep runs once, on the first tick, before any attempt to resume a saved run.
    if (!swept) {
        swept = true;
        sweepFolderUploads(wallMs());
    }
    // Tried again on each tick until it settles. An active run settles it without calling
    // resumeSavedRun.
    if (!resumeSettled)
        resumeSettled = (folderRun != nullptr && folderRun->runActive) || resumeSavedRun();
    pumpFolderRun();
}

// Claims the atomic pointer first, then the named lock without waiting. Calling it again while
// already the owner succeeds and doesn't enter the lock a second time.
bool ShareService::takeFolderOwner()
{
    ShareService* none = nullptr;
    if (folderShareOwner.load() == this)
        return true;
    if (!folderShareOwner.compare_exchange_strong(none, this))
        return false;
    if (!folderLock.enter(0)) {
        // Another process holds the lock, so the claim is given back; otherwise no service in this
        // process could try again.
        ShareService* self = this;
        (void) folderShareOwner.compare_exchange_strong(self, nullptr);
        return false;
    }
    return true;
}

// Only the service that holds the claim leaves the lock, so calling this without ownership, as the
// destructor may, changes nothing.
void ShareService::releaseFolderOwner()
{
    ShareService* self = this;
    if (folderShareOwner.compare_exchange_strong(self, nullptr))
        folderLock.exit();
}

// The host is checked here to avoid asking about terms for nothing, and again in openShare because
// the answer may come much later.
void ShareService::shareZem(const std::string& kitPath)
{
    if (!env.host || env.host() == nullptr)
        return;
    withTerms([this, kitPath] { (void) openShare(kitPath, ""); });
}

void ShareService::withTerms(std::function<void()> then)
{
    // Without a way to ask, the action doesn't run at all; missing terms are not taken as
    // accepted.
    if (!env.askTerms)
        return;
    env.askTerms([weak = token(), then = std::move(then)] {
        if (weak.lock() != nullptr && then)
            then();
    });
}

// Shows the sheet at once and lets the kit's details follow when the read ends. The returned
// pointer is owned by the sessions list and is null when the host, the layer or the path is
// missing. It stays valid as the list grows, because the list holds pointers to the sessions.
ShareService::Session* ShareService::openShare(const std::string& kitPath, const std::string& id)
{
    if (!env.host || env.host() == nullptr || env.layer == nullptr || kitPath.empty())
        return nullptr;
    auto made = std::make_unique<Session>();
    Session* session = made.get();
    session->drum = "other";
    // Nothing is waiting to be reported yet; send sets this to false.
    session->resultSeen = true;
    session->kitPath = kitPath;
    // A counter, never an address: a later session may reuse a freed one.
    static std::uint64_t sessionsOpened = 0;
    session->noteKey = ++sessionsOpened;
    session->folderName = folderNameOf(kitPath);
    if (!id.empty()) {
        session->previousId = id;
        // A share opened for a given id is already a new version, so learnHandle must not look for
        // another id.
        session->fresh = false;
    }
    sessions.push_back(std::move(made));
    showSession(*session);
    std::optional<lib::IndexRecord> record;
    if (env.findIndexRecord)
        record = env.findIndexRecord(kitPath);
    // The pool thread works on its own copies and the stopping flag. The result is posted back,
    // and only there are the token and the session checked and the session changed.
    pool.addJob([this, weak = token(), session, kitPath, record = std::move(record)] {
        platform::setCurrentThreadName(kThreadShareReads);
        KitShareRead read = readKitForShare(kitPath, record, &stopping);
        juce::MessageManager::callAsync([this, weak, session, read = std::move(read)]() mutable {
            if (weak.lock() == nullptr || !owns(session))
                return;
            applyRead(*session, std::move(read));
        });
    });
    learnHandle(session, nullptr);
    return session;
}

// Moves the read into the session on the message thread. The kit info is filled in either way, but
// the form fields and state 1 are set only for a kit that is ready; otherwise the session fails
// with the matching reason.
void ShareService::applyRead(Session& session, KitShareRead&& read)
{
    session.readStatus = static_cast<std::uint8_t>(read.meta.status);
    session.kitReadOk = read.meta.status == cs::ShareReadStatus::Ready;
    logic::KitInfo& info = session.kitInfo;
    info.kitName = read.meta.name;
    info.fileBytes = read.meta.fileBytes;
    info.sampleCount = read.meta.summary.sampleRows;
    info.articulations.clear();
    for (const auto& facts : read.meta.summary.articulations)
        info.articulations.push_back({static_cast<std::uint32_t>(facts.id), facts.name});
    info.suggestions = read.soundWords;
    // The exact size match is what makes the copy into the fixed array fit.
    info.descriptorComplete = read.descriptorVersion != 0 && read.descriptor.size() == info.descriptor.size();
    if (info.descriptorComplete)
        std::copy(read.descriptor.begin(), read.descriptor.end(), info.descriptor.begin());
    info.levels = std::move(read.art);
    info.privacyNotes.clear();
    for (const auto& note : read.meta.notes)
        info.privacyNotes.push_back({note.label, note.code});
    if (session.kitReadOk) {
        session.name = read.meta.name;
        session.drum = read.meta.drumWord.empty() ? "other" : read.meta.drumWord;
        session.tags.clear();
        for (const std::string& suggestion : read.tagSuggestions) {
            auto tag = normalizeTag(suggestion);
            // At most eight tags are kept. Duplicates are looked for after normalizing, so two
            // spellings that normalize alike give one tag.
            if (tag && session.tags.size() <= 7
                && std::find(session.tags.begin(), session.tags.end(), *tag) == session.tags.end())
                session.tags.push_back(std::move(*tag));
        }
        // The limit counts code points, not bytes, so accented text isn't cut earlier than plain
        // text.
        session.description = firstCodePoints(read.description, 2000);
        session.articulation = info.articulations.empty() ? 0 : info.articulations.front().id;
        session.state = 1;
    } else {
        session.fail(failureForReadStatus(session.readStatus));
    }
    // An outcome that was already waiting for the read is applied now. The session first goes
    // through beginSend like any other share, and the waiting outcome is cleared before finish so
    // it can't be applied twice. finish refreshes the sheet itself, hence the return.
    if (session.pendingOutcome && session.state == 1) {
        session.beginSend(nowMs());
        auto outcome = std::move(*session.pendingOutcome);
        session.pendingOutcome.reset();
        finish(session, std::move(outcome));
        return;
    }
    refreshOpenSheet();
}

void ShareService::showSession(Session& session)
{
    // Opening a session that already has a result counts as the user seeing it.
    if (session.state >= 3)
        session.resultSeen = true;
    Session* s = &session;
    ShareSheetHooks hooks;
    hooks.send = [this, s] {
        if (owns(s))
            send(*s);
    };
    // The hook runs inside the sheet's own click handler. closeSoon deletes the sheet on a later
    // turn, where deleting it here would destroy the button still being handled.
    hooks.close = [this] {
        if (env.layer != nullptr)
            env.layer->closeSoon();
    };
    hooks.saveHandle = [this, s](const std::string& handle) { saveHandle(s, nullptr, handle); };
    hooks.audition = [this, s](unsigned articulation) {
        if (env.previewKitSample && owns(s))
            env.previewKitSample(s->kitPath, articulation);
    };
    hooks.tryAgain = [this, s] {
        if (owns(s))
            (void) s->tryAgain();
        refreshOpenSheet();
    };
    hooks.signIn = [this] {
        if (env.layer != nullptr)
            env.layer->closeSoon();
        if (env.openSignIn)
            env.openSignIn();
    };
    hooks.openKit = [this](const std::string& id) {
        if (env.layer != nullptr)
            env.layer->closeSoon();
        // An id that isn't plain opens nothing; the sheet just closes.
        if (env.showSharedKit && cs::isPlainId(id))
            env.showSharedKit(id);
    };
    hooks.now = [this] { return nowMs(); };
    // Left unset when the environment can't show the list, which is how the panel knows to hide
    // its button.
    if (env.showMyShares)
        hooks.viewMyShares = [this] {
            if (env.layer != nullptr)
                env.layer->closeSoon();
            if (env.showMyShares)
                env.showMyShares();
        };
    // The layer holds one sheet at a time, so opening a session drops the link to a folder run.
    // The show call also cancels a close still pending for the previous sheet.
    openSession = s;
    openFolderRun = nullptr;
    if (env.layer != nullptr)
        env.layer->show(std::make_unique<ShareSheet>(session, std::move(hooks)));
    // This callback also runs on opening and on each refresh, so its receiver must not take it to
    // mean that the layer is hidden.
    if (env.onLayerClosed)
        env.onLayerClosed();
}

// Called after each change to a session or folder run. Besides redrawing, it marks results as seen
// while their sheet is up, which keeps finished work from being announced again.
void ShareService::refreshOpenSheet()
{
    if (folderSheetShown()) {
        if (auto* folderSheet = dynamic_cast<FolderShareSheet*>(env.layer->sheet.get())) {
            auto& model = folderRun->model;
            // Indexes past the rows count as finished, and so does an empty member list, since
            // all_of is true for it.
            if (model.phase != 0 && std::all_of(model.members.begin(), model.members.end(), [&model](std::size_t m) {
                    return m >= model.rows.size() || model.rows[m].final();
                }))
                model.seen = true;
            folderSheet->syncFromModel();
        }
    }
    if (env.layer != nullptr && env.layer->holds() != nullptr) {
        // The layer can hold other components, so the type is tested before the session is marked
        // as seen.
        auto* sheet = dynamic_cast<ShareSheet*>(env.layer->sheet.get());
        if (sheet != nullptr && openSession != nullptr) {
            if (openSession->state >= 3 && openSession->state <= 6)
                openSession->resultSeen = true;
            sheet->rebuildArtChips();
        }
    }
    if (env.onLayerClosed)
        env.onLayerClosed();
}

// Builds the job from the session's fields and starts it. It does nothing without a host or while
// sendProblem reports something to fix.
void ShareService::send(Session& session)
{
    cs::CommunityHost* host = env.host ? env.host() : nullptr;
    if (host == nullptr || session.sendProblem() != 0)
        return;
    cs::ShareJob job;
    job.kitPath = session.kitPath;
    job.name = tidyName(session.name);
    job.drum = session.drum;
    // A description that can't be normalized is sent empty and doesn't stop the share.
    job.description = normalizeDescription(session.description).value_or(std::string());
    job.tags = session.tags;
    job.previewArt = session.articulation;
    if (session.kitInfo.descriptorComplete) {
        job.descriptorVersion = 2;
        job.descriptor.assign(session.kitInfo.descriptor.begin(), session.kitInfo.descriptor.end());
    }
    job.zemId = session.previousId;
    // The session is put into the sending state before the host gets the job, so a report is
    // applied to a send that has begun and isn't overwritten by this call.
    session.beginSend(nowMs());
    session.resultSeen = false;
    Session* s = &session;
    session.jobId = host->share(
        std::move(job),
        [this, weak = token(), s](cs::ShareProgress report) {
            if (weak.lock() == nullptr || !owns(s))
                return;
            s->applyProgress(report, nowMs());
            refreshOpenSheet();
        },
        [this, weak = token(), s](cs::ShareOutcome outcome) {
            if (weak.lock() == nullptr || !owns(s))
                return;
            finish(*s, std::move(outcome));
        });
    refreshOpenSheet();
}

// Reads the outcome in order of detail: the step first, then a failure reading the kit, then the
// status of the request. The cases that return early are those with a state or wording of their
// own.
void ShareService::applyOutcome(Session& session, const cs::ShareOutcome& outcome)
{
    session.outcome = outcome;
    switch (outcome.kind) {
    // Not a result yet: the state stays 2, so no note is left, and the panel changes its heading
    // to SENT.
    case cs::ShareStep::Processing:
        session.slow = true;
        session.phase = 5;
        session.state = 2;
        return;
    case cs::ShareStep::Live:
        session.state = 3;
        session.phase = 6;
        return;
    case cs::ShareStep::Refused: {
        const std::string verdict = outcome.refusal ? outcome.refusal->verdict : std::string();
        if (verdict == "duplicate")
            session.state = 5;
        else
            session.fail(failureForVerdict(verdict));
        return;
    }
    // Back to the form with everything the user entered.
    case cs::ShareStep::Cancelled: session.state = 1; return;
    default: break;
    }
    if (outcome.reason != 0) {
        session.fail(failureForReadStatus(outcome.reason));
        return;
    }
    if (outcome.status.kind == Kind::SignIn) {
        // The sign-in action and text are set after fail, so that they are the ones that remain.
        session.fail(0);
        session.errorAction = 3;
        session.errorText = "Sign in to the Kolvaren store to share.";
        return;
    }
    // The share can't go on without a handle, so the form returns with the handle editor open.
    if (outcome.status.kind == Kind::HandleRequired) {
        session.state = 1;
        session.handle.clear();
        session.handleState = 1;
        session.editingHandle = true;
        return;
    }
    session.fail(failureForStatus(outcome.status.kind));
}

void ShareService::finish(Session& session, cs::ShareOutcome outcome)
{
    session.jobId = 0;
    // Remembers which file belongs to the id. learnHandle uses this list later to offer a new
    // version of the same kit.
    if (cs::isPlainId(outcome.zemId) && !session.kitPath.empty())
        (void) sharedList.record(outcome.zemId, {session.kitPath});
    applyOutcome(session, outcome);
    // Seen only when this very session is the open one and the layer still holds a sheet.
    session.resultSeen = openSession == &session && env.layer != nullptr && env.layer->holds() != nullptr;
    // States 1 and 2, for a cancelled or still processing share, leave no note.
    if (session.state >= 3 && session.state <= 6 && !session.resultSeen) {
        ShareNote note;
        note.nothingShared = session.state != 3;
        note.key = "share:" + std::to_string(session.noteKey);
        note.name = session.displayName();
        // Only a live share carries its id, as the other results have no new kit to open.
        note.detail = session.state == 3 ? outcome.zemId : std::string();
        note.drum = session.drum;
        note.levels = session.kitInfo.levels;
        notes.push_back(std::move(note));
    }
    const std::string duplicateOf =
        session.state == 5 && outcome.refusal ? outcome.refusal->originalId : std::string();
    cs::CommunityHost* host = env.host ? env.host() : nullptr;
    // The refusal brings just the original's id, so its name is fetched for the title. If the
    // fetch fails, the general title stays.
    if (!duplicateOf.empty() && host != nullptr) {
        Session* s = &session;
        host->fetchZem(duplicateOf, [this, weak = token(), s](cs::CommunityStatus status, cs::ZemDetail detail) {
            if (weak.lock() == nullptr || !owns(s) || status.kind != Kind::Ok)
                return;
            s->duplicateOfName = detail.kit.name;
            refreshOpenSheet();
        });
    }
    refreshOpenSheet();
}

// Fetches the user's handle and shares for a session, a folder run or both; either pointer may be
// null. Both are compared with what still exists when the answer arrives, and a failed answer
// changes nothing.
void ShareService::learnHandle(Session* session, FolderRun* run)
{
    cs::CommunityHost* host = env.host ? env.host() : nullptr;
    if (host == nullptr)
        return;
    host->fetchMine([this, weak = token(), session, run](cs::CommunityStatus status, cs::MineAnswer answer) {
        if (weak.lock() == nullptr || status.kind != Kind::Ok)
            return;
        if (owns(session)) {
            applyKnownHandle(*session, answer.handle);
            // After sending has begun the id must not change any more, and an id given at opening
            // takes precedence.
            if (session->state <= 1 && session->fresh) {
                // A kit shared before under one of its ids becomes a new version of it.
                for (const auto& [id, files] : sharedList.items()) {
                    if (std::find(files.begin(), files.end(), session->kitPath) == files.end())
                        continue;
                    // An id whose share was removed, or that isn't among this user's shares, can't
                    // take a new version. If the file is recorded under A, now removed, and under
                    // B, still listed, B is used.
                    const bool listed = std::any_of(answer.shares.begin(), answer.shares.end(), [&id](const auto& share) {
                        return share.kit.id == id && share.state != cs::ShareState::Removed;
                    });
                    if (listed) {
                        session->previousId = id;
                        break;
                    }
                }
            }
        }
        if (run != nullptr && run == folderRun.get())
            applyKnownHandle(run->model, answer.handle);
        refreshOpenSheet();
    });
}

// Sends the handle once and applies the answer to whichever of the two targets still exists. The
// stored form from the answer is shown, not the text that was typed.
void ShareService::saveHandle(Session* session, FolderRun* run, const std::string& handle)
{
    cs::CommunityHost* host = env.host ? env.host() : nullptr;
    if (host == nullptr)
        return;
    host->setHandle(handle, [this, weak = token(), session, run](cs::CommunityStatus status, std::string saved) {
        if (weak.lock() == nullptr)
            return;
        if (owns(session))
            applySaveAnswer(*session, status, saved);
        if (run != nullptr && run == folderRun.get())
            applySaveAnswer(run->model, status, saved);
        refreshOpenSheet();
    });
}

}  // namespace kv6::ui::community
