// The TRIGGER page's sample pane in the standalone application's real editor over the
// real processor, on the virtual display (run under xvfb-run): fed by the editor from a
// generated library index, the library's ranked list shows the kits of the lane an X
// click on the lane overview shows; text typed into its search field narrows the rows;
// an X click on a row selects it and loads that kit into the lane, one on its heart makes
// it a favourite, and an X click on its
// dot in the similarity map does. On BROWSE the folder
// browser lists the library folder and its own search field narrows it. A generated
// snare hit scored against a real scanned folder of generated snares ranks the snare
// lane's rows through the library's feed. Screenshots go
// to build/screenshots; every pane's rectangle is checked against the pane's layout.
// Before the fixtures: their "physical" is the library's, not the fixtures' namespace.
#include "../../library/ResamplerInstalled.h"
#include "SnareFolder.h"

#include "WidgetTest.h"
#include "support/MessagePump.h"
#include "support/TestEnv.h"
#include "support/ProcessorAccess.h"
#include "support/RunningApp.h"
#include "support/ScriptedChooser.h"
#include "support/WindowShots.h"
#include "ui/editor/ClockHubEnv.h"
#include "ui/editor/EditorWindow.h"
#include "ui/editor/RealEditorFixture.h"

#include "../../audio/sources/KitFixtures.h"
#include "library/core/FileDigests.h"
#include "library/hub/LibraryServices.h"
#include "library/similarity/ScoringWorkers.h"
#include "ui/community/CommunitySignInCard.h"
#include "ui/community/ShareLayer.h"
#include "ui/library/LibraryPageView.h"
#include "ui/library/LibraryViewModel.h"
#include "ui/edit/samples/SamplePaneLists.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/library/browser/FileBrowserPane.h"
#include "ui/library/panes/DetailCard.h"
#include "ui/library/panes/MapColours.h"
#include "ui/library/panes/MapOverlay.h"
#include "ui/library/panes/RankedMatchPane.h"
#include "ui/library/panes/SimilarityMapPane.h"
#include "ui/shell/Shell.h"
#include "ui/shell/UnsavedLoad.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"
#include "ui/zemedit/ZemEditOverlay.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>
#include <juce_audio_formats/juce_audio_formats.h>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

// A library model's listed row that has a map position, and where the map shows it in
// the window.
struct PlacedDot {
    std::string path, name;
    double x = 0.0, y = 0.0;
    juce::Point<int> at;
};

std::vector<PlacedDot> placedDots(juce::Component& window, ui::library::panes::MapPane& map, ui::library::LibraryViewModel& model)
{
    std::vector<PlacedDot> out;
    for (const std::int32_t v : model.visibleOrder()) {
        const ui::library::ZemEntry& e = model.visibleRows[static_cast<std::size_t>(v)];
        if (e.hasMapPos)
            out.push_back({e.path, e.name, e.mapPos.x, e.mapPos.y,
                           window.getLocalPoint(&map, map.toScreen(e.mapPos.x, e.mapPos.y).roundToInt())});
    }
    return out;
}

// The names a ranked list lists, sorted.
std::vector<std::string> sortedNames(const ui::library::panes::RankedPane& ranked)
{
    std::vector<std::string> out;
    for (int i = 0; i < ranked.rowCount(); ++i)
        out.push_back(ranked.rowAt(i).name);
    std::sort(out.begin(), out.end());
    return out;
}

class SamplePaneDisplay : public RealEditorFixture {
protected:
    ui::edit::EditView* view = nullptr;
    juce::File kits;
    std::shared_ptr<core::LibraryIndexHub> editorHub;
    std::map<std::string, std::string> pathOf;  // kit name -> file

    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(xserver::reportXError);
        openEditor(44100.0, 256, false, juce::AudioProcessor::wrapperType_Standalone);
        if (editor == nullptr)
            return;
        auto* page = dynamic_cast<EditPageAdapter*>(editor->getShell()->workspace.editView.get());
        ASSERT_NE(page, nullptr);
        view = &page->view;
        kits = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("sample-pane-kits");
        kits.deleteRecursively();
        ASSERT_TRUE(kits.createDirectory());
        showOnDesktop(*editor);
        pumpFor(300);
    }
    void TearDown() override
    {
        if (editor != nullptr && editorHub != nullptr)
            editor->library.links.hub = editorHub;
        RealEditorFixture::TearDown();
    }
    juce::String windowId() const { return windowIdOf(*editor); }
    void moveTo(juce::Point<int> p)
    {
        runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(p.x), juce::String(p.y)});
        pumpFor(100);
    }
    void clickAt(juce::Point<int> p)
    {
        moveTo(p);
        runCommand({"xdotool", "click", "1"});
        pumpFor(200);
    }
    void type(const juce::String& text)
    {
        runCommand({"xdotool", "type", "--delay", "30", text});
        pumpFor(200);
    }
    // A shift drag from one corner of the box to the other over its centre, X pressing
    // the button and the key; whileHeld runs before the release.
    void shiftDrag(juce::Rectangle<int> box, const std::function<void()>& whileHeld = {})
    {
        const juce::String wid = windowId();
        // The key goes down on its own: chained after a move onto the window, it did not
        // reach the display once a popup menu had been open, and the press carried no shift.
        runCommand({"xdotool", "keydown", "shift"});
        runCommand({"xdotool", "mousemove", "--window", wid, juce::String(box.getX()), juce::String(box.getY()),
                    "mousedown", "1"});
        pumpFor(100);
        for (const juce::Point<int> p : {box.getCentre(), box.getBottomRight()}) {
            runCommand({"xdotool", "mousemove", "--window", wid, juce::String(p.x), juce::String(p.y)});
            pumpFor(100);
        }
        if (whileHeld)
            whileHeld();
        runCommand({"xdotool", "mouseup", "1", "keyup", "shift"});
    }
    // The map's hover card names the dot, 4 px or more inside the map, and shows on screen
    // in the card's colour (the shot kept as name); its box in the window.
    juce::Rectangle<int> checkHoverCard(ui::library::panes::MapPane& map, const juce::String& title, const char* name)
    {
        const auto card = map.hoverCard();
        EXPECT_TRUE(card.has_value());
        if (!card)
            return {};
        EXPECT_EQ(card->title, title);
        EXPECT_TRUE(map.getLocalBounds().toFloat().reduced(4.0f).contains(card->layout.card)) << card->layout.card.toString();
        const auto box = inWindow(map, card->layout.card.toNearestInt());
        const juce::Point<int> probe = box.getTopLeft() + juce::Point<int>(box.getWidth() - 5, 4);
        const juce::Colour fill = ui::Theme::get().colour(ui::popup);
        const juce::Image shot = shootShownWindowUntil(*editor, dumpFolder().getChildFile(name), [&](const juce::Image& im) {
            return nearColour(im.getPixelAt(probe.x, probe.y), fill, 8);
        });
        EXPECT_TRUE(shot.isValid());
        if (shot.isValid()) {
            EXPECT_TRUE(nearColour(shot.getPixelAt(probe.x, probe.y), fill, 8));
        }
        std::cout << "hover card in the window: " << box.toString() << "\n";
        return box;
    }
    // The window other than the editor's that shows over a window point (a popup menu
    // opened there), null none.
    juce::Component* windowOver(juce::Point<int> at) const
    {
        const auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent(i); c != editor->getTopLevelComponent() && c->isShowing() &&
                                                   c->getScreenBounds().contains(editor->localPointToGlobal(at) + juce::Point<int>(4, 4)))
                return c;
        return nullptr;
    }
    juce::Rectangle<int> inWindow(juce::Component& c) const { return editor->getLocalArea(&c, c.getLocalBounds()); }
    juce::Rectangle<int> inWindow(juce::Component& c, juce::Rectangle<int> r) const { return editor->getLocalArea(&c, r); }
    juce::Image shoot(const juce::String& name) { return shootShownWindow(*editor, dumpFolder().getChildFile(name)); }
    // Row i of the lane overview, in window pixels (rows are h x 21 / 130 high).
    juce::Rectangle<int> overviewRow(int i) const
    {
        auto& ov = view->laneOverview;
        const double r = ov.getHeight() * 21.0 / 130.0;
        const auto top = static_cast<int>(std::ceil(i * r)), bottom = static_cast<int>(std::floor((i + 1) * r));
        return editor->getLocalArea(&ov, juce::Rectangle<int>(0, top, ov.getWidth(), bottom - top));
    }
    // Kit mode with the pane showing.
    void showKitMode()
    {
        ASSERT_TRUE(editor->isShowing());
        setInputMode(2);
        ProcessorAccess::pollRoom(*processor).tick();
        ASSERT_TRUE(pumpUntil([&] { return view->model.viewMode == 0 && view->samplePane->isShowing(); }, 10000));
    }
    // A library of three kicks and a snare (and the extra kits), real kit files,
    // published as the index hub does.
    void publishLibrary(const std::vector<std::pair<std::string, lib::DrumType>>& extra = {})
    {
        auto hub = std::make_shared<core::LibraryIndexHub>(kits.getChildFile("library.kvidx").getFullPathName().toStdString(),
                                                           kits.getChildFile("library.kvfav").getFullPathName().toStdString(),
                                                           clockOnlyHubEnv());
        std::vector<lib::IndexRecord> records;
        std::vector<std::pair<std::string, lib::DrumType>> kitsToWrite{
            {"Deep Kick", lib::DrumType::Kick}, {"Big Kick", lib::DrumType::Kick}, {"Room Kick", lib::DrumType::Kick},
            {"Dry Snare", lib::DrumType::Snare}};
        kitsToWrite.insert(kitsToWrite.end(), extra.begin(), extra.end());
        for (const auto& [name, type] : kitsToWrite) {
            KitSpec spec;
            spec.rows.push_back(
                KitRow{1, 1, 1, toneAudio(4410, 1, 0.5, 44100, static_cast<std::uint32_t>(records.size() + 1))});
            lib::IndexRecord r;
            r.path = writeKit(spec, kits.getChildFile(juce::String(name) + ".zem").getFullPathName().toStdString());
            r.name = name;
            r.drumType = type;
            r.digest = lib::quickFileDigest(r.path).value();
            // Measured, spread over the map (the list's rows are placed by their
            // descriptors, the pane's own by the record's place).
            r.hasDescriptor = true;
            for (std::size_t j = 0; j < r.descriptor.size(); ++j)
                r.descriptor[j] = std::sin(0.7 * static_cast<double>(j) + 2.1 * static_cast<double>(records.size()));
            r.mapX = 200.0 + 250.0 * static_cast<double>(records.size());
            r.mapY = 150.0 + 90.0 * static_cast<double>(records.size() % 2);
            pathOf[name] = r.path;
            records.push_back(std::move(r));
        }
        std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        publishIndex(*hub, records, 1, [](auto&) {});
        editorHub = editor->library.links.hub;
        editor->library.links.hub = hub;
    }
    // The popup menu shown over the window's point, once it shows (null after 5 s).
    juce::Component* menuOver(juce::Point<int> inEditor)
    {
        juce::Component* menu = nullptr;
        pumpUntil([&] { return (menu = windowOver(inEditor)) != nullptr; }, 5000);
        return menu;
    }
    // An X click on a shown popup menu's item, by its place among the texts.
    void clickMenuItem(juce::Component& menu, const std::vector<juce::String>& texts, const juce::String& item)
    {
        auto& lf = menu.getLookAndFeel();
        int y = menu.getScreenY() + lf.getPopupMenuBorderSize();
        for (const juce::String& text : texts) {
            int w = 0, h = 0;
            lf.getIdealPopupMenuItemSize(text, false, -1, w, h);
            if (text == item) {
                const juce::Point<int> at(menu.getScreenX() + 24, y + h / 2);
                runCommand({"xdotool", "mousemove", juce::String(at.x), juce::String(at.y)});
                pumpFor(150);
                runCommand({"xdotool", "click", "1"});
                return;
            }
            y += h;
        }
        ADD_FAILURE() << item << " is not among the menu's texts";
    }
    // On screen, row i of a ranked list shows ink in its percentage column (W - 82 to
    // W - 38) and its heart column (W - 32 to W - 12), and none in the gaps between the
    // name, the percentage and the heart. The shot is kept under the name.
    void checkRowColumnsOnScreen(ui::library::panes::RankedPane& list, int i, const char* shotName)
    {
        const int W = list.getWidth();
        const auto box = list.rowBox(i);
        const auto band = [&](int x0, int x1) {
            return inWindow(list, juce::Rectangle<int>(x0, box.getY() + 4, x1 - x0, box.getHeight() - 8));
        };
        const auto percent = band(W - 82, W - 38), gap = band(W - 37, W - 33), heart = band(W - 32, W - 12);
        const auto inked = [](const juce::Image& im, juce::Rectangle<int> r) {
            const juce::Colour bg = im.getPixelAt(r.getX(), r.getY());
            int n = 0;
            for (int y = r.getY(); y < r.getBottom(); ++y)
                for (int x = r.getX(); x < r.getRight(); ++x)
                    n += nearColour(im.getPixelAt(x, y), bg, 24) ? 0 : 1;
            return n;
        };
        const juce::Image shot = shootShownWindowUntil(*editor, dumpFolder().getChildFile(shotName), [&](const juce::Image& im) {
            return inked(im, percent) > 0 && inked(im, heart) > 0;
        });
        ASSERT_TRUE(shot.isValid());
        EXPECT_GT(inked(shot, percent), 0) << "the percentage in " << percent.toString();
        EXPECT_GT(inked(shot, heart), 0) << "the heart in " << heart.toString();
        EXPECT_EQ(inked(shot, gap), 0) << "nothing between them, " << gap.toString();
        const auto nameGap = band(W - 89, W - 83);
        EXPECT_EQ(inked(shot, nameGap), 0) << "the name ends before W - 90, " << nameGap.toString();
        std::cout << shotName << ": row " << i << " percentage " << percent.toString() << ", heart " << heart.toString() << "\n";
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& row : view->samplePane->matchModel->rows)
            out.push_back(row.name);
        return out;
    }
};

TEST_F(SamplePaneDisplay, TheRankedListShowsTheLanesRowsFiltersThemAndLoadsAClickedOne)
{
    ASSERT_NO_FATAL_FAILURE(showKitMode());
    ASSERT_NO_FATAL_FAILURE(publishLibrary());
    ui::edit::SamplePane& pane = *view->samplePane;
    auto* ranked = dynamic_cast<ui::library::panes::RankedPane*>(pane.library.rankedList);
    ASSERT_NE(ranked, nullptr) << "the editor attached the library's ranked list";
    ASSERT_EQ(&ranked->model, pane.matchModel.get());
    // It lists the library's view model, the one the sample list feed fills.
    ASSERT_NE(ranked->library, nullptr);
    ASSERT_EQ(ranked->library, editor->library.ownedSampleListModel.get());
    const ui::library::LibraryViewModel& listModel = *ranked->library;
    const auto rankedNames = [&] { return sortedNames(*ranked); };

    // An X click on the kick row of the overview: the list shows the three kicks.
    clickAt(overviewRow(0).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return view->model.selectedLane == 0 && names().size() == 3; }, 10000))
        << names().size() << " rows on lane " << view->model.selectedLane;
    EXPECT_EQ(names(), (std::vector<std::string>{"Big Kick", "Deep Kick", "Room Kick"}));
    ASSERT_TRUE(pumpUntil([&] { return rankedNames() == names(); }, 10000)) << testing::PrintToString(rankedNames());
    EXPECT_EQ(listModel.currentClass, 0u);
    ASSERT_TRUE(ranked->isShowing());
    EXPECT_TRUE(ranked->searchBox.isShowing());
    // The recorded geometry: the list where the pane's layout puts it, its search field
    // at the top, every row inside the window.
    const auto g = pane.currentGeometry();
    EXPECT_EQ(ranked->getBounds(), g.rankedList);
    EXPECT_EQ(ranked->searchBox.getBounds(), juce::Rectangle<int>(8, 31, ranked->getWidth() - 16, 28));
    EXPECT_GE(g.rankedList.getHeight(), 62 + 3 * 34) << "room for the three rows";
    for (int i = 0; i < 3; ++i) {
        const auto row = inWindow(*ranked, ranked->rowBox(i));
        EXPECT_TRUE(editor->getLocalBounds().contains(row)) << row.toString();
        std::cout << "row " << i << " in the window: " << row.toString() << "\n";
    }
    std::cout << "ranked list in the window: " << inWindow(*ranked).toString() << "\n";
    // On screen: the selected row's box is in the raised colour, another row's is not. The
    // selection follows its kit, so a late ranking from the library's workers may move it.
    ASSERT_TRUE(pumpUntil([&] { return ranked->selectedIndex() >= 0; }, 10000)) << "a row is selected";
    const auto probe = [&](int i) { return inWindow(*ranked, ranked->rowBox(i)).getTopLeft() + juce::Point<int>(14, 3); };
    const juce::Colour raised = ui::Theme::get().colour(ui::bgRaised);
    const auto selectedShown = [&](const juce::Image& im) {
        const int sel = ranked->selectedIndex();
        const int other = sel == 0 ? 1 : 0;
        return sel >= 0 && nearColour(im.getPixelAt(probe(sel).x, probe(sel).y), raised, 6) &&
               !nearColour(im.getPixelAt(probe(other).x, probe(other).y), raised, 6);
    };
    const juce::Image listed =
        shootShownWindowUntil(*editor, dumpFolder().getChildFile("sample-pane-ranked.png"), selectedShown);
    ASSERT_TRUE(listed.isValid());
    EXPECT_TRUE(selectedShown(listed)) << "selected row " << ranked->selectedIndex();
    std::cout << "selected row " << ranked->selectedIndex() << " of " << testing::PrintToString(rankedNames()) << "\n";

    // Typing into the list's search field narrows the rows.
    clickAt(inWindow(ranked->searchBox).getCentre());
    type("deep");
    ASSERT_TRUE(pumpUntil([&] { return names() == std::vector<std::string>{"Deep Kick"}; }, 5000))
        << names().size() << " rows, search \"" << pane.matchModel->searchText << "\"";
    EXPECT_EQ(ranked->searchBox.editor.getText(), "deep");
    shoot("sample-pane-search.png");

    // An X click on the row selects it and loads it into the kick lane.
    ASSERT_NE(lanePath(0), pathOf["Deep Kick"]);
    clickAt(inWindow(*ranked, ranked->rowBox(0)).getCentre());
    EXPECT_EQ(pane.matchModel->selectedRow, 0);
    ASSERT_TRUE(pumpUntil([&] { return lanePath(0) == pathOf["Deep Kick"] && !editor->userLoadInFlight(0); }, 10000))
        << "lane 0 holds \"" << lanePath(0) << "\"";
    EXPECT_EQ(editor->getNotice(), nullptr);
    EXPECT_EQ(lanePath(1), "") << "other lanes keep theirs";

    // An X click on the row's heart makes it a favourite, kept in the favourites file.
    const auto heart = inWindow(*ranked, ranked->rowBox(0)).getTopRight() + juce::Point<int>(-10, 15);
    EXPECT_FALSE(pane.matchModel->rows[0].favourite);
    clickAt(heart);
    ASSERT_TRUE(pumpUntil([&] { return pane.matchModel->rows.size() == 1 && pane.matchModel->rows[0].favourite; }, 5000));
    EXPECT_TRUE(kits.getChildFile("library.kvfav").existsAsFile());
    EXPECT_EQ(lanePath(0), pathOf["Deep Kick"]) << "the heart loads nothing";

    // Clearing the text lists the three again.
    clickAt(inWindow(ranked->searchBox).getCentre());
    runCommand({"xdotool", "key", "ctrl+a", "BackSpace"});
    ASSERT_TRUE(pumpUntil([&] { return names().size() == 3; }, 5000));

    // An X click on the favourites-only chip lists the favourite alone; a second lists all.
    ASSERT_NE(pane.library.favourites, nullptr);
    EXPECT_EQ(pane.library.favourites->getBounds(), pane.currentGeometry().favourites);
    clickAt(inWindow(*pane.library.favourites).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return names() == std::vector<std::string>{"Deep Kick"}; }, 5000)) << names().size();
    EXPECT_TRUE(pane.library.favourites->getToggleState());
    std::cout << "favourites chip in the window: " << inWindow(*pane.library.favourites).toString() << "\n";
    shoot("sample-pane-favourites.png");
    clickAt(inWindow(*pane.library.favourites).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return names().size() == 3; }, 5000));
    EXPECT_FALSE(pane.library.favourites->getToggleState());

    // The open similarity map shows the list's three rows as dots once the lane's kit went
    // to the scoring; an X click on one loads its kit.
    auto* map = dynamic_cast<ui::library::panes::MapPane*>(pane.library.matchMap);
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(map->isShowing());
    EXPECT_EQ(map->getBounds(), pane.currentGeometry().matchMap);
    ui::library::LibraryViewModel& mapModel = *ranked->library;
    EXPECT_EQ(map->library, &mapModel) << "the match map draws the list's model";
    ASSERT_TRUE(pumpUntil([&] {
        if (!mapModel.mapEnabled)
            editor->library.rebuildListFeeds();
        return mapModel.mapEnabled && placedDots(*editor, *map, mapModel).size() == 3;
    }, 10000)) << "map enabled " << mapModel.mapEnabled;
    map->repaint();
    pumpFor(200);
    const auto dots = placedDots(*editor, *map, mapModel);
    const auto room = std::find_if(dots.begin(), dots.end(), [&](const PlacedDot& d) { return d.name == "Room Kick"; });
    ASSERT_NE(room, dots.end());
    const juce::Point<int> dot = room->at;
    EXPECT_TRUE(inWindow(*map).contains(dot)) << dot.toString();
    std::cout << "map in the window: " << inWindow(*map).toString() << ", Room Kick at " << dot.toString() << "\n";
    shoot("sample-pane-map.png");
    clickAt(dot);
    ASSERT_TRUE(pumpUntil([&] { return lanePath(0) == pathOf["Room Kick"] && !editor->userLoadInFlight(0); }, 10000))
        << "lane 0 holds \"" << lanePath(0) << "\"";
    EXPECT_EQ(pane.matchModel->rows[static_cast<std::size_t>(pane.matchModel->selectedRow)].name, "Room Kick");
    // The dot's row is revealed in the list: selected there, the reveal asking for a scroll.
    ASSERT_TRUE(pumpUntil([&] { return ranked->rowAt(ranked->selectedIndex()).name == "Room Kick"; }, 5000));
    EXPECT_GE(listModel.revealSerial, 1u);
    EXPECT_EQ(listModel.scrollSerial, listModel.revealSerial);
    EXPECT_EQ(ranked->lastRevealSerial, listModel.revealSerial);
    {
        const int at = ranked->selectedIndex();
        const auto box = inWindow(*ranked, ranked->rowBox(at));
        EXPECT_TRUE(inWindow(*ranked).contains(box)) << box.toString();
        const juce::Point<int> probeSel = box.getTopLeft() + juce::Point<int>(14, 3);
        const juce::Image revealed = shootShownWindowUntil(
            *editor, dumpFolder().getChildFile("trigger-sample-pane-xvfb.png"),
            [&](const juce::Image& im) { return nearColour(im.getPixelAt(probeSel.x, probeSel.y), raised, 6); });
        ASSERT_TRUE(revealed.isValid());
        EXPECT_TRUE(nearColour(revealed.getPixelAt(probeSel.x, probeSel.y), raised, 6));
        std::cout << "revealed row " << at << " in the window: " << box.toString() << "\n";
    }

    // The pointer resting on another dot previews its kit once, through the list's model.
    std::vector<std::string> previews;
    const auto playRow = mapModel.previewRow;
    mapModel.previewRow = [&](std::int32_t c, const ui::library::ZemEntry& e, std::int32_t id) {
        previews.push_back(e.path);
        if (playRow)
            playRow(c, e, id);
    };
    const auto dotOf = [&](const char* name) {
        for (const PlacedDot& d : placedDots(*editor, *map, mapModel))
            if (d.name == name)
                return d.at;
        return juce::Point<int>(-1, -1);
    };
    moveTo(dotOf("Big Kick"));
    ASSERT_TRUE(pumpUntil([&] { return !previews.empty(); }, 5000));
    pumpFor(300);
    EXPECT_EQ(previews, std::vector<std::string>{pathOf["Big Kick"]});
    // The dots come from the cached image (three rows: rendered during the paint); the
    // hover card names the dot, 4 px or more inside the map, in the card's colour.
    EXPECT_TRUE(map->syncImage.isValid());
    EXPECT_GE(map->imageGeneration, 1u);
    checkHoverCard(*map, "Big Kick", "sample-pane-map-hover.png");
    // A shift drag over the whole map lassoes the three dots and loads nothing.
    shiftDrag(inWindow(*map).reduced(3));
    ASSERT_TRUE(pumpUntil([&] { return map->lassoPaths.size() == 3; }, 5000)) << map->lassoPaths.size();
    EXPECT_EQ(lanePath(0), pathOf["Room Kick"]);
    shoot("sample-pane-map-lasso.png");
    EXPECT_EQ(ranked->headerLabel(), juce::String::fromUTF8("LASSO \xc2\xb7 3"));
    // A lasso round one dot narrows the list to its row.
    const juce::Point<int> big = dotOf("Big Kick");
    shiftDrag(juce::Rectangle<int>(big.x - 14, big.y - 14, 28, 28));
    ASSERT_TRUE(pumpUntil([&] { return names() == std::vector<std::string>{"Big Kick"}; }, 5000)) << names().size();
    EXPECT_EQ(rankedNames(), std::vector<std::string>{"Big Kick"});
    EXPECT_EQ(ranked->headerLabel(), juce::String::fromUTF8("LASSO \xc2\xb7 1"));
    EXPECT_EQ(placedDots(*editor, *map, mapModel).size(), 1u);
    EXPECT_EQ(ranked->getBounds(), pane.currentGeometry().rankedList);
    shoot("sample-pane-map-lasso-narrowed.png");
    // The list's close glyph shows the three again.
    clickAt(inWindow(*ranked).getTopLeft() + juce::Point<int>(ranked->getWidth() - 30, 14));
    ASSERT_TRUE(pumpUntil([&] { return names().size() == 3; }, 5000)) << names().size();
    EXPECT_EQ(ranked->lassoCount, 0);
    EXPECT_EQ(lanePath(0), pathOf["Room Kick"]) << "the lasso loads nothing";
    mapModel.previewRow = playRow;
}

TEST_F(SamplePaneDisplay, ASnareHitRanksTheSnareLanesRowsByTheLibrarysFeed)
{
    ASSERT_NO_FATAL_FAILURE(showKitMode());
    const test::library::ResamplerInstalled resampler;  // the measurement resamples
    // A library folder of six generated snares of six drums, scanned by a real hub.
    test::library::SnareScan scan;
    ASSERT_TRUE(test::library::startSnareScan(test::makeTempDir("panefeed"), scan));
    auto& hub = scan.hub;
    auto& client = scan.client;
    const auto measured = [&hub] { return test::library::measuredSnares(*hub); };
    ASSERT_TRUE(pumpUntil([&] { return measured() >= 6; }, 60000)) << measured() << " snares measured";
    editorHub = editor->library.links.hub;
    editor->library.links.hub = hub;

    // The recorded drum: another take of drum 2, scored against the library by the
    // lane scoring worker; the lane's matches reach the feed through the editor's link.
    lib::LaneScoringWorker scoring;
    kv6::physical::QueryAudio query;
    query.samples = test::physical::synthHit(1, 2, 7);
    scoring.post(1, 1, 0, hub->latestSnapshot(), query, "", 0);
    ASSERT_TRUE(scoring.waitIdle(std::chrono::seconds(120)));
    const auto matches = scoring.resultFor(1);
    ASSERT_NE(matches, nullptr);
    editor->library.links.laneScores = [matches](int lane) { return lane == 1 ? matches : nullptr; };

    // An X click on the snare row of the overview; the feed ranks on its worker and the
    // pane's list follows the model.
    clickAt(overviewRow(1).getCentre());
    editor->library.rebuildListFeeds();
    const ui::library::LibraryViewModel& model = *editor->library.ownedSampleListModel;
    std::vector<std::string> expected;
    std::vector<int> percents;
    const auto rankedByFeed = [&] {
        expected.clear();
        percents.clear();
        for (const ui::library::ZemEntry& e : model.rows[1])
            if (e.matchPercent >= 0) {
                expected.push_back(e.name);
                percents.push_back(e.matchPercent);
            }
        const auto shown = names();
        return view->model.selectedLane == 1 && expected.size() >= 6 && shown.size() >= expected.size() &&
               std::equal(expected.begin(), expected.end(), shown.begin());
    };
    ASSERT_TRUE(pumpUntil(rankedByFeed, 30000)) << testing::PrintToString(names()) << " vs the feed's "
                                                << testing::PrintToString(expected);
    EXPECT_EQ(expected.front(), "snare 2");  // the recorded drum's own
    EXPECT_TRUE(std::is_sorted(percents.rbegin(), percents.rend())) << testing::PrintToString(percents);
    // Each row shows the feed's percentage.
    const auto& rows = view->samplePane->matchModel->rows;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(std::lround(rows[i].score * 100.0), percents[i]) << rows[i].name;
    auto* ranked = dynamic_cast<ui::library::panes::RankedPane*>(view->samplePane->library.rankedList);
    ASSERT_NE(ranked, nullptr);
    ASSERT_TRUE(ranked->isShowing());
    ranked->repaint();
    pumpFor(300);
    const juce::Image shot = shoot("sample-pane-feed-ranked.png");
    ASSERT_TRUE(shot.isValid());
    checkRowColumnsOnScreen(*ranked, 0, "sample-pane-feed-row-columns.png");
    for (int i = 0; i < 3; ++i)
        std::cout << "row " << i << " " << expected[static_cast<std::size_t>(i)] << " " << percents[static_cast<std::size_t>(i)]
                  << "% at " << inWindow(*ranked, ranked->rowBox(i)).toString() << "\n";
    editor->library.links.laneScores = nullptr;
    hub->detach(client);
}

// A real library folder of 60 generated drum recordings (20 kicks, 20 snares, 20 toms)
// scanned by a real hub, the list ranked by the editor's feed. On the TRIGGER page's
// sample pane the map shows the kick lane's twenty: the pointer resting on a dot previews
// that kit once, 90 ms or more after it came; a right click on a dot opens the menu of
// its row in the list, whose "Preview" plays that row; a shift drag narrows the list to
// the lassoed dots; the favourites-only chip lists the hearted rows alone, on the list
// and on the map. Each is checked at the pane's recorded geometry, the screenshots kept.
TEST_F(SamplePaneDisplay, OverARealFolderTheMapPreviewsLassoesAndTheFavouritesChipFilters)
{
    ASSERT_NO_FATAL_FAILURE(showKitMode());
    const test::library::ResamplerInstalled resampler;  // the measurement resamples
    const std::string dir = test::makeTempDir("panemap");
    const juce::File folder(dir + "/Drums");
    ASSERT_TRUE(folder.createDirectory());
    const std::pair<const char*, int> kinds[] = {{"kick", 0}, {"snare", 1}, {"tom", 2}};
    for (const auto& [word, type] : kinds)
        for (int i = 0; i < 20; ++i) {
            // Ten drums of the kind and ten of the next one up, each its own sound.
            const auto hit = physical::synthHit(i < 10 ? type : type + 1, i % 10, 0, 8820);
            juce::AudioBuffer<float> audio(1, static_cast<int>(hit.size()));
            audio.copyFrom(0, 0, hit.data(), static_cast<int>(hit.size()));
            ASSERT_TRUE(writeWav(folder.getChildFile(juce::String(word) + " " + juce::String(i) + ".wav"), audio, 44100.0, 24));
        }
    auto hub = test::library::audioReadingHub(dir);
    auto client = hub->attach();
    hub->core->setLibraryLocations({folder.getFullPathName().toStdString()}, client);
    hub->core->requestScan(folder.getFullPathName().toStdString(), false);
    const auto measured = [&hub] {
        const lib::IndexSnapshot s = hub->latestSnapshot();
        int n = 0;
        if (s.records != nullptr)
            for (const auto& r : *s.records)
                n += r.hasDescriptor ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(pumpUntil([&] { return measured() >= 60; }, 120000)) << measured() << " of 60 measured";
    editorHub = editor->library.links.hub;
    editor->library.links.hub = hub;

    ui::edit::SamplePane& pane = *view->samplePane;
    auto* ranked = dynamic_cast<ui::library::panes::RankedPane*>(pane.library.rankedList);
    auto* map = dynamic_cast<ui::library::panes::MapPane*>(pane.library.matchMap);
    ASSERT_NE(ranked, nullptr);
    ASSERT_NE(map, nullptr);
    ASSERT_NE(ranked->library, nullptr);
    ui::library::LibraryViewModel& model = *ranked->library;
    const auto& match = *pane.matchModel;
    // A kit on the kick lane, from outside the folder: the lane goes to the scoring, which
    // the match map waits for.
    KitSpec laneKit;
    laneKit.rows.push_back(KitRow{1, 1, 1, toneAudio(4410, 1, 0.5, 44100, 7)});
    ASSERT_NO_FATAL_FAILURE(loadInto(0, writeKit(laneKit, dir + "/Lane Kick.zem")));
    // An X click on the kick row of the overview; the feed lists the twenty kicks, and the
    // match map draws the list's model once the lane's kit went to the scoring.
    clickAt(overviewRow(0).getCentre());
    editor->library.rebuildListFeeds();
    EXPECT_EQ(map->library, &model) << "the match map draws the list's model";
    const auto listedDots = [&] { return placedDots(*editor, *map, model); };
    ASSERT_TRUE(pumpUntil([&] {
        if (!model.mapEnabled)
            editor->library.rebuildListFeeds();
        return view->model.selectedLane == 0 && ranked->rowCount() == 20 && model.mapEnabled && listedDots().size() == 20;
    }, 30000))
        << ranked->rowCount() << " rows, " << listedDots().size() << " dots, map enabled " << model.mapEnabled;
    ASSERT_TRUE(map->isShowing());
    const auto g = pane.currentGeometry();
    EXPECT_EQ(map->getBounds(), g.matchMap);
    EXPECT_EQ(ranked->getBounds(), g.rankedList);
    map->repaint();
    pumpFor(300);
    const auto dots = listedDots();
    const auto nameOf = [](const PlacedDot& d) { return d.name; };
    const auto dotInWindow = [](const PlacedDot& d) { return d.at; };
    // The dot farthest from any other, inside the map away from its controls.
    std::optional<PlacedDot> lone;
    int loneGap = 0;
    const auto mapBox = inWindow(*map);
    for (const auto& d : dots) {
        const juce::Point<int> p = dotInWindow(d);
        if (!mapBox.reduced(24).contains(p) || p.y < mapBox.getY() + 54)
            continue;
        int gap = 1 << 20;
        for (const auto& o : dots)
            if (o.path != d.path)
                gap = std::min(gap, static_cast<int>(p.getDistanceFrom(dotInWindow(o))));
        if (gap > loneGap) {
            loneGap = gap;
            lone = d;
        }
    }
    ASSERT_TRUE(lone.has_value());
    // Apart by more than a pixel's rounding: the hit test takes the nearest dot.
    ASSERT_GE(loneGap, 4) << "the dots lie apart";
    const std::string loneName = nameOf(*lone);
    std::cout << "map in the window: " << mapBox.toString() << ", " << loneName << " at " << dotInWindow(*lone).toString()
              << " (" << loneGap << " px from the next)\n";
    // The dots are the pane's cached image (twenty rows: rendered in the paint): on screen
    // the lone dot's centre is a dot's colour, the map's empty corner its background.
    EXPECT_TRUE(map->syncImage.isValid());
    EXPECT_GE(map->imageGeneration, 1u);
    const juce::Colour plot = ui::Theme::get().colour(ui::plotBg);
    const juce::Point<int> corner = mapBox.getBottomRight() - juce::Point<int>(12, 12);
    bool cornerEmpty = true;
    for (const auto& d : dots)
        cornerEmpty = cornerEmpty && dotInWindow(d).getDistanceFrom(corner) > 16;
    const juce::Image folderShot = shootShownWindowUntil(*editor, dumpFolder().getChildFile("trigger-map-real-folder.png"),
                                                         [&](const juce::Image& im) {
                                                             return !nearColour(im.getPixelAt(dotInWindow(*lone).x, dotInWindow(*lone).y), plot, 12);
                                                         });
    ASSERT_TRUE(folderShot.isValid());
    EXPECT_FALSE(nearColour(folderShot.getPixelAt(dotInWindow(*lone).x, dotInWindow(*lone).y), plot, 12)) << "a dot is drawn";
    if (cornerEmpty) {
        EXPECT_TRUE(nearColour(folderShot.getPixelAt(corner.x, corner.y), plot, 6)) << "and no dot where none is";
    }
    // The pointer comes to rest on the lone dot: its kit previews once, 90 ms or more on.
    std::vector<std::string> previews;
    std::vector<double> previewTimes;
    std::map<std::string, std::string> nameOfPath;
    for (const auto& row : match.rows)
        nameOfPath[row.path] = row.name;
    const auto playEntry = pane.matchModel->previewEntry;
    pane.matchModel->previewEntry = [&](int c, const std::string& path) {
        previews.push_back(nameOfPath[path]);
        previewTimes.push_back(juce::Time::getMillisecondCounterHiRes());
        if (playEntry)
            playEntry(c, path);
    };
    // The map's hover and the list's row menu preview through the library's model.
    const auto playRow = model.previewRow;
    model.previewRow = [&](std::int32_t c, const ui::library::ZemEntry& e, std::int32_t id) {
        previews.push_back(e.name);
        previewTimes.push_back(juce::Time::getMillisecondCounterHiRes());
        if (playRow)
            playRow(c, e, id);
    };
    const juce::String wid = windowId();
    const juce::Point<int> at = dotInWindow(*lone);
    const double moved = juce::Time::getMillisecondCounterHiRes();
    runCommand({"xdotool", "mousemove", "--window", wid, juce::String(at.x), juce::String(at.y)});
    ASSERT_TRUE(pumpUntil([&] { return !previews.empty(); }, 5000));
    pumpFor(500);
    EXPECT_EQ(previews, std::vector<std::string>{loneName});
    EXPECT_GE(previewTimes[0] - moved, 90.0);
    checkHoverCard(*map, juce::String(loneName), "trigger-map-hover-preview.png");

    // A shift drag over the map's left half narrows the list to the dots inside it.
    const auto lassoBox = mapBox.reduced(3).removeFromLeft(mapBox.getWidth() / 2);
    const auto world = [&](juce::Point<int> p) { return map->toWorld(map->getLocalPoint(editor, p).toFloat()); };
    const auto w0 = world(lassoBox.getTopLeft()), w1 = world(lassoBox.getBottomRight());
    std::vector<std::string> inside;
    for (const auto& d : dots)
        if (d.x >= w0.x && d.x <= w1.x && d.y >= w0.y && d.y <= w1.y)
            inside.push_back(nameOf(d));
    std::sort(inside.begin(), inside.end());
    ASSERT_FALSE(inside.empty());
    ASSERT_LT(inside.size(), 20u);
    const std::string lanePathBefore = lanePath(0);
    const auto selectedPath = [&] {
        const ui::library::ZemEntry* row = model.visibleRowAt(model.selectedIndex);
        return row != nullptr ? row->path : std::string("none");
    };
    const std::string selectedBefore = selectedPath();
    // The lasso rectangle on screen, before the release.
    shiftDrag(lassoBox, [&] { shoot("trigger-map-lasso-drawn.png"); });
    const auto listed = [&] { return sortedNames(*ranked); };
    ASSERT_TRUE(pumpUntil([&] { return listed() == inside; }, 5000)) << listed().size() << " listed, " << inside.size() << " lassoed";
    EXPECT_EQ(selectedPath(), selectedBefore) << "the lasso selects no other kit, listed or not";
    EXPECT_EQ(ranked->headerLabel(), juce::String::fromUTF8("LASSO \xc2\xb7 ") + juce::String(inside.size()));
    EXPECT_EQ(lanePath(0), lanePathBefore) << "the lasso loads nothing";
    EXPECT_EQ(ranked->getBounds(), pane.currentGeometry().rankedList);
    pumpFor(200);
    shoot("trigger-map-lasso-narrowed.png");
    clickAt(inWindow(*ranked).getTopLeft() + juce::Point<int>(ranked->getWidth() - 30, 14));
    ASSERT_TRUE(pumpUntil([&] { return ranked->rowCount() == 20; }, 5000)) << ranked->rowCount();

    // A right click on the dot: the menu of its row in the list; its first entry,
    // "Preview", plays that row.
    previews.clear();
    const auto before = juce::Desktop::getInstance().getNumComponents();
    runCommand({"xdotool", "mousemove", "--window", wid, juce::String(at.x), juce::String(at.y)});
    pumpFor(100);
    runCommand({"xdotool", "click", "3"});
    juce::Component* menu = menuOver(at);
    ASSERT_NE(menu, nullptr) << before << " desktop windows before";
    EXPECT_EQ(ranked->rowAt(ranked->selectedIndex()).name, loneName) << "the list selects the dot's row";
    pumpFor(300);
    shoot("trigger-map-dot-menu.png");
    const auto menuBox = menu->getScreenBounds();
    clickMenuItem(*menu, {"Preview"}, "Preview");
    ASSERT_TRUE(pumpUntil([&] { return !previews.empty(); }, 5000)) << "menu at " << menuBox.toString();
    EXPECT_EQ(previews.front(), loneName);
    pumpFor(300);
    // Right after the menu closed, a shift drag lassoes as the first did.
    shiftDrag(lassoBox);
    ASSERT_TRUE(pumpUntil([&] { return listed() == inside; }, 5000))
        << listed().size() << " listed after the menu, " << inside.size() << " lassoed";
    EXPECT_EQ(lanePath(0), lanePathBefore) << "the lasso loads nothing";
    clickAt(inWindow(*ranked).getTopLeft() + juce::Point<int>(ranked->getWidth() - 30, 14));
    ASSERT_TRUE(pumpUntil([&] { return ranked->rowCount() == 20; }, 5000)) << ranked->rowCount();

    // Two hearts in the list, then an X click on the favourites-only chip: the two alone,
    // on the list and on the map; a second click lists all twenty again.
    // The list's first page first (the menu's row was on another), by its page bar.
    for (const auto& hit : ranked->pagerHits)
        if (hit.target == 0)
            clickAt(inWindow(*ranked, hit.area).getCentre());
    ASSERT_EQ(ranked->currentPage(), 0);
    std::vector<std::string> hearted;
    for (int i = 0; i < 2; ++i) {
        hearted.push_back(ranked->rowAt(i).name);
        clickAt(inWindow(*ranked, ranked->rowBox(i)).getTopRight() + juce::Point<int>(-10, 15));
    }
    std::sort(hearted.begin(), hearted.end());
    const auto isHearted = [&](const std::string& name) {
        for (int i = 0; i < ranked->rowCount(); ++i)
            if (ranked->rowAt(i).name == name)
                return ranked->rowData(i).favourite;
        return false;
    };
    ASSERT_TRUE(pumpUntil([&] { return isHearted(hearted[0]) && isHearted(hearted[1]); }, 5000));
    ASSERT_NE(pane.library.favourites, nullptr);
    EXPECT_EQ(pane.library.favourites->getBounds(), pane.currentGeometry().favourites);
    const auto thirdRow = inWindow(*ranked, ranked->rowBox(2)).reduced(4);
    const auto uniform = [&](const juce::Image& im, juce::Rectangle<int> r) {
        const juce::Colour c = im.getPixelAt(r.getX(), r.getY());
        for (int y = r.getY(); y < r.getBottom(); y += 2)
            for (int x = r.getX(); x < r.getRight(); x += 2)
                if (!nearColour(im.getPixelAt(x, y), c, 4))
                    return false;
        return true;
    };
    const juce::Image all = shoot("trigger-favourites-off.png");
    ASSERT_TRUE(all.isValid());
    EXPECT_FALSE(uniform(all, thirdRow)) << "the third row is drawn";
    clickAt(inWindow(*pane.library.favourites).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return listed() == hearted; }, 5000)) << listed().size();
    EXPECT_TRUE(pane.library.favourites->getToggleState());
    EXPECT_TRUE(model.favouritesOnly);
    EXPECT_EQ(listedDots().size(), 2u) << "the map shows the two";
    const juce::Image favs = shootShownWindowUntil(*editor, dumpFolder().getChildFile("trigger-favourites-only.png"),
                                                   [&](const juce::Image& im) { return uniform(im, thirdRow); });
    ASSERT_TRUE(favs.isValid());
    EXPECT_TRUE(uniform(favs, thirdRow)) << "no third row under the two";
    std::cout << "favourites chip in the window: " << inWindow(*pane.library.favourites).toString() << "\n";
    clickAt(inWindow(*pane.library.favourites).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return ranked->rowCount() == 20; }, 5000)) << ranked->rowCount();
    EXPECT_FALSE(pane.library.favourites->getToggleState());
    model.previewRow = playRow;
    pane.matchModel->previewEntry = playEntry;

    // RANDOMIZE where an owner shows it (neither library surface does, so the test is the
    // owner, with its own draw r = 0.5): the pointer over it lights its outline, and a
    // press selects the listed row at floor(r x count), in the list too, and loads nothing.
    const ui::Theme& theme = ui::Theme::get();
    map->randomizeShown = true;
    model.nextRandom = [] { return 0.5; };
    const auto button = inWindow(*map, ui::library::randomizeBox(map->getWidth(), map->getHeight()).toNearestInt());
    runCommand({"xdotool", "mousemove", "--window", wid, juce::String(button.getCentreX()), juce::String(button.getCentreY())});
    ASSERT_TRUE(pumpUntil([&] { return map->overRandomize; }, 5000));
    const juce::Point<int> outline(button.getCentreX(), button.getY());
    const juce::Image lit = shootShownWindowUntil(*editor, dumpFolder().getChildFile("trigger-map-randomize.png"), [&](const juce::Image& im) {
        return nearColour(im.getPixelAt(outline.x, outline.y), theme.colour(ui::accent), 24);
    });
    ASSERT_TRUE(lit.isValid());
    EXPECT_TRUE(nearColour(lit.getPixelAt(outline.x, outline.y), theme.colour(ui::accent), 24)) << "the lit outline";
    std::cout << "RANDOMIZE in the window: " << button.toString() << "\n";
    std::vector<std::string> eligible;
    for (const std::int32_t v : model.visibleOrder())
        if (!ui::library::pinsOnSelect(model.visibleRows[static_cast<std::size_t>(v)]))
            eligible.push_back(model.visibleRows[static_cast<std::size_t>(v)].name);
    ASSERT_EQ(eligible.size(), 20u);
    const std::string drawn = eligible[10];
    runCommand({"xdotool", "click", "1"});
    const auto selectedName = [&] {
        const ui::library::ZemEntry* row = model.visibleRowAt(model.selectedIndex);
        return row != nullptr ? row->name : std::string();
    };
    ASSERT_TRUE(pumpUntil([&] { return selectedName() == drawn && ranked->rowAt(ranked->selectedIndex()).name == drawn; }, 5000))
        << selectedName() << " selected, " << drawn << " drawn";
    shoot("trigger-map-randomized.png");
    EXPECT_EQ(lanePath(0), lanePathBefore) << "the pick loads nothing";
    EXPECT_FALSE(editor->userLoadInFlight(0));
    map->randomizeShown = false;
    model.nextRandom = nullptr;

    // The legend and the recorded drum's marker, drawn from what the model carries (the
    // sample pane's feeds bring neither: no community rows, and no recorded point without
    // hit audio for the scoring): a community kit and a recorded point put on the model
    // show the legend at the map's bottom left, its dot in the kit's class colour, and the
    // marker with its "RECORDED KICK" label beside it.
    runCommand({"xdotool", "mousemove", "--window", wid, juce::String(mapBox.getX() - 40), juce::String(mapBox.getY() + 40)});
    const juce::Point<double> spot = map->toWorld(juce::Point<float>(map->getWidth() * 0.35f, map->getHeight() * 0.45f));
    ui::library::ZemEntry shared;
    shared.name = "Shared Kick";
    shared.hasMapPos = true;
    shared.mapPos = {spot.x + 40.0 / map->pixelScale(), spot.y};
    shared.communityId = "C1";
    model.setCommunityRows(0, {shared});
    // A feed delivery in between would take the point away again: it is put back.
    const auto carry = [&] {
        if (!model.anchorShown[0] || model.anchor[0] != ui::library::MapPoint{spot.x, spot.y}) {
            model.anchorShown[0] = true;
            model.anchor[0] = {spot.x, spot.y};
            map->repaint();
        }
    };
    carry();
    const float R = 5.0f;  // the compact map's dots
    const int W = map->getWidth(), H = map->getHeight();
    const auto measure = [](const ui::widgets::FontSpec& f, const char* t) {
        return static_cast<int>(std::ceil(ui::widgets::textWidth(ui::widgets::makeFont(f), t).width));
    };
    const auto legend = ui::library::mapLegendBox(W, H, true, measure({10.5f, 400, 0.0f}, "Your library"),
                                                  measure({10.5f, 400, 0.0f}, "Community"));
    ASSERT_TRUE(legend.has_value()) << "the legend fits a " << W << " px map";
    const juce::Colour k = map->heatmap ? theme.colour(ui::laneKick)
                                        : ui::library::legibleColour(ui::library::familyRampColour(0, 1.0f), theme.colour(ui::plotBg));
    const juce::Point<int> legendDot =
        editor->getLocalPoint(map, juce::Point<float>(legend->getX() + 9.0f + R, legend->getCentreY()).roundToInt());
    const juce::Point<float> markerAt = map->toScreen(spot.x, spot.y);
    const juce::Point<int> marker = editor->getLocalPoint(map, markerAt.roundToInt());
    const auto label = inWindow(*map, ui::library::recordedLabelBox(markerAt, measure({9.45f, 800, 1.5f}, "RECORDED KICK"), W, H));
    const juce::Colour bright = theme.colour(ui::textBright);
    const auto labelHasText = [&](const juce::Image& im) {
        for (int y = label.getY() + 4; y < label.getBottom() - 4; ++y)
            for (int x = label.getX() + 9; x < label.getRight() - 9; ++x)
                if (nearColour(im.getPixelAt(x, y), bright, 40))
                    return true;
        return false;
    };
    const juce::Image overlay = shootShownWindowUntil(*editor, dumpFolder().getChildFile("trigger-map-overlay-xvfb.png"), [&](const juce::Image& im) {
        carry();
        return nearColour(im.getPixelAt(marker.x, marker.y), bright, 12) && nearColour(im.getPixelAt(legendDot.x, legendDot.y), k, 12);
    });
    ASSERT_TRUE(overlay.isValid());
    EXPECT_TRUE(nearColour(overlay.getPixelAt(marker.x, marker.y), bright, 12)) << "the marker at " << marker.toString();
    EXPECT_TRUE(nearColour(overlay.getPixelAt(legendDot.x, legendDot.y), k, 12)) << "the legend's dot at " << legendDot.toString();
    EXPECT_TRUE(labelHasText(overlay)) << "the label's text in " << label.toString();
    EXPECT_TRUE(nearColour(overlay.getPixelAt(label.getCentreX(), label.getY()), theme.colour(ui::border), 16))
        << "the label box's outline";
    EXPECT_EQ(label.getX() - inWindow(*map).getX(), std::lround(markerAt.x) + 16) << "the label 16 px right of the marker";
    std::cout << "legend in the window: " << inWindow(*map, legend->toNearestInt()).toString() << ", marker at "
              << marker.toString() << ", label " << label.toString() << "\n";
    model.setCommunityRows(0, {});
    model.anchorShown[0] = false;
    map->repaint();

    // On BROWSE the browse map draws the pane's map model, which the map feed fills from
    // the browse scoring of the same folder: the twenty kicks are its dots, and a click
    // on one selects it there and loads nothing.
    auto* browseMap = dynamic_cast<ui::library::panes::MapPane*>(pane.library.browseMap);
    ASSERT_NE(browseMap, nullptr);
    ASSERT_NE(editor->library.links.sampleMapModel, nullptr);
    ui::library::LibraryViewModel& mapModel = *editor->library.links.sampleMapModel;
    EXPECT_EQ(browseMap->library, &mapModel);
    const auto tabs = inWindow(pane.tabs);
    clickAt({tabs.getX() + tabs.getWidth() * 3 / 4, tabs.getCentreY()});
    const auto placed = [&] { return placedDots(*editor, *browseMap, mapModel); };
    ASSERT_TRUE(pumpUntil([&] { return browseMap->isShowing() && mapModel.mapEnabled && placed().size() == 20; }, 60000))
        << placed().size() << " placed, map enabled " << mapModel.mapEnabled;
    EXPECT_EQ(browseMap->getBounds(), pane.currentGeometry().browseMap);
    const auto browseBox = inWindow(*browseMap);
    const auto spots = placed();
    std::optional<PlacedDot> apart;
    int apartGap = 0;
    for (const PlacedDot& d : spots) {
        if (!browseBox.reduced(24).contains(d.at) || d.at.y < browseBox.getY() + 54)
            continue;
        int gap = 1 << 20;
        for (const PlacedDot& o : spots)
            if (o.path != d.path)
                gap = std::min(gap, static_cast<int>(d.at.getDistanceFrom(o.at)));
        if (gap > apartGap) {
            apartGap = gap;
            apart = d;
        }
    }
    ASSERT_TRUE(apart.has_value());
    ASSERT_GE(apartGap, 4);
    const juce::Image browseShot = shootShownWindowUntil(*editor, dumpFolder().getChildFile("trigger-browse-map-xvfb.png"),
                                                         [&](const juce::Image& im) {
                                                             return !nearColour(im.getPixelAt(apart->at.x, apart->at.y), plot, 12);
                                                         });
    ASSERT_TRUE(browseShot.isValid());
    EXPECT_FALSE(nearColour(browseShot.getPixelAt(apart->at.x, apart->at.y), plot, 12)) << "the model's dot is drawn";
    std::cout << "browse map in the window: " << browseBox.toString() << ", " << nameOfPath[apart->path] << " at "
              << apart->at.toString() << "\n";
    const std::string laneBefore = lanePath(0);
    clickAt(apart->at);
    ASSERT_TRUE(pumpUntil([&] {
        const ui::library::ZemEntry* sel = mapModel.visibleRowAt(mapModel.selectedIndex);
        return sel != nullptr && sel->path == apart->path;
    }, 5000));
    pumpFor(300);
    EXPECT_EQ(lanePath(0), laneBefore) << "a browse dot loads nothing";

    // The LIBRARY page's browse map draws the page's own map model, which its feed fills
    // from the same browse scoring: the twenty kicks at the sample pane's map's places.
    auto* libraryPage = dynamic_cast<ui::library::LibraryPageView*>(editor->getShell()->workspace.libraryView.get());
    ASSERT_NE(libraryPage, nullptr);
    ASSERT_NE(editor->library.links.pageMapModel, nullptr);
    ui::library::LibraryViewModel& pageMapModel = *editor->library.links.pageMapModel;
    EXPECT_NE(&pageMapModel, &mapModel);
    EXPECT_EQ(libraryPage->browseMap.library, &pageMapModel);
    const auto places = [](ui::library::LibraryViewModel& m) {
        std::map<std::string, std::pair<double, double>> out;
        for (const std::int32_t v : m.visibleOrder())
            if (const ui::library::ZemEntry& e = m.visibleRows[static_cast<std::size_t>(v)]; e.hasMapPos)
                out[e.path] = {e.mapPos.x, e.mapPos.y};
        return out;
    };
    ASSERT_TRUE(pumpUntil([&] { return pageMapModel.mapEnabled && places(pageMapModel).size() == 20; }, 30000))
        << places(pageMapModel).size() << " placed on the page's map model";
    EXPECT_EQ(places(pageMapModel), places(mapModel));
    hub->detach(client);
}

TEST_F(SamplePaneDisplay, OnBrowseTheFolderBrowserListsTheFolderAndItsSearchNarrowsIt)
{
    ASSERT_NO_FATAL_FAILURE(showKitMode());
    ASSERT_NO_FATAL_FAILURE(publishLibrary());
    ui::edit::SamplePane& pane = *view->samplePane;
    auto* browser = dynamic_cast<ui::library::FileBrowserPane*>(pane.library.fileBrowser);
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(pane.library.searchBox, nullptr);
    browser->setFolder(kits.getFullPathName());
    // An X click on BROWSE.
    const auto tabs = inWindow(pane.tabs);
    clickAt({tabs.getX() + tabs.getWidth() * 3 / 4, tabs.getCentreY()});
    ASSERT_TRUE(pumpUntil([&] { return browser->isShowing(); }, 5000));
    EXPECT_EQ(pane.pageName(), "browser");
    EXPECT_FALSE(pane.library.rankedList->view().isShowing());
    const auto g = pane.currentGeometry();
    EXPECT_EQ(browser->getBounds(), g.fileBrowser);
    EXPECT_EQ(pane.library.searchBox->view().getBounds(), g.searchBox);
    const auto entryNames = [&] {
        std::vector<std::string> out;
        for (const auto& e : browser->entries)
            out.push_back(e.name);
        return out;
    };
    ASSERT_TRUE(pumpUntil([&] { browser->ensureListed(); return entryNames().size() == 4; }, 5000));
    EXPECT_EQ(entryNames(), (std::vector<std::string>{"Big Kick.zem", "Deep Kick.zem", "Dry Snare.zem", "Room Kick.zem"}));
    shoot("sample-pane-browse.png");
    clickAt(inWindow(pane.library.searchBox->view()).getCentre());
    type("snare");
    ASSERT_TRUE(pumpUntil([&] { browser->ensureListed(); return entryNames() == std::vector<std::string>{"Dry Snare.zem"}; },
                          5000));
    EXPECT_EQ(pane.browseModel->searchText, "snare");
    shoot("sample-pane-browse-search.png");
}

// The BROWSE view's folder browser over a real tree of audio files: an X double click
// opens a folder and the crumb trail names it, typed text searches the whole subtree
// (the rows carry their subfolder), the sort menu sorts by size, and a right click's
// "Delete..." confirmed in the real box moves the file into the XDG Trash.
TEST_F(SamplePaneDisplay, OnBrowseTheBrowserOpensAFolderSearchesItsTreeSortsAndDeletesToTheTrash)
{
    ASSERT_NO_FATAL_FAILURE(showKitMode());
    ASSERT_NO_FATAL_FAILURE(publishLibrary());
    const juce::File trash = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                                 .getChildFile(".local/share/Trash/files");
    ASSERT_TRUE(trash.createDirectory());
    const auto writeAudio = [](const juce::File& file, int samples) {
        file.getParentDirectory().createDirectory();
        std::unique_ptr<juce::AudioFormat> format;
        if (file.hasFileExtension("aif"))
            format = std::make_unique<juce::AiffAudioFormat>();
        else if (file.hasFileExtension("flac"))
            format = std::make_unique<juce::FlacAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();
        auto out = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(out.get(), 44100.0, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        out.release();
        juce::AudioBuffer<float> b(1, samples);
        b.clear();
        writer->writeFromAudioSampleBuffer(b, 0, samples);
    };
    const juce::File drums = kits.getChildFile("Drums");
    writeAudio(drums.getChildFile("Snares/snare tight.wav"), 4000);
    writeAudio(drums.getChildFile("Snares/snare wide.aif"), 40000);
    writeAudio(drums.getChildFile("kick.flac"), 2000);
    writeAudio(kits.getChildFile("Loops/loop.wav"), 100);
    ui::edit::SamplePane& pane = *view->samplePane;
    auto* browser = dynamic_cast<ui::library::FileBrowserPane*>(pane.library.fileBrowser);
    ASSERT_NE(browser, nullptr);
    browser->setFolder(kits.getFullPathName());
    const auto tabs = inWindow(pane.tabs);
    clickAt({tabs.getX() + tabs.getWidth() * 3 / 4, tabs.getCentreY()});
    ASSERT_TRUE(pumpUntil([&] { return browser->isShowing(); }, 5000));
    // Folders first: Drums, Loops, then the kits.
    ASSERT_TRUE(pumpUntil([&] { browser->ensureListed(); return browser->entries.size() == 6; }, 5000));
    EXPECT_EQ(browser->entries[0].name, "Drums");
    const auto rowInWindow = [&](int row) { return inWindow(*browser, browser->rowBounds(row)); };
    moveTo(rowInWindow(0).getCentre());
    runCommand({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(pumpUntil([&] { return browser->folder == drums.getFullPathName(); }, 5000));
    browser->repaint();
    shoot("file-browser-folder.png");
    ASSERT_FALSE(browser->crumbs.empty());
    EXPECT_EQ(browser->crumbs.back().label, "Drums");
    EXPECT_EQ(browser->crumbs.back().bounds.getY(), 36);
    EXPECT_EQ(browser->backHistory.back(), kits.getFullPathName().toStdString());
    std::cout << "crumb " << browser->crumbs.back().label << " at "
              << inWindow(*browser, browser->crumbs.back().bounds).toString() << ", row 0 at "
              << rowInWindow(0).toString() << "\n";
    // A search from Drums walks into Snares (the space leaves the folder itself out).
    clickAt(inWindow(pane.library.searchBox->view()).getCentre());
    type("snare ");
    ASSERT_TRUE(pumpUntil([&] {
        browser->ensureListed();
        return browser->walk != nullptr && !browser->walk->producing() && browser->entries.size() == 2;
    }, 10000));
    for (const auto& e : browser->entries)
        EXPECT_EQ(e.subfolder, "Snares") << e.name;
    shoot("file-browser-search.png");
    // The sort menu: its fourth item is Size; the larger AIFF goes last.
    clickAt(inWindow(*browser, browser->sortButtonBounds()).getCentre());
    const auto menuItem = [&](int index) -> juce::Rectangle<int> {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i) {
            auto* c = juce::Desktop::getInstance().getComponent(i);
            if (c != editor && c->isShowing() && c->getNumChildComponents() > index &&
                dynamic_cast<juce::TopLevelWindow*>(c) == nullptr)
                return c->getChildComponent(index)->getScreenBounds();
        }
        return {};
    };
    ASSERT_TRUE(pumpUntil([&] { return !menuItem(3).isEmpty(); }, 5000));
    runCommand({"xdotool", "mousemove", juce::String(menuItem(3).getCentreX()), juce::String(menuItem(3).getCentreY())});
    pumpFor(150);
    runCommand({"xdotool", "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return browser->sortKey == ui::library::SortKey::Size; }, 5000));
    ASSERT_EQ(browser->entries.size(), 2u);
    EXPECT_EQ(browser->entries[1].name, "snare wide.aif");
    // A right click on the tight snare, "Delete..." (the second item), then "Delete".
    moveTo(rowInWindow(0).getCentre());
    runCommand({"xdotool", "click", "3"});
    ASSERT_TRUE(pumpUntil([&] { return !menuItem(1).isEmpty(); }, 5000));
    runCommand({"xdotool", "mousemove", juce::String(menuItem(1).getCentreX()), juce::String(menuItem(1).getCentreY())});
    pumpFor(150);
    runCommand({"xdotool", "click", "1"});
    juce::Button* confirm = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* box = dynamic_cast<juce::AlertWindow*>(juce::Desktop::getInstance().getComponent(i)))
                for (auto* child : box->getChildren())
                    if (auto* b = dynamic_cast<juce::Button*>(child); b != nullptr && b->getButtonText() == "Delete")
                        confirm = b;
        return confirm != nullptr && confirm->isShowing();
    }, 5000));
    const auto at = confirm->getScreenBounds().getCentre();
    runCommand({"xdotool", "mousemove", juce::String(at.x), juce::String(at.y)});
    pumpFor(150);
    runCommand({"xdotool", "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return trash.getChildFile("snare tight.wav").existsAsFile(); }, 5000));
    EXPECT_FALSE(drums.getChildFile("Snares/snare tight.wav").exists());
    ASSERT_TRUE(pumpUntil([&] { return browser->entries.size() == 1; }, 5000));
    shoot("file-browser-deleted.png");
}

// The real list's rows under the X pointer: a name the row cuts shows whole in the page's
// hover name while the pointer rests on it; a row pressed and dragged onto the second
// lane's card loads its kit into that lane, and no other; the list's press lines carry
// the keyboard focus the window gives it.
TEST_F(SamplePaneDisplay, ACutNameShowsWholeOnHoverAndARowDraggedOntoTheCardLoadsThere)
{
    const std::string longName = "Deep Kick from the big room with both overheads and the far pair open";
    ASSERT_NO_FATAL_FAILURE(showKitMode());
    ASSERT_NO_FATAL_FAILURE(publishLibrary({{longName, lib::DrumType::Kick}}));
    ui::edit::SamplePane& pane = *view->samplePane;
    auto* ranked = dynamic_cast<ui::library::panes::RankedPane*>(pane.library.rankedList);
    ASSERT_NE(ranked, nullptr);
    clickAt(overviewRow(0).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return view->model.selectedLane == 0 && names().size() == 4; }, 10000));
    const auto listed = names();
    const int cut = static_cast<int>(std::find(listed.begin(), listed.end(), longName) - listed.begin());
    ASSERT_LT(cut, 4);
    ASSERT_TRUE(ranked->isShowing());

    // Hover: the label over the row's name, the whole name in it.
    const auto nameArea = inWindow(*ranked, ranked->nameArea(cut));
    moveTo({nameArea.getX() + 20, nameArea.getCentreY()});
    moveTo({nameArea.getX() + 24, nameArea.getCentreY()});
    auto& label = view->hoverName;
    ASSERT_TRUE(pumpUntil([&] { return label.isVisible(); }, 5000)) << "no hover name over " << nameArea.toString();
    EXPECT_EQ(label.text, juce::String(longName));
    const auto shown = inWindow(label);
    EXPECT_EQ(shown.getX(), nameArea.getX() - 6);
    EXPECT_GT(shown.getWidth(), nameArea.getWidth()) << "the label is as wide as the whole name";
    EXPECT_TRUE(editor->getLocalBounds().contains(shown));
    std::cout << "hover name in the window: " << shown.toString() << " over " << nameArea.toString() << "\n";
    shoot("sample-pane-hover-name.png");
    // On a row whose name fits, it goes.
    const int fits = cut == 0 ? 1 : 0;
    moveTo(inWindow(*ranked, ranked->nameArea(fits)).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return !label.isVisible(); }, 5000));

    // The snare lane: its one row dragged onto its card.
    clickAt(overviewRow(1).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return view->model.selectedLane == 1 && names() == std::vector<std::string>{"Dry Snare"}; },
                          10000));
    auto& card = *view->zemCard;
    ASSERT_TRUE(pumpUntil([&] { return card.isShowing() && card.lane == 1; }, 5000));
    ASSERT_EQ(lanePath(1), "");
    // The list's press lines, with the keyboard focus a real window gives.
    std::vector<std::vector<std::string>> presses;
    const auto logged = ranked->onTrace;
    ranked->onTrace = [&presses, logged](const juce::String& line) {
        if (line.startsWith("D 0x0778 ")) {
            std::vector<std::string> fields;
            for (const auto& f : juce::StringArray::fromTokens(line, " ", ""))
                fields.push_back(f.toStdString());
            presses.push_back(std::move(fields));
        }
        if (logged)
            logged(line);
    };
    const auto from = inWindow(*ranked, ranked->rowBox(0)).getCentre();
    const auto cardArea = inWindow(card);
    const juce::Point<int> to{cardArea.getCentreX(), cardArea.getY() + 60};
    moveTo(from);
    runCommand({"xdotool", "mousedown", "1"});
    pumpFor(100);
    for (int k = 1; k <= 8; ++k)
        moveTo(from + (to - from) * k / 8);
    ASSERT_TRUE(pumpUntil([&] { return view->isDragAndDropActive() && card.dropOnCard; }, 5000))
        << "the drag " << (view->isDragAndDropActive() ? "runs but the card never lit" : "never started");
    shoot("sample-pane-row-drag.png");
    runCommand({"xdotool", "mouseup", "1"});
    ASSERT_TRUE(pumpUntil([&] { return lanePath(1) == pathOf["Dry Snare"] && !editor->userLoadInFlight(1); }, 10000))
        << "lane 1 holds \"" << lanePath(1) << "\"";
    EXPECT_FALSE(card.dropOnCard);
    EXPECT_EQ(lanePath(0), "") << "the kick lane keeps its own";

    // Every press finds the list focused. The drag's press took the focus (one gain since
    // the list was made; the drop may take it away again); of two later clicks, apart
    // in time, the second adds no gain. Fields: list 0, outcome 0, row 0, then after the
    // page and the selections, focus and the gains since the last press.
    clickAt(from);
    pumpFor(600);
    clickAt(from);
    ranked->onTrace = logged;
    ASSERT_EQ(presses.size(), 3u);
    for (std::size_t i = 0; i < presses.size(); ++i) {
        ASSERT_EQ(presses[i].size(), 12u);
        EXPECT_EQ(presses[i][2] + presses[i][3] + presses[i][4] + presses[i][5], "0000") << i;
        EXPECT_EQ(presses[i][9], "1") << "press " << i << " without the focus";
    }
    EXPECT_EQ(presses[0][10], "1");
    EXPECT_EQ(presses[2][10], "0");
}

// The Settings page of the real window keeps the library's folders: an X click on its add
// button, a folder of 40 generated drum recordings picked in the (scripted) chooser, and
// the real hub scans it; the new row counts "40 samples" under the root's row. Picked
// again, the folder is refused with the page's note.
TEST_F(SamplePaneDisplay, SettingsAddsAFolderOfFortyDrumsThatTheHubScansAndCounts)
{
    const juce::File drums = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("Forty Drums");
    drums.deleteRecursively();
    ASSERT_TRUE(drums.createDirectory());
    for (int i = 0; i < 40; ++i) {
        const auto hit = physical::synthHit(i % 3, i % 6, i / 6, 4410);
        juce::AudioBuffer<float> audio(1, static_cast<int>(hit.size()));
        audio.copyFrom(0, 0, hit.data(), static_cast<int>(hit.size()));
        ASSERT_TRUE(writeWav(drums.getChildFile("drum " + juce::String(i) + ".wav"), audio, 44100.0, 24));
    }
    ASSERT_TRUE(ui::library::userZemFolder().createDirectory());
    auto chooser = std::make_unique<ScriptedChooser>();
    ScriptedChooser& script = *chooser;
    script.answers.push_back(drums);
    editor->setChooserLauncher(std::move(chooser));
    auto* shell = editor->getShell();
    shell->openSettings();
    auto* page = dynamic_cast<ui::shell::SettingsPage*>(shell->settingsPage.getComponent());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return page->isShowing(); }, 5000));
    juce::Button* add = nullptr;
    std::function<void(juce::Component&)> find = [&](juce::Component& c) {
        for (auto* child : c.getChildren()) {
            if (auto* b = dynamic_cast<juce::Button*>(child); b != nullptr && b->getTitle() == "Add a sample library location")
                add = b;
            find(*child);
        }
    };
    find(*page);
    ASSERT_NE(add, nullptr);
    // Scrolled so that the button shows, then clicked where X puts the pointer.
    page->viewport.setViewPosition(0, std::max(0, page->viewport.getLocalArea(add, add->getLocalBounds()).getY() +
                                                      page->viewport.getViewPositionY() - 200));
    pumpFor(200);
    const auto addBox = inWindow(*add);
    ASSERT_TRUE(editor->getLocalBounds().contains(addBox)) << addBox.toString();
    clickAt(addBox.getCentre());
    ASSERT_EQ(script.launches.size(), 1u);
    EXPECT_EQ(script.launches[0].title, "Choose a folder to add to your sample library");
    ASSERT_TRUE(pumpUntil([&] {
        const auto& rows = page->locationsView.locations;
        return rows.size() == 2 && rows[1].status == "40 samples";
    }, 20000)) << page->locationsView.locations.size();
    EXPECT_EQ(page->locationsView.locations[1].path, drums.getFullPathName());
    EXPECT_EQ(page->locationsView.locations[1].name, "Forty Drums");
    EXPECT_TRUE(page->locationsView.note.isEmpty());
    pumpFor(200);
    // The new row lies under the root's, as wide, inside the page.
    ASSERT_EQ(page->locationRows.size(), 2u);
    const auto first = page->locationRows[0], second = page->locationRows[1];
    EXPECT_GE(second.getY(), first.getBottom());
    EXPECT_EQ(second.getWidth(), first.getWidth());
    EXPECT_TRUE(page->canvas.getLocalBounds().contains(second)) << second.toString();
    shoot("settings-library-locations.png");
    // The same folder again is refused: the note under the rows says why, nothing changes.
    script.answers.push_back(drums);
    clickAt(inWindow(*add).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return page->locationsView.note == "That folder is already in your sample library."; },
                          5000)) << page->locationsView.note;
    EXPECT_EQ(page->locationsView.locations.size(), 2u);
    pumpFor(200);
    shoot("settings-library-refusal.png");
}

// The LIBRARY tab in the real window: MATCH lists the followed lane's kits beside the
// similarity map, at the rectangles of the page's layout; an X click on a row loads
// that kit into the lane. BROWSER shows the library folder beside the browse map; an
// X click on a file previews it and loads nothing.
// A right click on a row of the sample pane's ranked list opens its menu; an X click on
// "Edit ZEM" loads that kit into the lane through the unsaved-load gate and opens the kit
// editor on it; with unsaved edits on the lane the gate asks first. With no community host
// set, "Share to Community…" shows the card saying the Community is not available.
TEST_F(SamplePaneDisplay, ARowsMenuEditsItsKitInTheKitEditorAndSaysWhenTheCommunityIsNotThere)
{
    ASSERT_NO_FATAL_FAILURE(showKitMode());
    ASSERT_NO_FATAL_FAILURE(publishLibrary());
    ui::edit::SamplePane& pane = *view->samplePane;
    auto* ranked = dynamic_cast<ui::library::panes::RankedPane*>(pane.library.rankedList);
    ASSERT_NE(ranked, nullptr);
    ASSERT_NE(ranked->library, nullptr);
    clickAt(overviewRow(0).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return view->model.selectedLane == 0 && ranked->rowCount() == 3; }, 10000))
        << ranked->rowCount() << " rows on lane " << view->model.selectedLane;
    ASSERT_TRUE(ranked->isShowing());
    EXPECT_EQ(ranked->getBounds(), pane.currentGeometry().rankedList);
    checkRowColumnsOnScreen(*ranked, 0, "trigger-ranked-row-columns.png");
    const auto rowOf = [&](const std::string& name) {
        for (int i = 0; i < ranked->rowCount(); ++i)
            if (ranked->rowAt(i).name == name)
                return i;
        return -1;
    };
    const std::vector<juce::String> texts{"Preview", "Delete...", "Edit ZEM", "Add to favorites",
                                          juce::String::fromUTF8("Share to Community\xe2\x80\xa6")};
    const auto openMenuOn = [&](const std::string& name) -> juce::Component* {
        const int i = rowOf(name);
        if (i < 0)
            return nullptr;
        const auto at = inWindow(*ranked, ranked->rowBox(i)).getCentre();
        moveTo(at);
        runCommand({"xdotool", "click", "3"});
        juce::Component* menu = menuOver(at);
        if (menu != nullptr) {
            std::vector<juce::String> shown;
            for (const auto& e : ranked->menuEntries(i))
                shown.push_back(e.text);
            EXPECT_EQ(shown, texts) << "every entry, the kit's share among them";
            pumpFor(300);
        }
        return menu;
    };
    auto* shell = editor->getShell();
    const auto kitEditor = [&] { return dynamic_cast<ui::zemedit::ZemEditOverlay*>(shell->overlayHost.page.get()); };
    ASSERT_EQ(kitEditor(), nullptr);
    ASSERT_NE(lanePath(0), pathOf["Room Kick"]);

    // "Edit ZEM" on Room Kick: the lane loads it, then the kit editor opens on it.
    juce::Component* menu = openMenuOn("Room Kick");
    ASSERT_NE(menu, nullptr) << "no row menu";
    EXPECT_EQ(ranked->rowAt(ranked->selectedIndex()).name, "Room Kick") << "the right click selects the row";
    shoot("trigger-row-menu.png");
    clickMenuItem(*menu, texts, "Edit ZEM");
    ASSERT_TRUE(pumpUntil([&] { return kitEditor() != nullptr && !editor->userLoadInFlight(0); }, 10000))
        << "lane 0 holds \"" << lanePath(0) << "\"";
    EXPECT_EQ(lanePath(0), pathOf["Room Kick"]);
    EXPECT_EQ(shell->overlayHost.kind, 5);
    EXPECT_EQ(kitEditor()->currentZemPath(), pathOf["Room Kick"]);
    EXPECT_EQ(editor->getNotice(), nullptr);
    EXPECT_EQ(view->model.selectedLane, 0) << "the editor is on the list's lane";
    pumpFor(300);
    shoot("trigger-row-menu-edit-zem.png");
    shell->overlayHost.dismiss();
    ASSERT_TRUE(pumpUntil([&] { return kitEditor() == nullptr && ranked->isShowing(); }, 5000));

    // The lane's kit with unsaved edits (as the kit editor marks it): "Edit ZEM" on Big Kick
    // asks first and loads nothing; an X click on DON'T SAVE loads it and opens the kit
    // editor on it.
    editor->zemEditDeps(0, true).setUnsavedEdits(true);
    ASSERT_TRUE(editor->laneHasUnsavedEdits(0));
    menu = openMenuOn("Big Kick");
    ASSERT_NE(menu, nullptr) << "no row menu";
    clickMenuItem(*menu, texts, "Edit ZEM");
    ASSERT_TRUE(pumpUntil([&] { return editor->loadGate.pendingToken != 0; }, 5000))
        << "nothing asked: lane 0 holds \"" << lanePath(0) << "\", unsaved " << editor->laneHasUnsavedEdits(0)
        << ", kit editor " << (kitEditor() != nullptr);
    pumpFor(300);
    shoot("trigger-row-menu-edit-zem-unsaved.png");
    EXPECT_EQ(lanePath(0), pathOf["Room Kick"]) << "nothing loads before the answer";
    EXPECT_EQ(kitEditor(), nullptr);
    auto* prompt = dynamic_cast<ui::shell::UnsavedLoadPrompt*>(shell->overlayHost.modal.get());
    ASSERT_NE(prompt, nullptr) << "no prompt";
    ASSERT_NE(prompt->dontSaveButton, nullptr);
    clickAt(inWindow(*prompt->dontSaveButton).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return kitEditor() != nullptr && !editor->userLoadInFlight(0); }, 10000))
        << "lane 0 holds \"" << lanePath(0) << "\"";
    EXPECT_EQ(lanePath(0), pathOf["Big Kick"]);
    EXPECT_EQ(kitEditor()->currentZemPath(), pathOf["Big Kick"]);
    shell->overlayHost.dismiss();
    ASSERT_TRUE(pumpUntil([&] { return kitEditor() == nullptr && ranked->isShowing(); }, 5000));

    // "Share to Community…" with no community host: the card says it is not available.
    menu = openMenuOn("Deep Kick");
    ASSERT_NE(menu, nullptr) << "no row menu";
    clickMenuItem(*menu, texts, juce::String::fromUTF8("Share to Community\xe2\x80\xa6"));
    ui::community::CommunitySignInCard* card = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        card = dynamic_cast<ui::community::CommunitySignInCard*>(shell->shareLayer.sheet.get());
        return card != nullptr;
    }, 5000));
    EXPECT_EQ(card->getTitle(), "The Community is not available.");
    EXPECT_EQ(lanePath(0), pathOf["Big Kick"]) << "the share loads nothing";
    pumpFor(300);
    shoot("trigger-row-menu-share-unavailable.png");
    card->cancel.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return shell->shareLayer.sheet == nullptr; }, 5000));
}

TEST_F(SamplePaneDisplay, TheLibraryTabListsTheLibraryLoadsAClickedRowAndPreviewsABrowserFile)
{
    ASSERT_NO_FATAL_FAILURE(showKitMode());
    ASSERT_NO_FATAL_FAILURE(publishLibrary());
    auto* shell = editor->getShell();
    auto* page = dynamic_cast<ui::library::LibraryPageView*>(shell->workspace.libraryView.get());
    ASSERT_NE(page, nullptr) << "the editor makes the real library page";
    // The kick lane is the one the page follows.
    clickAt(overviewRow(0).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return view->model.selectedLane == 0; }, 5000));
    page->browseFolder(kits, true);
    // An X click on the LIBRARY tab.
    auto& tabs = shell->viewBar.tabs;
    const auto tabBox = inWindow(tabs);
    clickAt({tabBox.getX() + tabs.tabWidth() * 3 + tabs.tabWidth() / 2 + 12, tabBox.getCentreY()});
    ASSERT_TRUE(pumpUntil([&] { return page->isShowing(); }, 5000));
    const auto rowNames = [&] {
        std::vector<std::string> out;
        for (const auto& row : page->mainModel.rows)
            out.push_back(row.name);
        return out;
    };
    ASSERT_TRUE(pumpUntil([&] { return rowNames().size() == 3; }, 10000)) << rowNames().size();
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Big Kick", "Deep Kick", "Room Kick"}));
    // The ranked list runs on the library's model (the page list model the editor feeds).
    ui::library::LibraryViewModel* library = page->attachedLibrary();
    ASSERT_NE(library, nullptr) << "the page's ranked list runs on the library's model";
    EXPECT_EQ(static_cast<const ui::shell::LibraryViewModel*>(library), page->models[0]);
    const auto paneNames = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < page->rankedPane.rowCount(); ++i)
            out.push_back(page->rankedPane.rowData(i).name);
        std::sort(out.begin(), out.end());
        return out;
    };
    ASSERT_TRUE(pumpUntil([&] { return paneNames() == rowNames(); }, 10000)) << paneNames().size();
    EXPECT_EQ(page->pageName(), "map");
    ASSERT_TRUE(page->rankedPane.isShowing());
    ASSERT_TRUE(page->mainMap.isShowing());
    EXPECT_FALSE(page->fileBrowser.isShowing());
    const auto g = page->layoutFor(page->getWidth(), page->getHeight());
    EXPECT_EQ(page->rankedPane.getBounds(), g.rankedPane);
    EXPECT_EQ(page->mainMap.getBounds(), g.mainMap);
    EXPECT_EQ(page->rankedPane.getWidth(), 336);
    EXPECT_EQ(page->mainMap.getRight() + 12, page->rankedPane.getX());
    EXPECT_EQ(page->searchBox.placeholder, juce::String::fromUTF8("Search 3 zems\xe2\x80\xa6")) << "the kick group";
    std::cout << "library page " << inWindow(*page).toString() << ", ranked " << inWindow(page->rankedPane).toString()
              << ", map " << inWindow(page->mainMap).toString() << "\n";
    pumpFor(300);
    EXPECT_EQ(page->mainMap.dots().size(), 3u);
    // Paired with the sample pane's copies: the maps share their view, the lists scroll together.
    EXPECT_EQ(page->mainMap.partner.getComponent(), dynamic_cast<ui::library::panes::MapPane*>(view->samplePane->library.matchMap));
    EXPECT_EQ(page->browseMap.partner.getComponent(), dynamic_cast<ui::library::panes::MapPane*>(view->samplePane->library.browseMap));
    EXPECT_EQ(page->rankedPane.partner.getComponent(),
              dynamic_cast<ui::library::panes::RankedPane*>(view->samplePane->library.rankedList));
    shoot("library-match.png");
    checkRowColumnsOnScreen(page->rankedPane, 0, "library-match-row-columns.png");

    // An X click on a row the lane does not hold loads it into the kick lane, selected
    // in the library's model.
    int target = 0;
    while (target < page->rankedPane.rowCount() && page->rankedPane.rowData(target).path == lanePath(0))
        ++target;
    ASSERT_LT(target, page->rankedPane.rowCount());
    const std::string second = page->rankedPane.rowData(target).path;
    ASSERT_NE(lanePath(0), second);
    clickAt(inWindow(page->rankedPane, page->rankedPane.rowBox(target)).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return lanePath(0) == second && !editor->userLoadInFlight(0); }, 10000))
        << "lane 0 holds \"" << lanePath(0) << "\"";
    ASSERT_NE(library->visibleRowAt(library->selectedIndex), nullptr);
    EXPECT_EQ(library->visibleRowAt(library->selectedIndex)->path, second);
    EXPECT_EQ(page->rankedPane.rowData(page->rankedPane.selectedIndex()).path, second);
    EXPECT_EQ(editor->getNotice(), nullptr);
    // The detail card at the foot of the ranked column shows the selected row: an X click
    // on its favourite button makes the kit a favourite, one on LOAD loads it again.
    ASSERT_NE(page->detailCard, nullptr);
    ui::library::DetailCard& card = *page->detailCard;
    ASSERT_TRUE(card.isShowing());
    EXPECT_EQ(card.getBounds(), page->layoutFor(page->getWidth(), page->getHeight()).detailCard);
    EXPECT_EQ(card.getWidth(), 300);
    EXPECT_EQ(card.getBottom(), page->rankedPane.getBottom() - 18);
    const int f = std::max(34, card.favouriteButton.idealWidth());
    EXPECT_EQ(card.favouriteButton.getBounds(), juce::Rectangle<int>(300 - f - 14, card.getHeight() - 48, f, 34));
    EXPECT_EQ(card.loadButton.getBounds(), juce::Rectangle<int>(14, card.getHeight() - 48, 300 - f - 36, 34));
    const auto isFavourite = [&] {
        const ui::library::ZemEntry* row = library->visibleRowAt(library->selectedIndex);
        return row != nullptr && row->path == second && row->isFavourite;
    };
    ASSERT_FALSE(isFavourite());
    clickAt(inWindow(card.favouriteButton).getCentre());
    ASSERT_TRUE(pumpUntil(isFavourite, 5000)) << "the card's favourite button did not mark the row";
    int cardLoads = 0;
    const auto forward = library->loadRow;
    library->loadRow = [&](std::int32_t lane, const ui::library::ZemEntry& e) {
        ++cardLoads;
        EXPECT_EQ(lane, 0);
        EXPECT_EQ(e.path, second);
        forward(lane, e);
    };
    clickAt(inWindow(card.loadButton).getCentre());
    EXPECT_TRUE(pumpUntil([&] { return cardLoads == 1 && lanePath(0) == second && !editor->userLoadInFlight(0); }, 10000))
        << cardLoads << " loads";
    library->loadRow = forward;
    shoot("library-match-detail-card.png");
    clickAt(inWindow(card.favouriteButton).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return !isFavourite(); }, 5000));

    // The match map draws the page's list model: once the lane's kit went to the scoring,
    // its dots are the model's listed rows at their places, drawn on screen.
    ui::library::panes::MapPane& map = page->mainMap;
    EXPECT_EQ(map.library, library) << "the page's map draws the page's list model";
    ASSERT_TRUE(pumpUntil([&] {
        if (!library->mapEnabled)
            editor->library.rebuildListFeeds();
        return library->mapEnabled && placedDots(*editor, map, *library).size() == 3;
    }, 10000)) << "map enabled " << library->mapEnabled;
    map.repaint();
    const auto dotOf = [&](const std::string& path) {
        for (const PlacedDot& d : placedDots(*editor, map, *library))
            if (d.path == path)
                return d.at;
        return juce::Point<int>(-1, -1);
    };
    std::string third;
    for (const auto& [name, path] : pathOf)
        if (name.find("Kick") != std::string::npos && path != second && third.empty())
            third = path;
    ASSERT_FALSE(third.empty());
    const juce::Point<int> thirdDot = dotOf(third);
    ASSERT_TRUE(inWindow(map).contains(thirdDot)) << thirdDot.toString();
    const juce::Colour plot = ui::Theme::get().colour(ui::plotBg);
    const juce::Image mapShot = shootShownWindowUntil(*editor, dumpFolder().getChildFile("library-match-map.png"),
                                                      [&](const juce::Image& im) {
                                                          return !nearColour(im.getPixelAt(thirdDot.x, thirdDot.y), plot, 12);
                                                      });
    ASSERT_TRUE(mapShot.isValid());
    EXPECT_FALSE(nearColour(mapShot.getPixelAt(thirdDot.x, thirdDot.y), plot, 12)) << "the dot is drawn at its place";
    std::cout << "library map " << inWindow(map).toString() << ", dot at " << thirdDot.toString() << "\n";
    // An X click on the dot loads its kit into the kick lane and selects its row in the list.
    clickAt(thirdDot);
    ASSERT_TRUE(pumpUntil([&] { return lanePath(0) == third && !editor->userLoadInFlight(0); }, 10000))
        << "lane 0 holds \"" << lanePath(0) << "\"";
    ASSERT_TRUE(pumpUntil([&] { return page->rankedPane.rowData(page->rankedPane.selectedIndex()).path == third; }, 5000));
    // A shift drag round the dot narrows the list to its row and loads nothing; the list's
    // close glyph lists the three again.
    const juce::Point<int> secondDot = dotOf(second);
    shiftDrag(juce::Rectangle<int>(secondDot.x - 14, secondDot.y - 14, 28, 28));
    ASSERT_TRUE(pumpUntil([&] { return page->rankedPane.rowCount() == 1 && page->rankedPane.rowData(0).path == second; }, 5000))
        << page->rankedPane.rowCount() << " rows listed";
    EXPECT_EQ(page->rankedPane.headerLabel(), juce::String::fromUTF8("LASSO \xc2\xb7 1"));
    EXPECT_EQ(placedDots(*editor, map, *library).size(), 1u);
    EXPECT_EQ(lanePath(0), third) << "the lasso loads nothing";
    // The lasso left the selected kit out of the list, not out of the selection: the card
    // still names it.
    const ui::library::ZemEntry* kept = library->visibleRowAt(library->selectedIndex);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->path, third) << "the selection stays, unlisted";
    std::string thirdName;
    for (const auto& [name, path] : pathOf)
        if (path == third)
            thirdName = name;
    const auto cardText = recordWith([&](juce::Graphics& graphics) { card.paint(graphics); });
    EXPECT_NE(cardText.findText(juce::String::fromUTF8(thirdName.c_str())), nullptr) << cardText.dump();
    pumpFor(200);
    shoot("library-match-map-lasso.png");
    clickAt(inWindow(page->rankedPane).getTopLeft() + juce::Point<int>(page->rankedPane.getWidth() - 30, 14));
    ASSERT_TRUE(pumpUntil([&] { return page->rankedPane.rowCount() == 3; }, 5000)) << page->rankedPane.rowCount();
    // A right click on a dot selects its row and opens that row's menu.
    moveTo(secondDot);
    runCommand({"xdotool", "click", "3"});
    juce::Component* menu = menuOver(secondDot);
    ASSERT_NE(menu, nullptr) << "no menu over the dot";
    EXPECT_EQ(page->rankedPane.rowData(page->rankedPane.selectedIndex()).path, second) << "the list selects the dot's row";
    EXPECT_EQ(lanePath(0), third) << "the menu loads nothing";
    pumpFor(200);
    shoot("library-match-dot-menu.png");
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE(pumpUntil([&] { return windowOver(secondDot) == nullptr; }, 5000));
    // An X click on the dot loads the kit back.
    clickAt(secondDot);
    ASSERT_TRUE(pumpUntil([&] { return lanePath(0) == second && !editor->userLoadInFlight(0); }, 10000))
        << "lane 0 holds \"" << lanePath(0) << "\"";
    // An X click on the page's speaker switches auto preview on, for the sample pane too.
    ASSERT_FALSE(page->autoPreview.getToggleState());
    clickAt(inWindow(page->autoPreview).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return page->autoPreview.getToggleState(); }, 5000));
    EXPECT_TRUE(editor->getShell()->viewState.getBool("ui.library.autoPreview", false));
    ASSERT_NE(view->samplePane->library.autoPreview, nullptr);
    EXPECT_TRUE(view->samplePane->library.autoPreview->getToggleState());

    // An X click on SNARE above the ranked list lists the snares; the hit editor keeps the
    // kick lane (a group is only looked at); KICK lists the kicks again.
    const auto groupClick = [&](int segment) {
        clickAt(inWindow(page->categoryGroup, page->categoryGroup.segmentX(segment)).getCentre());
    };
    EXPECT_LE(page->categoryGroup.getBottom(), page->rankedPane.getY());
    EXPECT_EQ(page->categoryGroup.getRight(), page->rankedPane.getRight());
    groupClick(1);
    ASSERT_TRUE(pumpUntil([&] { return rowNames() == std::vector<std::string>{"Dry Snare"}; }, 5000));
    ASSERT_TRUE(pumpUntil([&] { return paneNames() == rowNames(); }, 5000)) << paneNames().size();
    EXPECT_EQ(view->model.selectedLane, 0);
    EXPECT_EQ(page->followedLane(), 0);
    EXPECT_EQ(page->categoryGroup.selected, 1);
    EXPECT_EQ(lanePath(0), second) << "the lane keeps its kit";
    shoot("library-match-snare.png");
    groupClick(0);
    ASSERT_TRUE(pumpUntil([&] { return rowNames().size() == 3; }, 5000));
    EXPECT_EQ(view->model.selectedLane, 0);

    // An X click on BROWSER shows the folder beside the browse map.
    const auto radio = inWindow(page->viewRadio);
    clickAt({radio.getX() + radio.getWidth() * 3 / 4, radio.getCentreY()});
    ASSERT_TRUE(pumpUntil([&] { return page->fileBrowser.isShowing(); }, 5000));
    EXPECT_EQ(page->pageName(), "browser");
    EXPECT_FALSE(page->rankedPane.isShowing());
    EXPECT_TRUE(page->browseMap.isShowing());
    EXPECT_EQ(page->fileBrowser.getBounds(), g.fileBrowser);
    EXPECT_EQ(page->browseMap.getBounds(), g.browseMap);
    EXPECT_EQ(page->storedPage(), "browser") << "the page is stored";
    ASSERT_TRUE(pumpUntil([&] { page->fileBrowser.ensureListed(); return page->fileBrowser.entries.size() == 4; }, 5000));
    shoot("library-browser.png");
    // An X click on "Dry Snare.zem" previews it; the lane keeps its kit.
    std::vector<std::string> previews;
    const auto preview = page->onPreviewFile;
    page->onPreviewFile = [&](const juce::File& file) {
        previews.push_back(file.getFullPathName().toStdString());
        preview(file);
    };
    int snareRow = -1;
    for (std::size_t i = 0; i < page->fileBrowser.entries.size(); ++i)
        if (page->fileBrowser.entries[i].name == "Dry Snare.zem")
            snareRow = static_cast<int>(i);
    ASSERT_GE(snareRow, 0);
    clickAt(inWindow(page->fileBrowser, page->fileBrowser.rowBounds(snareRow)).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return !previews.empty(); }, 5000));
    EXPECT_EQ(previews.front(), pathOf["Dry Snare"]);
    pumpFor(300);
    EXPECT_EQ(lanePath(0), second) << "a click previews only";
    EXPECT_EQ(editor->getNotice(), nullptr) << "the preview player took the kit";

    // The browser's import button asks for files or folders to import; cancelling imports nothing.
    auto chooser = std::make_unique<ScriptedChooser>();
    ScriptedChooser& script = *chooser;
    script.answers.push_back(juce::File());
    editor->setChooserLauncher(std::move(chooser));
    clickAt(inWindow(page->fileBrowser, page->fileBrowser.importButtonBounds()).getCentre());
    ASSERT_EQ(script.launches.size(), 1u);
    EXPECT_EQ(script.launches[0].title, "Import samples (audio files, folders or .zem files)");
    EXPECT_EQ(script.launches[0].patterns, "*.zem;*.wav;*.wave;*.aif;*.aiff;*.aifc;*.flac;*.mp3;*.ogg;*.m4a;*.aac;*.caf");
    EXPECT_NE(script.launches[0].flags & juce::FileBrowserComponent::canSelectDirectories, 0);
    // One file or folder, so the chooser's file box takes a typed path; from the home folder.
    EXPECT_EQ(script.launches[0].flags & juce::FileBrowserComponent::canSelectMultipleItems, 0);
    EXPECT_EQ(script.launches[0].start, juce::File::getSpecialLocation(juce::File::userHomeDirectory));
    pumpFor(200);
    EXPECT_FALSE(ui::library::userZemFolder().getChildFile("User Zems").exists());
    // A folder of three generated drums chosen: the runner makes its kit in "User Zems".
    const juce::File drums = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("Three Drums");
    drums.deleteRecursively();
    ASSERT_TRUE(drums.createDirectory());
    for (int i = 0; i < 3; ++i) {
        const auto hit = physical::synthHit(1, i, 0, 4410);
        juce::AudioBuffer<float> audio(1, static_cast<int>(hit.size()));
        audio.copyFrom(0, 0, hit.data(), static_cast<int>(hit.size()));
        ASSERT_TRUE(writeWav(drums.getChildFile("snare " + juce::String(i) + ".wav"), audio, 44100.0, 24));
    }
    ASSERT_TRUE(ui::library::userZemFolder().createDirectory());
    script.answers.push_back(drums);
    clickAt(inWindow(page->fileBrowser, page->fileBrowser.importButtonBounds()).getCentre());
    ASSERT_EQ(script.launches.size(), 2u);
    const juce::File made = ui::library::userZemFolder().getChildFile("User Zems").getChildFile("Three Drums.zem");
    ASSERT_TRUE(pumpUntil([&] { return made.existsAsFile(); }, 30000)) << made.getFullPathName();
    EXPECT_EQ(editor->getNotice(), nullptr);

    // Back on TRIGGER and again on LIBRARY: the sample pane's lists rank against the kit
    // the lane holds now, and so does the page.
    clickAt({tabBox.getX() + tabs.tabWidth() / 2 + 2, tabBox.getCentreY()});
    ASSERT_TRUE(pumpUntil([&] { return view->isShowing(); }, 5000));
    clickAt({tabBox.getX() + tabs.tabWidth() * 3 + tabs.tabWidth() / 2 + 12, tabBox.getCentreY()});
    ASSERT_TRUE(pumpUntil([&] { return page->isShowing(); }, 5000));
    EXPECT_EQ(editor->getShell()->workspace.editView->laneKitPath(0).toStdString(), second);
    EXPECT_EQ(view->samplePane->library.matchModel->query, second);
    EXPECT_EQ(page->mainModel.reference.path, second);
}

// The LIBRARY page's list and the sample pane's share their library models' search and
// favourites-only switch (the models mirror each other): a search typed on one side and
// the switch flipped on the other are what each side's field, chip and list show after
// X clicks between the tabs, and neither side's view mode moves the other's.
TEST_F(SamplePaneDisplay, ThePagesAndTheSamplePanesListsShowOneSearchAndOneFavouritesSwitch)
{
    ASSERT_NO_FATAL_FAILURE(showKitMode());
    ASSERT_NO_FATAL_FAILURE(publishLibrary());
    auto* shell = editor->getShell();
    auto* page = dynamic_cast<ui::library::LibraryPageView*>(shell->workspace.libraryView.get());
    ASSERT_NE(page, nullptr);
    ui::edit::SamplePane& pane = *view->samplePane;
    auto* ranked = dynamic_cast<ui::library::panes::RankedPane*>(pane.library.rankedList);
    ASSERT_NE(ranked, nullptr);
    clickAt(overviewRow(0).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return view->model.selectedLane == 0 && ranked->rowCount() == 3; }, 10000)) << ranked->rowCount();
    auto& tabs = shell->viewBar.tabs;
    const auto tabBox = inWindow(tabs);
    const auto showTab = [&](int tab) {
        clickAt({tabBox.getX() + tabs.tabWidth() * tab + tabs.tabWidth() / 2 + (tab == 0 ? 2 : 12), tabBox.getCentreY()});
        return pumpUntil([&] { return tab == 0 ? view->isShowing() : page->isShowing(); }, 5000);
    };
    ASSERT_TRUE(showTab(3));
    ASSERT_TRUE(pumpUntil([&] { return page->rankedPane.rowCount() == 3; }, 10000)) << page->rankedPane.rowCount();
    const auto pageSays = [&] {
        return page->searchBox.editor.getText().toStdString() + " | " + (page->favoritesChip->getToggleState() ? "fav" : "all") +
               " | " + std::to_string(page->rankedPane.rowCount());
    };
    // Both library models and both list models, for a failure's message.
    const auto models = [&] {
        return " (page '" + page->attachedLibrary()->searchText + "' over '" + page->mainModel.searchText + "', pane '" +
               ranked->library->searchText + "' over '" + pane.matchModel->searchText + "', favourites " +
               std::to_string(page->attachedLibrary()->favouritesOnly) + std::to_string(ranked->library->favouritesOnly) +
               std::to_string(pane.matchModel->favouritesOnly) + ")";
    };
    const auto paneSays = [&] {
        return ranked->searchBox.editor.getText().toStdString() + " | " + (pane.library.favourites->getToggleState() ? "fav" : "all") +
               " | " + std::to_string(ranked->rowCount());
    };

    // "deep" typed into the page's field: one row there, and on TRIGGER the same.
    clickAt(inWindow(page->searchBox).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return page->searchBox.editor.hasKeyboardFocus(true); }, 5000));
    type("deep");
    ASSERT_TRUE(pumpUntil([&] { return pageSays() == "deep | all | 1"; }, 5000)) << pageSays() << models();
    ASSERT_TRUE(showTab(0));
    ASSERT_TRUE(pumpUntil([&] { return paneSays() == "deep | all | 1"; }, 5000)) << paneSays() << models();
    // Cleared on TRIGGER, and the favourites-only heart switched on there (no favourites:
    // no rows); back on LIBRARY the page shows both.
    clickAt(inWindow(ranked->searchBox).getCentre());
    runCommand({"xdotool", "key", "ctrl+a", "BackSpace"});
    ASSERT_TRUE(pumpUntil([&] { return paneSays() == " | all | 3"; }, 5000)) << paneSays() << models();
    clickAt(inWindow(*pane.library.favourites).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return paneSays() == " | fav | 0"; }, 5000)) << paneSays() << models();
    ASSERT_TRUE(showTab(3));
    ASSERT_TRUE(pumpUntil([&] { return pageSays() == " | fav | 0"; }, 5000)) << pageSays() << models();
    shoot("library-match-mirrored.png");
    // The page's Favorites chip off again: all three on both sides.
    clickAt(inWindow(*page->favoritesChip).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return pageSays() == " | all | 3"; }, 5000)) << pageSays() << models();
    ASSERT_TRUE(showTab(0));
    ASSERT_TRUE(pumpUntil([&] { return paneSays() == " | all | 3"; }, 5000)) << paneSays() << models();

    // BROWSER on the page: the sample pane keeps its own view, and the page stays on
    // BROWSER through a visit to TRIGGER.
    const std::string paneMode = pane.matchModel->viewMode;
    ASSERT_TRUE(showTab(3));
    const auto radio = inWindow(page->viewRadio);
    clickAt({radio.getX() + radio.getWidth() * 3 / 4, radio.getCentreY()});
    ASSERT_TRUE(pumpUntil([&] { return page->fileBrowser.isShowing(); }, 5000));
    ASSERT_TRUE(showTab(0));
    EXPECT_EQ(pane.matchModel->viewMode, paneMode);
    EXPECT_TRUE(ranked->isShowing()) << "the sample pane still lists its matches";
    ASSERT_TRUE(showTab(3));
    EXPECT_EQ(page->pageName(), "browser");
    EXPECT_TRUE(page->fileBrowser.isShowing());
}

}  // namespace
}  // namespace kv6::test
