#pragma once
// The processor's ARA side without the ARA SDK: JUCE 7.0.5 compiles its ARA
// classes only with that SDK, which Debian does not package. This small layer
// carries what the processor shell needs; no host binds it on Linux yet.
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv6::map {
class MapSession;
}

namespace kv6::ara {

class AraDocumentController6;
struct AraPlaybackRegion6;
struct AraRegionSequence6;

// The host's playback controller as an ARA host offers it to a playback
// renderer: requests the host may follow later, or not (fire-and-forget); times
// in seconds on the host's timeline. Message thread.
class AraPlaybackController {
public:
    virtual ~AraPlaybackController() = default;
    virtual void requestStartPlayback() = 0;
    virtual void requestStopPlayback() = 0;
    virtual void requestSetPlaybackPosition(double timeSeconds) = 0;
    virtual void requestSetCycleRange(double startSeconds, double durationSeconds) = 0;
    virtual void requestEnableCycle(bool enable) = 0;
};

// A playback or editor renderer of an ARA instance, as preparation drives it.
class AraRenderer {
public:
    virtual ~AraRenderer() = default;
    virtual void prepareToPlay(double sampleRate, int maximumSamplesPerBlock, int numChannels,
                               juce::AudioProcessor::ProcessingPrecision precision)
    {
        prepared = true;
        rate = sampleRate;
        block = maximumSamplesPerBlock;
        channels = numChannels;
        doublePrecision = precision == juce::AudioProcessor::doublePrecision;
    }
    virtual void releaseResources() { prepared = false; }

    bool prepared = false;
    double rate = 0.0;
    int block = 0;
    int channels = 0;
    bool doublePrecision = false;

    // What the audio thread reads: for the playback renderer whether it is active and
    // the regions it was given; for the editor renderer the region sequences it shows.
    std::atomic<bool> active{false};
    std::vector<const AraPlaybackRegion6*> regions;
    std::vector<const AraRegionSequence6*> sequences;
    // The playback renderer's host instance: the host's playback controller (null
    // when the host offers none; it outlives the binding), and the host position
    // (samples, negative while unknown) and playing state the renderer last saw.
    AraPlaybackController* hostPlaybackController = nullptr;
    std::atomic<std::int64_t> lastHostPosition{-1};
    std::atomic<bool> hostPlaying{false};
};

// Stands in for juce::AudioProcessorARAExtension: the binding state, the roles
// and the renderers' preparation.
class ProcessorAraExtension {
public:
    virtual ~ProcessorAraExtension() = default;

    bool isBoundToARA() const noexcept { return bound; }
    bool hasPlaybackRenderer() const noexcept { return playbackRenderer != nullptr; }
    bool hasEditorRenderer() const noexcept { return editorRenderer != nullptr; }
    bool hasEditorView() const noexcept { return editorView; }
    AraRenderer* getPlaybackRenderer() const noexcept { return playbackRenderer; }
    AraRenderer* getEditorRenderer() const noexcept { return editorRenderer; }
    // The document controller the binding gave, or null.
    AraDocumentController6* getDocumentController() const noexcept { return documentController; }

    // The binding a host makes: the document controller (may be null here),
    // the renderers it owns and whether an editor view exists; then the
    // binding notification. The renderers must outlive the binding.
    void bindToARA(AraDocumentController6* controller, AraRenderer* playback, AraRenderer* editor, bool view)
    {
        documentController = controller;
        playbackRenderer = playback;
        editorRenderer = editor;
        editorView = view;
        bound = true;
        didBindToARA();
    }

    // Prepares the renderers present (playback first), as JUCE 7.0.5's
    // extension does with its four arguments.
    void prepareToPlayForARA(double sampleRate, int samplesPerBlock, int numChannels,
                             juce::AudioProcessor::ProcessingPrecision precision)
    {
        if (playbackRenderer != nullptr)
            playbackRenderer->prepareToPlay(sampleRate, samplesPerBlock, numChannels, precision);
        if (editorRenderer != nullptr)
            editorRenderer->prepareToPlay(sampleRate, samplesPerBlock, numChannels, precision);
    }

    // Releases the playback renderer's resources, then the editor renderer's.
    void releaseResourcesForARA()
    {
        if (playbackRenderer != nullptr)
            playbackRenderer->releaseResources();
        if (editorRenderer != nullptr)
            editorRenderer->releaseResources();
    }

    // The binding notification, called once the host has bound this instance.
    virtual void didBindToARA() {}

    // The ARA editor view's selection as the host last reported it; the count
    // moves with every report. Message thread.
    struct ViewSelection {
        std::vector<const AraRegionSequence6*> tracks;
        std::vector<const AraPlaybackRegion6*> regions;
    };
    const ViewSelection& viewSelection() const noexcept { return selection; }
    std::uint64_t viewSelectionCount() const noexcept { return selectionCount; }
    void setViewSelection(ViewSelection s)
    {
        selection = std::move(s);
        ++selectionCount;
    }
    // Set while a track window shows this instance's editor view. Message thread.
    bool trackWindowShowsView = false;

    // Whether an editor of this instance has its ARA editor view open. Message thread.
    bool isEditorViewOpen() const noexcept { return editorViewOpen; }
    void setEditorViewOpen(bool open) noexcept { editorViewOpen = open; }

protected:
    AraDocumentController6* documentController = nullptr;
    AraRenderer* playbackRenderer = nullptr;
    AraRenderer* editorRenderer = nullptr;
    bool editorView = false;
    bool bound = false;
    bool editorViewOpen = false;
    ViewSelection selection;
    std::uint64_t selectionCount = 0;
};

// Stands in for juce::AudioProcessorEditorARAExtension: an editor built over an ARA
// instance with an editor view marks that view open for as long as it lives.
// Message thread.
class EditorAraExtension {
public:
    explicit EditorAraExtension(juce::AudioProcessor& processor)
        : extension(dynamic_cast<ProcessorAraExtension*>(&processor))
    {
        if (extension != nullptr && extension->hasEditorView())
            extension->setEditorViewOpen(true);
        else
            extension = nullptr;
    }
    virtual ~EditorAraExtension()
    {
        if (extension != nullptr)
            extension->setEditorViewOpen(false);
    }
    EditorAraExtension(const EditorAraExtension&) = delete;
    EditorAraExtension& operator=(const EditorAraExtension&) = delete;

private:
    ProcessorAraExtension* extension = nullptr;
};

// How the document controller and the track windows reach one instance: its
// map, its state, its track and its roles. Message thread, unless an
// operation says otherwise; the operations may allocate.
class AraInstanceLink {
public:
    virtual ~AraInstanceLink() = default;

    virtual map::MapSession* mapSession() = 0;
    // The map state: empty, or "KV6S", version 1, the payload length and the
    // session's map snapshot.
    virtual std::vector<std::uint8_t> mapStateBlob() = 0;
    // The track this instance works on, or null.
    virtual const AraRegionSequence6* boundTrack() = 0;
    // The order index of the first track the instance renders, 0 without one.
    virtual std::int64_t firstTrackOrder() = 0;
    virtual bool isTrackEditor() = 0;
    virtual juce::AudioProcessor* processor() = 0;
    virtual bool isTrackEditorWithoutView() = 0;
    virtual std::string boundTrackName() = 0;
    // The names of the audio modifications the instance renders, in document order.
    virtual std::vector<std::string> renderedSourceNames() = 0;
    // The instance's plug-in state block; the archive form leaves out what a
    // document archive does not keep. Any thread (the state save's rules).
    virtual std::vector<std::uint8_t> stateBlob() = 0;
    virtual std::vector<std::uint8_t> stateBlobForAraArchive() = 0;
    virtual bool hasTrackRole() = 0;
    // {editor renderer or editor view, editor renderer}.
    virtual std::pair<bool, bool> editorRoles() = 0;
    virtual bool isTrackEditorOnly() = 0;
    virtual std::uint64_t changeStamp() = 0;
    // Another instance leaves: everything this one holds of it goes.
    virtual void araPeerGoingAway(AraInstanceLink* link) = 0;
};

// The process-wide reader thread of the ARA side, "Kolvaren6 ARA Reader".
class SharedTimeSliceThread6 : public juce::TimeSliceThread {
public:
    SharedTimeSliceThread6() : juce::TimeSliceThread("Kolvaren6 ARA Reader") {}
    // Stopped here, not only in the base destructor: the thread must not run
    // while this object's type is being torn down around it.
    ~SharedTimeSliceThread6() override { stopThread(2000); }
};

}  // namespace kv6::ara
