#pragma once
// Test doubles of an ARA host's side: a peer instance link whose answers the
// test sets, a controller whose departed-track matching the test scripts, and
// the event values of a logged line.
#include "ara/AraDocument6.h"
#include "audio/LogLines.h"
#include "audio/poll/PollClock.h"

#include <cstdint>
#include <functional>
#include <sstream>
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

    map::MapSession* mapSession() override { return nullptr; }
    std::vector<std::uint8_t> mapStateBlob() override { return {}; }
    const ara::AraRegionSequence6* boundTrack() override { return track; }
    std::int64_t firstTrackOrder() override { return 0; }
    bool isTrackEditor() override { return trackEditor; }
    juce::AudioProcessor* processor() override { return nullptr; }
    bool isTrackEditorWithoutView() override { return trackEditorWithoutView; }
    std::string boundTrackName() override { return {}; }
    std::vector<std::string> renderedSourceNames() override { return {}; }
    std::vector<std::uint8_t> stateBlob() override { return {}; }
    std::vector<std::uint8_t> stateBlobForAraArchive() override { return {}; }
    bool hasTrackRole() override { return trackRole; }
    std::pair<bool, bool> editorRoles() override { return {false, false}; }
    bool isTrackEditorOnly() override { return false; }
    std::uint64_t changeStamp() override { return 0; }
    void araPeerGoingAway(ara::AraInstanceLink* link) override { goneAway.push_back(link); }
};

// A controller whose matching answers what the test says (or throws).
struct ScriptedController : ara::AraDocumentController6 {
    std::function<bool(const std::string&, const std::vector<std::string>&, std::int64_t)> match;
    int matchCalls = 0;
    bool matchDepartedTrack(const std::string& name, const std::vector<std::string>& names, std::int64_t order) override
    {
        ++matchCalls;
        return match ? match(name, names, order) : false;
    }
};

// A clock the test steps.
struct StepClock : poll::PollClock {
    double ms = 1000.0;
    double nowMs() override { return ms; }
    std::int64_t steadyMicros() override { return static_cast<std::int64_t>(ms * 1000.0); }
};

// The values of an event line "D 0xCODE v1 v2 ... | text", as text.
inline std::vector<std::string> eventValues(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line.substr(0, line.find(" | ")));
    std::string word;
    in >> word >> word;  // "D" and the code
    while (in >> word)
        out.push_back(word);
    return out;
}

// The text after " | ", empty when none.
inline std::string eventText(const std::string& line)
{
    const auto at = line.find(" | ");
    return at == std::string::npos ? std::string() : line.substr(at + 3);
}

}  // namespace kv6::test
