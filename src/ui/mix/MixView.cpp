/*
 * Moves mixer data both ways between a backend and the strips. On each tick the view pulls meters,
 * rates and scope data from the backend into the feed, which the strips read through the adapter.
 * Edits go back through the adapter, to a host parameter where one exists for the lane and index
 * and otherwise to the backend. Values without a host parameter are named by one integer key, lane
 * * kSectionParams + index, which the undo hooks decode again. An edit gesture must begin, set its
 * values and then commit, since the parameters held in between are released only by the commit.
 */
#include "ui/mix/MixView.h"

#include "audio/params/ParamSlots.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::mix {

namespace {

constexpr const char* kAraReason = "Not available in ARA mode";

// The lane and index a key stands for (lane clamped for the backend).
struct KeyParts {
    int lane;
    int index;
};
// Inverts lane * kSectionParams + index: the key 2 * kSectionParams + 5 gives lane 2, index 5.
// Only the lane is clamped; the index passes on as the remainder leaves it.
KeyParts decodeKey(int key) noexcept { return {clampLane(key / kSectionParams), key % kSectionParams}; }

}  // namespace

juce::String laneDisplayName(int lane)
{
    static const char* const names[] = {"Kick", "Snare", "Hi-Hat", "Toms", "Ride", "Crash"};
    return names[clampLane(lane)];
}

juce::String irFileDisplayName(const std::string& path)
{
    // Both separators count, so a path saved on another platform still loses its folders.
    const auto cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const auto dot = name.find_last_of('.');
    // Only the last extension goes, and a leading dot is kept: "a/Room.v2.wav" gives "Room.v2" and
    // ".wav" stays ".wav". A path that ends in a separator has no name left and gives "IR file".
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name.empty() ? juce::String("IR file") : juce::String::fromUTF8(name.c_str());
}

int scopeSpanFor(double rate) noexcept
{
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // rates.
    if (!(rate > 0.0))
        return 0;
    // A rate of 1000 gives 3600. The cap is applied before the cast because converting a double
    // beyond the range of int is undefined; an infinite rate ends at the cap too.
    const double span = std::round(3600.0 * rate / 1000.0);
    return span > 1.0e9 ? 1000000000 : static_cast<int>(span);
}

// Gives the keys a gesture on one lane is linked to: for index 5 on lane 2 these are index 5 on
// lanes 0, 1, 3, 4 and 5, in that order.
std::vector<int> sameIndexOtherLanes(int key)
{
    const int index = key % kSectionParams;
    // The lane whose key range holds the key; the first lane's range reaches down to -83.
    const int own = key < kSectionParams ? 0 : key / kSectionParams;
    std::vector<int> out;
    for (int l = 0; l < kMixLanes; ++l)
        if (l != own)
            out.push_back(index + l * kSectionParams);
    return out;
}

MixView::MixView(juce::AudioProcessorValueTreeState* state, viz::K6VizService* service)
    : parameters(state), vizService(service), undo(state)
{
}

MixView::MixView(juce::AudioProcessorValueTreeState* state, viz::K6VizService* service, shell::MixPage& page)
    : parameters(state), vizService(service), model(page), undo(state)
{
}

// Drops the handle before any other member is destroyed, so an undo hook called during teardown
// finds no view.
MixView::~MixView() { self.reset(); }

void MixView::setBackend(MixBackend* backend)
{
    // Null becomes the model's own empty backend, which lets the rest of the code use the pointer
    // unchecked. The pointer is switched first, so the discard below reaches the new backend, not
    // the old one.
    model.backend = backend != nullptr ? backend : &model.empty;
    feed.clear();
    model.backend->discardViz();
}

void MixView::releaseBackend()
{
    model.backend = &model.empty;
    model.backend->discardViz();
}

namespace {

float unitLevel(float v) noexcept { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }  // NaN gives 0

}  // namespace

void MixView::tick(double nowMs)
{
    MixBackend& b = *model.backend;
    // A negative lastTickMs marks the first tick, which has no gap to measure. After a longer gap
    // the old history would join straight on to new values, so both the feed and the queue start
    // again.
    if (lastTickMs >= 0.0 && nowMs - lastTickMs > 500.0) {
        feed.clear();
        b.discardViz();
    }
    lastTickMs = nowMs;
    float levels[kMixLanes] = {};
    float master = 0.0f;
    // When the poll brings nothing, the histories, the master level and the tick count all stay as
    // they were.
    if (b.pollMeters(levels, master)) {
        for (int k = 0; k < kMixLanes; ++k) {
            auto& h = feed.levelHistory[static_cast<std::size_t>(k)];
            // Moves the history one place towards the front, oldest value dropped; the forward
            // copy is valid although the ranges overlap, as the target starts before the source.
            std::copy(h.begin() + 1, h.end(), h.begin());
            h.back() = unitLevel(levels[k]);
        }
        feed.masterLevel = unitLevel(master);
        const std::uint32_t overs = b.masterOvers();
        // Tests the raw master value, not the clamped one: 1.2 is stored as level 1.0 but still
        // sets the clip flag. The flag latches, as nothing in this tick resets it once set.
        if (overs != feed.masterOversSeen || master > 1.0f) {
            feed.masterClipped = feed.masterClipped || overs != feed.masterOversSeen || master > 1.0f;
            feed.masterOversSeen = overs;
        }
        ++feed.ticks;
    }
    const double rate = b.vizRate();
    feed.rate = rate > 0.0 ? rate : 1000.0;
    double sr = b.sampleRate();
    sr = sr > 0.0 ? sr : 44100.0;
    if (sr != feed.sampleRate) {
        feed.sampleRate = sr;
        for (int k = 0; k < kMixLanes; ++k)
            feed.lanes[static_cast<std::size_t>(k)].tapA.sampleRate = feed.lanes[static_cast<std::size_t>(k)].tapB.sampleRate = sr;
    }
    // Drained last, so the backend fills a feed that already carries this tick's rates.
    b.drainViz(feed);
}

void MixView::rebuildStrips()
{
    if (rebuild)
        rebuild();
}

void MixView::syncHostedPlugin()
{
    if (syncHosted)
        syncHosted();
}

using Adapter = MixView::HostAdapter;

juce::AudioProcessorValueTreeState* Adapter::apvts() { return owner->parameters; }
viz::K6VizService* Adapter::viz() { return owner->vizService; }

double Adapter::sampleRate()
{
    auto* tree = owner->parameters;
    // Asks the processor, not the feed; JUCE reports 0 until the host has prepared it, hence the
    // fallback.
    const double r = tree != nullptr ? tree->processor.getSampleRate() : 0.0;
    return r > 0.0 ? r : 44100.0;
}

juce::String Adapter::laneName(int lane) { return laneDisplayName(lane); }

void Adapter::selectLane(int lane)
{
    MixViewModel& m = owner->model;
    // An installed handler takes over the whole selection and receives the lane unclamped; the
    // rules below then do not run.
    if (m.onSelectLane) {
        m.onSelectLane(lane);
        return;
    }
    lane = clampLane(lane);
    if (lane == m.lane)
        return;
    m.lane = lane;
    int pl = m.preview.first, ps = m.preview.second;
    // A preview survives the move only in the pre stage, and then only if all lanes are shown or
    // it belongs to the new lane. With mode 0 and preview (1, 2), selecting lane 3 clears it to
    // (-1, 0); in mode 2 it stays.
    if (pl < 0 || ps == 0 || !m.stagePre || (m.mode != 2 && pl != lane))
        pl = -1, ps = 0;
    if (pl != m.preview.first || ps != m.preview.second)
        storePreview(pl, ps);
    m.changed();
}

std::pair<const float*, int> Adapter::meterHistory(int lane)
{
    // Points into the feed itself, oldest value first, so the contents shift under the caller at
    // the next tick that brings levels.
    return {owner->feed.levelHistory[static_cast<std::size_t>(clampLane(lane))].data(), kLevelHistory};
}

bool Adapter::isLive() { return owner->showing && !owner->paused; }
const LaneScope& Adapter::laneScope(int lane) { return owner->feed.lane(lane); }
int Adapter::scopeSpan() { return scopeSpanFor(owner->feed.rate); }
int Adapter::scopeTicks() { return owner->feed.ticks; }

juce::String Adapter::irStatus(int lane)
{
    const std::string& status = owner->model.irStatus[static_cast<std::size_t>(clampLane(lane))];
    return juce::String::fromUTF8(status.c_str());
}

juce::String Adapter::irName(int lane)
{
    lane = clampLane(lane);
    MixViewModel& m = owner->model;
    // A status text takes the place of the name. Otherwise -2 stands for a loaded file, a valid
    // factory index for its name, and anything else falls back to the lane's default, or to a dash
    // if that is out of range too.
    if (!m.irStatus[static_cast<std::size_t>(lane)].empty())
        return juce::String::fromUTF8(m.irStatus[static_cast<std::size_t>(lane)].c_str());
    const IrNamesView names = m.backend->factoryIrNames();
    const int c = m.backend->currentIr(lane);
    if (c == -2)
        return irFileDisplayName(m.backend->irFilePath(lane));
    const int d = m.backend->defaultIr(lane);
    const int i = c >= 0 && c < names.count ? c : (d >= 0 && d < names.count ? d : -1);
    return i >= 0 ? juce::String::fromUTF8(names.names[i].c_str()) : juce::String(juce::CharPointer_UTF8("\xe2\x80\x94"));
}

// Not a pure query: it sets or clears the lane's "no factory IRs" status. The change callback
// fires only when that status flips, so asking again with the same names does not notify again.
std::vector<IrMenuEntry> Adapter::irMenu(int lane)
{
    lane = clampLane(lane);
    MixViewModel& m = owner->model;
    const IrNamesView names = m.backend->factoryIrNames();
    std::string& status = m.irStatus[static_cast<std::size_t>(lane)];
    if (names.count == 0 && status != kNoFactoryIrText) {
        status = kNoFactoryIrText;
        m.changed();
    } else if (names.count > 0 && status == kNoFactoryIrText) {
        status.clear();  // factory IRs have come since
        m.changed();
    }
    const int c = m.backend->currentIr(lane);
    const std::string path = m.backend->irFilePath(lane);
    const int d = m.backend->defaultIr(lane);
    // With a file loaded no factory entry is ticked, since the file gets a ticked entry of its
    // own.
    const int ticked = c == -2 ? -1 : (c >= 0 && c < names.count ? c : (d >= 0 && d < names.count ? d : -1));
    std::vector<IrMenuEntry> menu;
    for (int i = 0; i < names.count; ++i)
        menu.push_back({i, names.names[i], i == ticked, 0});
    if (c == -2)
        menu.push_back({-1, irFileDisplayName(path).toStdString(), true, 1});
    // Shares the id -1 with the loaded file's entry; the last field, 1 against 2, tells the two
    // apart.
    menu.push_back({-1, "Load IR file\xe2\x80\xa6", false, 2});
    return menu;
}

void Adapter::selectIr(int lane, int id)
{
    lane = clampLane(lane);
    MixViewModel& m = owner->model;
    // The text the backend returns replaces any earlier status, and irName shows it instead of a
    // name while it is not empty.
    m.irStatus[static_cast<std::size_t>(lane)] = m.backend->selectIr(lane, id);
    m.changed();
}

void Adapter::loadIrFile(int lane)
{
    if (owner->model.onLoadIrFile)
        owner->model.onLoadIrFile(clampLane(lane));
}

int Adapter::synthWave(int lane)
{
    auto* tree = owner->parameters;
    auto* p = tree != nullptr ? tree->getParameter(juce::String(params::laneParamId(lane, "synth.wave"))) : nullptr;
    if (p == nullptr)
        return 0;
    // Rounded, not truncated, because the trip through 0..1 can turn a 2 into 1.9999999.
    return static_cast<int>(std::nearbyint(p->convertFrom0to1(p->getValue())));  // ties to even
}

void Adapter::openSynthEditor(int lane)
{
    if (owner->model.onOpenSynthEditor)
        owner->model.onOpenSynthEditor(lane);
}

void Adapter::openZoom(int lane, logic::SectionKind kind)
{
    if (owner->zoom)
        owner->zoom(clampLane(lane), kind);
}

shell::ParamUndo* Adapter::paramUndo() { return &owner->undo; }

bool Adapter::phaseInverted(int lane) { return owner->model.backend->phase(clampLane(lane)); }

void Adapter::togglePhase(int lane)
{
    // The undo is told of the parameter before the flip and commits after it, so the flip falls
    // inside the step.
    owner->undo.setParameters({juce::String(params::laneParamId(lane, "phase"))});
    MixBackend* b = owner->model.backend;
    const int l = clampLane(lane);
    b->setPhase(l, !b->phase(l));
    owner->model.changed();
    owner->undo.commit("Phase flip", false);
}

juce::RangedAudioParameter* Adapter::findSectionParam(int lane, int index) const
{
    const auto* state = owner->parameters;
    if (state == nullptr)
        return nullptr;
    // A pair out of range has no slot of its own and is looked up afresh each time, so it can
    // never read or overwrite slot 0.
    const bool cacheable = lane >= 0 && lane < kMixLanes && index >= 0 && index < kSectionParams;
    const auto slot = static_cast<std::size_t>(cacheable ? lane * kSectionParams + index : 0);
    if (cacheable) {
        // Another parameter tree makes every stored pointer meaningless, so both tables start
        // over.
        if (resolvedFor != state) {
            resolved.assign(static_cast<std::size_t>(kMixLanes * kSectionParams), nullptr);
            isResolved.assign(resolved.size(), false);
            resolvedFor = state;
        }
        // The separate flag lets a null result be remembered too; a pair without a parameter is
        // searched for once, not on every paint.
        if (isResolved[slot])
            return resolved[slot];
    }
    const std::string suffix = sectionParamSuffix(index);
    juce::RangedAudioParameter* p =
        suffix.empty() ? nullptr : state->getParameter(juce::String(params::laneParamId(lane, suffix)));
    if (cacheable) {
        resolved[slot] = p;
        isResolved[slot] = true;
    }
    return p;
}

float Adapter::sectionParam(int lane, int index)
{
    if (auto* p = findSectionParam(lane, index))
        return p->convertFrom0to1(p->getValue());
    return owner->model.backend->sectionParam(clampLane(lane), index);
}

void Adapter::setSectionParam(int lane, int index, float value)
{
    if (std::isnan(value))
        return;  // a NaN leaves the value as it is; the infinities clamp to the ends
    if (auto* p = findSectionParam(lane, index)) {
        p->setValueNotifyingHost(p->convertTo0to1(value));
        // Held parameters mean a gesture is open, so a value set outside a gesture does not reach
        // this call.
        if (!heldParameters.empty())
            owner->undo.enableEditedSections();
        return;
    }
    MixBackend* b = owner->model.backend;
    const int l = clampLane(lane);
    b->setSectionParam(l, index, clampFallback(index, value, b->sectionParam(l, index)));
    owner->model.changed();
}

// Splits the indices in two: those with a host parameter open a host gesture and are held until
// commitPreFx, the others become keys that the undo reads and writes through the hooks set below.
void Adapter::beginPreFxGesture(int lane, const int* indices, int count)
{
    juce::StringArray ids;
    std::vector<int> keys;
    for (int i = 0; i < count && indices != nullptr; ++i) {
        if (auto* p = findSectionParam(lane, indices[i])) {
            ids.add(p->paramID);
            p->beginChangeGesture();
            heldParameters.push_back(p);
        } else {
            keys.push_back(lane * kSectionParams + indices[i]);
        }
    }
    shell::ParamUndo& u = owner->undo;
    u.setParameters(ids);
    // The hooks reach the backend current now, and only while it and the page live.
    std::weak_ptr<MixView*> page = owner->self;
    MixBackend* backend = owner->model.backend;
    std::weak_ptr<void> alive = backend->lifeHandle();
    // Comparing addresses alone would not do, as a later backend may be allocated where the old
    // one stood; the expired life handle rules that out. The captured pointer is only compared,
    // never followed.
    auto reach = [page, backend, alive]() -> MixView* {
        auto p = page.lock();
        if (p == nullptr || alive.expired() || (*p)->model.backend != backend)
            return nullptr;
        return *p;
    };
    u.keyedGet = [reach](int key) -> float {
        MixView* v = reach();
        // Returns 0 once the view or that backend is gone, and the setter below then does nothing.
        const KeyParts k = decodeKey(key);
        return v != nullptr ? v->model.backend->sectionParam(k.lane, k.index) : 0.0f;
    };
    u.keyedSet = [reach](int key, float value) {
        MixView* v = reach();
        if (v == nullptr)
            return;
        const KeyParts k = decodeKey(key);
        MixBackend* b = v->model.backend;
        b->setSectionParam(k.lane, k.index, clampFallback(k.index, value, b->sectionParam(k.lane, k.index)));
        v->model.changed();
    };
    u.keyedName = [](int key) -> std::string {
        const std::string suffix = sectionParamSuffix(key % kSectionParams);
        return suffix.empty() ? std::string{} : params::laneParamId(key / kSectionParams, suffix);
    };
    // Comes after the hooks are in place, so the gesture starts with the ones for the current
    // backend.
    u.beginKeyedGesture(keys, sameIndexOtherLanes);
}

void Adapter::commitPreFx(const juce::String& name, bool allLanes)
{
    // Closes each host gesture opened by beginPreFxGesture exactly once; emptying the list then
    // marks that no gesture is open.
    for (auto* p : heldParameters)
        p->endChangeGesture();
    heldParameters.clear();
    const shell::ParamUndo::LinkedKeys links = sameIndexOtherLanes;
    owner->undo.commitGesture(name, allLanes, allLanes ? &links : nullptr);
}

void Adapter::commitPreFxGesture(const juce::String& name) { commitPreFx(name, false); }
void Adapter::commitPreFxGestureAllLanes(const juce::String& name) { commitPreFx(name, true); }

int Adapter::previewStage(int lane)
{
    const MixViewModel& m = owner->model;
    return m.preview.first >= 0 && m.preview.first == lane ? m.preview.second : 0;
}

// Keeps the model and the backend on the same preview. It does not notify, so that callers can
// finish their other changes and do it once.
void Adapter::storePreview(int lane, int stage)
{
    MixViewModel& m = owner->model;
    m.preview = {lane, stage};
    m.backend->setPreview(lane, stage);
}

void Adapter::setPreviewStage(int lane, int stage)
{
    // Anything out of range means no preview: (2, 0) and (2, 4) both become (-1, 0). Normalising
    // before the comparison makes repeated clears return early without a notification.
    const bool valid = lane >= 0 && lane <= 5 && stage >= 1 && stage <= 3;
    const int l = valid ? lane : -1, s = valid ? stage : 0;
    MixViewModel& m = owner->model;
    if (l == m.preview.first && s == m.preview.second)
        return;
    storePreview(l, s);
    m.changed();
}

juce::String Adapter::araBlockReason() { return owner->model.backend->isAraMode() ? kAraReason : ""; }

juce::String Adapter::sectionBlockReason(logic::SectionKind kind)
{
    // Only kinds 0 to 2 can be blocked; the unsigned cast sends a negative kind above that range.
    return static_cast<unsigned>(kind) <= 2u ? araBlockReason() : juce::String();
}

}  // namespace kv6::ui::mix
