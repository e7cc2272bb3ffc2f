#pragma once
// The settings page: a static table of rows in cards (choices, sliders, an indicator and
// the sample-library locations), bound to the editor through a record of hooks. Host
// parameter rows record one undo step per drag. Message thread only.
#include "runtime/EngineSettings.h"
#include "runtime/ProductVersion.h"
#include "ui/shell/ParamUndo.h"
#include "ui/shell/UndoHost.h"
#include "ui/shell/UpdateNotice.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6HSlider.h"
#include "ui/widgets/K6Pills.h"
#include "ui/widgets/PaintCache.h"
#include "ui/widgets/SliderFamily.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kv6::ui::shell {

// The page's version line, from the one product version. Any thread; allocates.
inline juce::String versionLine() { return juce::String("Kolvaren 6    Version ") + kProductVersion; }

using SettingId = std::int32_t;

struct SettingsRow {
    enum class Kind { Choice, Slider, Indicator, Locations };
    juce::String label;
    juce::String help;
    Kind kind = Kind::Choice;
    SettingId id = 0;
    juce::StringArray choices;
    int defaultIndex = 0;
    float minimum = 0.0f, maximum = 1.0f, defaultValue = 0.0f;
    juce::String unit;
    int decimals = 0;
};

struct SettingsSection {
    juce::String title;
    int accent = -1;
    int column = 0;
    std::vector<SettingsRow> rows;
};

struct LibraryLocation {
    juce::String name, path, status;
    bool permanent = false;
    bool missing = false;
    bool operator==(const LibraryLocation&) const = default;
};

// The process-wide auto-trim values (the editor points these at the library's).
struct AutoTrimAccess {
    std::function<bool()> onImport;
    std::function<void(bool)> setOnImport;
    std::function<int()> startDb, endDb;
    std::function<void(int, int)> setThresholds;
};

class SettingsPage : public juce::Component, public juce::ChangeListener {
public:
    struct Hooks {
        struct LibraryLocationsView {
            std::vector<LibraryLocation> locations;
            juce::String note;
            bool operator==(const LibraryLocationsView&) const = default;
        };
        juce::ApplicationProperties* appSettings = nullptr;
        std::function<void()> close;
        std::function<void()> engineSettingsChanged;
        std::function<settings::EngineSettings()> readEngineSettings;
        std::function<void(const settings::EngineSettings&)> applyEngineSettings;
        std::function<bool()> handSwitching;
        std::function<void(bool)> setHandSwitching;
        juce::AudioProcessorValueTreeState* parameters = nullptr;
        UndoHost* undoHost = nullptr;
        std::function<LibraryLocationsView()> libraryLocations;
        std::function<void()> addLibraryLocation;
        std::function<void(const juce::String&)> removeLibraryLocation;
        std::function<void(const juce::String&)> relinkLibraryLocation;
        std::function<bool()> duckingReceiving;
        // Not part of the page's own record of engine hooks: the process-wide auto-trim
        // values; empty members keep the page's own copy.
        AutoTrimAccess autoTrim;
        // A settings store used when there is no ApplicationProperties (tests).
        juce::PropertySet* store = nullptr;
        // The update notice shown under the version line, and what a click on it does.
        std::function<juce::String()> updateText;
        std::function<void()> openUpdatePage;
    };

    struct RowControls {
        std::unique_ptr<widgets::K6DropChip> chip;
        std::unique_ptr<widgets::K6HSlider> slider;
        std::unique_ptr<widgets::ValueTextHotspot> hotspot;
        std::unique_ptr<widgets::K6Button> button;
        int controlX = 0;
        int valueRight = 0;
        bool dragging = false;
    };
    struct SectionControls {
        std::vector<RowControls> rows;
        juce::Rectangle<int> card;
        // The card's drawing (shadow, box, titles and texts; not its child controls),
        // drawn again from its pixels while nothing it shows has changed.
        std::unique_ptr<widgets::WidgetImageCache> look = std::make_unique<widgets::WidgetImageCache>();
        widgets::CacheKey key;
    };
    struct LocationButtons {
        std::unique_ptr<widgets::K6Button> relink, remove, confirm, cancel;
    };

    class CardsCanvas : public juce::Component {
    public:
        explicit CardsCanvas(SettingsPage& p);
        void paint(juce::Graphics& g) override;
        SettingsPage& page;
    };

    explicit SettingsPage(Hooks hooks);
    ~SettingsPage() override;

    // The static table. Any thread, wait-free after the first call.
    static const std::vector<SettingsSection>& sections();
    // The path shortened about "…" to fit a width in 13 px text. Message thread.
    static juce::String fittedPath(const juce::String& path, float maxWidth);
    // Snaps a threshold to the nearest item of a start (-24..-72) or end (-60..-120)
    // list; a tie takes the item nearer 0 dB. Any thread, wait-free.
    static int snapThresholdIndex(int db, int first, int count);
    // The value text of a slider row: U+2212 minus, halves to even. Any thread; allocates.
    static juce::String valueText(const SettingsRow& row, double value);
    // Engine value and slider value of a row. Any thread, wait-free.
    static float sliderValueFor(SettingId id, const settings::EngineSettings& s);
    static void storeSliderValue(SettingId id, float value, float rowDefault, settings::EngineSettings& s);

    // Message thread.
    void buildRows();
    void wireChoice(const SettingsRow& row, widgets::K6DropChip& chip);
    void wireSlider(const SettingsRow& row, widgets::K6HSlider& slider, RowControls& controls);
    int currentChoiceIndex(const SettingsRow& row) const;
    void updateTrimRowsEnabled();
    void syncFromState();
    virtual void refresh();
    void rebuildLocationButtons();
    void refreshLocations();
    // Reads the update notice again (hooks.updateText). Message thread.
    void refreshUpdateText();
    // The row controls of a row id, or null. Message thread.
    RowControls* controlsFor(SettingId id);
    // The height of a row in the layout. Message thread.
    int rowHeight(const SettingsRow& row) const;
    // The indicator dots are left out when `dots` is false. Message thread.
    void paintRow(juce::Graphics& g, const SettingsRow& row, const RowControls& controls,
                  juce::Rectangle<int> card, int rowTop, bool dots = true) const;
    // One card and its rows, in canvas coordinates; the indicator dots only when `dots`.
    // Message thread.
    void paintCard(juce::Graphics& g, size_t section, bool dots) const;
    // The indicator dots of a card, as paintRow draws them. Message thread.
    void paintCardDots(juce::Graphics& g, size_t section) const;
    // Writes everything a card's drawing depends on. Message thread.
    void writeCardKey(size_t section, widgets::CacheKey& key) const;

    void changeListenerCallback(juce::ChangeBroadcaster*) override { refresh(); }
    void resized() override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    Hooks hooks;
    widgets::K6BackPill backPill{"Back", ""};
    UpdateNoticeLabel updateNotice;
    juce::Viewport viewport;
    CardsCanvas canvas{*this};
    std::unique_ptr<ParamUndo> paramUndo;
    std::vector<SectionControls> sectionControls;
    bool receiving = false;
    Hooks::LibraryLocationsView locationsView;
    juce::String pendingRemove;
    bool wide = false;
    int contentWidth = 1456;
    int footerY = 800;
    int columns = 2;
    int columnWidth = 706;
    std::vector<int> sectionColumns;
    juce::Rectangle<int> listBox;
    std::vector<juce::Rectangle<int>> locationRows, statusRects;
    std::vector<int> pathRights;
    // The shortened path of each location at its width, made at layout: measuring
    // candidates on every paint cost more than the rest of the page.
    std::vector<juce::String> fittedPaths;
    std::vector<LocationButtons> locationButtons;
    // The page's own auto-trim values when the hooks give none.
    bool ownTrimOnImport = true;
    int ownStartDb = -60, ownEndDb = -90;

private:
    juce::PropertySet* store() const;
    void saveStore();
    bool trimOnImport() const;
    int trimStart() const;
    int trimEnd() const;
    void setThresholds(int start, int end);
    JUCE_DECLARE_WEAK_REFERENCEABLE(SettingsPage)
};

}  // namespace kv6::ui::shell
