#pragma once
// The mixer page as the editor attaches it: its scope feed, its backend, and the
// rebuild of its channel strips. Everything runs on the message thread unless it
// says otherwise.
#include "ui/shell/Pages.h"
#include "ui/shell/ParamUndo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv6::ui::mix {

inline constexpr int kMixLanes = 6;
inline constexpr int kScopeRingSize = 8192;
inline constexpr int kScopeRingsPerLane = 12;
inline constexpr int kTraceTrailSize = 2048;
inline constexpr float kTraceFloorDb = -140.0f;

// One scope ring: its samples and its write state.
struct ScopeRing {
    std::array<float, kScopeRingSize> samples{};
    std::int32_t writeIndex = 0;
    std::int32_t filled = 0;
};

// One trace block: a ring, the trail of levels in dB, the reset flag, the index of
// the newest trail value and the generation that a reset moves on.
struct TraceBlock {
    std::array<float, kScopeRingSize> ring{};
    std::array<float, kTraceTrailSize> trail{};
    std::uint8_t resetFlag = 0;
    std::int32_t index = -1;
    std::uint32_t generation = 0;
};

struct LaneScope {
    std::array<ScopeRing, kScopeRingsPerLane> rings;
    std::array<TraceBlock, 2> traces;
};

// The page's scope feed: six lanes in one block, a header block and one more ring.
class MixVizFeed {
public:
    struct Header {
        std::int64_t lastUpdateMs = 0;
        std::int32_t lanesWritten = 0;
        std::int32_t flags = 0;
    };

    // Allocates the lane block (about 2.8 MB). Message thread.
    MixVizFeed();
    // Clears the whole feed: header and rings zeroed, every trail at -140 dB, every
    // trace marked reset with index -1 and its generation moved on by one.
    // Message thread; no allocation.
    void reset();

    Header header;
    std::unique_ptr<std::array<LaneScope, kMixLanes>> lanes;
    ScopeRing finalRing;
};

// What the strips and the page read and drive of the session.
class MixBackend {
public:
    virtual ~MixBackend() = default;
    // Starts the backend's feed again after the page reset its scope feed.
    virtual void restartFeed() = 0;
};

// The page's own backend while the editor attached none: it feeds nothing.
class EmptyMixBackend final : public MixBackend {
public:
    void restartFeed() override {}
};

// The backend over the processor's session. Its two hooks: forget a lane's
// remembered IR name, and whether the hosted plug-in is active.
class SessionMixBackend final : public MixBackend {
public:
    // `processor` is the session's owner; the backend only keeps it.
    explicit SessionMixBackend(juce::AudioProcessor& processor);
    void restartFeed() override;
    std::function<void(int lane)> forgetIrName;
    std::function<bool()> hostedPluginActive;

private:
    juce::AudioProcessor& processor;
};

class MixView;

// How the strips reach the page's backend.
class HostAdapter {
public:
    explicit HostAdapter(MixView& v) : view(v) {}
    MixBackend& backend();

private:
    MixView& view;
};

// One channel strip of a lane.
class ChannelStrip : public juce::Component {
public:
    ChannelStrip(HostAdapter& host, int lane, std::uint8_t option);
    // The section flag on the strip and its section; the width follows. Message thread.
    void setSectionShown(bool on);
    // The wide layout on the strip and its inner part. Message thread.
    void setWide(bool on);
    // Message thread.
    void setSelected(bool on);
    int stripWidth() const;

    HostAdapter& host;
    const int lane;
    const std::uint8_t option;
    bool sectionFlag = false;
    bool wideFlag = false;
    bool selected = false;
    juce::Component section;
    juce::Component inner;
};

class MasterStrip : public juce::Component {
public:
    std::function<void()> openHostedEditor, pickHostedInstrument;
};

// The mixer page (MIX).
class MixView : public shell::MixPage {
public:
    MixView();
    ~MixView() override;

    shell::ParamUndo& paramUndo() override { return undo; }
    void setStageSetting(bool pre) override;

    // Points the page at a backend (null: its own empty backend). The backend
    // outlives the page's use of it. Message thread.
    void attachBackend(MixBackend* backend);
    MixBackend& backend() { return attached != nullptr ? *attached : emptyBackend; }
    bool hasAttachedBackend() const { return attached != nullptr; }

    // Replaces all strips: six for strip mode 2, else the focused lane's (clamped to
    // 0..5); then the console is laid out again. A strip that fails to build leaves
    // the strips already added. Message thread; allocates.
    void rebuildStrips();
    // The lanes a rebuild shows, -1 for an empty position. Any thread, wait-free.
    static std::array<int, kMixLanes> stripLanesFor(std::uint8_t stripMode, int focusedLane) noexcept;
    // Closes the section zoom. Message thread.
    void closeZoom();
    // Lays the console's strips out. Message thread.
    void layoutConsole();
    // Refreshes the master strip's hosted plug-in controls. Message thread.
    void syncHostedPlugin(MasterStrip& master);

    std::uint8_t stripMode = 2;
    int focusedLane = 0;
    std::uint8_t stripOption = 0;
    std::uint8_t sectionFlag = 0;
    std::uint8_t wideFlag = 0;
    std::vector<std::unique_ptr<ChannelStrip>> strips;
    std::array<int, kMixLanes> stripLanes{-1, -1, -1, -1, -1, -1};
    juce::Component console;
    MasterStrip masterStrip;
    HostAdapter hostAdapter{*this};
    MixVizFeed feed;
    std::function<void(int lane)> chooseLaneIr;
    std::array<juce::String, kMixLanes> rememberedIrNames;
    // Seam: runs before each strip is added (tests throw from it).
    std::function<void(int lane)> beforeStripAdded;

    void resized() override;

private:
    shell::ParamUndo undo{nullptr};
    EmptyMixBackend emptyBackend;
    MixBackend* attached = nullptr;
};

}  // namespace kv6::ui::mix
