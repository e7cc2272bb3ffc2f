/*
 * Wires a real editor to fakes, so a test drives it by changing plain fields and then reads back
 * what the editor asked for. A test sets its starting values, calls make(), and from then on
 * changes the same state object, which the link callbacks read afresh on every call. Two of those
 * callbacks also write to it: cancelling and handing over focus leave a trace and alter what later
 * reads return. Time comes from a field as well, so it moves only when a test moves it.
 */
#pragma once
// The editor over fake processor links and fake pages: every link reads a plain
// field the test sets, and the calls the editor makes are recorded.
#include "WidgetTest.h"
#include "audio/LogLines.h"
#include "support/FakePages.h"
#include "support/MessagePump.h"
#include "ui/shell/ShellFixture.h"

#include "ara/AraSupport.h"
#include "runtime/DiagLog.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include <memory>
#include <string>
#include <vector>

namespace kv6::test {

// The host's playback controller: records each request in order.
class RecordingPlaybackController : public ara::AraPlaybackController {
public:
    std::vector<std::string> calls;
    void requestStartPlayback() override { calls.push_back("start"); }
    void requestStopPlayback() override { calls.push_back("stop"); }
    void requestSetPlaybackPosition(double t) override { calls.push_back("position " + number(t)); }
    void requestSetCycleRange(double start, double duration) override
    {
        calls.push_back("cycle " + number(start) + " " + number(duration));
    }
    void requestEnableCycle(bool on) override { calls.push_back(on ? "enable on" : "enable off"); }

private:
    // Fixed six decimals keep the recorded text predictable: a cycle request with start 2 and
    // duration 0.5 is stored as "cycle 2.000000 0.500000".
    static std::string number(double v) { return juce::String(v, 6).toStdString(); }
};

// What the fake processor answers.
struct FakeProcessorState {
    std::pair<std::uint64_t, std::uint64_t> words{};
    standalone::StandaloneWorkflowStatus status;
    int cancels = 0;
    std::uint64_t restores = 0, swaps = 0;
    int focus = 0;
    bool locked = false;
    std::vector<std::pair<int, int>> handOvers;
    bool differs = false;
    int latency = 0;
    double rate = 48000.0;
    bool playing = false;
    bool document = false;
    ara::AraRenderer renderer;
    // While false, the renderer link returns null; when true it returns the address of the
    // renderer above, which stays owned by this struct.
    bool withRenderer = false;
    std::string trackName;
    AnalysisFacts analysis;
    ui::shell::logic::AlignmentState alignment;
};

class EditorFixture : public WidgetTest {
protected:
    ParamProcessor processor;
    FakePages fakes;
    FakeProcessorState fake;
    // Valid only while the editor lives, and null if make() was given an empty store.
    juce::PropertySet* settings = nullptr;  // owned by the editor
    std::unique_ptr<Kolvaren6AudioProcessorEditor> editor;
    double nowMs = 1000.0;
    // More links a test sets before make().
    std::function<void(EditorLinks&)> addLinks;

    void SetUp() override
    {
        WidgetTest::SetUp();
        diag::testhooks::reset();
    }
    void TearDown() override
    {
        // The editor goes first, while the processor, the fakes and the clock field its callbacks
        // point into still exist, and before the base class tears down.
        editor.reset();
        WidgetTest::TearDown();
    }

    // Builds the editor; `standalone` arms the file controls.
    void make(bool standalone = false, std::unique_ptr<juce::PropertySet> store = std::make_unique<juce::PropertySet>())
    {
        EditorLinks links;
        links.parameters = &processor.state;
        // The raw pointer must be taken before the move on the next line, which leaves store
        // empty.
        settings = store.get();
        links.settings = std::move(store);
        links.pages = fakes.factory();
        links.standalone = standalone;
        auto* f = &fake;
        links.workerStatus = [f] { return f->words; };
        links.workflowStatus = [f] { return f->status; };
        links.cancelWorkflow = [f] {
            ++f->cancels;
            f->status.cancelRequested = true;  // as the workflow reports it
        };
        links.stateRestoreCount = [f] { return f->restores; };
        links.modeStripSwapCount = [f] { return f->swaps; };
        links.focusLane = [f] { return f->focus; };
        links.focusLocked = [f] { return f->locked; };
        // Records the pair and then moves the focus, so after a hand-over from 0 to 2 the
        // focusLane link answers 2.
        links.handOverFocus = [f](int from, int to) {
            f->handOvers.emplace_back(from, to);
            f->focus = to;
        };
        links.eventDiffers = [f] { return f->differs; };
        links.latencySamples = [f] { return f->latency; };
        links.sampleRate = [f] { return f->rate; };
        links.hostPlaying = [f] { return f->playing; };
        links.araDocument = [f] { return f->document; };
        links.araPlaybackRenderer = [f] { return f->withRenderer ? &f->renderer : nullptr; };
        links.araTrackName = [f] { return f->trackName; };
        links.analysis = [f] { return f->analysis; };
        links.alignment = [f] { return f->alignment; };
        links.clock = [this] { return nowMs; };
        // Runs after all the defaults, so a test can replace any of them as well as add links, and
        // before the links are moved into the editor.
        if (addLinks)
            addLinks(links);
        editor = std::make_unique<Kolvaren6AudioProcessorEditor>(processor, std::move(links));
        editor->clock = [this] { return nowMs; };
    }

    // Call only after make(), since the editor pointer is null until then.
    ui::shell::ShellEditor& shell() { return *editor->getShell(); }
    void setInputMode(int index)
    {
        auto* mode = processor.state.getParameter("input.mode");
        // The parameter setter expects a normalised 0 to 1 value, so the plain index is converted
        // through the parameter's own range first.
        mode->setValueNotifyingHost(mode->convertTo0to1(static_cast<float>(index)));
    }
};

}  // namespace kv6::test
