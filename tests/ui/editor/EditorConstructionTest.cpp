// The editor's build order and its teardown: the traced steps and late rows, a
// step that throws at any point, the threads it leaves, the library page it opens
// on and hands back, the settings it reads without a file, the theme and knob mode
// it forces, the duplicate-installation notice and the mixer attach.
#include "EditorFixture.h"

#include "../../audio/sources/KitFixtures.h"
#include "ui/zemedit/ZemEditOverlay.h"

#include "library/hub/LibraryServices.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "processor/host/InstalledCopies.h"
#include "audio/settings/AppSettings.h"
#include "support/TestEnv.h"
#include "ui/mix/MixView.h"
#include "ui/mix/StripLanes.h"
#include "ui/widgets/K6Knob.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace kv6::test {
namespace {

// The names of this process's threads, sorted.
std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    for (const auto& task : juce::File("/proc/self/task").findChildFiles(juce::File::findDirectories, false)) {
        const auto name = task.getChildFile("comm").loadFileAsString().trimCharactersAtEnd("\n").toStdString();
        // A task that ended between the listing and the read has no name left: it is no thread.
        if (!name.empty())
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// JUCE detaches its threads: one that has stopped (its stopThread returned) can still be
// listed until the kernel has reaped it. The names once that has happened, or after 5 s.
std::vector<std::string> threadNamesOnceReaped(const std::vector<std::string>& expected,
                                               std::vector<std::string> (*list)() = threadNames)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto names = list();
    while (names != expected && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        names = list();
    }
    return names;
}

// The threads something named, without the library hub's worker: the hub is the
// process's, and the worker its last editor leaves is stopped and finishes its step
// on its own (on two loaded cores well after the editor is gone), while unnamed
// threads come and go with JUCE and the test program.
std::vector<std::string> namedThreadsBesideTheLibraryHub()
{
    const std::string unnamed =
        juce::File("/proc/self/comm").loadFileAsString().trimCharactersAtEnd("\n").toStdString();
    auto names = threadNames();
    std::erase_if(names, [&](const std::string& n) { return n == unnamed || n.rfind("KV6 Library Sca", 0) == 0; });
    return names;
}

std::vector<int> steps(const std::vector<int>& trace)
{
    std::vector<int> out;
    for (int e : trace)
        if (e < 100)
            out.push_back(e);
    return out;
}

std::vector<int> lateRows(const std::vector<int>& trace)
{
    std::vector<int> out;
    for (int e : trace)
        if (e > 2900)
            out.push_back(e - 2900);
    return out;
}

std::vector<int> oneTo(int n, std::initializer_list<int> without = {})
{
    std::vector<int> out;
    for (int i = 1; i <= n; ++i)
        if (std::find(without.begin(), without.end(), i) == without.end())
            out.push_back(i);
    return out;
}

// Counts the theme's notifications.
struct ThemeCounter : ui::Theme::Listener {
    int calls = 0;
    ThemeCounter() { ui::Theme::addListener(this); }
    ~ThemeCounter() override { ui::Theme::removeListener(this); }
    void themeChanged() override { ++calls; }
};

class EditorConstruction : public EditorFixture {
protected:
    std::vector<int> trace;
    std::vector<std::string> teardown;
    std::function<void(const std::string&)> onStage;
    std::function<void(int)> probe;
    std::function<void(int)> laneKitSlot;
    std::string remembered;
    std::vector<juce::String> kept;
    std::optional<core::InstalledCopies> copies;

    void SetUp() override
    {
        EditorFixture::SetUp();
        addLinks = [this](EditorLinks& l) {
            l.constructionTrace = &trace;
            l.constructionProbe = [this](int entry) {
                if (probe)
                    probe(entry);
            };
            l.teardownTrace = [this](const char* stage) {
                teardown.emplace_back(stage);
                if (onStage)
                    onStage(stage);
            };
            l.laneKitChanged = &laneKitSlot;
            l.rememberedLibraryPage = [this] { return remembered; };
            l.keepLibraryMode = [this](const juce::String& page) { kept.push_back(page); };
            if (copies)
                l.installedCopies = [this]() -> const core::InstalledCopies& { return *copies; };
        };
    }
};

// The 38 steps in order, the late rows in order with the standalone-only rows only in
// the standalone application, and the first poll inside the constructor.
TEST_F(EditorConstruction, StepsAndLateRowsInOrder)
{
    for (const bool standalone : {false, true}) {
        trace.clear();
        editor.reset();
        make(standalone);
        EXPECT_EQ(steps(trace), oneTo(38)) << "standalone " << standalone;
        if (standalone)
            EXPECT_EQ(lateRows(trace), oneTo(31));
        else
            EXPECT_EQ(lateRows(trace), oneTo(31, {8, 9, 10, 11, 22}));
        // Each late row inside its step: 1-10 in 29, 11 in 30, 12-16 in 31, 17 in 32, the rest in 33.
        auto at = [&](int entry) { return std::find(trace.begin(), trace.end(), entry) - trace.begin(); };
        EXPECT_LT(at(29), at(2901));
        EXPECT_LT(at(2907), at(30));
        EXPECT_LT(at(31), at(2912));
        EXPECT_LT(at(2916), at(32));
        EXPECT_LT(at(32), at(2917));
        EXPECT_LT(at(33), at(2918));
        EXPECT_LT(at(2931), at(34));
        EXPECT_EQ(editor->pollsRun, 1);
        EXPECT_TRUE(editor->isTimerRunning());
        EXPECT_EQ(editor->getTimerInterval(), 250);
        // The file chrome only in the standalone application.
        EXPECT_EQ(shell().titleBar.fileWorkflow.chromeArmed, standalone);
    }
}

// A step that throws leaves nothing behind: no theme listener, no live knob, no
// thread, no processor hook, and the next editor builds normally.
TEST_F(EditorConstruction, AThrowingStepLeavesNothingBehind)
{
    make();  // warms JUCE's own threads up
    const std::vector<int> full = trace;
    editor.reset();
    const int listeners = ui::Theme::get().listenerCount();
    const auto knobs = ui::widgets::K6Knob::liveKnobs().size();
    // The closed editor's drop-import thread may not be reaped yet: it is no part of
    // what the process keeps.
    auto threads = threadNames();
    threads.erase(std::remove(threads.begin(), threads.end(), std::string(kDropImportThreadName).substr(0, 15)),
                  threads.end());
    threads = threadNamesOnceReaped(threads);
    for (const int failAt : full) {
        if (failAt == 38)
            continue;  // the constructor's last entry: nothing follows it
        trace.clear();
        probe = [failAt](int entry) {
            if (entry == failAt)
                throw std::runtime_error("thread constructor failed");
        };
        EXPECT_THROW(make(), std::runtime_error) << "entry " << failAt;
        EXPECT_EQ(editor, nullptr);
        EXPECT_EQ(trace.back(), failAt);
        EXPECT_EQ(ui::Theme::get().listenerCount(), listeners) << "entry " << failAt;
        EXPECT_EQ(ui::widgets::K6Knob::liveKnobs().size(), knobs) << "entry " << failAt;
        EXPECT_EQ(threadNamesOnceReaped(threads), threads) << "entry " << failAt;
        EXPECT_FALSE(static_cast<bool>(laneKitSlot)) << "entry " << failAt;
        // A parameter change after the failed build reaches no listener of it.
        setInputMode(failAt % 3);
    }
    probe = nullptr;
    make();
    EXPECT_EQ(editor->pollsRun, 1);
}

// The destructor's order, the library page handed back, and the lane-kit hook of a
// second editor that outlives the first.
TEST_F(EditorConstruction, TeardownOrderAndTheProcessorHooks)
{
    make();
    ASSERT_TRUE(static_cast<bool>(laneKitSlot));
    fakes.library->name = "browser";
    auto* ed = editor.get();
    auto* k6 = ed->getK6LookAndFeel();
    ASSERT_NE(k6, nullptr);
    EXPECT_EQ(&ed->getLookAndFeel(), k6);
    // Looked at while the destructor runs, before the members go.
    bool timerStopped = false, lookAndFeelReset = false, shellAliveAtPool = false;
    onStage = [&](const std::string& stage) {
        if (stage == "timer stopped")
            timerStopped = !ed->isTimerRunning();
        if (stage == "registrations released")
            lookAndFeelReset = &ed->getLookAndFeel() != k6 && ed->getK6LookAndFeel() != nullptr;
        if (stage == "drop-import pool")
            shellAliveAtPool = ed->getShell() != nullptr;
    };
    teardown.clear();
    editor.reset();
    onStage = nullptr;
    EXPECT_EQ(teardown, (std::vector<std::string>{"timer stopped", "library page kept", "children removed",
                                                  "registrations released", "drop-import pool", "drop affordance",
                                                  "update checker", "shell", "service handles", "look-and-feel",
                                                  "view state"}));
    EXPECT_TRUE(timerStopped);
    EXPECT_TRUE(lookAndFeelReset) << "the look-and-feel must be reset while its member lives";
    EXPECT_TRUE(shellAliveAtPool);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], "browser");
    EXPECT_FALSE(static_cast<bool>(laneKitSlot));

    // The next editor opens on the page handed back.
    remembered = kept[0].toStdString();
    kept.clear();
    make();
    fakes.library->name = "";  // the page names none: the view state's page goes back
    editor.reset();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], "browser");

    // A second editor's hook survives the first editor's close.
    make();
    auto first = std::move(editor);
    make();
    ASSERT_TRUE(static_cast<bool>(laneKitSlot));
    first.reset();
    EXPECT_TRUE(static_cast<bool>(laneKitSlot)) << "the first editor cleared the second one's hook";
    laneKitSlot(5);  // reaches the live editor only
    editor.reset();
    EXPECT_FALSE(static_cast<bool>(laneKitSlot));
}

// The processor's lane-kit hook reloads the open kit editor when it edits that lane:
// the kit on disk is read again; another lane, another overlay or none changes nothing.
TEST_F(EditorConstruction, LaneKitHookReloadsTheKitEditorOfThatLane)
{
    const auto kitOf = [](int samples) {
        KitSpec spec;
        for (int i = 0; i < samples; ++i)
            spec.rows.push_back(KitRow{1, 1, 1, toneAudio(2000, 1, 0.5, 44100, static_cast<std::uint32_t>(i + 1))});
        return spec;
    };
    const std::string path = makeTempDir("reload") + "/Lane.zem";
    writeKit(kitOf(2), path);
    make();
    ASSERT_TRUE(static_cast<bool>(laneKitSlot));
    laneKitSlot(1);  // no overlay: nothing
    ui::zemedit::ZemEditDeps deps;
    deps.kitPath = path;
    deps.lane = 1;
    auto overlay = std::make_unique<ui::zemedit::ZemEditOverlay>(deps);
    auto* shown = overlay.get();
    editor->getShell()->overlayHost.showDocked(std::move(overlay), &shown->history, 5);
    ASSERT_EQ(shown->viewModel.model.samples.size(), 2u);
    writeKit(kitOf(3), path);
    laneKitSlot(3);
    EXPECT_EQ(shown->viewModel.model.samples.size(), 2u);
    laneKitSlot(1);
    EXPECT_EQ(shown->viewModel.model.samples.size(), 3u);
    // Another overlay in its place (the synth editor, say): nothing to reload.
    editor->getShell()->overlayHost.showDocked(std::make_unique<juce::Component>(), 6);
    laneKitSlot(1);
}

// The remembered page against the community page's availability; only the three
// exact names count.
TEST(LibraryPageChoice, RememberedNames)
{
    struct Case {
        std::string remembered;
        int availability;
        const char* page;
        bool pending;
    };
    const Case cases[] = {
        {"community", 2, "community", false},
        {"community", 0, "map", true},
        {"community", 1, "map", true},
        {"community", 3, "map", true},
        {"browser", 0, "browser", false},
        {"browser", 2, "browser", false},
        {"map", 0, "map", false},
        {"", 0, "map", false},
        {"", 2, "map", false},
        {std::string(10240, 'b'), 0, "map", false},
        {"Community", 2, "map", false},
        {"map\n", 0, "map", false},
        {"browser ", 0, "map", false},
    };
    for (const Case& c : cases) {
        const auto choice = chooseLibraryPage(c.remembered, c.availability);
        EXPECT_EQ(choice.page, c.page) << c.remembered.substr(0, 20) << " / " << c.availability;
        EXPECT_EQ(choice.pendingCommunity, c.pending) << c.remembered.substr(0, 20) << " / " << c.availability;
    }
    ui::shell::ViewState state(nullptr);
    EXPECT_EQ(state.libraryPageName, "map");
    for (const char* name : {"community", "browser", "map"}) {
        state.setLibraryPage(name);
        EXPECT_EQ(state.libraryPageName, name);
    }
    state.setLibraryPage("Map");
    EXPECT_EQ(state.libraryPageName, "map");
}

TEST_F(EditorConstruction, ARememberedCommunityPageWaits)
{
    remembered = "community";
    make();
    EXPECT_TRUE(editor->pendingCommunityPage());
    editor.reset();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], "map");
    remembered = "browser";
    make();
    EXPECT_FALSE(editor->pendingCommunityPage());
}

// Without a settings file: "ui.colorSafe" false, "ui.knobMode" "linear", auto-trim on
// at -60 and -90; the editor opens at its design size and writes no file.
TEST_F(EditorConstruction, DefaultsWithoutASettingsFile)
{
    const juce::File file = settings::settingsFile();
    file.deleteFile();
    lib::autoTrimOnImport.store(false);
    lib::setAutoTrimThresholds(-24, -120);
    ui::Theme::get().setColourSafe(true);
    ui::widgets::K6Knob::setKnobMode(1);
    make(false, nullptr);
    EXPECT_FALSE(ui::Theme::get().colourSafe());
    EXPECT_EQ(ui::Theme::get().themeIndex(), 0);
    EXPECT_EQ(ui::widgets::K6Knob::knobMode(), 2);
    EXPECT_TRUE(lib::autoTrimOnImport.load());
    EXPECT_EQ(lib::autoTrimStartDb(), -60);
    EXPECT_EQ(lib::autoTrimEndDb(), -90);
    EXPECT_GE(editor->getWidth(), editor::kMinWidth);
    EXPECT_LE(editor->getWidth(), editor::kMaxWidth);
    editor.reset();
    EXPECT_FALSE(file.exists()) << "the editor wrote a settings file it did not decide on";
}

// Bad window values open the editor at a clamped size and change nothing stored.
TEST_F(EditorConstruction, BadWindowSettingsOpenClamped)
{
    const juce::var values[] = {juce::var("abc"), juce::var(-5), juce::var(1e9),
                                juce::var(std::numeric_limits<double>::quiet_NaN()), juce::var("1e9")};
    for (const juce::var& v : values) {
        auto store = std::make_unique<juce::PropertySet>();
        store->setValue("ui.window.w", v);
        store->setValue("ui.window.deliberate", 1);
        auto* seen = store.get();
        const juce::String before = seen->getValue("ui.window.w");
        editor.reset();
        make(false, std::move(store));
        EXPECT_GE(editor->getWidth(), editor::kMinWidth) << before;
        EXPECT_LE(editor->getWidth(), editor::kMaxWidth) << before;
        EXPECT_EQ(editor->getHeight(), editor::heightForWidth(editor->getWidth())) << before;
        EXPECT_EQ(seen->getAllProperties().size(), 2) << before;
        EXPECT_EQ(seen->getValue("ui.window.w"), before);
    }
}

// A settings file nobody may read: the editor opens clamped and leaves the file as it was.
TEST_F(EditorConstruction, UnreadableSettingsFileStaysUntouched)
{
    KV6_SKIP_IF_ROOT();
    const juce::File file = settings::settingsFile();
    {
        auto s = settings::openSettings();
        s->setValue("ui.window.w", 1300);
        ASSERT_TRUE(s->saveIfNeeded());
    }
    const juce::String bytes = file.loadFileAsString();
    ASSERT_EQ(::chmod(file.getFullPathName().toRawUTF8(), 0), 0);
    make(false, nullptr);
    EXPECT_EQ(editor->getWidth(), 1480) << "an unreadable file reads as defaults";
    editor->setSize(1200, editor::heightForWidth(1200));  // a user resize: kept in memory only
    editor.reset();
    struct stat st {};
    ASSERT_EQ(::stat(file.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0u);
    ::chmod(file.getFullPathName().toRawUTF8(), 0600);
    EXPECT_EQ(file.loadFileAsString(), bytes);
}

// Settings files that exist but hold no settings: the editor opens at its design size
// as without a file, and a user resize after it stays in memory: the file keeps its bytes
// (a file nobody may read is the case above, run as the user nobody).
TEST_F(EditorConstruction, SettingsFilesHoldingNoSettingsStayUntouched)
{
    const std::pair<const char*, const char*> files[] = {
        {"cut off", "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"ui.window.w\""},
        {"plain text", "ui.window.w = 1300\n"},
    };
    const juce::File file = settings::settingsFile();
    for (const auto& [name, bytes] : files) {
        editor.reset();
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithData(bytes, std::strlen(bytes)));
        make(false, nullptr);
        EXPECT_EQ(editor->getWidth(), 1480) << name;
        editor->setSize(1200, editor::heightForWidth(1200));  // a user resize: kept in memory only
        EXPECT_EQ(editor->getWidth(), 1200) << name;
        editor.reset();
        juce::MemoryBlock after;
        ASSERT_TRUE(file.loadFileAsData(after));
        EXPECT_EQ(after.toString(), juce::String(bytes)) << name;
    }
    file.deleteFile();
}

// The drop-import thread carries its name from construction on, and twenty opens and
// closes leave the thread list as it was.
TEST_F(EditorConstruction, DropImportThreadAndTwentyCycles)
{
    make();
    editor.reset();
    // The first editor's drop thread may still be listed until it is reaped: the
    // baseline is the threads without it, once it is gone.
    auto others = threadNames();
    std::erase(others, std::string("Kolvaren6 Drop "));
    const auto baseline = threadNamesOnceReaped(others);
    for (int cycle = 0; cycle < 20; ++cycle) {
        make();
        const auto names = threadNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), std::string("Kolvaren6 Drop ")), 1) << "cycle " << cycle;
        EXPECT_EQ(std::string(kDropImportThreadName).substr(0, 15), "Kolvaren6 Drop ");
        editor.reset();
        EXPECT_EQ(threadNamesOnceReaped(baseline), baseline) << "cycle " << cycle;
    }
}

// Dark forced with one notification; none when "ui.colorSafe" already matches; the
// knob mode on every live knob; a listener removing itself stops no other.
TEST_F(EditorConstruction, ThemeAndKnobMode)
{
    ui::Theme::get().setThemeIndex(1);
    ui::Theme::get().setColourSafe(false);
    {
        ThemeCounter counter;
        make();
        EXPECT_EQ(counter.calls, 1);
        EXPECT_EQ(ui::Theme::get().themeIndex(), 0);
    }
    editor.reset();
    {
        auto store = std::make_unique<juce::PropertySet>();
        store->setValue("ui.colorSafe", true);
        ui::Theme::get().setColourSafe(true);
        ThemeCounter counter;
        make(false, std::move(store));
        EXPECT_EQ(counter.calls, 0);
        EXPECT_TRUE(ui::Theme::get().colourSafe());
    }
    editor.reset();
    ui::Theme::get().setColourSafe(false);

    ui::widgets::K6Knob first, second;
    const std::pair<const char*, juce::Slider::SliderStyle> modes[] = {
        {"circular", juce::Slider::Rotary},
        {"linear", juce::Slider::RotaryVerticalDrag},
        {"Circular", juce::Slider::RotaryVerticalDrag},
        {"", juce::Slider::RotaryVerticalDrag},
        {"circular", juce::Slider::Rotary},
        {nullptr, juce::Slider::RotaryVerticalDrag},
    };
    for (const auto& [value, style] : modes) {
        auto store = std::make_unique<juce::PropertySet>();
        if (value != nullptr)
            store->setValue("ui.knobMode", value);
        editor.reset();
        make(false, std::move(store));
        EXPECT_EQ(first.getSliderStyle(), style) << (value ? value : "(missing)");
        EXPECT_EQ(second.getSliderStyle(), style) << (value ? value : "(missing)");
    }

    struct SelfRemoving : ui::Theme::Listener {
        int calls = 0;
        void themeChanged() override
        {
            ++calls;
            ui::Theme::removeListener(this);
        }
    };
    SelfRemoving quitter;
    ThemeCounter before;
    ui::Theme::addListener(&quitter);
    ThemeCounter after;
    ui::Theme::get().setThemeIndex(1);
    editor.reset();
    make();  // forces dark again
    EXPECT_EQ(quitter.calls, 1);
    EXPECT_EQ(before.calls, 2);
    EXPECT_EQ(after.calls, 2);
}

core::InstalledCopies twoCopies(int kind)
{
    core::InstalledCopies c;
    c.kind = kind;
    c.ownBundle = kind == 2 ? "/home/ana/.vst3/Kolvaren 6.vst3" : "/usr/lib/vst3/Kolvaren 6.vst3";
    c.otherBundle = kind == 2 ? "/usr/lib/vst3/Kolvaren 6.vst3" : "/home/ana/.vst3/Kolvaren 6.vst3";
    c.ownModifiedText = "15 Dec 2026 21:49";
    c.otherModifiedText = "2 Jan 2026 09:05";
    return c;
}

TEST(DuplicateNotice, TitleAndText)
{
    const auto two = duplicateInstallNotice(twoCopies(2));
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->title, "Two copies of Kolvaren 6 are installed");
    EXPECT_EQ(two->text,
              "Your host loaded this copy:\n    /home/ana/.vst3/Kolvaren 6.vst3\n    last changed 15 Dec 2026 21:49"
              "\n\nAnother copy is also on this Mac:\n    /usr/lib/vst3/Kolvaren 6.vst3\n    last changed 2 Jan 2026 09:05"
              "\n\nThe Kolvaren 6 installer writes to /Library/Audio/Plug-Ins. A copy in your home folder takes "
              "priority, so the version you just installed is not the version you are running."
              "\n\nMove the copy in your home folder to the Trash, then restart your host.");
    const auto three = duplicateInstallNotice(twoCopies(3));
    ASSERT_TRUE(three.has_value());
    EXPECT_EQ(three->text,
              "Your host loaded this copy:\n    /usr/lib/vst3/Kolvaren 6.vst3\n    last changed 15 Dec 2026 21:49"
              "\n\nAnother copy is also on this Mac:\n    /home/ana/.vst3/Kolvaren 6.vst3\n    last changed 2 Jan 2026 09:05"
              "\n\nA copy in your home folder takes priority in most hosts, so another host may load it instead of "
              "the installed one.\n\nMove the copy in your home folder to the Trash, then restart your host.");
    for (const int kind : {0, 1, 4, -1})
        EXPECT_FALSE(duplicateInstallNotice(twoCopies(kind)).has_value()) << kind;
    // Unreadable times: the path lines stand alone; an empty bundle path: no notice.
    auto noTimes = twoCopies(2);
    noTimes.ownModifiedText.clear();
    noTimes.otherModifiedText.clear();
    const auto bare = duplicateInstallNotice(noTimes);
    ASSERT_TRUE(bare.has_value());
    EXPECT_FALSE(bare->text.contains("last changed"));
    EXPECT_TRUE(bare->text.contains("copy:\n    /home/ana/.vst3/Kolvaren 6.vst3\n\nAnother"));
    EXPECT_TRUE(bare->text.endsWith("then restart your host."));
    for (const bool own : {true, false}) {
        auto noPath = twoCopies(3);
        (own ? noPath.ownBundle : noPath.otherBundle).clear();
        EXPECT_FALSE(duplicateInstallNotice(noPath).has_value());
    }
}

// The first editor of the process that finds two copies shows the notice; no other does.
TEST_F(EditorConstruction, DuplicateNoticeOncePerProcess)
{
    copies = twoCopies(2);
    make();
    ASSERT_NE(editor->getNotice(), nullptr);
    EXPECT_EQ(editor->getNotice()->title, "Two copies of Kolvaren 6 are installed");
    auto first = std::move(editor);
    make();
    EXPECT_EQ(editor->getNotice(), nullptr);
    first.reset();
    editor.reset();
    make();
    EXPECT_EQ(editor->getNotice(), nullptr);
}

}  // namespace

namespace {

// The feed clear the mixer attach runs: every spectrum at the -140 dB floor, every
// tap marked dirty with no analysed tick, each generation one on; then the strips'
// lanes for the strip mode and focused lane.
TEST(MixAttach, FeedClearAndBackend)
{
    ui::mix::MixView view(nullptr, nullptr);
    std::vector<std::uint64_t> generations;
    for (int k = 0; k < ui::mix::kMixLanes; ++k) {
        auto& lane = view.feed.lane(k);
        for (ui::mix::ScopeTap* tap : {&lane.tapA, &lane.tapB}) {
            tap->spectrumDb.fill(-3.0f);
            tap->samples.fill(0.25f);
            tap->analysedTick = 12;
            tap->dirty = false;
            generations.push_back(tap->generation);
        }
    }
    ui::mix::EmptyMixBackend backend;
    attachMixBackend(view, &backend);
    EXPECT_EQ(view.model.backend, &backend);
    std::size_t i = 0;
    for (int k = 0; k < ui::mix::kMixLanes; ++k) {
        const auto& lane = view.feed.lane(k);
        for (const ui::mix::ScopeTap* tap : {&lane.tapA, &lane.tapB}) {
            EXPECT_TRUE(std::all_of(tap->spectrumDb.begin(), tap->spectrumDb.end(), [](float v) { return v == -140.0f; }));
            EXPECT_TRUE(std::all_of(tap->samples.begin(), tap->samples.end(), [](float v) { return v == 0.0f; }));
            EXPECT_EQ(tap->analysedTick, -1);
            EXPECT_TRUE(tap->dirty);
            EXPECT_EQ(tap->generation, generations[i++] + 1) << "lane " << k;
        }
    }
    // No backend: the view keeps its own empty one.
    attachMixBackend(view, nullptr);
    EXPECT_EQ(view.model.backend, &view.model.empty);
}

TEST(MixAttach, StripLanes)
{
    struct Case {
        int mode;
        int focused;
        std::array<int, 6> lanes;
    };
    const Case cases[] = {
        {2, 0, {0, 1, 2, 3, 4, 5}},       {2, 9, {0, 1, 2, 3, 4, 5}},       {1, 9, {5, -1, -1, -1, -1, -1}},
        {1, -3, {0, -1, -1, -1, -1, -1}}, {0, 5, {5, -1, -1, -1, -1, -1}},  {3, 6, {5, -1, -1, -1, -1, -1}},
        {1, -1, {0, -1, -1, -1, -1, -1}}, {1, 0, {0, -1, -1, -1, -1, -1}},  {1, 4, {4, -1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::mix::stripLanesFor(c.mode, c.focused), c.lanes) << c.mode << " / " << c.focused;
}

// The window rules at their limits: the host's resize, the rooms, the hint box,
// "ui.scale" and the keys a deliberate save writes.
TEST_F(EditorConstruction, WindowRulesAtTheirLimits)
{
    make();
    auto* c = editor->getConstrainer();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getMinimumWidth(), 1110);
    EXPECT_EQ(c->getMinimumHeight(), 690);
    EXPECT_EQ(c->getMaximumWidth(), 2220);
    EXPECT_EQ(c->getMaximumHeight(), 1380);
    EXPECT_DOUBLE_EQ(c->getFixedAspectRatio(), 1480.0 / 920.0);
    // The host asks for 1000 x 622 (a side above the limits too).
    const std::pair<juce::Rectangle<int>, juce::Rectangle<int>> requests[] = {
        {{0, 0, 1000, 622}, {0, 0, 1110, 690}},
        {{0, 0, 3000, 1865}, {0, 0, 2220, 1380}},
        {{0, 0, 1109, 689}, {0, 0, 1110, 690}},
    };
    for (const auto& [asked, got] : requests) {
        c->setBoundsForComponent(editor.get(), asked, false, false, true, true);
        EXPECT_EQ(editor->getBounds(), got) << asked.toString();
    }

    struct Room {
        int w, h;
        bool on, wide;
    };
    const Room rooms[] = {
        {2400, 1000, true, true}, {2399, 1000, true, false}, {2401, 1000, true, true}, {0, 0, true, false},
        {-1, 5, true, false},     {2400, 1000, false, false}, {2400, 1000, true, true},
    };
    for (const Room& r : rooms) {
        editor->setHostRoom({r.w, r.h}, r.on);
        EXPECT_EQ(shell().roomLayout, r.wide) << r.w << " x " << r.h;
        EXPECT_EQ(shell().titleBar.getHeight(), r.wide ? 48 : 76) << r.w << " x " << r.h;
        EXPECT_EQ(shell().resizeGrip.isVisible(), !r.wide) << r.w << " x " << r.h;
        if (r.wide) {
            EXPECT_EQ(editor->getWidth(), r.w);
        }
    }
    editor->setHostRoom({0, 0}, false);
    settings->clear();
    // The editor's own resizes (restore, room, hint) write nothing.
    editor->restoreWindowSize();
    editor->setHostRoom({2400, 1000}, true);
    editor->setHostRoom({0, 0}, false);
    editor->setSizeHint({1239, 770}, true);
    editor->setSizeHint({0, 0}, false);
    EXPECT_EQ(settings->getAllProperties().size(), 0);
    // A deliberate size writes exactly the three keys.
    ui::shell::ViewState state(settings);
    state.saveWindowSize(1110, 690);
    EXPECT_EQ(settings->getAllProperties().getAllKeys(),
              juce::StringArray({"ui.window.w", "ui.window.h", "ui.window.deliberate"}));
    EXPECT_EQ(settings->getIntValue("ui.window.deliberate"), 1);
}

TEST(WindowGeometry, HintBoxAndScale)
{
    struct Hint {
        int aw, ah, w, h;
    };
    const Hint hints[] = {
        {2000, 1000, 1608, 1000}, {1480, 920, 1480, 920}, {1480, 2000, 1480, 920}, {1, 1, 1, 1},
        {0, 1000, 0, 0},          {1000, 0, 0, 0},         {-5, 100, 0, 0},        {1479, 920, 1479, 919},
    };
    for (const Hint& h : hints)
        EXPECT_EQ(editor::sizeHintFor(h.aw, h.ah), (editor::EditorSize{h.w, h.h})) << h.aw << " x " << h.ah;
    const std::pair<int, int> scales[] = {{1110, 75}, {1109, 75}, {1111, 75}, {1480, 100}, {2220, 150},
                                          {2219, 150}, {2221, 150}, {1000, 75}, {5000, 150}, {1850, 125}};
    for (const auto& [w, percent] : scales)
        EXPECT_EQ(editor::uiScalePercent(w), percent) << w;
}

// The real processor's editor: the ARA view is open while the editor lives, the
// lane-kit hook is set and cleared, and the library page goes back to the processor.
class RealProcessorEditor : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }
};

TEST_F(RealProcessorEditor, AraViewHooksAndLibraryPage)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    auto processor = std::make_unique<Kolvaren6AudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    processor->bindToARA(nullptr, nullptr, nullptr, true);
    processor->editorRoom().rememberedLibraryPage = "browser";
    std::unique_ptr<juce::AudioProcessorEditor> made(createKolvarenEditor(*processor));
    auto* editor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(made.get());
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(processor->isEditorViewOpen());
    EXPECT_TRUE(static_cast<bool>(processor->editorRoom().onLaneKitChanged));
    EXPECT_EQ(editor->getShell()->titleBar.fileWorkflow.chromeArmed, false);
    EXPECT_EQ(editor->pollsRun, 1);
    made.reset();
    EXPECT_FALSE(processor->isEditorViewOpen());
    EXPECT_FALSE(static_cast<bool>(processor->editorRoom().onLaneKitChanged));
    EXPECT_EQ(processor->editorRoom().rememberedLibraryPage, "browser");
}

// The real pages over the real processor: a step that throws leaves none of what the
// pages registered behind (theme listeners, live knobs, threads, the processor's
// lane-kit hook), and every parameter moves afterwards without reaching a listener of
// the failed build (one left behind would be called on freed memory).
TEST_F(RealProcessorEditor, AThrowingStepLeavesNoneOfThePagesBehind)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    auto processor = std::make_unique<Kolvaren6AudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    processor->prepareToPlay(48000.0, 512);
    const auto linksFor = [&](std::vector<int>* trace, std::function<void(int)> probe) {
        EditorLinks l;
        l.processor = processor.get();
        l.parameters = &processor->parameterRoom().parameters;
        l.laneKitChanged = &processor->editorRoom().onLaneKitChanged;
        l.settings = std::make_unique<juce::PropertySet>();
        l.constructionTrace = trace;
        l.constructionProbe = std::move(probe);
        return l;
    };
    // One whole build first: its entries, and JUCE's own threads up.
    std::vector<int> full;
    std::make_unique<Kolvaren6AudioProcessorEditor>(*processor, linksFor(&full, nullptr)).reset();
    ASSERT_EQ(steps(full), oneTo(38));
    const int listeners = ui::Theme::get().listenerCount();
    const auto knobs = ui::widgets::K6Knob::liveKnobs().size();
    auto threads = namedThreadsBesideTheLibraryHub();
    std::erase(threads, std::string(kDropImportThreadName).substr(0, 15));
    threads = threadNamesOnceReaped(threads, namedThreadsBesideTheLibraryHub);
    const auto& parameters = processor->getParameters();
    for (const int failAt : full) {
        if (failAt == 38)
            continue;  // the constructor's last entry: nothing follows it
        std::vector<int> trace;
        const auto probe = [failAt](int entry) {
            if (entry == failAt)
                throw std::runtime_error("thread constructor failed");
        };
        EXPECT_THROW(std::make_unique<Kolvaren6AudioProcessorEditor>(*processor, linksFor(&trace, probe)),
                     std::runtime_error)
            << "entry " << failAt;
        EXPECT_EQ(trace.back(), failAt);
        EXPECT_EQ(ui::Theme::get().listenerCount(), listeners) << "entry " << failAt;
        EXPECT_EQ(ui::widgets::K6Knob::liveKnobs().size(), knobs) << "entry " << failAt;
        EXPECT_EQ(threadNamesOnceReaped(threads, namedThreadsBesideTheLibraryHub), threads) << "entry " << failAt;
        EXPECT_FALSE(static_cast<bool>(processor->editorRoom().onLaneKitChanged)) << "entry " << failAt;
        for (auto* p : parameters) {
            const float was = p->getValue();
            p->setValueNotifyingHost(was < 0.5f ? 1.0f : 0.0f);
            p->setValueNotifyingHost(was);
        }
    }
    // And a whole build after them all.
    std::vector<int> again;
    auto editor = std::make_unique<Kolvaren6AudioProcessorEditor>(*processor, linksFor(&again, nullptr));
    EXPECT_EQ(again, full);
    editor.reset();
    processor->releaseResources();
}

}  // namespace
}  // namespace kv6::test
