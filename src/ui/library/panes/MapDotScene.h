#pragma once
// The similarity map's dot image: a snapshot of everything the dots need (taken on the
// message thread), the 64-bit key over every input of the image, and the renderer that
// draws the dots of a snapshot on any thread (it reads only the snapshot). Text is never
// drawn here: the overlay paints it.
#include "ui/library/LibraryViewModel.h"
#include "ui/library/panes/MapColours.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::ui::library {

// The pane's side of a scene: its size, view and switches.
struct MapSceneView {
    int width = 0, height = 0;
    double zoom = 1.0, centreX = 500.0, centreY = 260.0;
    bool compact = true;
    bool heatmap = true;
    bool roundedVariant = false;
};

struct MapDotScene {
    int width = 0, height = 0;
    double zoom = 1.0, centreX = 500.0, centreY = 260.0;
    bool halo = true, compact = true, plainColours = false, colourSafe = false, rankByScore = false;
    double refX = 500.0, refY = 260.0;
    juce::Colour current, background, dim;
    std::array<juce::Colour, 6> classColours{};
    ContrastRamp currentRamp;
    std::array<ContrastRamp, 6> classRamps{};
    struct Dot {
        double x = 0.0, y = 0.0;
        int drumClass = 0;
        double rank = -1.0;  // score when ranking by score, else the second score; -1 none
        bool unclassified = false;
    };
    struct PlainDot {
        double x = 0.0, y = 0.0;
        int drumClass = 0;
    };
    std::vector<Dot> dots;
    std::vector<PlainDot> familyDots, communityDots;

    // Screen pixel scale: min(width / 1000, height / 520) x zoom (sides at least 1).
    double pixelScale() const noexcept;
};

// Fills the scene's size, view, flags and colours from the view, the theme and the
// drum class whose colours are current (clamped to 0..5). Message thread (reads the theme).
void setSceneLook(MapDotScene& scene, const MapSceneView& view, int currentClass);

// The scene of a library model: its visible rows with a place that pass the filters,
// the other families' placed rows and the community dots given. Message thread; allocates.
MapDotScene buildScene(LibraryViewModel& model, const MapSceneView& view,
                       const std::vector<MapDotScene::PlainDot>& community);

// The rank fraction of each dot: best 1, others spread to 0, -1 for none. Any thread.
std::vector<float> sceneRankFractions(const MapDotScene& scene);

// One dot: a quarter-alpha halo ring (when on), the disc, a background outline.
void drawDot(juce::Graphics& g, float radius, float outlineWidth, juce::Colour colour, juce::Point<float> centre,
             bool halo, juce::Colour background);

// The colour of each of the scene's dots (rank fractions to 1/255). Any thread; allocates.
std::vector<juce::Colour> dotColours(const MapDotScene& scene);

// Draws the scene's family dots, dots and community rings; the caller has applied the
// display scale. Each colour's dot is drawn once at device resolution and copied to
// every dot of it (placed to the nearest device pixel). Any thread (touches only the
// scene and the context); allocates.
void renderDots(juce::Graphics& g, const MapDotScene& scene);

// 64-bit FNV-1a over 64-bit words, started at the rows hash's start value.
class MapKey {
public:
    void add(std::uint64_t v) noexcept
    {
        h ^= v;
        h *= kRowsHashPrime;
    }
    void add(double v) noexcept { add(std::bit_cast<std::uint64_t>(v)); }
    void add(bool v) noexcept { add(static_cast<std::uint64_t>(v ? 1 : 2)); }
    void add(int v) noexcept { add(static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); }
    void add(const std::string& s) noexcept;
    std::uint64_t value() const noexcept { return h; }

private:
    std::uint64_t h = kRowsHashStart;
};

// Feeds the pane's size, view and switches, the display scale and the theme's inputs
// (index, halo, class colours) into a key. Message thread (reads the theme).
void addViewInputs(MapKey& key, const MapSceneView& view, double displayScale);

// The key of a library model's dot image for the view at a display scale, with the
// recorded label and caption texts the overlay draws into it. Message thread; allocates
// only through the model's filters.
std::uint64_t mapImageKey(LibraryViewModel& model, const MapSceneView& view, double displayScale,
                          const std::vector<MapDotScene::PlainDot>& community, const std::string& recordedLabel,
                          const std::string& caption);

}  // namespace kv6::ui::library
