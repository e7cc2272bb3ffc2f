#pragma once
// One dynamic group of the kit editor as a column of sample chips. A column shows
// only the samples inside the visible vertical window, in one or two sub-columns,
// from a pool of chips that only grows; its chips forward every gesture to the
// column's hooks, which the overlay installs. Message thread only.
#include "ui/zemedit/model/DataSources.h"
#include "ui/zemedit/model/ZemEditModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kv6::ui::zemedit {

// When each sample of the loaded kit last played, by kit position
// (juce::Time::getMillisecondCounter), and whether it ever did.
// One lit state per entry of a list (sample rows, room channels, articulations): when
// each entry was last lit (`times`), whether it is lit (`played`), and the lit entries
// in the order they were lit (`active`).
struct TriggerRecord {
    std::vector<std::uint32_t> times;
    std::vector<std::uint8_t> played;
    std::vector<std::uint32_t> active;

    // Stamps the kit position; grows the record as needed. Message thread; allocates.
    void stamp(std::size_t position, std::uint32_t now);
    // Lights entry `position` - 1 (1-based; nothing outside the table); a lit entry
    // restarts. Message thread; may allocate.
    void light(std::size_t position, std::uint32_t now);
    // n entries, new ones unlit; lit entries at or past n go out. Message thread.
    void resize(std::size_t n);
    // Entries lit 700 ms or more ago go out. Message thread.
    void prune(std::uint32_t now);
};
using FlashTable = TriggerRecord;

// The trigger flash of a chip or strip item `elapsed` ms after its sample played:
// d / 70 until 69 ms, full until 349, then down to 0 at 700. Any thread.
float triggerFlash(std::uint32_t elapsed);
// The flash of a record's entry at `now`, 0 when it has none. Any thread.
float triggerFlashAt(const std::vector<std::uint32_t>& times, const std::vector<std::uint8_t>& played,
                     std::size_t position, std::uint32_t now);

// The chip colour of a group (entry index AND 15 of the sixteen-colour table). Any thread.
juce::Colour chipColour(int groupIndex);
// #141B2E on a light chip colour, else white (or #141B2E while the flash is at least
// 0.5). Any thread.
juce::Colour chipTextColour(juce::Colour chip, float flash);

// Chip geometry.
inline constexpr int kChipPitch = 26;
inline constexpr int kChipTop = 14;
inline constexpr int kChipHeight = 22;
inline constexpr int kChipMaxWidth = 176;
inline constexpr int kChipBudget = 256;

class ZemChip : public juce::Component, public juce::SettableTooltipClient {
public:
    std::function<void(std::uint64_t, juce::ModifierKeys)> onClick;
    std::function<void(std::uint64_t)> onAudition;
    std::function<void(std::uint64_t, bool)> onMuteToggle;
    std::function<void(std::uint64_t, juce::Point<int>)> onDragMove;
    std::function<void(std::uint64_t, juce::Point<int>)> onMenu;
    std::function<void(std::uint64_t, bool)> onDragEnd;
    std::function<void(std::uint64_t)> onDoubleClick;

    std::uint64_t sampleId = 0;
    juce::String label;
    std::uint8_t muted = 0;
    std::uint8_t selected = 0;
    std::uint8_t hinted = 0;
    std::uint8_t soloed = 0;
    std::uint8_t silenced = 0;
    std::int32_t pairingKind = 0;
    std::uint8_t partnerMark = 0;
    float flash = 0.0f;
    std::int32_t groupIndex = 0;
    float pressX = 0.0f;
    std::uint8_t dragging = 0;

    // Message thread.
    ZemChip();

    // The play zone and the mute zone (full chip height each). Message thread.
    juce::Rectangle<int> playZone() const;
    juce::Rectangle<int> muteZone() const;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

class BandColumn : public juce::Component, public juce::SettableTooltipClient {
public:
    // What the pairing hook answers for a sample: kind 0 no mark, 1 linked, 2 unpaired
    // room sample; the partner mark when paired with the one selected sample.
    struct Pairing {
        std::int32_t kind = 0;
        bool partner = false;
    };

    std::int32_t groupIndex = 0;
    std::int32_t accent = 0;
    const logic::ZemEditModel* model = nullptr;
    const logic::ZemEditDataSource* source = nullptr;
    const TriggerRecord* triggers = nullptr;

    std::function<void(std::int32_t, juce::Point<int>)> onGroupMenu;
    std::function<void(std::int32_t)> onDeleteGroup;
    std::function<void(std::int32_t, const juce::String&)> onRenameGroup;
    std::function<void(std::uint64_t, juce::ModifierKeys)> onChipClick;
    std::function<void(std::uint64_t)> onChipAudition;
    std::function<void(std::uint64_t, bool)> onChipMuteToggle;
    std::function<void(std::uint64_t, juce::Point<int>)> onChipDragMove;
    std::function<void(std::uint64_t, bool)> onChipDragEnd;
    std::function<void(std::uint64_t, juce::Point<int>)> onChipMenu;
    std::function<void(std::uint64_t)> onChipDoubleClick;
    std::function<void()> onBackgroundClick;
    std::function<Pairing(std::uint64_t)> pairingOf;

    juce::String groupName, captionText;
    std::uint8_t dropTarget = 0;
    std::int32_t shown = 0;
    std::int32_t subColumns = 1;
    std::int32_t rowsPerSubColumn = 1;
    std::vector<std::uint32_t> visiblePositions;
    std::vector<std::uint32_t> visibleSamples;
    std::vector<std::unique_ptr<ZemChip>> chips;
    juce::TextEditor nameEditor;

    // Message thread.
    BandColumn();
    ~BandColumn() override;

    // Shows the group's samples inside the window [top, bottom) of the content, with
    // `viewportHeight` deciding how many rows fit, taking at most `budget` chips (and
    // lowering it by what it took). Message thread; allocates (chips only grow).
    void syncChips(const logic::ZemEditModel& model, const logic::ZemEditDataSource* source, std::int32_t groupIndex,
                   std::int32_t top, std::int32_t bottom, std::int32_t viewportHeight, std::int32_t& budget);
    // Forwards the chip's seven hooks to the column's, looked up when they run.
    // Message thread.
    void wireChip(ZemChip& chip);
    // Opens the name editor over the header filled with the group's name. Message thread.
    void openNameEditor();

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void commitName();
};

}  // namespace kv6::ui::zemedit
