#pragma once
// Another instance of an ARA document as the controller lists it: a link whose
// answers the test sets, recording every peer that leaves.
#include "ara/AraSupport.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv6::test {

// Another instance of the document, as the controller lists it.
struct FakeLink : ara::AraInstanceLink {
    const ara::AraRegionSequence6* track = nullptr;
    bool trackEditor = false;
    bool trackEditorWithoutView = false;
    bool trackRole = false;
    std::vector<ara::AraInstanceLink*> goneAway;  // every araPeerGoingAway, in order
    bool editorOnly = false;
    std::uint64_t stamp = 0;
    juce::AudioProcessor* owner = nullptr;

    map::MapSession* mapSession() override { return nullptr; }
    std::vector<std::uint8_t> mapStateBlob() override { return {}; }
    const ara::AraRegionSequence6* boundTrack() override { return track; }
    std::int64_t firstTrackOrder() override { return 0; }
    bool isTrackEditor() override { return trackEditor; }
    juce::AudioProcessor* processor() override { return owner; }
    bool isTrackEditorWithoutView() override { return trackEditorWithoutView; }
    std::string boundTrackName() override { return {}; }
    std::vector<std::string> renderedSourceNames() override { return {}; }
    std::vector<std::uint8_t> stateBlob() override { return {}; }
    std::vector<std::uint8_t> stateBlobForAraArchive() override { return {}; }
    bool hasTrackRole() override { return trackRole; }
    std::pair<bool, bool> editorRoles() override { return {false, false}; }
    bool isTrackEditorOnly() override { return editorOnly; }
    std::uint64_t changeStamp() override { return stamp; }
    void araPeerGoingAway(ara::AraInstanceLink* link) override { goneAway.push_back(link); }
};

}  // namespace kv6::test
