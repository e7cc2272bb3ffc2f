// The hosted instrument picker's hook over the real plug-in host, the real scan
// client and the shell's real overlay host: the picker as the hook opens it, the
// first unforced scan, and the three answers. Answers run from a queue the test
// drains, as the message queue would after the click returned; the plug-in picked
// is the KV6TestSynth bundle, loaded by the host's own loader.
#include "WidgetTest.h"
#include "audio/LogLines.h"
#include "support/MessagePump.h"
#include "support/StubProcessor.h"
#include "support/TestEnv.h"

#include "ScanFixtures.h"
#include "hosting/KVPluginHost.h"
#include "hosting/PluginScanClient.h"
#include "runtime/DiagLog.h"
#include "ui/editor/hooks/PluginPickerHooks.h"
#include "ui/mix/PluginPickerModal.h"
#include "ui/shell/Shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace kv6::test {
namespace {

namespace fs = std::filesystem;
using editorhooks::PluginPickerRoom;

const juce::PluginDescription& synthDescription()
{
    static const juce::PluginDescription d = [] {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, fixtureBundle("KV6TestSynth"));
        return found.isEmpty() ? juce::PluginDescription{} : *found[0];
    }();
    return d;
}

// "master.plugin.on" alone, as the processor declares it.
struct HostingParameters final : StubProcessor<> {
    HostingParameters()
        : state(*this, nullptr, "P",
                {std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"master.plugin.on", 1}, "Plugin On",
                                                            false)})
    {
    }
    juce::AudioProcessorValueTreeState state;
};

// Counts the host gestures made on a parameter.
struct GestureLog final : juce::AudioProcessorParameter::Listener {
    int begins = 0, ends = 0;
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int, bool starting) override { ++(starting ? begins : ends); }
};

class PluginPicker : public WidgetTest {
protected:
    HostingParameters parameters;
    juce::RangedAudioParameter* on = parameters.state.getParameter("master.plugin.on");
    KVPluginHost host;
    ui::shell::UndoHost undo;
    ui::shell::OverlayHost overlays{undo};
    // "<root>/bin/app" finds its scanner at "<root>/Resources/kv6scan".
    std::string root = makeTempDir("picker-app");
    std::unique_ptr<PluginScanClient> client;
    std::vector<std::function<void()>> queue;
    std::shared_ptr<PluginPickerRoom> room = std::make_shared<PluginPickerRoom>();
    int syncs = 0, hostChanges = 0;
    GestureLog gestures;

    void SetUp() override
    {
        WidgetTest::SetUp();
        diag::testhooks::reset();
        ::unsetenv("KV6_TESTSYNTH_MODE");
        ASSERT_TRUE(synthDescription().fileOrIdentifier.isNotEmpty()) << "the KV6TestSynth bundle did not scan";
        host.prepareNow(48000.0, 512);
        host.onChange = [this] { ++hostChanges; };
        overlays.setSize(1200, 800);
        on->addListener(&gestures);
        client = std::make_unique<PluginScanClient>(juce::StringArray{}, juce::File(root + "/bin/app"));
        room->host = &host;
        room->scanClient = client.get();
        room->overlays = &overlays;
        room->pluginOn = on;
        room->syncHostedPlugin = [this] { ++syncs; };
        room->post = [this](std::function<void()> job) { queue.push_back(std::move(job)); };
    }
    void TearDown() override
    {
        on->removeListener(&gestures);
        ::unsetenv("KV6_TESTSYNTH_MODE");
        overlays.dismiss();
        client.reset();
        WidgetTest::TearDown();
    }
    // A scanner that notes each run's arguments in "<root>/runs" and finds nothing.
    void scannerScript()
    {
        fs::create_directories(root + "/Resources");
        const std::string tool = root + "/Resources/kv6scan";
        writeFile(tool, "#!/bin/sh\necho \"$@\" >> '" + root + "/runs'\n");
        ::chmod(tool.c_str(), 0755);
    }
    std::vector<std::string> runs() const
    {
        std::vector<std::string> out;
        std::ifstream in(root + "/runs");
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    ui::mix::PluginPickerModal* picker() const { return dynamic_cast<ui::mix::PluginPickerModal*>(overlays.modal.get()); }
    void drain()
    {
        auto jobs = std::move(queue);
        queue.clear();
        for (auto& job : jobs)
            job();
    }
    bool hostingOn() const { return on->getValue() >= 0.5f; }
    bool loaded() const { return host.current != nullptr && host.current->instance != nullptr; }
    // Picks the synth in a mode and runs the posted load to its end.
    juce::String pickSynth(const char* mode)
    {
        if (mode != nullptr)
            ::setenv("KV6_TESTSYNTH_MODE", mode, 1);
        const std::uint64_t before = host.loadGeneration;
        const int changes = hostChanges;
        picker()->onChoose(synthDescription());
        EXPECT_EQ(host.loadGeneration, before) << "the load waits for the queue";
        drain();
        EXPECT_TRUE(pumpUntil([&] { return hostChanges > changes; }, 10000));
        return loaded() ? juce::String() : juce::String("not loaded");
    }
};

// The hook logs what is loaded, opens the picker as overlay kind 9 at 520 x 420 with
// its close button, "RESCAN ALL" and the "NONE" row first; without a scan client only
// the event is written.
TEST_F(PluginPicker, TheHookOpensThePickerOverTheShell)
{
    room->scanClient = nullptr;
    const int before = overlays.generation;
    editorhooks::openPluginPicker(room);
    EXPECT_EQ(overlays.generation, before);
    EXPECT_EQ(eventLines(editorhooks::kPickerOpened), std::vector<std::string>{"D 0x0912 0 0"});

    room->scanClient = client.get();
    host.requested.present = 1;
    host.requested.name = "Stored Synth";
    editorhooks::openPluginPicker(room);
    EXPECT_EQ(eventLines(editorhooks::kPickerOpened).back(), "D 0x0912 0 1 | Stored Synth");
    ASSERT_NE(picker(), nullptr);
    EXPECT_EQ(overlays.kind, 9);
    EXPECT_EQ(overlays.generation, before + 1);
    auto& p = *picker();
    EXPECT_EQ(p.getName(), "Hosted instrument picker");
    EXPECT_EQ(p.getTitle(), "Hosted instrument picker");
    EXPECT_EQ(p.getWidth(), 520);
    EXPECT_EQ(p.getHeight(), 420);
    ASSERT_NE(p.closeButton, nullptr);
    EXPECT_EQ(p.closeButton->getName(), "Close");
    EXPECT_EQ(p.closeButton->getTitle(), "Close");
    EXPECT_EQ(p.closeButton->glyph, 17);
    EXPECT_EQ(p.closeButton->style, 0);
    EXPECT_EQ(p.rescanAllButton->getButtonText(), "RESCAN ALL");
    EXPECT_TRUE(p.listViewport.isVerticalScrollBarShown());
    EXPECT_FALSE(p.listViewport.isHorizontalScrollBarShown());
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(p.rows[0]->getName(), "NONE");
    EXPECT_EQ(p.rows[0]->subtitle, "NO PLUGIN");

    // Close: the picker goes at once.
    p.closeButton->triggerClick();
    pumpFor(50);
    EXPECT_EQ(overlays.modal, nullptr);
    EXPECT_TRUE(runs().empty()) << "no scanner: no automatic scan";
}

// With nothing known, no scan running and the scanner there, opening the picker runs
// exactly one unforced scan; "RESCAN ALL" forces one. The client's news rebuilds the
// rows only when its counts moved.
TEST_F(PluginPicker, TheFirstOpeningScansOnceUnforced)
{
    scannerScript();
    editorhooks::openPluginPicker(room);
    ASSERT_NE(picker(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !client->isThreadRunning() && runs().size() == 1; }, 20000));
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].find("--force"), std::string::npos) << runs()[0];

    const int rebuilds = picker()->rebuilds;
    picker()->resultsChanged();
    EXPECT_EQ(picker()->rebuilds, rebuilds) << "the same counts only repaint";
    client->instruments.add(synthDescription());
    picker()->resultsChanged();
    EXPECT_EQ(picker()->rebuilds, rebuilds + 1);
    ASSERT_EQ(picker()->rows.size(), 2u);
    EXPECT_EQ(picker()->rows[1]->getName(), synthDescription().name);

    // Known instruments: a second opening does not scan by itself.
    editorhooks::openPluginPicker(room);
    pumpFor(100);
    EXPECT_FALSE(client->isThreadRunning());
    picker()->rescanAllButton->triggerClick();
    pumpFor(50);
    ASSERT_TRUE(pumpUntil([&] { return !client->isThreadRunning() && runs().size() == 2; }, 20000));
    EXPECT_NE(runs()[1].find("--force"), std::string::npos) << runs()[1];
}

// A successful pick switches hosting on by one gesture when it was off (event
// 0x0915) and leaves it on without an event when it was on; a plug-in that needs too
// many outputs leaves the switch alone. The chosen plug-in is logged with its format
// and file.
TEST_F(PluginPicker, APickLoadsAndSwitchesHostingOnOnlyWhenOff)
{
    struct Case {
        const char* name;
        const char* mode;
        bool onBefore, loads, onAfter;
        int gestures, switchedEvents;
    };
    int events = 0;
    for (const Case c : {Case{"off, loads", nullptr, false, true, true, 1, 1},
                         Case{"on, loads", nullptr, true, true, true, 0, 0},
                         Case{"off, too many outputs", "main32", false, false, false, 0, 0}}) {
        SCOPED_TRACE(c.name);
        host.unload();
        on->setValueNotifyingHost(c.onBefore ? 1.0f : 0.0f);
        gestures = {};
        editorhooks::openPluginPicker(room);
        ASSERT_NE(picker(), nullptr);
        EXPECT_EQ(pickSynth(c.mode).isEmpty(), c.loads);
        EXPECT_EQ(overlays.modal, nullptr) << "the answer closes its own picker";
        EXPECT_EQ(hostingOn(), c.onAfter);
        EXPECT_EQ(gestures.begins, c.gestures);
        EXPECT_EQ(gestures.ends, c.gestures);
        events += c.switchedEvents;
        EXPECT_EQ(static_cast<int>(eventLines(editorhooks::kHostingSwitchedOn).size()), events);
        const std::string chosen = "D 0x0914 | " + synthDescription().name.toStdString() + " [VST3] "
                                   + synthDescription().fileOrIdentifier.toStdString();
        EXPECT_EQ(eventLines(editorhooks::kPluginChosen).back(), chosen);
        ::unsetenv("KV6_TESTSYNTH_MODE");
    }
}

// "NONE" removes the plug-in, forgets the stored record, switches hosting off by one
// gesture and refreshes the display, also when nothing was loaded.
TEST_F(PluginPicker, NoneRemovesAndSwitchesHostingOff)
{
    editorhooks::openPluginPicker(room);
    ASSERT_TRUE(pickSynth(nullptr).isEmpty());
    ASSERT_TRUE(hostingOn());
    for (const bool withInstance : {true, false}) {
        SCOPED_TRACE(withInstance);
        if (!withInstance) {
            host.requested.present = 1;
            host.requested.name = "Missing Synth";
            host.loadFailed = true;
            on->setValueNotifyingHost(1.0f);
        }
        host.takeChangeFlags();
        gestures = {};
        const int before = syncs;
        editorhooks::openPluginPicker(room);
        picker()->onChooseNone();
        EXPECT_NE(overlays.modal, nullptr) << "the removal waits for the queue";
        drain();
        EXPECT_EQ(overlays.modal, nullptr);
        EXPECT_FALSE(loaded());
        EXPECT_EQ(host.requested.present, 0);
        EXPECT_FALSE(hostingOn());
        EXPECT_EQ(gestures.begins, 1);
        EXPECT_EQ(syncs, before + 1);
        EXPECT_EQ(host.takeChangeFlags() & 2u, 2u);
        EXPECT_EQ(eventLines(host::event::removed).back(),
                  "D 0x0913 | " + std::string(withInstance ? synthDescription().name.toStdString() : "Missing Synth"));
    }
}

// An answer that arrives after another overlay opened still loads, but leaves the
// newer overlay open; an answer after the editor went does nothing.
TEST_F(PluginPicker, ALateAnswerLeavesTheNewerOverlayOpen)
{
    editorhooks::openPluginPicker(room);
    picker()->onChoose(synthDescription());
    auto other = std::make_unique<juce::Component>();
    juce::Component* shown = other.get();
    overlays.show(std::move(other), 3);
    const int changes = hostChanges;
    drain();
    ASSERT_TRUE(pumpUntil([&] { return hostChanges > changes; }, 10000));
    EXPECT_TRUE(loaded());
    EXPECT_EQ(overlays.modal.get(), shown);
    EXPECT_EQ(overlays.kind, 3);

    editorhooks::openPluginPicker(room);
    picker()->onChooseNone();
    std::weak_ptr<PluginPickerRoom> gone = room;
    room.reset();  // the editor closed
    EXPECT_TRUE(gone.expired());
    drain();
    EXPECT_TRUE(loaded());
    EXPECT_NE(overlays.modal, nullptr);
}

}  // namespace
}  // namespace kv6::test
