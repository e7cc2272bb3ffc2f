#pragma once
// The two-dimensional similarity map over a list model: each listed row with a map
// position is a dot at that position on the fixed 1000 x 520 field (the library
// index carries the positions; the pane never computes them), coloured through the
// heat ramp by its match score while the heatmap is on. The selected row is ringed.
// Hovering names a dot in a card (and previews it), a click selects its row and loads
// it, a shift drag lassoes dots, the wheel zooms about the pointer, a drag pans and a
// double click fits the view to the dots. The dots are drawn through a cached image:
// rendered at once up to 4,000 rows, above that on the feed builder's thread while the
// last image is drawn re-projected. With a library model attached the dots, the other
// families, the community rings and the recorded drum come from it.
// Message thread only.
#include "ui/edit/samples/SamplePane.h"
#include "ui/edit/samples/SamplePaneLists.h"
#include "ui/library/LibraryFeedBuilder.h"
#include "ui/library/panes/MapDotScene.h"
#include "ui/library/panes/MapGeometry.h"
#include "ui/library/panes/MapHitTest.h"
#include "ui/library/panes/LibraryToggles.h"
#include "ui/library/panes/MapOverlay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kv6::ui::library::panes {

class MapPane : public juce::Component, private juce::Timer, public edit::SamplePane::MapView {
public:
    static constexpr double kFieldW = 1000.0, kFieldH = 520.0;

    explicit MapPane(edit::IndexListModel& listModel);
    // Stops the background render; a result on its way is dropped.
    ~MapPane() override;

    edit::IndexListModel& model;
    // The library page's model (null: the list model's rows are the dots). Not owned.
    LibraryViewModel* library = nullptr;
    // Rows up to which the image renders on the message thread.
    static constexpr int kSyncRowLimit = 4000;
    // Loads a chosen dot's row (false: the click only selects, as the browse map does).
    bool loadsOnClick = true;
    bool compact = true;
    double zoom = 1.0, centreX = 500.0, centreY = 260.0;
    bool fitPending = true;
    int hoverDot = -1;  // a row index of the model, -1 none
    // Hovering a dot previews its row through the model's previewEntry after 90 ms of
    // rest, while previews are available and switched on.
    bool previewsAvailable = true, previewsOn = true;
    int pendingPreview = -1;  // the row waiting for the timer, -1 none
    std::string pendingPath;
    double pendingSinceMs = 0.0;
    // The gesture: 0 idle, 1 left press, 2 middle press, 3 shift press, 4 press consumed.
    int mode = 0;
    bool lassoActive = false;
    juce::Point<float> lassoStart, lassoEnd;
    // The files the last lasso enclosed, sorted (empty: none); the owner narrows its list
    // by them.
    std::vector<std::string> lassoPaths;
    std::function<void(const std::vector<std::string>& paths)> onLassoChanged;
    // After every click or lasso the pane handled.
    std::function<void()> onMapInteraction;
    // A click on a community kit's dot (library model only).
    std::function<void(const ZemEntry& entry)> onCommunityEntryChosen;
    // A right click on a library dot the model lists: its visible index and the press
    // on the screen (library model only; empty: nothing).
    std::function<void(int visibleIndex, juce::Point<int> screen)> onDotMenu;

    // The "RANDOMIZE" button (off unless an owner shows it): a press selects a random
    // listed row, r times the row count, r from the library model's nextRandom (over the
    // list model this pane's), 0 without one. Over the library model a row that opens
    // its store detail is never picked, and the pick loads nothing.
    bool randomizeShown = false, overRandomize = false;
    std::function<double()> nextRandom;
    void pickRandomRow();

    // The hovered library dot (library model only; none without).
    MapDotRef hoverRef;
    // The view the pane draws now, and the scene of it. Message thread; allocates.
    MapSceneView sceneView() const;
    MapDotScene buildScene();
    // The key of the image for the display scale: every input of the dots and the
    // overlay drawn into the image. Message thread.
    std::uint64_t imageKey(double displayScale);
    // The rows the image covers: the library's and community rows, or the listed rows.
    int imageRowCount() const;
    // Renders the scene on the feed builder's thread into a device-size image; the
    // result replaces the background image unless a newer request or the pane's end
    // came first. Message thread; allocates.
    void requestDots(std::uint64_t key, double displayScale, int deviceWidth, int deviceHeight,
                     std::shared_ptr<const MapDotScene> scene);
    // The image state, for the owner's checks and the tests.
    juce::Image syncImage, asyncImage;
    std::uint64_t syncKey = 0, asyncKey = 0;
    std::optional<std::uint64_t> pendingKey;
    MapSceneView asyncView;
    double asyncScale = 1.0;
    std::uint64_t imageGeneration = 0;
    int lastDotCount = 0;
    // The whole frame kept once painted twice with the same inputs (its opaque copy
    // null when the box's colours are not opaque), its key and the last frame's key.
    juce::Image frameImage, frameOpaque;
    // The background image over the box's colour, opaque (made at its first paint).
    juce::Image asyncOpaque;
    std::uint64_t frameKey = 0, lastFrameKey = 0;
    // The hover card now (none without a hovered dot or during a gesture). Allocates.
    struct HoverCard {
        HoverCardLayout layout;
        juce::String title, subtitle;
        int glyph = 5;
    };
    std::optional<HoverCard> hoverCard() const;
    struct Dot {
        int row = 0;
        double x = 0.0, y = 0.0;
    };
    // The listed rows that have a map position, in row order. Kept until the list's rows
    // (their rebuild count, number and storage) or the index (its records, generation and
    // size) change: a row changed in place without a rebuild is not seen. The reference
    // lasts until the next call. Allocates when the inputs changed.
    const std::vector<Dot>& dots() const;
    double pixelScale() const;
    juce::Point<float> toScreen(double x, double y) const;
    juce::Point<double> toWorld(juce::Point<float> p) const;
    // The row of the nearest dot within the pick radius of a point, -1 none.
    int dotAt(juce::Point<float> p) const;
    // Centres and zooms the view on the dots (the whole field without any); the dots'
    // box becomes the fit rectangle, and a partner follows.
    void fitToDots();

    // Pairing with the same map elsewhere: both share zoom, centre and fit rectangle.
    // The partner is weak: either pane may go first. Message thread.
    juce::Component::SafePointer<MapPane> partner;
    bool autoFit = true;  // fits newly computed dots by itself
    bool fitRectSet = false;
    double fitX = 0.0, fitY = 0.0, fitW = 0.0, fitH = 0.0;  // the fit rectangle in map units
    // Links this pane and other both ways and brings their views into step: the pane in
    // auto-fit follows one that is not, else this pane leads. Pairing with itself does
    // nothing. Message thread.
    void pairWith(MapPane& other);
    // Applies the zoom and centre that fit the rectangle (origin x, y, size w, h) into
    // the pane, margins 34 (compact 28); a zero-size rectangle gives zoom 8, a pane
    // under 1 x 1 keeps its view. Stores no rectangle. Message thread.
    void fitView(double x, double y, double w, double h);

    juce::Component& view() override { return *this; }
    // Sets `heatmap`, the heatmap switch's state without notification, and repaints.
    void setHeatmap(bool on) override;
    // The heatmap switch ("Library heatmap"), shown by the LIBRARY page's main map: a
    // click sets `heatmap`, repaints and tells onHeatmapToggled. Message thread.
    std::unique_ptr<HeatmapToggle> heatmapToggle;
    std::function<void(bool on)> onHeatmapToggled;
    // Makes or removes the switch, in the state of `heatmap`. Message thread; allocates.
    void setHeatmapButtonShown(bool shown);
    void syncCommunityControls() override { fitPending = true; repaint(); }
    // Forgets the hovered dot and its pending preview, and repaints.
    void forgetHover() { clearHover(); repaint(); }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void timerCallback() override;
    // The legend, the selection ring, the recorded marker and the caption.
    void paintOverlay(juce::Graphics& g);
    void paintLive(juce::Graphics& g);
    void paintBackground(juce::Graphics& g);
    // The background path's frame: the box, the last image re-projected and the overlay.
    void paintAsync(juce::Graphics& g, double displayScale);
    // Keeps a whole frame (device size) for its key, with an opaque copy when the box's
    // colours are opaque; draws the kept frame.
    void keepFrame(const juce::Image& image, std::uint64_t key);
    void drawFrame(juce::Graphics& g);
    std::vector<MapDotScene::PlainDot> communityDots();
    juce::String recordedLabel() const;
    juce::String caption() const;
    std::unique_ptr<LibraryFeedBuilder> builder;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    void clearHover();
    // Selects a listed row, tells onEntryChosen and loads it when clicks load.
    void chooseRow(int row);
    // Ends a lasso: the listed dots inside the corners, bounds included, become the set.
    void finishLasso();
    int dotRadius() const { return compact ? 5 : 7; }
    int pickRadius() const { return compact ? 8 : 9; }
    int fitMargin() const { return compact ? 28 : 34; }
    // Copies this pane's zoom and centre into the partner after a user's pan or zoom.
    void mirrorToPartner();
    void fitToRect() { fitView(fitX, fitY, fitW, fitH); }
    // The box around the dots, none without any. Allocates.
    std::optional<MapBox> dotsBox() const;
    // What the kept dots were found for, and the dots.
    struct DotsInputs {
        std::weak_ptr<const std::vector<lib::IndexRecord>> records;
        const void* recordsAt = nullptr;
        std::uint64_t generation = 0;
        std::size_t recordCount = 0;
        std::uint64_t rowsGeneration = 0;
        std::size_t rowCount = 0;
        const void* rowsAt = nullptr;
        bool operator==(const DotsInputs& o) const
        {
            return recordsAt == o.recordsAt && generation == o.generation && recordCount == o.recordCount &&
                   rowsGeneration == o.rowsGeneration && rowCount == o.rowCount && rowsAt == o.rowsAt;
        }
    };
    mutable std::optional<DotsInputs> dotsFor;
    mutable std::vector<Dot> keptDots;
    juce::Point<float> downPos;
    double panStartX = 0.0, panStartY = 0.0;
    bool panning = false;
    std::vector<std::string> fittedFor;
    std::tuple<std::uint64_t, std::size_t, const void*> fittedRows{0, 0, nullptr};
};

}  // namespace kv6::ui::library::panes
