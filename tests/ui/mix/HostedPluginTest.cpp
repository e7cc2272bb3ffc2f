// The hosted plug-in's picker over the real scan client (its lists read from cache
// files the test writes) and the output mix over a backend with settable outputs:
// titles, badges, status lines and hints, the picker's geometry and clicks, a failed
// item's rescan as one argument to the scanner, and the output mix's columns, texts,
// meters and undo.
#include "WidgetTest.h"
#include "support/MessagePump.h"
#include "support/TestEnv.h"

#include "hosting/PluginScanClient.h"
#include "scanner/CacheText.h"
#include "ui/mix/PluginPickerModal.h"
#include "ui/mix/PmixModal.h"
#include "ui/shell/UndoHost.h"

#ifdef KV6SCAN_PATH
#include "ScanFixtures.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sys/stat.h>

namespace kv6::test {
namespace {

namespace fs = std::filesystem;
using ui::mix::PluginPickerModal;
using ui::mix::PmixModal;
namespace logic = ui::mix::logic;

const juce::String kDot = juce::String::fromUTF8(" \xc2\xb7 ");
const juce::String kScanning = juce::String::fromUTF8("Scanning plug-ins\xe2\x80\xa6 ");

TEST(PickerTexts, FailedItemTitlesAndBadges)
{
    struct Row {
        const char* identifier;
        const char* name;
        const char* title;
    };
    const Row rows[] = {
        {"/usr/lib/vst3/Big Synth.vst3/", "", "Big Synth"},
        {"/usr/lib/vst3/Big Synth.vst3//\\", "", "Big Synth"},
        {"C:\\VST3\\Keys.vst3", "", "Keys"},
        {"/x/.vst3", "", ".vst3"},      // 5 characters: kept whole
        {"/x/a.vst3", "", "a"},         // 6: the extension goes
        {"/x/Plain.so", "", "Plain.so"},
        {"au:AudioUnit:Synths/aumu,dls ,appl", "", "AudioUnit:Synths/aumu,dls ,appl"},
        {"/x/Any.vst3", "Shown Name", "Shown Name"},
        {"", "", ""},
        {"///", "", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(logic::failedItemTitle(r.identifier, r.name), r.title) << r.identifier;
    const std::pair<int, const char*> badges[] = {{0, ""}, {1, "CRASHED"}, {2, "TIMED OUT"}, {3, "WON'T LOAD"}, {7, ""}, {-1, ""}};
    for (const auto& [status, text] : badges)
        EXPECT_STREQ(logic::scanBadge(status), text) << status;
}

juce::PluginDescription instrument(const juce::String& name)
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = "/x/" + name + ".vst3";
    d.isInstrument = true;
    return d;
}

class Picker : public WidgetTest {
protected:
    // "<root>/bin/app" finds its scanner at "<root>/Resources/kv6scan".
    std::string root = makeTempDir("mix-picker");
    std::unique_ptr<PluginScanClient> client;

    void SetUp() override
    {
        WidgetTest::SetUp();
        client = std::make_unique<PluginScanClient>(juce::StringArray{}, juce::File(root + "/bin/app"));
    }
    void TearDown() override
    {
        client.reset();
        WidgetTest::TearDown();
    }
    // A scanner that notes each run's arguments, one per line, and finds nothing.
    void scannerScript()
    {
        fs::create_directories(root + "/Resources");
        const std::string tool = root + "/Resources/kv6scan";
        writeFile(tool, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" + root + "/args'; done\necho -- >> '" + root
                            + "/args'\n");
        ::chmod(tool.c_str(), 0755);
    }
    // Each run's arguments, one list per run.
    std::vector<std::vector<std::string>> runs() const
    {
        std::vector<std::vector<std::string>> out(1);
        std::ifstream in(root + "/args");
        for (std::string line; std::getline(in, line);) {
            if (line == "--")
                out.emplace_back();
            else
                out.back().push_back(line);
        }
        out.pop_back();
        return out;
    }
    // Failed items in the client's cache, read back as the client reads them.
    void failedItems(const std::vector<std::pair<std::string, scan::ScanStatus>>& items)
    {
        std::vector<scan::CacheEntry> entries;
        for (const auto& [path, status] : items) {
            scan::CacheEntry e;
            e.path = path;
            e.status = status;
            entries.push_back(e);
        }
        const juce::File folder = client->cacheFolder();
        ASSERT_TRUE(folder.createDirectory());
        writeFile(folder.getChildFile("cache.json").getFullPathName().toStdString(), scan::cacheJsonText(entries));
        client->readResults();
        ASSERT_EQ(client->failures.size(), items.size());
    }
    void waitIdle()
    {
        ASSERT_TRUE(pumpUntil([&] { return !client->isThreadRunning(); }, 20000));
        pumpFor(20);
    }
};

// The status line and the empty-list hint over each state of the client.
TEST_F(Picker, StatusLinesAndHints)
{
    PluginPickerModal missing(*client);
    EXPECT_EQ(missing.statusText(), juce::String::fromUTF8("Plugin scanner helper missing \xe2\x80\x94 reinstall Kolvaren 6"));
    EXPECT_EQ(missing.emptyHint(), "");
    EXPECT_FALSE(client->isThreadRunning()) << "no scanner: no first scan";

    scannerScript();
    failedItems({{"/x/Crash.vst3", scan::ScanStatus::crashed}, {"/x/Hang.vst3/", scan::ScanStatus::timedout}});
    PluginPickerModal p(*client);
    EXPECT_FALSE(client->isThreadRunning()) << "failures are known: no first scan";
    EXPECT_EQ(p.statusText(), "0 instruments" + kDot + "2 couldn't be scanned");
    EXPECT_EQ(p.emptyHint(), "No instruments found. Install an instrument plug-in, then press RESCAN ALL.");
    client->failures.clear();
    client->instruments.add(instrument("One"));
    EXPECT_EQ(p.statusText(), "1 instrument");
    EXPECT_EQ(p.emptyHint(), "");
    client->instruments.add(instrument("Two"));
    EXPECT_EQ(p.statusText(), "2 instruments");

    client->scanRunning = true;
    client->progressPhase = scan::Phase::listing;
    EXPECT_EQ(p.statusText(), kScanning + "finding installed plug-ins");
    client->progressPhase = scan::Phase::scanning;
    client->progressTotal = 0;
    EXPECT_EQ(p.statusText(), kScanning + "finding installed plug-ins");
    client->progressDone = 3;
    client->progressTotal = 10;
    EXPECT_EQ(p.statusText(), kScanning + "3 of 10");
    client->progressItem = "/x/Item.vst3";
    EXPECT_EQ(p.statusText(), kScanning + "3 of 10" + kDot + "/x/Item.vst3");
    client->instruments.clear();
    EXPECT_EQ(p.emptyHint(), "Instruments appear here as the scan finds them.");
    client->scanRunning = false;
}

// 520 x 420: the close button, the list, rows every 34 under NONE, the instruments,
// then the failed items with their badges and RESCAN buttons.
TEST_F(Picker, RowsAndGeometry)
{
    failedItems({{"/x/Crash.vst3/", scan::ScanStatus::crashed},
                 {"au:AudioUnit:Synths/aumu,dls ,appl", scan::ScanStatus::timedout},
                 {"/x/Empty.vst3", scan::ScanStatus::badbinary}});
    client->instruments.add(instrument("Alpha"));
    client->instruments.add(instrument("Beta"));
    PluginPickerModal p(*client);
    EXPECT_EQ(p.getWidth(), 520);
    EXPECT_EQ(p.getHeight(), 420);
    EXPECT_EQ(p.closeButton->getBounds(), juce::Rectangle<int>(474, 6, 34, 34));
    EXPECT_EQ(p.listViewport.getBounds(), juce::Rectangle<int>(16, 50, 488, 322));
    const int b = p.rescanAllButton->idealWidth();
    EXPECT_EQ(p.rescanAllButton->getBounds(), juce::Rectangle<int>(520 - b - 16, 380, b, 28));
    EXPECT_EQ(p.rescanAllButton->getButtonText(), "RESCAN ALL");
    EXPECT_TRUE(p.listViewport.isVerticalScrollBarShown());
    EXPECT_FALSE(p.listViewport.isHorizontalScrollBarShown());

    struct Expect {
        const char* title;
        const char* subtitle;
        bool failed;
    };
    const Expect expect[] = {{"NONE", "NO PLUGIN", false},
                             {"Alpha", "VST3", false},
                             {"Beta", "VST3", false},
                             {"Crash", "CRASHED", true},
                             {"AudioUnit:Synths/aumu,dls ,appl", "TIMED OUT", true},
                             {"Empty", "WON'T LOAD", true}};
    ASSERT_EQ(p.rows.size(), std::size(expect));
    ASSERT_EQ(p.rescanButtons.size(), 3u);
    const int a = p.listViewport.getWidth();
    for (std::size_t i = 0; i < p.rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.rows[i]->title, expect[i].title);
        EXPECT_EQ(p.rows[i]->subtitle, expect[i].subtitle);
        EXPECT_EQ(p.rows[i]->failed, expect[i].failed);
        EXPECT_EQ(p.rows[i]->getBounds(), juce::Rectangle<int>(0, 34 * int(i), a - 12, 32));
    }
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& button = *p.rescanButtons[k];
        EXPECT_EQ(button.getButtonText(), "RESCAN");
        const int d = button.idealWidth();
        EXPECT_EQ(button.getBounds(), juce::Rectangle<int>(a - d - 18, 34 * int(3 + k) + 3, d, 26));
    }
    EXPECT_EQ(p.list.getHeight(), 34 * 6);
    EXPECT_EQ(p.list.getWidth(), a - 12);

    // A 500-item cache lays out without trouble and scrolls.
    for (int i = 0; i < 500; ++i)
        client->instruments.add(instrument("Synth " + juce::String(i)));
    p.resultsChanged();
    EXPECT_EQ(p.rows.size(), 506u);
    EXPECT_EQ(p.list.getHeight(), 34 * 506);
}

// Clicks: a row chooses on a release inside it only; failed rows ignore clicks; the
// update callback repaints while the counts hold and rebuilds once they move; the
// callback the picker replaced comes back when it goes.
TEST_F(Picker, ClicksUpdatesAndTheReplacedCallback)
{
    int outside = 0;
    client->onResultsChanged = [&] { ++outside; };
    failedItems({{"/x/Crash.vst3", scan::ScanStatus::crashed}});
    ASSERT_EQ(outside, 1);
    client->instruments.add(instrument("Alpha"));
    {
        PluginPickerModal p(*client);
        juce::String chosen;
        int none = 0;
        p.onChoose = [&](const juce::PluginDescription& d) { chosen = d.name; };
        p.onChooseNone = [&] { ++none; };
        p.setTopLeftPosition(0, 0);
        const auto click = [&](PluginPickerModal::Row& row, juce::Point<float> up) {
            const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), up,
                                     juce::ModifierKeys(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &row, &row,
                                     juce::Time::getCurrentTime(), {5.0f, 5.0f}, juce::Time::getCurrentTime(), 1,
                                     false);
            row.mouseUp(e);
        };
        click(*p.rows[1], {-1.0f, 5.0f});  // released outside
        click(*p.rows[1], {5.0f, 40.0f});
        EXPECT_EQ(chosen, "");
        click(*p.rows[1], {5.0f, 5.0f});
        EXPECT_EQ(chosen, "Alpha");
        click(*p.rows[0], {5.0f, 5.0f});
        EXPECT_EQ(none, 1);
        chosen = {};
        bool failedClicked = false;
        p.rows[2]->onClick = [&] { failedClicked = true; };
        click(*p.rows[2], {5.0f, 5.0f});
        EXPECT_FALSE(failedClicked);
        // Empty answers do nothing.
        p.onChoose = nullptr;
        click(*p.rows[1], {5.0f, 5.0f});

        const int rebuilds = p.rebuilds;
        client->progressDone = 4;
        client->onResultsChanged();
        EXPECT_EQ(p.rebuilds, rebuilds) << "progress only: a repaint";
        client->instruments.add(instrument("Beta"));
        client->onResultsChanged();
        EXPECT_EQ(p.rebuilds, rebuilds + 1);
        EXPECT_EQ(p.rows[2]->title, "Beta");
        EXPECT_EQ(outside, 1) << "the picker is the listener while it lives";
        int closes = 0;
        p.onClose = [&] { ++closes; };
        p.closeButton->onClick();
        EXPECT_EQ(closes, 1);
        EXPECT_FALSE(p.isVisible()) << "hidden at once, deleted by its owner later";
    }
    client->onResultsChanged();
    EXPECT_EQ(outside, 2);
}

// With nothing known and the scanner present the picker scans once, unforced. A
// failed item's RESCAN hands the scanner the identifier as one argument (spaces and
// quotes intact), then "--force"; while a scan runs it only repaints.
TEST_F(Picker, FirstScanAndRescanOfOneItem)
{
    scannerScript();
    {
        PluginPickerModal p(*client);
        waitIdle();
        ASSERT_EQ(runs().size(), 1u) << "one first scan";
        const auto first = runs()[0];
        EXPECT_EQ(std::count(first.begin(), first.end(), "--force"), 0) << "unforced";
    }
    const std::string odd = root + "/My \"odd\" $(touch x) Synth.vst3";
    failedItems({{odd, scan::ScanStatus::crashed}});
    PluginPickerModal p(*client);
    waitIdle();
    EXPECT_EQ(runs().size(), 1u) << "failures are known: no second first scan";
    ASSERT_EQ(p.rescanButtons.size(), 1u);
    p.rescanButtons[0]->triggerClick();
    pumpFor(20);
    waitIdle();
    ASSERT_EQ(runs().size(), 2u);
    const auto second = runs()[1];
    const auto at = std::find(second.begin(), second.end(), odd);
    ASSERT_NE(at, second.end()) << "the identifier whole, as one argument";
    ASSERT_NE(at + 1, second.end());
    EXPECT_EQ(*(at + 1), "--force");
    EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
    EXPECT_FALSE(fs::exists(root + "/x"));
}

#ifdef KV6SCAN_PATH
// The picker over the built kv6scan scanning the fixture bundles: its first unforced scan
// on opening finds the two instruments (not the effect class beside one of them) and the
// two bundles that fail, each failed row with its badge and a RESCAN button; choosing an
// instrument row hands its description on, and the counts stand in the status line.
TEST_F(Picker, ARealScanOfTheFixtureBundles)
{
    const std::string plugins = makeTempDir("mix-picker-plugins");
    for (const char* name : {"Crash", "Empty", "TwoClass"})
        fs::copy(fixtureBundle(name), plugins + "/" + name + ".vst3", fs::copy_options::recursive);
    fs::create_directory_symlink(fixtureBundle("KV6TestSynth"), plugins + "/KV6TestSynth.vst3");
    fs::create_directories(root + "/Resources");
    fs::create_symlink(KV6SCAN_PATH, root + "/Resources/kv6scan");
    client = std::make_unique<PluginScanClient>(juce::StringArray{juce::String(plugins)}, juce::File(root + "/bin/app"));

    PluginPickerModal p(*client);
    ASSERT_TRUE(pumpUntil([&] { return !client->scanRunning.load() && !client->isThreadRunning(); }, 60000));
    pumpFor(50);
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& row : p.rows)
        shown.emplace_back(row->title.toStdString(), row->failed ? row->subtitle.toStdString() : std::string("ok"));
    std::sort(shown.begin() + 1, shown.end());
    const std::vector<std::pair<std::string, std::string>> want = {
        {"NONE", "ok"}, {"Crash", "CRASHED"}, {"Empty", "WON'T LOAD"}, {"KV6 Two Synth", "ok"}, {"KV6TestSynth", "ok"}};
    EXPECT_EQ(shown, want);
    EXPECT_EQ(p.rescanButtons.size(), 2u);
    EXPECT_EQ(p.statusText(), juce::String::fromUTF8("2 instruments \xc2\xb7 2 couldn't be scanned"));
    EXPECT_EQ(p.emptyHint(), "");

    juce::String chosen;
    p.onChoose = [&](const juce::PluginDescription& d) { chosen = d.name; };
    for (const auto& row : p.rows)
        if (row->title == "KV6TestSynth")
            row->onClick();
    pumpFor(20);
    EXPECT_EQ(chosen, "KV6TestSynth");
}
#endif

TEST(PmixLogic, GroupingNamesSlotsAndTexts)
{
    using logic::PmixGroup;
    using logic::PmixColumnSlot;
    {
        const auto g = logic::groupOutputs({{"Out 1", 1}, {"Out 2", 2}, {"Out 3", 1}, {"Out 4", 2}});
        EXPECT_EQ(g, (std::vector<PmixGroup>{{0, 2, "Out 1/2"}, {2, 2, "Out 3/4"}}));
        int rows = 0, width = 0;
        EXPECT_EQ(logic::layoutColumns(g, rows, width), (std::vector<PmixColumnSlot>{{0, 0, 44}, {0, 68, 44}}));
        EXPECT_EQ(rows, 1);
        EXPECT_EQ(width, 112);
    }
    // A lone left at the end, a right without a left and a left before a mono stay mono.
    EXPECT_EQ(logic::groupOutputs({{"Main L", 1}, {"Main R", 2}, {"A", 2}, {"B", 1}, {"C", 0}, {"D", 1}}),
              (std::vector<PmixGroup>{{0, 2, "Main"}, {2, 1, "A"}, {3, 1, "B"}, {4, 1, "C"}, {5, 1, "D"}}));
    const std::tuple<const char*, const char*, const char*> names[] = {
        {"Main L", "Main R", "Main"}, {"Out 3", "Out 4", "Out 3/4"},  {"Drums L", "Drum R", "Drums L/Drum R"},
        {" L", " R", " L/R"},        {"Left", "Right", "Left/Right"}, {"Bus A Left", "Bus A Right", "Bus A Left/Right"},
    };
    for (const auto& [a, b, name] : names)
        EXPECT_EQ(logic::stereoName(a, b), name) << a << " " << b;

    // Sixteen mono columns: twelve on row 0 (the last at 660), the 13th starts row 1.
    std::vector<PmixGroup> mono;
    for (int i = 0; i < 16; ++i)
        mono.push_back({i, 1, "Out " + std::to_string(i + 1)});
    int rows = 0, width = 0;
    const auto slots = logic::layoutColumns(mono, rows, width);
    EXPECT_EQ(slots[11], (PmixColumnSlot{0, 660, 36}));
    EXPECT_EQ(slots[12], (PmixColumnSlot{1, 0, 36}));
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(width, 696);
    EXPECT_TRUE(logic::layoutColumns({}, rows, width).empty());
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(width, 0);

    const std::pair<float, float> positions[] = {{0.0f, 64.0f}, {-8.0f, 0.0f}, {4.5f, 100.0f}, {-100.0f, 0.0f},
                                                 {1e9f, 100.0f}, {std::nanf(""), 64.0f}};
    for (const auto& [g, p] : positions)
        EXPECT_EQ(logic::positionForGain(g), p) << g;
    const juce::String minus = juce::String::fromUTF8("\xe2\x88\x92");
    const std::pair<float, juce::String> texts[] = {
        {0.0f, "0.0 dB"},          {-0.04f, "0.0 dB"},         {-0.06f, minus + "0.1 dB"}, {-8.0f, minus + "8.0 dB"},
        {4.5f, "4.5 dB"},          {0.05f, "0.1 dB"},          {-0.05f, minus + "0.1 dB"}, {std::nanf(""), "0.0 dB"},
    };
    for (const auto& [g, t] : texts)
        EXPECT_EQ(logic::gainText(g), t) << g;
}

// Outputs as a hosted instance would give them.
struct OutputsBackend : ui::mix::EmptyMixBackend {
    std::vector<host::PmixColumn> outputs;
    std::vector<float> levels;
    std::vector<std::pair<int, float>> writes;
    int pmixChannelCount() override { return static_cast<int>(outputs.size()); }
    host::PmixColumn pmixColumn(int c) override
    {
        return c >= 0 && c < static_cast<int>(outputs.size()) ? outputs[std::size_t(c)] : host::PmixColumn{};
    }
    void setPmixGain(int c, float g) override
    {
        writes.emplace_back(c, g);
        if (c >= 0 && c < static_cast<int>(outputs.size()))
            outputs[std::size_t(c)].gainDb = g;
    }
    float pmixLevel(int c) override
    {
        return c >= 0 && c < static_cast<int>(levels.size()) ? levels[std::size_t(c)] : 0.0f;
    }
};

class OutputMix : public WidgetTest {
protected:
    std::unique_ptr<OutputsBackend> backend = std::make_unique<OutputsBackend>();
    ui::viz::K6VizService viz;
    ui::shell::UndoHost undo;
    int undoChanges = 0;

    void SetUp() override
    {
        WidgetTest::SetUp();
        undo.onChange = [this] { ++undoChanges; };
    }
    void outputs(int n, std::uint8_t stereoFrom = 255)
    {
        for (int i = 0; i < n; ++i)
            backend->outputs.push_back({"Out " + std::to_string(i + 1), 0.0f,
                                        std::uint8_t(i >= stereoFrom ? 1 + (i - stereoFrom) % 2 : 0)});
        backend->levels.assign(std::size_t(n), 0.0f);
    }
    std::unique_ptr<PmixModal> build() { return PmixModal::build(*backend, &viz, &undo, "Test Synth"); }
    // One drag of a column's fader from start to end at `position`.
    static void drag(PmixModal::Column& c, double position)
    {
        c.fader->onDragStart();
        c.fader->setValue(position, juce::sendNotificationSync);
        c.fader->onDragEnd();
    }
};

// Two stereo columns and mono ones around them: names, meters, bounds, the size and
// the service entry the modal leaves when it goes.
TEST_F(OutputMix, ColumnsBoundsAndSize)
{
    outputs(5, 1);  // mono, then pairs 1/2 and 3/4
    backend->outputs[1].gainDb = -8.0f;
    auto m = build();
    ASSERT_EQ(m->columns.size(), 3u);
    EXPECT_EQ(m->getName(), "Plugin output mix");
    EXPECT_EQ(m->title, juce::String::fromUTF8("Test Synth \xc2\xb7 OUTPUT MIX"));
    EXPECT_EQ(m->columns[1]->label, "Out 2/3");
    EXPECT_EQ(m->columns[1]->position, 0.0f);
    EXPECT_EQ(m->columns[1]->fader->getValue(), 0.0);
    EXPECT_EQ(m->columns[1]->fader->getName(), "Out 2/3 level");
    ASSERT_EQ(m->columns[1]->meters.size(), 2u);
    EXPECT_EQ(m->columns[1]->meters[0]->getName(), "Out 2/3 L meter");
    EXPECT_EQ(m->columns[1]->meters[1]->getName(), "Out 2/3 R meter");
    EXPECT_EQ(m->columns[0]->meters[0]->getName(), "Out 1 meter");
    EXPECT_EQ(m->rows, 1);
    EXPECT_EQ(m->getHeight(), 186 + 68);
    EXPECT_GE(m->getWidth(), m->contentWidth + 44);
    EXPECT_EQ(m->closeButton->getBounds(), juce::Rectangle<int>(m->getWidth() - 46, 6, 34, 34));
    const auto& c = *m->columns[1];
    EXPECT_EQ(c.slot, (logic::PmixColumnSlot{0, 60, 44}));
    EXPECT_EQ(c.fader->getBounds(), juce::Rectangle<int>(82, 60, 26, 112));
    EXPECT_EQ(c.meters[1]->getBounds(), juce::Rectangle<int>(120, 60, 6, 112));
    EXPECT_EQ(viz.clients.size(), 1u);
    // Its close button hides it at once and leaves the deleting to the owner.
    int closes = 0;
    m->onClose = [&] { ++closes; };
    m->closeButton->onClick();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(m->isVisible());
    m.reset();
    EXPECT_TRUE(viz.clients.empty());
}

// Output counts 0, 1, 17, 24 and 32 (the first 24 shown), and names of 1 KB.
TEST_F(OutputMix, OutputCountsAndLongNames)
{
    const std::pair<int, std::size_t> counts[] = {{0, 0}, {1, 1}, {17, 17}, {24, 24}, {32, 24}};
    for (const auto& [n, columns] : counts) {
        backend = std::make_unique<OutputsBackend>();
        outputs(n);
        auto m = build();
        EXPECT_EQ(m->columns.size(), columns) << n;
        EXPECT_EQ(m->getHeight(), 186 * m->rows + 68) << n;
        EXPECT_GE(m->getWidth(), 80) << n;
    }
    backend = std::make_unique<OutputsBackend>();
    outputs(2, 0);
    backend->outputs[0].name = std::string(1024, 'x') + " L";
    backend->outputs[1].name = std::string(1024, 'x') + " R";
    auto m = build();
    ASSERT_EQ(m->columns.size(), 1u);
    EXPECT_EQ(m->columns[0]->label.length(), 1024);
    juce::Image image(juce::Image::ARGB, m->getWidth(), m->getHeight(), true);
    juce::Graphics g(image);
    m->paintEntireComponent(g, false);
}

// A drag writes every channel of its column live and leaves one step; undo, redo,
// a drag back to its start, and an undo after the backend went.
TEST_F(OutputMix, DragUndoRedo)
{
    outputs(4, 2);
    auto m = build();
    ASSERT_EQ(m->columns.size(), 3u);
    auto& stereo = *m->columns[2];
    drag(stereo, 80.0);  // +2 dB
    EXPECT_EQ(backend->outputs[2].gainDb, 2.0f);
    EXPECT_EQ(backend->outputs[3].gainDb, 2.0f);
    EXPECT_FALSE(stereo.dragging);
    const auto names = undo.history.getUndoDescriptions();
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(names[0], "Plugin output level");
    EXPECT_EQ(undoChanges, 1);
    EXPECT_EQ(backend->writes.size(), 2u) << "the first perform writes nothing";

    EXPECT_TRUE(undo.history.undo());
    EXPECT_EQ(backend->outputs[2].gainDb, 0.0f);
    EXPECT_EQ(backend->outputs[3].gainDb, 0.0f);
    m->tick(0.0);
    EXPECT_EQ(stereo.fader->getValue(), 64.0);
    EXPECT_TRUE(undo.history.redo());
    EXPECT_EQ(backend->outputs[3].gainDb, 2.0f);

    // Back to where it started: no step. Another column is a step of its own.
    drag(stereo, 70.0);
    drag(stereo, 80.0);
    EXPECT_EQ(undo.history.getUndoDescriptions().size(), 3);
    stereo.fader->onDragStart();
    stereo.fader->setValue(50.0, juce::sendNotificationSync);
    stereo.fader->setValue(80.0, juce::sendNotificationSync);
    stereo.fader->onDragEnd();
    EXPECT_EQ(undo.history.getUndoDescriptions().size(), 3);

    // A second step's transaction does not join the first.
    EXPECT_TRUE(undo.history.undo());
    EXPECT_EQ(backend->outputs[2].gainDb, 0.75f);

    // The backend replaced: the modal and the history leave it alone.
    m.reset();
    backend.reset();
    EXPECT_TRUE(undo.history.undo());
    EXPECT_TRUE(undo.history.redo());
}

// The backend replaced while the output mix is open: ticks and drags leave it alone,
// and no step is recorded over it.
TEST_F(OutputMix, BackendGoneWhileOpen)
{
    outputs(2, 0);
    auto m = build();
    backend->levels = {0.5f, 0.5f};
    m->tick(0.0);
    backend.reset();
    m->tick(0.0);
    drag(*m->columns[0], 90.0);
    EXPECT_TRUE(undo.history.getUndoDescriptions().isEmpty());
    EXPECT_EQ(m->columns[0]->position, 90.0f) << "the fader still moves";
}

// The GainAction on its own: the first perform is a no-op answering true.
TEST_F(OutputMix, GainActionFirstPerform)
{
    outputs(2);
    PmixModal::GainAction action(*backend, 0, {0.0f, 0.0f}, {1.0f, 2.0f});
    EXPECT_TRUE(action.perform());
    EXPECT_TRUE(backend->writes.empty());
    EXPECT_TRUE(action.undo());
    EXPECT_EQ(backend->writes, (std::vector<std::pair<int, float>>{{0, 0.0f}, {1, 0.0f}}));
    EXPECT_TRUE(action.perform());
    EXPECT_EQ(backend->outputs[1].gainDb, 2.0f);
    EXPECT_EQ(action.getSizeInUnits(), 10);
}

// The tick: meters at min(level, 1) * 0.96, silence below 0 or NaN; the faders follow
// the backend except while dragged; without an undo host a drag still writes.
TEST_F(OutputMix, TickMetersAndFaders)
{
    outputs(3, 1);
    auto m = build();
    backend->levels = {1.7f, -0.2f, std::nanf("")};
    m->tick(0.0);
    EXPECT_FLOAT_EQ(m->columns[0]->meters[0]->level, 0.96f);
    EXPECT_EQ(m->columns[1]->meters[0]->level, 0.0f);
    EXPECT_EQ(m->columns[1]->meters[1]->level, 0.0f);
    backend->levels = {0.5f, 0.25f, 0.0f};
    m->tick(0.0);
    EXPECT_FLOAT_EQ(m->columns[0]->meters[0]->level, 0.48f);
    EXPECT_FLOAT_EQ(m->columns[1]->meters[0]->level, 0.24f);

    backend->outputs[0].gainDb = 4.0f;
    m->columns[0]->dragging = true;
    m->tick(0.0);
    EXPECT_EQ(m->columns[0]->fader->getValue(), 64.0);
    m->columns[0]->dragging = false;
    m->tick(0.0);
    EXPECT_EQ(m->columns[0]->fader->getValue(), 96.0);

    PmixModal loose(backend.get(), nullptr, nullptr, "Loose");
    loose.addColumn({0, 1, "Out 1"}, {0, 0, 36}, 0.0f);
    drag(*loose.columns[0], 72.0);
    EXPECT_EQ(backend->outputs[0].gainDb, 1.0f);
    EXPECT_TRUE(undo.history.getUndoDescriptions().isEmpty());
}

}  // namespace
}  // namespace kv6::test
