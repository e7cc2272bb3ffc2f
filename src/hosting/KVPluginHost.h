#pragma once
// The host of the one plug-in the processor can host: it loads a plug-in the
// user picked or a saved state names, fits its outputs into at most 24 routed
// channels, hands it to the audio thread through a lock-free slot, captures
// its state from any thread and restores it on the message thread. On Linux
// only VST3 exists: JUCE has no AudioUnit format here, so a record naming an
// AudioUnit never loads (and is saved back unchanged).
//
// Threads: message thread unless a function says otherwise. The audio thread
// reaches the hosted instance only through `live` and the block functions.
// Locks: snapshotMutex, applyMutex, prepareMutex and a rendezvous' mutex are
// each held only for copies and counters, never two at once and never across
// a call into the plug-in; a caller may hold any of the processor's locks
// (they all come before these).
#include "hosting/HostedPluginState.h"
#include "hosting/NativeView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv6 {

namespace host {
inline constexpr int kMaxHostedChannels = 24;
// Room in the chain's MIDI buffer: the block's note list (384 three-byte events
// with their headers) four times over, more than the 8192 bytes a block needs.
inline constexpr int kHostedMidiReserveBytes = 4 * 384 * 9;

// Where a routed channel lands in the stereo sum.
namespace channelcode {
inline constexpr std::uint8_t mono = 0, left = 1, right = 2;
}

// One routed channel's linear gain with its linear ramp. `targetDb` is the dB
// the target was made from, so a block computes a power only when it moved.
struct ChannelRamp {
    float current = 1.0f;
    float target = 1.0f;
    float step = 0.0f;
    std::int32_t remaining = 0;
    float targetDb = 0.0f;
};

// The audio-side record of a hosted instance. Sized when built; a block only
// fills the buffers and advances the ramps.
struct HostedChain {
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioBuffer<float> io;   // max(2, the instance's channel need) channels by blockSize
    juce::AudioBuffer<float> sum;  // the stereo sum: 0 left, 1 right
    juce::MidiBuffer midi;         // reserved: a block's events never grow it
    std::int32_t blockSize = 0;    // longer blocks are not processed
    std::int32_t routedChannels = 0;
    std::int32_t rampSamples = 220;
    std::array<std::uint8_t, kMaxHostedChannels> channelCode{};
    std::array<ChannelRamp, kMaxHostedChannels> gainRamp{};
    // The input count the chain was built for: an instance that changes its
    // channels is not run (nor is one whose outputs differ from routedChannels).
    std::int32_t inputChannels = 0;
    // Audio thread: whether a meter past routedChannels may still be above 0 (a
    // chain before this one fed it); once all rest, blocks stop visiting them.
    bool unroutedMetersFalling = true;
    // Never reused within a process: the output stage remembers a chain whose
    // instance threw by it, even at a reused address.
    std::uint64_t serial = 0;
};

// The slot through which the audio thread reaches the chain: the chain (null:
// none), the count of blocks that passed the hosted stage, and the chains taken
// out of use with the epoch read then (message thread only).
struct ChainSlot {
    struct Retired {
        HostedChain* chain = nullptr;
        std::uint64_t epoch = 0;
    };
    std::atomic<HostedChain*> chain{nullptr};
    std::atomic<std::uint64_t> epoch{0};
    std::vector<Retired> retired;
};

// A waiting thread and the message-thread job it waits for; shared, so the job
// may still run after the waiter gave up.
struct Rendezvous {
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
};

// The clocks the host reads; tests set their own.
struct HostClock {
    double (*hiResMs)() = nullptr;         // juce::Time::getMillisecondCounterHiRes
    std::uint32_t (*counterMs)() = nullptr;  // juce::Time::getMillisecondCounter
    double nowHiRes() const;
    std::uint32_t nowCounter() const;
};

// The samples a gain change takes at a rate: 5 ms, at least one. Any thread.
std::int32_t rampSamplesFor(double sampleRate) noexcept;

// The name a bus is shown with: the bus name less a leading copy of the
// plug-in's name (ASCII letters compared without case) and the separators that
// follow it (blank, '-', ':', '_', tab, and the bytes of a middle dot); the whole
// bus name when that leaves nothing, or when the bus name is not longer than
// the plug-in's. UTF-8 bytes. Any thread; allocates.
std::string busDisplayName(const std::string& pluginName, const std::string& busName);

// The channel codes of buses with these channel counts: in a bus, odd channels
// right, even ones left, an even last one mono; at most 24. Any thread.
std::vector<std::uint8_t> channelCodesFor(const std::vector<int>& busChannels);

// Whether a job posted to the message thread can run: a message manager exists
// and is not quitting. Any thread; does not lock or allocate.
bool messageThreadTakesJobs();

// Where the hosted part of a block puts the block's MIDI: ctx is the caller's.
// Must not allocate (the buffer has kHostedMidiReserveBytes of room).
using MidiFill = void (*)(void* ctx, juce::MidiBuffer& midi, int numSamples);

namespace event {
inline constexpr std::uint16_t loadFailed = 0x0901;     // no instance came back
inline constexpr std::uint16_t loaded = 0x0902;         // an instance came back (negotiated or not)
inline constexpr std::uint16_t editorNothingLoaded = 0x0903;  // loadFailed | the name asked for
inline constexpr std::uint16_t editorRaised = 0x0904;         // the open window was raised
inline constexpr std::uint16_t editorNone = 0x0905;           // the plug-in has no editor | name
inline constexpr std::uint16_t editorNotCreated = 0x0906;     // the plug-in returned no editor | name
inline constexpr std::uint16_t editorOpened = 0x0907;         // width, height, visible, on desktop | name
inline constexpr std::uint16_t tooManyOutputs = 0x0908; // needed, 24 | name
inline constexpr std::uint16_t negotiated = 0x0909;     // buses, buses with channels | name : summary
inline constexpr std::uint16_t removed = 0x0913;        // the user removed the plug-in
inline constexpr std::uint16_t offThreadCapture = 0x0916;
inline constexpr std::uint16_t captureTimedOut = 0x0917;
inline constexpr std::uint16_t preparePosted = 0x0918;  // a preparation posted to the message thread
inline constexpr std::uint16_t restorePosted = 0x0919;  // a restore posted to the message thread
inline constexpr std::uint16_t editorAttached = 0x091A; // attachMode, the parent's level
inline constexpr std::uint16_t editorFollowed = 0x091B; // 0 closed with, 1 reopened, 2 hidden, 3 shown with the processor's editor
}  // namespace event
}  // namespace host

class KVPluginHost {
public:
    // Registers the formats (VST3 only here). Message thread.
    KVPluginHost();
    // Tells posted work the host is gone, then frees every chain. The thread
    // that destroys the processor; frees.
    ~KVPluginHost();
    KVPluginHost(const KVPluginHost&) = delete;
    KVPluginHost& operator=(const KVPluginHost&) = delete;

    // Tells the host that the hosted plug-in changed: a change counts as the
    // user's only while its editor is open or within 1500 ms after it closed,
    // and only when reported on the message thread while the host itself is not
    // calling into the instance (`busy`).
    class ChangeWatch final : public juce::AudioProcessorListener {
    public:
        // The instance's listener calls: message thread counts, others are ignored. No lock.
        void audioProcessorParameterChanged(juce::AudioProcessor* processor, int index, float value) override;
        void audioProcessorChanged(juce::AudioProcessor* processor, const ChangeDetails& details) override;

        juce::AudioProcessor* watched = nullptr;  // not owning
        std::int32_t busy = 0;                    // host calls into the instance in progress
        bool editorOpen = false;
        double editorClosedAtMs = -1.0;           // -1: never closed
        // 1: the plug-in changed itself; 2: the user loaded or removed one.
        std::atomic<std::uint32_t> dirtyFlags{0};
        const host::HostClock* clock = nullptr;

    private:
        void mark(juce::AudioProcessor* processor);
    };

    // ---- Loading, restore and removal (message thread) ----

    // The user picked a plug-in: it loads in the background and `done` gets ""
    // or the error. The plug-in loaded now stays loaded and audible until the
    // new one takes its place; one that does not fit leaves it there. Allocates.
    void loadAsync(const juce::PluginDescription& description, std::function<void(juce::String)> done);
    // The common load: the state (Base64, may be empty) is applied after the
    // instance is made. `done` may be empty. Allocates.
    void loadAsyncImpl(const juce::PluginDescription& description, std::function<void(juce::String)> done,
                       juce::String stateBase64);
    // Restores a record: unloads, keeps it as `requested`, loads what it names.
    // A missing VST3 leaves nothing loaded and the record kept for the next save.
    void applyStateNow(const state::HostedPluginState& state);
    // The record's 24 channel gains into pmixGainDb (0 beyond its own). No allocation.
    void setGainsFrom(const state::HostedPluginState& state) noexcept;
    // What a restore loads: format, identifier, unique id and name of the record.
    // Any thread; allocates.
    static juce::PluginDescription restoreDescription(const state::HostedPluginState& state);
    // Drops whatever is loaded (no event, no callback).
    void unloadNow();
    // The user removes the hosted plug-in; forgets the requested record too.
    void unload();

    // ---- Preparation ----

    // Any thread: counts the request and sets preparePending (under
    // prepareMutex); on the message thread runs prepareNow at once, otherwise
    // posts it there (only the newest request runs). Locks; allocates.
    void prepare(double sampleRate, int blockSize);
    // Stores the rate and the block (at least 16) and negotiates the loaded
    // instance again; one that no longer fits is deleted. Message thread; allocates.
    void prepareNow(double sampleRate, int blockSize);

    // ---- Buses and the chain (message thread) ----

    // Fits the instance's buses into 24 channels, prepares it, applies the
    // state, names the outputs and publishes a new chain with it: "" (the
    // instance moved into the chain) or the reason (it stays with the caller).
    // With a chain live, nothing of it changes unless the new instance fits.
    // Allocates.
    juce::String negotiateBuses(std::unique_ptr<juce::AudioPluginInstance>& instance, const juce::String& stateBase64);
    // Disables buses of one side from the last down (the main output never)
    // until the side has at most 24 channels; whether it has then.
    static bool trimBuses(juce::AudioPluginInstance& instance, bool isInput);
    // Makes the chain live and retires the one it replaces (null: retireChain).
    void publishChain(std::unique_ptr<host::HostedChain> chain);
    void retireChain() { publishChain(nullptr); }
    // Frees the retired chains no block can still hold (epoch at least the
    // entry's + 2). Frees, never allocates.
    void collectRetired();

    // ---- State (Part of the save and the restore) ----

    // Fills out from the loaded instance, or with `requested` when nothing is
    // loaded. Message thread; allocates; calls the instance (busy counted).
    void captureState(state::HostedPluginState& out, bool enabled);
    // Makes state the snapshot. Message thread; takes snapshotMutex.
    void storeSnapshot(const state::HostedPluginState& state);
    // captureState (enabled false) into the snapshot. Message thread.
    void refreshStateSnapshot();
    // The state to save, from any thread: a queued restore; on the message
    // thread a fresh capture; elsewhere the snapshot (with the live gains and
    // `enabled`), refreshed on the message thread first while the editor is
    // shown, waiting there at most 150 ms. Takes applyMutex, snapshotMutex and
    // a rendezvous' mutex one after the other; allocates.
    void captureOffMessageThread(state::HostedPluginState& out, bool enabled);
    // Restores state: at once on the message thread, else posted there (a
    // later restore, load or removal supersedes it). Any thread; takes
    // applyMutex; allocates.
    void applyState(const state::HostedPluginState& state);
    // Refreshes the snapshot every 500 ms while the editor is shown and saves
    // come from other threads. Message thread.
    void pollSnapshot();
    // The change flags since the last call (1 the plug-in changed, 2 a user
    // load or removal), then 0. Any thread; wait-free.
    std::uint32_t takeChangeFlags() noexcept { return changeWatch.dirtyFlags.exchange(0); }

    // ---- The hosted part of a block (audio thread, wait-free; no lock, no allocation) ----

    // The chain to run for a block of n samples, or null to skip it: while a
    // preparation is pending, without a chain or an instance, or when the block
    // is longer than the chain's. The pointer is good until endBlock.
    host::HostedChain* chainForBlock(int numSamples) const noexcept;
    // Runs the chain on n samples: aims the ramps at pmixGainDb, gives the
    // instance the block's MIDI (fill), processes, sums the routed channels to
    // `sum` by their codes and raises the meters. False, with `threw` set when
    // the instance threw, when it threw, changed its channels or gave a
    // non-finite sample: `sum` is then not to be used (call skipBlock).
    bool runBlock(host::HostedChain& chain, int numSamples, host::MidiFill fill, void* fillContext,
                  bool& threw) noexcept;
    // A block without the hosted plug-in: the meters decay.
    void skipBlock() noexcept;
    // Every block, whether the chain ran or not, last.
    void endBlock() noexcept { live.epoch.fetch_add(1); }

    // ---- Fields ----
    std::function<void()> onChange;  // after a load finished or failed, a restore that loads nothing, a removal
    host::HostClock clock;
    ChangeWatch changeWatch;
    juce::AudioPluginFormatManager formatManager;
    host::ChainSlot live;
    host::HostedChain* current = nullptr;  // the chain last published; null when nothing is loaded
    juce::PluginDescription loadedDesc;
    state::HostedPluginState requested;  // the record last given to a restore
    bool loadFailed = false;
    std::uint64_t loadGeneration = 0;
    juce::StringArray outputNames;  // at most 24
    std::array<std::atomic<float>, host::kMaxHostedChannels> pmixGainDb{};    // relaxed; the audio thread reads
    std::array<std::atomic<float>, host::kMaxHostedChannels> outputMeters{};  // relaxed; the audio thread writes
    std::int32_t latencySamples = 0;
    double sampleRate = 44100.0;
    std::int32_t blockSize = 512;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    // ---- The hosted editor's window (message thread) ----
    //
    // The hosted plug-in's own editor in a desktop window kept a child of the
    // window that shows the processor's editor: above it, hidden and shown with
    // it, closed with it and opened again when it comes back.
    class EditorWindow final : public juce::DocumentWindow {
    public:
        explicit EditorWindow(const juce::String& title);
        ~EditorWindow() override;
        // Empty: the window does not bring itself to the front when shown.
        void visibilityChanged() override {}
        void closeButtonPressed() override;

        std::function<void()> onClose;
    };

    // Opens the hosted plug-in's editor window, or raises it when it is open;
    // only logs when nothing is loaded or the plug-in gives no editor. Allocates;
    // calls the instance (busy counted).
    void openEditorWindow(bool takeFocus);
    // The child-window and level rules; opening: called by openEditorWindow.
    void attachEditorToHostWindow(bool opening);
    // The native window showing the processor's editor, when it can hold the
    // editor window as a child; null otherwise.
    void* findHostWindow() const;
    // Whether the processor runs inside the out-of-process AudioUnit host,
    // where its editor lives in no window of this process. Linux has none.
    // Any thread; no lock.
    static constexpr bool isAuHostingService() noexcept { return false; }
    // Once per poll tick: re-attaches, hides and shows the window with the
    // processor's editor, and opens it again when that editor came back.
    void followHostWindow();
    // The processor's editor is going: a window open for it closes and is
    // opened again with the next editor (same instance). No callback.
    void editorClosing(juce::Component* editor);
    // The close button: destroys the window, resets the window fields, marks
    // the close time and refreshes the snapshot.
    void closeEditorByUser();
    // Destroys the window and resets the window fields. No callback.
    void closeEditorWindow();

    std::unique_ptr<EditorWindow> editorWindow;  // the open window; null when closed
    juce::Component::SafePointer<juce::Component> hostComponent;  // the processor's editor
    void* attachedParent = nullptr;                      // the native window it was last made a child of
    std::int32_t attachMode = 2;  // 0 a child window; 1 no parent, always on top; 2 no parent, normal
    juce::AudioProcessor* reopenFor = nullptr;           // the instance whose window opens again
    bool hiddenWithHost = false;
    // The desktop's windows; tests give their own.
    host::NativeView* nativeView = &host::x11NativeView();

    // The last captured state.
    std::mutex snapshotMutex;
    state::HostedPluginState snapshot;
    bool snapshotLive = false;  // captured from a loaded instance
    std::uint64_t snapshotCount = 0;
    double snapshotAtMs = 0.0;  // hi-res ms of the last snapshot (message thread)

    std::atomic<bool> editorShown{false};
    std::atomic<bool> offThreadCaptureSeen{false};
    std::atomic<bool> captureTimeoutLogged{false};
    std::atomic<std::uint32_t> captureTimeoutLoggedAtMs{0};

    // Restores waiting for the message thread.
    std::mutex applyMutex;
    std::uint64_t applyGeneration = 0;
    std::optional<state::HostedPluginState> pending;

    std::mutex prepareMutex;
    std::uint64_t prepareGeneration = 0;
    // A prepare is running or queued: the audio thread skips the hosted plug-in.
    std::atomic<std::uint8_t> preparePending{0};

private:
    // The load's completion on the message thread.
    void completeLoad(std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error,
                      const juce::PluginDescription& description, std::uint64_t generation,
                      const std::function<void(juce::String)>& done, const juce::String& stateBase64);
    void freeChain(host::HostedChain* chain) noexcept;
    // The capture job's and the restore job's bodies.
    void runRestoreJob(const state::HostedPluginState& state, std::uint64_t generation);
};

}  // namespace kv6
