/*
 * Binds the MIDI page to the running processor: small functions read its atomics, shared services
 * and engine record, and two builders wrap them as callbacks in one hooks record. The page pulls
 * state through the getters, while an audition goes the other way as two atomic stores. The
 * callbacks hold the processor by raw pointer and the note-map undo keeper weakly, so the
 * processor must outlive the record but the keeper may go first. Parameters are read by id and may
 * be missing, and the fallback differs from one function to the next.
 */
#include "ui/editor/hooks/MidiPageHooks.h"

#include "analysis/map/session/MapSession.h"
#include "analysis/map/signal/TomSplitFit.h"
#include "audio/midi/MidiOutput.h"
#include "audio/pass/LanePass.h"
#include "audio/voices/LaneInstruments.h"
#include "midi/VirtualMidiOutputPort.h"
#include "platform/Clock.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "ui/midiview/MidiWords.h"
#include "ui/midiview/NoteMapUndo.h"
#include "ui/midiview/TempoChange.h"

#include <cmath>
#include <filesystem>

namespace kv6::editorhooks {

namespace {

bool standalone(const Kolvaren6AudioProcessor& p)
{
    return p.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

// Null when no parameter has this id; the callers below test for that before they load the value.
const std::atomic<float>* raw(Kolvaren6AudioProcessor& p, const char* id)
{
    return p.parameterRoom().parameters.getRawParameterValue(id);
}

}  // namespace

double midiTempo(Kolvaren6AudioProcessor& p)
{
    return ui::midiview::shownTempo(standalone(p), p.midiExportRoom().standaloneBpm.load(std::memory_order_acquire),
                                    p.hostTempo().bpm.load(std::memory_order_relaxed));
}

void writeStandaloneTempo(Kolvaren6AudioProcessor& p, double bpm)
{
    if (!std::isfinite(bpm) || !standalone(p))
        return;
    const double clamped = ui::midiview::clampTempo(bpm);
    // The exchange stores the new tempo and yields the previous one in a single atomic step.
    // Writing the value already stored ends at the next test and leaves the drag cache and the
    // anchor as they were.
    const double old = p.midiExportRoom().standaloneBpm.exchange(clamped, std::memory_order_acq_rel);
    if (old == clamped)
        return;
    // The next drag writes a file with the new tempo.
    p.sharedServices().midiExportCache.lastPath.clear();
    p.sharedServices().midiExportCache.lastFingerprint = 0;
    p.midiExportRoom().anchor.reset();
}

void setMidiTempo(Kolvaren6AudioProcessor& p, ui::shell::UndoHost* host, double bpm)
{
    const double old = midiTempo(p);
    if (!std::isfinite(bpm))
        return;
    bpm = ui::midiview::clampTempo(bpm);
    // Compared after the clamp, so asking for more than the limit while the tempo already sits at
    // the limit makes no undo step.
    if (bpm == old)
        return;
    // The callback holds the processor by reference, so nothing that keeps it may outlive the
    // processor. Values given to it pass through writeStandaloneTempo, which also drops the drag
    // cache.
    ui::midiview::performTempoChange(host, old, bpm, [&p](double v) { writeStandaloneTempo(p, v); });
}

int midiFocusedLane(Kolvaren6AudioProcessor& p)
{
    const auto* mode = raw(p, "input.mode");
    // Raw values 0 and 1 go on to the focus lane and 2 gives -1. The negated comparison sends a
    // NaN to -1 too, which a plain test for at least 1.5 would let through.
    if (mode == nullptr || !(mode->load() < 1.5f))
        return -1;
    return p.focusLane();
}

bool tomFitEnabled(Kolvaren6AudioProcessor& p)
{
    const auto* fit = raw(p, "toms.art.fit");
    // A missing parameter counts as on here, whereas tomRangesSong takes a missing "toms.art.auto"
    // as off.
    return fit == nullptr || !(fit->load() < 0.5f);
}

juce::File midiDragFile(Kolvaren6AudioProcessor& p, int lane)
{
    const std::string path = p.midiDragFile(lane);
    // The path's bytes are read as UTF-8; the plain juce::String constructor expects ASCII and
    // would garble accented folder names.
    return path.empty() ? juce::File() : juce::File(juce::String::fromUTF8(path.c_str()));
}

bool hasExportableHits(Kolvaren6AudioProcessor& p) { return p.midiDragPossible(); }

bool midiDragFileCurrent(Kolvaren6AudioProcessor& p)
{
    // The processor answers only in the kit family with a working model worker.
    const std::string path = p.midiReusableFile();
    std::error_code ec;
    // A remembered path is not enough, since the file may have been deleted since it was written.
    // The error-code overload makes a missing or unreadable file answer false instead of throwing.
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

void auditionHit(Kolvaren6AudioProcessor& p, int lane, float velocity, int articulation)
{
    auto& out = p.blockRoom().midiOut;
    // The time goes first because the word is what announces the request: a reader that acquires
    // the new word then also sees a time at least as new. Swapped, it could pair a new hit with an
    // old time.
    out.auditionTimeNs.store(static_cast<std::int64_t>(platform::monotonicNanos()), std::memory_order_release);
    out.auditionRequest.store(render::auditionWord(lane, articulation, velocity), std::memory_order_release);
}

ui::midiview::LastArticulationInfo lastArticulation(Kolvaren6AudioProcessor& p, int lane)
{
    if (lane != 2 && lane != 3)
        return ui::midiview::noLastHit();
    const auto& out = p.blockRoom().midiOut;
    const std::size_t k = lane == 2 ? 0 : 1;
    // The word is loaded with acquire before the value. Read the other way round, the value could
    // be older than the word it is decoded with.
    const std::uint32_t word = out.articulationStatus[k].load(std::memory_order_acquire);
    return ui::midiview::decodeLastHit(word, out.lastArticulationValue[k].load(std::memory_order_relaxed));
}

bool virtualMidiOutputEnabled(Kolvaren6AudioProcessor& p)
{
    // On only while other programs can see the port: a setting that is on over a
    // system without a sequencer, or a process without the port, is off.
    const auto& port = p.sharedServices().midiPort;
    return port != nullptr && port->isOpen();
}

ui::midiview::tomranges::Song tomRangesSong(Kolvaren6AudioProcessor& p)
{
    const auto* mode = raw(p, "input.mode");
    const bool live = mode != nullptr && mode->load() < 0.5f;
    // The tom splits pick the articulation while "toms.art.auto" is on.
    const auto* autoArt = raw(p, "toms.art.auto");
    const bool splits = autoArt != nullptr && autoArt->load() >= 0.5f;
    std::vector<detect::TomPitch> records;
    // With the splits off, or in live mode, the records stay empty and the song is built without
    // any pitches.
    if (splits && !live)
        detect::collectTomPitches(records, p.sharedServices().trackMap.tomFitHits(), nullptr, 0, 0.0f, 0.0f);
    // The fit is handed over as a callback rather than computed here, so its cost arises only if
    // the callee calls it.
    return ui::midiview::tomRangesSong(splits, live, records, [](const std::vector<float>& pitches) {
        detect::TomSplitFit fit;
        detect::fitTomSplits(fit, pitches.data(), pitches.size());
        return fit;
    });
}

bool playheadInCapture(bool captured, std::int64_t playhead, std::int64_t captureEnd, int latency, bool standalone,
                       double sampleRate) noexcept
{
    if (!captured || playhead < 0)
        return false;
    // A negative latency counts as 0, so the lead can only move the limit later, never before the
    // capture's end.
    double lead = std::max(latency, 0);
    if (!standalone)
        lead = std::max(lead, sampleRate > 0.0 && std::isfinite(sampleRate) ? 0.094 * sampleRate : 4145.4);
    // At 48 kHz outside the standalone application, a latency of 1024 is raised to 0.094 x 48000 =
    // 4512. With a capture end of 100000, playhead 104511 gives 99999 and is inside, while 104512
    // gives 100000 and is outside. An end of 0 would still admit playhead 0, as -4512 < 0, which
    // is why the captured flag is tested first.
    return static_cast<double>(playhead) - lead < static_cast<double>(captureEnd);
}

bool isPlayheadInCapture(Kolvaren6AudioProcessor& p)
{
    const map::MapSession* session = p.mapSession();
    if (session == nullptr)
        return false;
    const BlockHistory& h = session->blockHistory;
    // The end is counted from position 0, one block per stored level: 1000 levels of 512 samples
    // end at 512000. The cast comes before the product so that a long session is multiplied in 64
    // bits.
    const std::int64_t end = static_cast<std::int64_t>(h.levels.size()) * h.blockLength;
    const std::int64_t playhead = p.blockRoom().hostFeed.transportRecord.position.load(std::memory_order_acquire);
    return playheadInCapture(h.initialized != 0, playhead, end, p.getLatencySamples(), standalone(p), p.getSampleRate());
}

ClassVizTap* classVizTap(Kolvaren6AudioProcessor& p, int lane)
{
    // The taps live in the engine's pass record, made with the processor and never replaced.
    if (lane != 2 && lane != 3)
        return nullptr;
    render::EngineRecord* pass = p.engineRoom().renderEngine.engineRecord.get();
    // Lane 2 maps to tap 0 and lane 3 to tap 1. The pointer is borrowed from the engine record and
    // must not be deleted.
    return pass != nullptr ? &pass->vizTaps[static_cast<std::size_t>(lane - 2)] : nullptr;
}

double detectionRateOf(Kolvaren6AudioProcessor& p)
{
    // The kit's detection settings say whether rates above 50 kHz are analysed divided.
    bool decimating = false;
    double rate = 0.0;
    EngineCore& core = p.engineRoom();
    {
        // The lock covers just the copying of two values from the first detector's key, and the
        // rate is worked out after its release. Without kit cells the defaults stay: not
        // decimating, rate 0.
        const std::lock_guard<std::mutex> lock(core.engineMutex);
        if (const auto& cells = core.renderEngine.kitCells; cells != nullptr) {
            decimating = cells->detectors[0].key.decimateHighRates == 1;
            rate = cells->detectors[0].key.inputRate;
        }
    }
    return ui::midiview::detectionRate(p.getSampleRate(), decimating, rate);
}

void fillProcessorHooks(ui::midiview::MidiView::Hooks& h, Kolvaren6AudioProcessor& p)
{
    Kolvaren6AudioProcessor* proc = &p;  // the processor outlives its editor
    h.virtualMidiOutputEnabled = [proc] { return virtualMidiOutputEnabled(*proc); };
    h.setVirtualMidiOutputEnabled = [proc](bool on) { proc->setVirtualMidiOutput(on); };
    h.virtualMidiOutputAvailable = [] { return true; };
    h.focusedLane = [proc] { return midiFocusedLane(*proc); };
    h.changeToken = [proc] { return static_cast<unsigned>(proc->midiStateToken()); };
    // A copy of the same callback, so whatever changes the page's token changes the drag's token
    // as well.
    h.dragChangeToken = h.changeToken;
    h.tempo = [proc] { return midiTempo(*proc); };
    h.meter = [proc] {
        const auto& t = proc->hostTempo();
        const int n = t.numerator.load(std::memory_order_relaxed);
        const int d = t.denominator.load(std::memory_order_relaxed);
        // Both parts fall back together: a host reporting 6 over 0 gives 4/4, not 6/4.
        return n > 0 && d > 0 ? std::pair{n, d} : std::pair{4, 4};
    };
    h.hostTimeMap = [proc] { return proc->hostTimeMap(); };
    h.detectionRate = [proc] { return detectionRateOf(*proc); };
    h.tomFitEnabled = [proc] { return tomFitEnabled(*proc); };
    h.auditionHit = [proc](int lane, float velocity, int articulation) { auditionHit(*proc, lane, velocity, articulation); };
    h.classVizTap = [proc](int lane) { return classVizTap(*proc, lane); };
    h.isPlayheadInCapture = [proc] { return isPlayheadInCapture(*proc); };
    h.lastArticulation = [proc](int lane) { return lastArticulation(*proc, lane); };
    h.tomRangesSong = [proc] { return tomRangesSong(*proc); };
    h.midiDragFile = [proc](int lane) { return midiDragFile(*proc, lane); };
    h.hasExportableHits = [proc] { return hasExportableHits(*proc); };
    h.midiDragFileCurrent = [proc] { return midiDragFileCurrent(*proc); };
    h.midiDragBusy = [proc] { return proc->midiDragBusy(); };
}

ui::midiview::MidiView::Hooks makeMidiViewHooks(Kolvaren6AudioProcessor& p, ui::shell::UndoHost* host,
                                                const std::shared_ptr<ui::midiview::NoteMapUndo>& noteMap)
{
    ui::midiview::MidiView::Hooks h;
    fillProcessorHooks(h, p);
    if (noteMap != nullptr) {
        // Held weakly so that the page's callbacks do not keep the undo keeper alive. Each
        // callback locks it for the length of its call; once it is gone, reading yields a default
        // state and the edits do nothing.
        std::weak_ptr<ui::midiview::NoteMapUndo> undo = noteMap;
        h.readNoteMap = [undo] {
            const auto u = undo.lock();
            return u != nullptr ? u->readState() : midi::NoteMapState{};
        };
        h.applyNoteMap = [undo](const midi::NoteMapState& state) {
            if (const auto u = undo.lock())
                u->apply(state);
        };
        h.beginNoteMapEdit = [undo] {
            if (const auto u = undo.lock())
                u->begin();
        };
        h.commitNoteMapEdit = [undo] {
            if (const auto u = undo.lock())
                u->commit();
        };
        // Switching the fit goes through the undo keeper, while the tomFitEnabled getter reads the
        // parameter directly.
        h.setTomFitEnabled = [undo](bool on) {
            if (const auto u = undo.lock())
                u->setFit(on);
        };
    }
    // Elsewhere setTempo is left as the record was created, since writeStandaloneTempo would
    // ignore the value anyway. The callback keeps the undo host as a raw pointer, which must stay
    // valid as long as the record is used.
    if (standalone(p)) {
        Kolvaren6AudioProcessor* proc = &p;
        h.setTempo = [proc, host](double bpm) { setMidiTempo(*proc, host, bpm); };
    }
    return h;
}

}  // namespace kv6::editorhooks
