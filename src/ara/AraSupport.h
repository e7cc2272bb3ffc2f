#pragma once
// The processor's ARA side without the ARA SDK: JUCE 7.0.5 compiles its ARA
// classes only with that SDK, which Debian does not package. This small layer
// carries what the processor shell needs; no host binds it on Linux yet.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv6::map {
class MapSession;
}

namespace kv6::ara {

class AraDocumentController6;

// Stands in for juce::AudioProcessorARAExtension: the binding state and roles.
class ProcessorAraExtension {
public:
    virtual ~ProcessorAraExtension() = default;

    bool isBoundToARA() const noexcept { return documentController != nullptr; }
    bool hasPlaybackRenderer() const noexcept { return playbackRenderer; }
    bool hasEditorRenderer() const noexcept { return editorRenderer; }
    bool hasEditorView() const noexcept { return editorView; }

    // The binding notification, called once the host has bound this instance.
    virtual void didBindToARA() {}

protected:
    AraDocumentController6* documentController = nullptr;
    bool playbackRenderer = false;
    bool editorRenderer = false;
    bool editorView = false;
};

// How the document controller and the track windows reach one instance.
class AraInstanceLink {
public:
    virtual ~AraInstanceLink() = default;

    virtual map::MapSession* mapSession() = 0;
    virtual std::vector<std::uint8_t> mapStateBlob() = 0;
    virtual const void* boundTrack() = 0;
    virtual std::int64_t firstTrackOrder() = 0;
    virtual bool isTrackEditor() = 0;
    virtual juce::AudioProcessor* processor() = 0;
    virtual bool isTrackEditorWithoutView() = 0;
    virtual std::string boundTrackName() = 0;
    virtual std::vector<std::string> renderedSourceNames() = 0;
    virtual std::vector<std::uint8_t> stateBlob() = 0;
    virtual std::vector<std::uint8_t> stateBlobForAraArchive() = 0;
    virtual bool hasTrackRole() = 0;
    virtual std::pair<bool, bool> editorRoles() = 0;
    virtual bool isTrackEditorOnly() = 0;
    virtual std::uint64_t changeStamp() = 0;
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
