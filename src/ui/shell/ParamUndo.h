#pragma once
// Parameter undo: a recorder that snapshots parameters when a gesture starts and
// turns what changed into one named undo transaction, switching on the section of an
// edited knob and mirroring an edit to the other five lanes while the link is held.
#include "ui/shell/UndoHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv6::ui::shell {

// The on switch of the section an id belongs to, or "" ("kick.eq.low" gives
// "kick.eq.on"). Any thread, allocates.
juce::String sectionSwitchId(const juce::String& id);
// The same parameter on the other five lanes, in lane order; empty for ids that are
// not lane parameters. Any thread, allocates.
juce::StringArray otherLaneIds(const juce::String& id);

// Sets a parameter as one complete host gesture. Message thread.
void setParameterGesture(juce::RangedAudioParameter& parameter, float normalised);

// An undo step over values that are already live when it is recorded.
class LiveValueAction : public juce::UndoableAction {
public:
    bool firstPerform = true;
    int scopeId = -1;  // the live record set at commit; -1: there were no records
    // The undo host's parked records at commit; held weakly, as the editor owns them.
    std::weak_ptr<ParkedRecords> scope;

    // The first call only clears firstPerform (the values are live already).
    // Always true: a false answer would make the history drop everything. Message thread.
    bool perform() override;
    bool undo() override;

protected:
    virtual void apply(bool after) = 0;
};

class MixParamsAction : public LiveValueAction {
public:
    struct Change {
        juce::String id;
        float before = 0.0f;
        float after = 0.0f;
    };
    juce::AudioProcessorValueTreeState* apvts = nullptr;
    std::vector<Change> changes;

    int getSizeInUnits() override { return 8 * static_cast<int>(changes.size()) + 8; }

private:
    void apply(bool after) override;
};

// One keyed value of an undo step.
struct KeyedChange {
    int key = 0;
    float before = 0.0f;
    float after = 0.0f;
};

// As MixParamsAction, over keyed values; `setter` and `namer` are the recorder's
// keyedSet and keyedName as they were at commit. Message thread.
class MixStateAction : public LiveValueAction {
public:
    std::function<void(int, float)> setter;
    std::vector<KeyedChange> changes;
    std::function<std::string(int)> namer;

    int getSizeInUnits() override { return 8 * static_cast<int>(changes.size()) + 8; }

private:
    void apply(bool after) override;
};

class ParamUndo {
public:
    struct Tracked {
        juce::String id;
        float before = 0.0f;
    };
    struct Sibling {
        juce::String id;
        float before = 0.0f;
        float last = 0.0f;
        bool applied = false;
    };
    // A keyed value the gesture works on; `remembered` is its value at the begin or
    // the last commit.
    struct SnapshotEntry {
        int key = 0;
        float remembered = 0.0f;
        float initial = 0.0f;
    };
    // A keyed value all-lanes mirroring may write: `before` its own value, `after` the
    // value last seen or written, `mirrored` whether mirroring wrote the current one.
    struct LinkedEntry {
        int key = 0;
        float before = 0.0f;
        float after = 0.0f;
        bool mirrored = false;
    };
    using LinkedKeys = std::function<std::vector<int>(int)>;

    // Message thread. A null state finds no parameter and records nothing.
    explicit ParamUndo(juce::AudioProcessorValueTreeState* state) : apvts(state) {}

    juce::AudioProcessorValueTreeState* apvts = nullptr;
    UndoHost* host = nullptr;
    std::vector<Tracked> tracked;
    juce::StringArray ids;
    bool paramOpen = false, paramLink = false;
    bool keyedOpen = false, keyedAllLanes = false;
    std::vector<Sibling> siblings;
    std::vector<LinkedEntry> linkedEntries;
    LinkedKeys keyedLinks;
    std::function<float(int)> keyedGet;
    std::function<void(int, float)> keyedSet;
    std::function<std::string(int)> keyedName;
    std::vector<SnapshotEntry> keyedSnapshot;

    // All message thread.
    void setParameters(const juce::StringArray& gestureIds);
    void enableEditedSections();
    void applyLaneLink(bool link);
    std::unique_ptr<MixParamsAction> takeAction(bool link);
    void commit(const juce::String& name, bool link);
    // Keyed values: snapshots `keys` and adds the keys `linked` gives for them.
    void beginKeyedGesture(const std::vector<int>& keys, LinkedKeys linked);
    void addLinkedKey(int key);
    // Mirrors the moved keyed values onto their linked keys, or puts back what
    // mirroring wrote; also called live while a drag runs.
    void syncKeyedMirror(bool allLanes);
    // Records both halves as one transaction. `allLanes` mirrors both halves onto the
    // other lanes; `links` only installs the key links when the gesture began without them.
    void commitGesture(const juce::String& name, bool allLanes, const LinkedKeys* links);

private:
    juce::RangedAudioParameter* find(const juce::String& id) const;
    bool holds(const juce::String& id) const;
    std::unique_ptr<MixStateAction> buildKeyedAction();
    void stamp(MixParamsAction& action) const;
};

// Binds an on/off button to a boolean parameter and records each click.
class ParameterButtonUndo {
public:
    // The parameter must exist. Message thread.
    ParameterButtonUndo(juce::AudioProcessorValueTreeState& state, const juce::String& paramId,
                        juce::Button& button, ParamUndo* undo, const juce::String& undoName,
                        std::function<bool()> linkLanes);

    juce::Button& button;
    ParamUndo* undo = nullptr;
    juce::String paramId;
    juce::String undoName;
    std::function<bool()> linkLanes;
    std::unique_ptr<juce::ParameterAttachment> attachment;
};

// Wires a slider's drags into gestures of `undo`; T has a `onAllLanesArmedChange`
// member called when the link modifier changes. Returns the finish function.
// Message thread.
template <typename T>
std::function<void()> captureSliderGestures(T& slider, ParamUndo* undo, std::function<juce::StringArray()> ids,
                                            const juce::String& name, std::function<bool()> linkLanes,
                                            std::function<void()> onGestureChange, bool commitUnlinked)
{
    auto active = std::make_shared<bool>(false);
    auto finish = [active, undo, name, linkLanes, commitUnlinked] {
        const bool was = *active;
        *active = false;
        if (!was || undo == nullptr)
            return;
        if (linkLanes && linkLanes())
            undo->commit(name, true);
        else if (commitUnlinked)
            undo->commit(name, false);
    };
    auto relink = [active, undo, linkLanes] {
        if (!*active || undo == nullptr || !linkLanes)
            return;
        const bool f = linkLanes();
        undo->applyLaneLink(f);
        undo->syncKeyedMirror(f);
    };
    slider.onDragStart = [finish, active, undo, ids] {
        finish();
        if (undo != nullptr)
            undo->setParameters(ids ? ids() : juce::StringArray{});
        *active = true;
    };
    auto previous = slider.onValueChange;
    slider.onValueChange = [previous, active, undo, onGestureChange, relink] {
        if (previous)
            previous();
        if (!*active)
            return;
        if (onGestureChange)
            onGestureChange();
        if (undo != nullptr)
            undo->enableEditedSections();
        relink();
    };
    slider.onAllLanesArmedChange = relink;
    slider.onDragEnd = finish;
    return finish;
}

template <typename T>
std::function<void()> captureSliderGestures(T& slider, ParamUndo* undo, const juce::String& id,
                                            const juce::String& name, std::function<bool()> linkLanes,
                                            bool commitUnlinked)
{
    return captureSliderGestures(
        slider, undo, [id] { return juce::StringArray{id}; }, name, std::move(linkLanes), {}, commitUnlinked);
}

}  // namespace kv6::ui::shell
