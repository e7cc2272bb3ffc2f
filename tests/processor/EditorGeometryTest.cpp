// The editor's first size, the track window's fit to a host request and the
// diagnostic callbacks a track window reports through.
#include "processor/EditorGeometry.h"

#include "audio/LogLines.h"
#include "runtime/DiagLog.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

using namespace kv6::editor;

// Each case becomes a PropertySet and an optional display rectangle. A -1 leaves its key out,
// because a missing key is a different input from a stored 0. The expected height is the width x
// 920/1480, rounded: 1499 gives 931.8, so 932.
TEST(EditorGeometry, SavedSizeFitsTheMainDisplay)
{
    struct Case {
        const char* name;
        int stored;      // -1: no stored width
        int deliberate;  // -1: key missing
        int displayW, displayH;  // 0 x 0: no usable display
        EditorSize expected;
    };
    // The same stored 1800 on 1920 x 1080 gives 1499 or 1625 depending on the deliberate key: a
    // deliberate width may fill more of the display. Saved 500 is raised to the lower limit of
    // 1110 even when there is no display to fit.
    const Case cases[] = {
        {"nothing saved, 2560 x 1440", -1, -1, 2560, 1440, {1480, 920}},
        {"deliberate 3000, 3840 x 2160", 3000, 1, 3840, 2160, {2220, 1380}},
        {"nothing saved, 1280 x 800", -1, -1, 1280, 800, {1110, 690}},
        {"saved 1800 not deliberate, 1920 x 1080", 1800, 0, 1920, 1080, {1499, 932}},
        {"saved 1800 deliberate, 1920 x 1080", 1800, 1, 1920, 1080, {1625, 1010}},
        {"saved 1700, no display", 1700, -1, 0, 0, {1700, 1057}},
        {"saved 500, no display", 500, 1, 0, 0, {1110, 690}},
        {"nothing saved, display without height", -1, -1, 2560, 0, {1480, 920}},
    };
    for (const Case& c : cases) {
        juce::PropertySet settings;
        if (c.stored >= 0)
            settings.setValue("ui.window.w", c.stored);
        if (c.deliberate >= 0)
            settings.setValue("ui.window.deliberate", c.deliberate);
        std::optional<juce::Rectangle<int>> display;
        // 0 x 0 leaves the optional empty, while 2560 x 0 passes a rectangle that has no height.
        // Neither limits the width.
        if (c.displayW != 0 || c.displayH != 0)
            display = juce::Rectangle<int>(0, 0, c.displayW, c.displayH);
        EXPECT_EQ(editorSizeFor(settings, display), c.expected) << c.name;
    }
}

// The width rule that the first size and the editor's display fit share: user
// areas in, the limits on both sides.
TEST(EditorGeometry, FittedWidthForAUserArea)
{
    struct Case {
        const char* name;
        int current;
        WindowPrefs prefs;
        int userW, userH;
        int expected;
    };
    // Nothing saved. In the filled initialisers below, the last flag is the deliberate mark.
    const WindowPrefs none{};
    // On 1440 x 900 the height decides: 770 x 1480/920 = 1238.7, rounded to 1239, which is below
    // the 1368 available across. The pairs 1109/1110 and 2220/2221 sit on either side of the two
    // limits. An area with a zero or negative side returns the current width untouched, even one
    // outside the usual steps such as 1333, whereas 1e6 x 1 counts as a real area and is clamped
    // up to 1110.
    const Case cases[] = {
        {"nothing saved, 1440 x 900 (availW 1368, availH 770, fromHeight 1239)", 1480, none, 1440, 900, 1239},
        {"deliberate 2000, 1920 x 1080 (availH 1010, fromHeight 1625)", 1480, {2000, true, true}, 1920, 1080, 1625},
        {"saved 2000 not deliberate, 1920 x 1080", 1480, {2000, true, false}, 1920, 1080, 1499},
        {"saved 1110, large area", 1480, {1110, true, true}, 3840, 2160, 1110},
        {"saved 1109, large area: clamped up", 1480, {1109, true, true}, 3840, 2160, 1110},
        {"saved 2220, large area", 1480, {2220, true, true}, 3840, 2160, 2220},
        {"saved 2221, large area: clamped down", 1480, {2221, true, true}, 3840, 2160, 2220},
        {"tiny area: clamped up", 1480, none, 640, 480, 1110},
        {"empty area keeps the current width", 1333, none, 0, 0, 1333},
        {"area without width", 1333, none, 0, 900, 1333},
        {"negative area", 1333, none, -5, -5, 1333},
        {"1e6 x 1 area", 1333, none, 1000000, 1, 1110},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fittedWindowWidth(c.current, c.prefs, c.userW, c.userH), c.expected) << c.name;
    // Going back from the rounded width must not exceed the available height: 1239 x 920/1480 =
    // 770.2, so 770 again.
    EXPECT_EQ(heightForWidth(1239), 770);
    EXPECT_EQ(heightForWidth(1625), 1010);
    EXPECT_EQ(heightForWidth(1110), 690);
    // editorSizeFor is the same rule over the settings.
    juce::PropertySet settings;
    settings.setValue("ui.window.w", 2000);
    settings.setValue("ui.window.deliberate", 1);
    EXPECT_EQ(editorSizeFor(settings, juce::Rectangle<int>(0, 0, 1920, 1080)), (EditorSize{1625, 1010}));
}

TEST(EditorGeometry, HostRequestsKeepTheAspect)
{
    // The result is the largest size of the editor's aspect inside the request. For 1000 x 1000
    // the width decides (621.6, so 622 high); for 2000 x 600 the height does (965.2, so 965 wide).
    // The lower limit of 1110 is not applied here.
    EXPECT_EQ(fitHostRequest(1000, 1000), (EditorSize{1000, 622}));
    EXPECT_EQ(fitHostRequest(2000, 600), (EditorSize{965, 600}));
    EXPECT_EQ(fitHostRequest(1480, 920), (EditorSize{1480, 920}));
    // A side of zero or less gives no size at all, rather than a clamped one.
    EXPECT_FALSE(fitHostRequest(0, 500).has_value());
    EXPECT_FALSE(fitHostRequest(500, -1).has_value());
}

TEST(EditorGeometry, TrackWindowLayout)
{
    const EditorSize editor{800, 500};
    // The first size wins over the second when both are given, and the editor is centred in it:
    // (1000 - 800) / 2 = 100 and (600 - 500) / 2 = 50.
    TrackWindowLayout l = layoutTrackWindow(EditorSize{1000, 600}, EditorSize{300, 300}, editor);
    EXPECT_EQ(l.window, (EditorSize{1000, 600}));
    EXPECT_EQ(l.editorX, 100);
    EXPECT_EQ(l.editorY, 50);
    // Without the first size the second is used. Centring 800 in 600 would give -100, which is
    // held at 0.
    l = layoutTrackWindow(std::nullopt, EditorSize{600, 400}, editor);
    EXPECT_EQ(l.window, (EditorSize{600, 400}));
    EXPECT_EQ(l.editorX, 0);  // never a negative offset
    // With neither size the window takes the editor's own, so both offsets are 0.
    l = layoutTrackWindow(std::nullopt, std::nullopt, editor);
    EXPECT_EQ(l.window, editor);
    EXPECT_EQ(l.editorX, 0);
    EXPECT_EQ(l.editorY, 0);
}

TEST(EditorGeometry, CallbacksWriteTheirEvents)
{
    using H = juce::PluginHostType;
    // Hosts outside the four coded families read 0, REAPER as well as an unknown one.
    const std::pair<H::HostType, int> families[] = {{H::SteinbergCubase10_5, 1}, {H::SteinbergNuendoGeneric, 2},
                                                    {H::MagixSequoia, 3},        {H::StudioOne, 4},
                                                    {H::Reaper, 0},              {H::UnknownHost, 0}};
    for (const auto& [type, code] : families)
        EXPECT_EQ(hostFamilyCode(type), code) << type;

    // The counts below expect exactly one line per event, so events from earlier tests must not
    // remain.
    kv6::diag::testhooks::reset();
    juce::AudioProcessorGraph processor;
    const TrackWindowCallbacks c = makeTrackWindowCallbacks(processor, H::SteinbergNuendo5);
    c.owner(nullptr, -1, 2);
    c.view(1, 2, 0.5, 1.5, 3, 4, 5, 6, 7, 8, true);
    c.geometry({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    const auto owner = kv6::test::eventLines(0x0421);
    const auto view = kv6::test::eventLines(0x0428);
    const auto geometry = kv6::test::eventLines(0x042E);
    ASSERT_EQ(owner.size(), 1u);
    ASSERT_EQ(view.size(), 1u);
    ASSERT_EQ(geometry.size(), 1u);
    // A null processor is written as 0.
    EXPECT_NE(owner[0].find(" 0 -1 2"), std::string::npos) << owner[0];
    EXPECT_NE(view[0].find(" 1 2 0.5 1.5 3 4 5 6 7 8 1"), std::string::npos) << view[0];
    // The trailing 2 is not one of the ten values passed in. It is the Nuendo family code, taken
    // from the host type given to makeTrackWindowCallbacks.
    EXPECT_NE(geometry[0].find(" 1 2 3 4 5 6 7 8 9 10 2"), std::string::npos) << geometry[0];
}

TEST(EditorGeometry, TrackWindowShowsTheSelectedTrackAnInstanceOwns)
{
    // Only the addresses of these ints matter, as track identities. No candidate holds gone, so it
    // must never be chosen.
    int a = 0, b = 0, c = 0, gone = 0;
    const std::vector<TrackCandidate> live{{&b, 7}, {&a, 3}, {&c, 3}};
    struct Case {
        const char* name;
        std::vector<const void*> selected, ofRegions;
        const void* current;
        const void* expected;
    };
    // In the first case gone is skipped and c beats b because it comes earlier in the selection,
    // although b is listed first among the candidates. In the last two, a and c share the smallest
    // key 3 and a wins by its place in the list.
    const Case cases[] = {
        {"a selected track first", {&gone, &c, &b}, {&b}, &a, &c},
        {"then a selected region's track", {&gone}, {&gone, &b}, &a, &b},
        {"then the current track", {}, {}, &b, &b},
        {"a current track no instance owns", {}, {&gone}, &gone, &a},
        {"nothing selected: the smallest order key, first on ties", {}, {}, nullptr, &a},
    };
    for (const Case& k : cases)
        EXPECT_EQ(chooseTrack(k.selected, k.ofRegions, live, k.current), k.expected) << k.name;
    // Without candidates even a track that is both selected and current is not returned.
    EXPECT_EQ(chooseTrack({&a}, {}, {}, &a), nullptr);
}

TEST(EditorGeometry, TrackWindowReportsOnlyChanges)
{
    // With both flags set the first decides, so the state is 1 and not 2.
    EXPECT_EQ(trackWindowState(true, true), 1);
    EXPECT_EQ(trackWindowState(false, true), 2);
    EXPECT_EQ(trackWindowState(false, false), 0);

    juce::AudioProcessorGraph one, two;
    std::vector<std::tuple<const juce::AudioProcessor*, std::int64_t, int>> owners;
    std::vector<std::array<int, 10>> geometries;
    TrackWindowCallbacks callbacks;
    callbacks.owner = [&](const juce::AudioProcessor* p, std::int64_t key, int state) { owners.emplace_back(p, key, state); };
    callbacks.geometry = [&](const std::array<int, 10>& g) { geometries.push_back(g); };
    // Holds the last owner and the last geometry reported; a report returns true only when its
    // values differ from those.
    TrackWindowReports reports;
    EXPECT_TRUE(reportOwner(reports, callbacks, &one, 4, 1));
    EXPECT_FALSE(reportOwner(reports, callbacks, &one, 4, 1));
    EXPECT_TRUE(reportOwner(reports, callbacks, &one, 4, 2));
    EXPECT_TRUE(reportOwner(reports, callbacks, &two, 5, 2));
    // The values are stored although no callback runs, so the next call with the same ones is a
    // repeat and owners stays at three entries.
    EXPECT_TRUE(reportOwner(reports, TrackWindowCallbacks{}, nullptr, -1, 0));  // remembered without a callback
    EXPECT_FALSE(reportOwner(reports, callbacks, nullptr, -1, 0));
    ASSERT_EQ(owners.size(), 3u);
    EXPECT_EQ(owners[2], std::make_tuple(static_cast<const juce::AudioProcessor*>(&two), std::int64_t{5}, 2));

    // Without a parent or a peer their sizes read -1 -1; the state is 1 pinned, else 2 x missing content.
    juce::Component parent, window, content;
    window.setSize(640, 400);
    content.setSize(600, 372);
    // Field order: the number passed in, then window, parent and peer sizes, the state, and the
    // content size, which is -1 -1 for a null content.
    EXPECT_EQ(windowGeometryRecord(window, 9, false, true, nullptr), (std::array<int, 10>{9, 640, 400, -1, -1, -1, -1, 2, -1, -1}));
    parent.setSize(800, 500);
    parent.addAndMakeVisible(window);
    // A parent alone brings no peer, since neither component is on the desktop: only the first -1
    // pair turns into 800 500.
    EXPECT_EQ(windowGeometryRecord(window, 9, true, true, &content), (std::array<int, 10>{9, 640, 400, 800, 500, -1, -1, 1, 600, 372}));
    EXPECT_TRUE(reportWindowGeometry(reports, callbacks, window, 9, false, false, &content));
    EXPECT_FALSE(reportWindowGeometry(reports, callbacks, window, 9, false, false, &content));
    // One changed side is enough for a new record. The direct windowGeometryRecord calls above
    // only build one, so just two reach the callback.
    window.setSize(700, 400);
    EXPECT_TRUE(reportWindowGeometry(reports, callbacks, window, 9, false, false, &content));
    ASSERT_EQ(geometries.size(), 2u);
    EXPECT_EQ(geometries[1], (std::array<int, 10>{9, 700, 400, 800, 500, -1, -1, 0, 600, 372}));
}
