/*
 * Connects the mixer to the running session: scope data and meters come out of the engine, while
 * IR choices, lane parameters and hosted plug-in gains go both ways. A drain copies a block from a
 * ring, looks at the writer's count again and passes on only the part that cannot have been
 * overwritten; cursors_ remembers how far each ring was read. Lane effect edits capture a
 * snapshot, change a field and apply the whole, which writes only parameters that differ. IR
 * choices run through editIr, which compares the slot before and after and records an undo step.
 */
#include "ui/mix/SessionMixBackend.h"

#include "audio/engine/RenderEngine.h"
#include "audio/ir/ReverbState.h"
#include "audio/params/ParamSlots.h"
#include "hosting/KVPluginHost.h"
#include "runtime/SharedSlots.h"
#include "ui/shell/UndoHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::ui::mix {

namespace {

constexpr std::size_t kChunk = 1024;

// Skips what the writer overran: a reader more than `capacity` behind starts
// at the newest `capacity` entries; a count that went back restarts there.
void catchUp(std::uint64_t& read, std::uint64_t written, std::uint64_t capacity) noexcept
{
    // The smaller count is handled first because the unsigned difference would wrap. With a
    // capacity of 1000, read 100 and written 2500, the gap of 2400 is too wide and reading resumes
    // at 1500.
    if (written < read)
        read = written;
    else if (written - read > capacity)
        read = written - capacity;
}

// The first index at or after `from` the writer cannot have touched since the
// step read `seen`. Once it moved on, it may have filled up to a block's worth
// of slots past its newest count, so a quarter of the ring behind that count
// counts as touched too.
std::uint64_t stillValid(const render::VizRing& ring, std::uint64_t from, std::uint64_t seen) noexcept
{
    const std::uint64_t now = ring.written();
    if (now == seen)
        return from;
    const std::uint64_t reach = now + ring.capacity / 4;
    // With a capacity of 1000 and a count now at 2500, reach is 2750 and entries below 1750 count
    // as touched, so from 1600 moves up to 1750. The first test avoids wrapping below zero while
    // the ring has not filled. The result may lie beyond the block just copied, so callers cap it.
    return reach > ring.capacity && reach - ring.capacity > from ? reach - ring.capacity : from;
}

// n neighbouring slots into out, each read whole (old or new, never torn).
// On x86-64 four at a time: an SSE load never tears an aligned float, and the
// load is written as assembly so that the compiler cannot split, repeat or drop
// a read another thread races with, as it may with an ordinary one. A quarter
// of the loads of taking the slots one relaxed atomic at a time, which is what
// bounds the drain. The thread-sanitizer build and other targets take them one
// by one, so that build still checks every read.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
using SlotQuad = float __attribute__((vector_size(16), aligned(4)));

inline SlotQuad takeQuad(const float* from) noexcept
{
    SlotQuad v;
    // The operand is typed as the whole quad, so the compiler knows that all sixteen bytes are
    // read. movups is used because a slot address is only aligned to four bytes.
    asm("movups %1, %0" : "=x"(v) : "m"(*reinterpret_cast<const SlotQuad*>(from)));
    return v;
}

inline void takeSlots(const float* from, std::size_t n, float* out) noexcept
{
    std::size_t k = 0;
    // Fourteen slots go as one pass of eight, one of four and two single reads. memcpy stores the
    // quads because out need not be aligned to sixteen bytes.
    for (; k + 8 <= n; k += 8) {
        const SlotQuad a = takeQuad(from + k);
        const SlotQuad b = takeQuad(from + k + 4);
        std::memcpy(out + k, &a, sizeof a);
        std::memcpy(out + k + 4, &b, sizeof b);
    }
    for (; k + 4 <= n; k += 4) {
        const SlotQuad a = takeQuad(from + k);
        std::memcpy(out + k, &a, sizeof a);
    }
    for (; k < n; ++k)
        out[k] = core::takeSlot(from[k]);
}
#else
inline void takeSlots(const float* from, std::size_t n, float* out) noexcept
{
    for (std::size_t k = 0; k < n; ++k)
        out[k] = core::takeSlot(from[k]);
}
#endif

// Six fields from `first` of every record, read in one pass over the records' rows
// and handed on as one block of rows once they are known to be whole.
template <typename Push>
void drainValues(const render::VizRing& ring, std::uint64_t& read, int first, Push&& push) noexcept
{
    // Taken once, so the loop has a fixed end even while the writer keeps adding; what arrives
    // meanwhile waits for the next call.
    const std::uint64_t written = ring.written();
    catchUp(read, written, ring.capacity);
    constexpr std::uint64_t kRecords = kChunk / 4;
    std::array<float, kRecords * 6> rows;
    const auto step = static_cast<std::uint64_t>(ring.stride);
    // Records of exactly six fields lie back to back: one run per stretch up to the ring's end.
    const bool packed = step == 6 && first == 0;
    while (read < written) {
        const std::uint64_t n = std::min<std::uint64_t>(kRecords, written - read);
        std::uint64_t slot = read % ring.capacity;
        float* to = rows.data();
        if (packed) {
            // After catchUp, n is at most the capacity, so there are at most two runs. With a
            // capacity of 1000 and read at 900, a block of 256 is copied as 100 records up to the
            // end and 156 from slot 0.
            for (std::uint64_t done = 0; done < n;) {
                const std::uint64_t run = std::min(n - done, ring.capacity - slot);
                takeSlots(ring.slots + slot * 6, static_cast<std::size_t>(run * 6), to + done * 6);
                done += run;
                slot = 0;
            }
        } else {
            // Wider records are stepped through one at a time, taking six fields from each and
            // leaving out the rest of the stride.
            for (std::uint64_t i = 0; i < n; ++i, to += 6) {
                takeSlots(ring.slots + slot * step + static_cast<std::uint64_t>(first), 6, to);
                slot = slot + 1 == ring.capacity ? 0 : slot + 1;
            }
        }
        // The check has to follow the copy, since only then is it known what the writer may have
        // reached meanwhile. If a block of 256 starts at 1600 and 1750 is the first valid entry,
        // 150 rows are dropped and 106 pushed. A block lost altogether is not pushed, yet read
        // still moves past it.
        const std::uint64_t skip = std::min(stillValid(ring, read, written) - read, n);
        if (skip < n)
            push(rows.data() + 6 * skip, static_cast<std::size_t>(n - skip));
        read += n;
    }
}

// n samples of a one-float ring from index i on, relaxed, in runs up to the ring's end.
void copySamples(const render::VizRing& ring, std::uint64_t i, std::uint64_t n, float* out) noexcept
{
    // The runs below assume one float per record; any other stride goes through the ring's own
    // copy of field 0.
    if (ring.stride != 1) {
        ring.copyOut(i, n, 0, out);
        return;
    }
    std::uint64_t slot = i % ring.capacity;
    for (std::uint64_t done = 0; done < n;) {
        const std::uint64_t run = std::min(n - done, ring.capacity - slot);
        takeSlots(ring.slots + slot, static_cast<std::size_t>(run), out + done);
        done += run;
        slot = 0;
    }
}

// The audio thread wrote the pending slots on another core: asking for the first
// lines of the next lane's rings while this lane's are copied has them on the way,
// where the prefetcher, left alone, discovers each short run only once it is read.
void prefetchPending(const render::VizRing& ring, std::uint64_t read) noexcept
{
#if defined(__GNUC__)
    constexpr std::uint64_t kFloats = 256;  // 1 KB: the prefetcher follows on from there
    const std::uint64_t written = ring.written();
    if (ring.slots == nullptr || written <= read)
        return;
    // Capped like catchUp, which has not yet run for this ring.
    const std::uint64_t pending = std::min(written - read, ring.capacity);
    const auto stride = static_cast<std::uint64_t>(ring.stride);
    // With a capacity of 1000, 2500 written and 300 pending, the oldest pending record is 2200, in
    // slot 200.
    const std::uint64_t start = ((written - pending) % ring.capacity) * stride;
    // Stops after 256 floats or at the ring's end, whichever comes first. A pending stretch that
    // wraps gets no hint for its second part, which costs time but no data.
    const std::uint64_t end = std::min(start + std::min(pending * stride, kFloats), ring.capacity * stride);
    // Sixteen floats are 64 bytes, the usual cache line, so a ring gets at most sixteen hints.
    for (std::uint64_t f = start; f < end; f += 16)
        __builtin_prefetch(ring.slots + f);
#else
    (void)ring;
    (void)read;
#endif
}

template <typename Push>
void drainSamples(const render::VizRing& ring, std::uint64_t& read, Push&& push) noexcept
{
    const std::uint64_t written = ring.written();
    catchUp(read, written, ring.capacity);
    std::array<float, kChunk> chunk;  // filled before it is read
    while (read < written) {
        const std::uint64_t n = std::min<std::uint64_t>(kChunk, written - read);
        copySamples(ring, read, n, chunk.data());
        // Same order as for the value rows: copy, check, then push only the untouched tail.
        const std::uint64_t skip = std::min(stillValid(ring, read, written) - read, n);
        if (skip < n)
            push(chunk.data() + skip, static_cast<std::size_t>(n - skip));
        read += n;
    }
}

// The cast turns a negative lane into a huge number, so one comparison rejects both -1 and 6.
bool laneOk(int lane) noexcept { return static_cast<unsigned>(lane) < 6u; }

juce::RangedAudioParameter* findParam(juce::AudioProcessorValueTreeState* tree, const std::string& id)
{
    // A missing tree and an unknown id both give null, leaving callers a single case to test.
    return tree != nullptr ? tree->getParameter(juce::String(id)) : nullptr;
}

void gesture(juce::RangedAudioParameter& p, float normalised)
{
    // The begin and end calls mark the write as one complete user change for the host, which may
    // be recording automation. The value is the normalised 0..1 one.
    p.beginChangeGesture();
    p.setValueNotifyingHost(normalised);
    p.endChangeGesture();
}

void setIfChanged(juce::AudioProcessorValueTreeState* tree, const std::string& id, float plain)
{
    auto* p = findParam(tree, id);
    if (p == nullptr)
        return;
    // Compared in plain units without a tolerance: captureLaneFx reads through the same
    // conversion, so an untouched float field comes back exactly equal and causes no gesture.
    const float raw = p->convertFrom0to1(p->getValue());
    if (raw != plain || std::isnan(plain))
        gesture(*p, p->convertTo0to1(plain));
}

void setBoolIfChanged(juce::AudioProcessorValueTreeState* tree, const std::string& id, bool on)
{
    auto* p = findParam(tree, id);
    // Compared as switch states, so a stored 0.7 already counts as on and is not rewritten to 1.
    if (p != nullptr && (p->convertFrom0to1(p->getValue()) >= 0.5f) != on)
        gesture(*p, on ? 1.0f : 0.0f);
}

int roundHalfAway(float v) noexcept
{
    if (std::isnan(v))
        return 0;
    // 2.5 becomes 3 and -2.5 becomes -3. The clamp must come before the cast, because converting a
    // float outside the range of int is undefined; infinities end at the limits.
    const float r = v >= 0.0f ? v + 0.5f : v - 0.5f;
    return static_cast<int>(std::clamp(r, -1.0e6f, 1.0e6f));
}

const char* const kStages[] = {"pre", "post"};

// Bands count from 0 here and from 1 in the id: stage 1, band 2 gives "eq.post.b3".
std::string bandPrefix(int stage, int band) { return std::string("eq.") + kStages[stage] + ".b" + std::to_string(band + 1); }

// The post EQ's older ids stand for these fields.
bool legacyField(int stage, int band, int field) noexcept
{
    // Covers the gains of the first three post bands (eq.low, eq.mid, eq.high) and the second
    // band's frequency (eq.freq). captureLaneFx and applyLaneFx both skip these in their band
    // loops and handle them by name afterwards, so a change here must be matched in both.
    return stage == 1 && ((field == 3 && band <= 2) || (field == 2 && band == 1));
}

}  // namespace

std::uint16_t previewWordFor(int lane, int stage) noexcept
{
    // The cast also rejects negative lanes. Lane 254 is the last whose word fits sixteen bits: 255
    // * 256 + 3 = 65283.
    if (static_cast<unsigned>(lane) > 254u || stage < 1 || stage > 3)
        return 0;
    // Lane 2 with stage 3 gives 771. Adding one to the lane makes the smallest valid word 257, so
    // 0 stays free for invalid input.
    return static_cast<std::uint16_t>((lane + 1) * 256 + stage);
}

void drainQueues(const render::VizQueues& q, VizCursors& c, LaneScopeSink& sink) noexcept
{
    const auto prefetchLane = [&](int k) {
        // One past the last lane stands for the master ring, so the loop below can ask for k + 1
        // on its last round too.
        if (k >= render::kVizLanes) {
            prefetchPending(q.master, c.master);
            return;
        }
        const auto& lane = q.lanes[static_cast<std::size_t>(k)];
        const auto& cur = c.lanes[static_cast<std::size_t>(k)];
        prefetchPending(lane.valuesA, cur[0]);
        prefetchPending(lane.valuesB, cur[1]);
        prefetchPending(lane.samplesA, cur[2]);
        prefetchPending(lane.samplesB, cur[3]);
    };
    // Lane 0 has no predecessor to ask for its data, so it is done before the loop.
    prefetchLane(0);
    for (int k = 0; k < render::kVizLanes; ++k) {
        prefetchLane(k + 1);
        const auto& lane = q.lanes[static_cast<std::size_t>(k)];
        auto& cur = c.lanes[static_cast<std::size_t>(k)];
        // Starts at field 1, so the first field of each valuesA record is not passed on; valuesB
        // is taken from field 0.
        drainValues(lane.valuesA, cur[0], 1, [&](const float* rows, std::size_t n) { sink.pushValueRowsA(k, rows, n); });
        drainValues(lane.valuesB, cur[1], 0, [&](const float* rows, std::size_t n) { sink.pushValueRowsB(k, rows, n); });
        drainSamples(lane.samplesA, cur[2], [&](const float* s, std::size_t n) { sink.pushScopeA(k, s, n); });
        drainSamples(lane.samplesB, cur[3], [&](const float* s, std::size_t n) { sink.pushScopeB(k, s, n); });
    }
    drainSamples(q.master, c.master, [&](const float* s, std::size_t n) { sink.pushMasterBlock(s, n); });
}

void discardQueues(const render::VizQueues& q, VizCursors& c) noexcept
{
    for (int k = 0; k < render::kVizLanes; ++k) {
        const auto& lane = q.lanes[static_cast<std::size_t>(k)];
        auto& cur = c.lanes[static_cast<std::size_t>(k)];
        // Jumps to the newest counts without copying, so the next drain begins with data written
        // after this. The order of the four cursors must match their use in drainQueues.
        cur = {lane.valuesA.written(), lane.valuesB.written(), lane.samplesA.written(), lane.samplesB.written()};
    }
    c.master = q.master.written();
}

LaneFxSnapshot::LaneFxSnapshot()
{
    // Both EQs start from the same band defaults, which captureLaneFx then uses as fallbacks for
    // parameters it cannot find.
    for (int k = 0; k < 8; ++k)
        preEq[static_cast<std::size_t>(k)] = postEq[static_cast<std::size_t>(k)] = bandDefault(k);
}

SessionMixBackend::SessionMixBackend(MixSession session) : session_(std::move(session)) {}

bool SessionMixBackend::preparedNow() const
{
    // An unset callback counts as not prepared; calling an empty std::function would throw.
    return session_.engine != nullptr && session_.prepared && session_.prepared();
}

bool SessionMixBackend::drainViz(LaneScopeSink& sink)
{
    // Returns before the engine's rings are looked at, leaving the cursors where they are.
    if (!preparedNow())
        return false;
    drainQueues(render::vizQueues(*session_.engine), cursors_, sink);
    return true;
}

double SessionMixBackend::vizRate()
{
    if (!preparedNow())
        return 1000.0;
    const auto interval = render::vizQueues(*session_.engine).laneInterval;
    // Values per second: at 48000 Hz an interval of 48 samples gives 1000. An interval of 0 takes
    // the fallback instead of dividing by zero.
    return interval > 0 ? sampleRate() / interval : 1000.0;
}

double SessionMixBackend::sampleRate()
{
    const double r = session_.sampleRate ? session_.sampleRate() : 0.0;
    // The comparison with zero also turns away NaN, so a caller gets a finite, positive rate in
    // every case.
    return r > 0.0 && std::isfinite(r) ? r : 44100.0;
}

void SessionMixBackend::discardViz()
{
    if (preparedNow())
        discardQueues(render::vizQueues(*session_.engine), cursors_);
}

IrNamesView SessionMixBackend::factoryIrNames()
{
    if (session_.irs == nullptr)
        return {};
    reverb::IrLibrary::scan(*session_.irs);
    const auto& list = session_.irs->library;
    // Names are copied again only when the number of entries differs. The returned view points
    // into irNames_, so views handed out earlier must not be used after a rebuild.
    if (irNames_.size() != list.size()) {
        irNames_.clear();
        for (const auto& e : list)
            irNames_.push_back(e.name);
    }
    return {irNames_.data(), static_cast<int>(irNames_.size())};
}

int SessionMixBackend::currentIr(int lane)
{
    // A bad lane or missing slots give -1, the same number selectIr takes as the lane's default.
    return laneOk(lane) && session_.irs != nullptr ? session_.irs->lanes[static_cast<std::size_t>(lane)].irIndex : -1;
}

std::string SessionMixBackend::irFilePath(int lane)
{
    return laneOk(lane) && session_.irs != nullptr ? session_.irs->lanes[static_cast<std::size_t>(lane)].irPath
                                                   : std::string{};
}

int SessionMixBackend::defaultIr(int lane)
{
    if (session_.irs == nullptr)
        return -1;
    reverb::IrLibrary::scan(*session_.irs);
    return reverb::IrLibrary::defaultIndex(*session_.irs, lane);
}

std::string SessionMixBackend::selectIr(int lane, int id)
{
    // The checks sit inside the operation, so their texts come back through editIr like a failed
    // load and no undo step is made.
    return editIr(lane, [this, lane, id]() -> std::string {
        if (!laneOk(lane))
            return "IR select: lane out of range";
        if (session_.irs == nullptr)
            return kNoFactoryIrText;
        auto& slots = *session_.irs;
        reverb::IrLibrary::scan(slots);
        if (slots.library.empty())
            return kNoFactoryIrText;
        // An id of -1 is resolved to the lane's default entry. The range test below then also
        // catches a default that could not be found.
        const int position = id == -1 ? reverb::IrLibrary::defaultIndex(slots, lane) : id;
        if (position < 0 || position >= static_cast<int>(slots.library.size()))
            return "IR select: unknown factory id " + std::to_string(id);
        const std::string error =
            reverb::loadIrFile(slots, lane, slots.library[static_cast<std::size_t>(position)].path);
        // irIndex and irPath are set only after a successful load, so an error leaves this
        // function without changing them.
        if (!error.empty())
            return error;
        auto& slot = slots.lanes[static_cast<std::size_t>(lane)];
        // Stores the id as asked for, not the resolved position: choosing -1 keeps the lane on its
        // default rather than pinning it to that entry.
        slot.irIndex = id;
        slot.irPath.clear();
        return {};
    });
}

LaneIrChoice laneIrChoiceOf(const reverb::ReverbSlots& s, int lane)
{
    // The lane is used unchecked, so callers must have tested it. The session rate is recorded
    // with the response, letting applyLaneIrChoice tell whether it still fits.
    const auto& slot = s.lanes[static_cast<std::size_t>(lane)];
    return {slot.irIndex, slot.irPath, slot.ir, s.irSampleRate};
}

void applyLaneIrChoice(reverb::ReverbSlots& slots, int lane, const LaneIrChoice& choice)
{
    if (lane < 0 || lane > 5)
        return;
    auto& slot = slots.lanes[static_cast<std::size_t>(lane)];
    slot.irIndex = choice.kind;
    slot.irPath = choice.path;
    // When the rate still matches and a response was recorded, it is staged directly without
    // setting the lane up again. A lane with no reverb then just keeps the slot fields.
    slot.ir = choice.ir;
    // A choice recorded at another session rate loads its file again at this one.
    if (choice.rate != slots.irSampleRate || choice.ir == nullptr)
        reverb::setupLaneReverb(slots, lane);
    else if (auto* reverb = slots.laneReverbs[static_cast<std::size_t>(lane)])
        reverb::stageLaneIr(*reverb, choice.ir);
}

namespace {

// One step of a lane's IR choice (see LaneStateStep); a step made in the other input-mode
// family goes to that family's parked entry, and the live lane keeps its IR.
class IrAction final : public shell::LaneStateStep<LaneIrChoice> {
public:
    IrAction(SessionMixBackend& b, reverb::ReverbSlots& s, int l, LaneIrChoice from, LaneIrChoice to,
             const std::shared_ptr<shell::ParkedRecords>& parked)
        : LaneStateStep(l, std::move(from), std::move(to), parked), backend(&b), handle(b.lifeHandle()), slots(&s)
    {
    }

private:
    void park(shell::ParkedRecords& parked, int recordIndex, const LaneIrChoice& state) override
    {
        // Only kind and path are parked; the loaded response and its rate are not passed along.
        parked.storeParkedLaneValue(recordIndex, lane, state.kind, state.path);
    }
    void apply(const LaneIrChoice& state) override
    {
        if (handle.expired())
            return;  // the backend (and the slots it reached) was replaced
        applyLaneIrChoice(*slots, lane, state);
        // Runs after the slot has been changed, so a listener that reads the lane's IR sees the
        // restored choice.
        if (backend->onIrChanged)
            backend->onIrChanged(lane);
    }

    SessionMixBackend* backend;
    // Tells whether the backend still exists. The undo history can keep this step longer than the
    // backend lives, so the two raw pointers may be used only after this has been tested.
    std::weak_ptr<void> handle;
    reverb::ReverbSlots* slots;
};

}  // namespace

std::string SessionMixBackend::editIr(int lane, const std::function<std::string()>& op)
{
    // Without a valid lane or slots there is nothing to compare, yet op still runs so that its own
    // error text reaches the caller.
    const bool track = laneOk(lane) && session_.irs != nullptr;
    const LaneIrChoice before = track ? laneIrChoiceOf(*session_.irs, lane) : LaneIrChoice{};
    std::string result = op ? op() : std::string{};
    // A text means the operation failed, and a failure must not leave a step in the undo history.
    if (!result.empty() || !track || undoHost == nullptr)
        return result;
    // Read back from the slot after op has run, so the step holds what was really stored. If that
    // equals the earlier choice, no step is added.
    LaneIrChoice after = laneIrChoiceOf(*session_.irs, lane);
    if (after == before)
        return result;
    // Opens a transaction of its own, so undoing the impulse does not take an earlier edit with
    // it.
    undoHost->history.beginNewTransaction("Reverb impulse");
    if (undoHost->history.perform(new IrAction(*this, *session_.irs, lane, before, std::move(after), undoHost->parked)))
        undoHost->history.runNote();
    return result;
}

std::string SessionMixBackend::selectUserIr(int lane, const std::string& path)
{
    // Capturing path by reference works because editIr runs the operation before it returns and
    // does not keep it.
    return editIr(lane, [this, lane, &path]() -> std::string {
        if (!laneOk(lane))
            return "IR select: lane out of range";
        if (session_.irs == nullptr)
            return "IR select: no IR slots";
        std::string error = reverb::loadIrFile(*session_.irs, lane, path);
        if (!error.empty())
            return error;
        auto& slot = session_.irs->lanes[static_cast<std::size_t>(lane)];
        // The user-file marker and the path belong together: the marker alone does not say which
        // file to load again.
        slot.irIndex = reverb::kIrUserFile;
        slot.irPath = path;
        return {};
    });
}

bool SessionMixBackend::pollMeters(float levels[6], float& master)
{
    if (!preparedNow())
        return false;
    const render::VizQueues q = render::vizQueues(*session_.engine);
    // Relaxed loads are enough, since each level is a number of its own and no other data depends
    // on its order.
    for (int k = 0; k < 6; ++k)
        levels[k] = q.laneLevels[static_cast<std::size_t>(k)]->load(std::memory_order_relaxed);
    // One value for both channels: the louder side wins.
    master = std::max(q.masterLeft->load(std::memory_order_relaxed), q.masterRight->load(std::memory_order_relaxed));
    return true;
}

std::uint32_t SessionMixBackend::masterOvers()
{
    if (!preparedNow())
        return 0;
    const render::VizQueues q = render::vizQueues(*session_.engine);
    // The counter may be absent, which reads as no overs.
    return q.masterOvers != nullptr ? q.masterOvers->load(std::memory_order_relaxed) : 0;
}

MasterCaptions SessionMixBackend::captions()
{
    MasterCaptions c;
    // A parameter that is not found leaves the caption at its default.
    if (auto* p = findParam(session_.parameters, "master.xfade"))
        c.crossfade = p->convertFrom0to1(p->getValue());
    if (auto* p = findParam(session_.parameters, "master.plugin.on"))
        c.pluginOn = p->convertFrom0to1(p->getValue()) >= 0.5f;
    if (session_.hostingAvailable)
        c.hostingAvailable = session_.hostingAvailable();
    const KVPluginHost* h = session_.pluginHost;
    if (h == nullptr)
        return c;
    const bool loaded = h->current != nullptr && h->current->instance != nullptr;
    // Missing means that a plug-in was requested, its load failed and no instance is there. While
    // a request is still open and has not failed, this is false and the name below stays empty.
    const bool missing = !loaded && h->loadFailed && h->requested.present != 0;
    c.descriptionStored = loaded || h->requested.present != 0;
    const std::string name = loaded ? h->current->instance->getName().toStdString()
                                    : (missing ? h->requested.name : std::string{});
    // Without a name the plug-in fields keep their defaults, although descriptionStored may
    // already be true.
    if (!name.empty()) {
        c.pluginName = name;
        c.noPlugin = false;
        c.pluginMissing = missing;
        c.pluginLoaded = loaded;
    }
    return c;
}

int SessionMixBackend::pmixChannelCount()
{
    const KVPluginHost* h = session_.pluginHost;
    // Names alone do not count: with no current plug-in the answer is 0, whatever outputNames
    // holds.
    return h != nullptr && h->current != nullptr ? h->outputNames.size() : 0;
}

host::PmixColumn SessionMixBackend::pmixColumn(int channel)
{
    host::PmixColumn col;
    const KVPluginHost* h = session_.pluginHost;
    if (h == nullptr)
        return col;
    // Name, gain and pairing each have their own limit, so a channel can have a gain but no name.
    // A field without a source keeps the column's default.
    if (channel >= 0 && channel < h->outputNames.size())
        col.name = h->outputNames[channel].toStdString();
    if (channel >= 0 && channel < host::kMaxHostedChannels)
        col.gainDb = h->pmixGainDb[static_cast<std::size_t>(channel)].load(std::memory_order_relaxed);
    if (h->current != nullptr && channel >= 0 && channel < h->current->routedChannels
        && channel < host::kMaxHostedChannels)
        col.pairing = h->current->channelCode[static_cast<std::size_t>(channel)];
    return col;
}

void SessionMixBackend::setPmixGain(int channel, float gainDb)
{
    if (channel < 0 || channel >= host::kMaxHostedChannels || !std::isfinite(gainDb))
        return;
    // Only the first sixteen channels write a parameter, on a scale of eight steps per dB around
    // 64: 0 dB is stored as 64, -8 dB as 0 and +3 dB as 88.
    if (channel < 16)
        setIfChanged(session_.parameters, "pmix.ch" + std::to_string(channel + 1) + ".gain", 8.0f * gainDb + 64.0f);
    // The plug-in host takes the gain in dB itself, for channels above sixteen too.
    if (session_.pluginHost != nullptr)
        session_.pluginHost->pmixGainDb[static_cast<std::size_t>(channel)].store(gainDb, std::memory_order_relaxed);
}

float SessionMixBackend::pmixLevel(int channel)
{
    if (session_.pluginHost == nullptr || channel < 0 || channel >= host::kMaxHostedChannels)
        return 0.0f;
    return session_.pluginHost->outputMeters[static_cast<std::size_t>(channel)].load(std::memory_order_relaxed);
}

float SessionMixBackend::laneParamOr(int lane, const std::string& suffix, float fallback) const
{
    auto* p = findParam(session_.parameters, params::laneParamId(lane, suffix));
    return p != nullptr ? p->convertFrom0to1(p->getValue()) : fallback;
}

LaneFxSnapshot SessionMixBackend::captureLaneFx(int lane) const
{
    LaneFxSnapshot s;
    // A bad lane or missing tree gives the plain defaults, so callers need no error path.
    if (!laneOk(lane) || session_.parameters == nullptr)
        return s;
    s.phaseFlip = laneParamOr(lane, "phase", 0.0f) >= 0.5f;
    s.preEqOn = laneParamOr(lane, "preeq.on", 0.0f) >= 0.5f;
    s.preShaperOn = laneParamOr(lane, "preshaper.on", 0.0f) >= 0.5f;
    s.preShaperAttack = laneParamOr(lane, "preshaper.attack", 0.0f);
    s.preShaperSustain = laneParamOr(lane, "preshaper.sustain", 0.0f);
    for (int stage = 0; stage < 2; ++stage)
        for (int b = 0; b < 8; ++b) {
            EqBandState& band = (stage == 0 ? s.preEq : s.postEq)[static_cast<std::size_t>(b)];
            const std::string prefix = bandPrefix(stage, b);
            // The band already holds its default, which therefore serves as the fallback for each
            // missing parameter.
            band.on = laneParamOr(lane, prefix + ".on", band.on ? 1.0f : 0.0f) >= 0.5f;
            band.type = static_cast<std::uint8_t>(
                std::clamp(roundHalfAway(laneParamOr(lane, prefix + ".type", band.type)), 0, 5));
            // These fields are not looked up under a band id, and get their value from the older
            // ids after the loop.
            if (!legacyField(stage, b, 2))
                band.freq = laneParamOr(lane, prefix + ".freq", band.freq);
            if (!legacyField(stage, b, 3))
                band.gain = laneParamOr(lane, prefix + ".gain", band.gain);
            band.q = laneParamOr(lane, prefix + ".q", band.q);
        }
    s.postEq[0].gain = laneParamOr(lane, "eq.low", s.postEq[0].gain);
    s.postEq[1].gain = laneParamOr(lane, "eq.mid", s.postEq[1].gain);
    s.postEq[1].freq = laneParamOr(lane, "eq.freq", s.postEq[1].freq);
    s.postEq[2].gain = laneParamOr(lane, "eq.high", s.postEq[2].gain);
    return s;
}

void SessionMixBackend::applyLaneFx(int lane, const LaneFxSnapshot& s)
{
    if (!laneOk(lane))
        return;
    auto* tree = session_.parameters;
    auto id = [lane](const std::string& suffix) { return params::laneParamId(lane, suffix); };
    setBoolIfChanged(tree, id("phase"), s.phaseFlip);
    setBoolIfChanged(tree, id("preeq.on"), s.preEqOn);
    setBoolIfChanged(tree, id("preshaper.on"), s.preShaperOn);
    setIfChanged(tree, id("preshaper.attack"), s.preShaperAttack);
    setIfChanged(tree, id("preshaper.sustain"), s.preShaperSustain);
    // The order must match bandField's numbers, as f indexes both.
    static const char* const fields[] = {".on", ".type", ".freq", ".gain", ".q"};
    for (int stage = 0; stage < 2; ++stage)
        for (int b = 0; b < 8; ++b) {
            const EqBandState& band = (stage == 0 ? s.preEq : s.postEq)[static_cast<std::size_t>(b)];
            for (int f = 0; f < 5; ++f) {
                if (legacyField(stage, b, f))
                    continue;
                auto* p = findParam(tree, id(bandPrefix(stage, b) + fields[f]));
                if (p == nullptr)
                    continue;
                const float raw = p->convertFrom0to1(p->getValue());
                // The switch is compared by state, not by value, so that a stored 0.7 is left
                // alone when the band is on.
                if (f == 0) {
                    if ((raw >= 0.5f) != band.on)
                        gesture(*p, band.on ? 1.0f : 0.0f);
                    continue;
                }
                const float want = bandField(band, f);
                if (raw != want || std::isnan(want))
                    gesture(*p, p->convertTo0to1(want));
            }
        }
    // Writes the four post fields the loop passed over; without these lines, changes to them would
    // be lost.
    setIfChanged(tree, id("eq.low"), s.postEq[0].gain);
    setIfChanged(tree, id("eq.mid"), s.postEq[1].gain);
    setIfChanged(tree, id("eq.freq"), s.postEq[1].freq);
    setIfChanged(tree, id("eq.high"), s.postEq[2].gain);
}

bool SessionMixBackend::phase(int lane) { return captureLaneFx(lane).phaseFlip; }

void SessionMixBackend::setPhase(int lane, bool on)
{
    // The whole lane is captured first because applyLaneFx writes every field that differs. A
    // snapshot of plain defaults would reset the rest of the lane.
    LaneFxSnapshot s = captureLaneFx(lane);
    s.phaseFlip = on;
    applyLaneFx(lane, s);
}

float SessionMixBackend::sectionParam(int lane, int index)
{
    const LaneFxSnapshot s = captureLaneFx(lane);
    switch (index) {
    case 0: return s.preEqOn ? 1.0f : 0.0f;
    case 1: return s.preShaperOn ? 1.0f : 0.0f;
    case 2: return s.preShaperAttack;
    case 3: return s.preShaperSustain;
    default: break;
    }
    if (index < 4 || index >= kSectionParams)
        return 0.0f;
    // Index 52 gives rel 8, so band 8 / 5 = 1 and field 8 % 5 = 3: the gain of the second post
    // band, which is held under eq.mid.
    const int rel = (index - 4) % 40;
    return bandField((index < 44 ? s.preEq : s.postEq)[static_cast<std::size_t>(rel / 5)], rel % 5);
}

void SessionMixBackend::setSectionParam(int lane, int index, float value)
{
    if (index < 0 || index >= kSectionParams || !std::isfinite(value))
        return;  // nothing non-finite reaches the parameters
    LaneFxSnapshot s = captureLaneFx(lane);
    switch (index) {
    case 0: s.preEqOn = value >= 0.5f; break;
    case 1: s.preShaperOn = value >= 0.5f; break;
    case 2: s.preShaperAttack = value; break;
    case 3: s.preShaperSustain = value; break;
    default: {
        const int rel = (index - 4) % 40;
        EqBandState& b = (index < 44 ? s.preEq : s.postEq)[static_cast<std::size_t>(rel / 5)];
        switch (rel % 5) {
        case 0: b.on = value >= 0.5f; break;
        // Clamped before the cast, which would be undefined for a value the byte cannot hold: 7
        // gives 5, -1 gives 0, and 2.9 is cut to 2.
        case 1: b.type = static_cast<std::uint8_t>(std::clamp(std::trunc(value), 0.0f, 5.0f)); break;
        case 2: b.freq = value; break;
        case 3: b.gain = value; break;
        default: b.q = value; break;
        }
    }
    }
    // The fields not edited were captured just above, so they normally compare equal and produce
    // no host gesture.
    applyLaneFx(lane, s);
}

void SessionMixBackend::setPreview(int lane, int stage)
{
    // A lane or stage out of range still writes a word: stage 0, for example, sends 0.
    if (session_.engine != nullptr)
        render::writePreviewWord(*session_.engine, previewWordFor(lane, stage));
}

// An unset callback answers false.
bool SessionMixBackend::isAraMode() { return session_.araBound && session_.araBound(); }

}  // namespace kv6::ui::mix
