#pragma once
// The layers panel's model side: the room channels of the shown layer, the rows made
// from them (up to three room rows, a "Direct" row and placeholders), which row is
// selected, and the panel's diagnostic snapshot line. Message thread only.
#include "ui/edit/model/EditViewModel.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kv6::ui::edit {

// The room channels of a layer: entry 0 is the direct channel, then the rooms.
struct RoomChannels {
    int count = 0;  // at most 6
    std::vector<std::string> names;
    std::vector<bool> flags;  // one per channel, true where the backend says nothing
};

// The channels of a lane's main kit (slot below 0) or of a stacked slot.
RoomChannels readRoomChannels(EditBackend& backend, int lane, int slot);

struct LayerRow {
    enum class Kind { room, direct, placeholder };
    int channel = 0;
    Kind kind = Kind::placeholder;
    bool enabled = false;
    std::string name;
    bool operator==(const LayerRow&) const = default;
};

struct LayerRows {
    std::vector<LayerRow> rows;  // at most 4
    int realRows = 0;
    int shownRows = 0;
    bool hasChannels = false;
};

LayerRows layerRowsFrom(const RoomChannels& channels);

// The real row whose channel is the model's selected room channel. When none matches
// and the layer has channels, row 0 is selected and the model's channel follows it
// (one change notification when that changed the model). -1 when nothing is selected
// (a layer without channels).
int selectLayerRow(EditViewModel& model, const LayerRows& rows);

// User text in a diagnostic line: carriage return, line feed and tab become blanks,
// a double quote becomes a single quote, cut to 160 characters, in double quotes.
// Any thread; allocates.
std::string quoteLogText(std::string_view text);

// What the layers panel reports in its snapshot line (event 0x0850).
struct LayersSnapshot {
    std::uint64_t model = 0;
    std::uint64_t identity = 0;
    std::int32_t lane = 0, slot = -1;
    std::uint64_t stamp = 0, serial = 0;
    std::int32_t mode = 0;
    RoomChannels channels;
    std::array<LayerRow, 4> rows{};
    int shownRows = 0;
    int selectedRow = -1;
    state::LayerBlock settings;
};

// "D 0x0850" with the model address, identity, lane, slot, stamp, serial, mode,
// channel count, shown rows and selected row; then the quoted name of channel 0 and the
// four row names; then per channel 0..5 its flag, mix, level, flag B, flag A and the
// four envelope values.
std::string formatLayersSnapshot(const LayersSnapshot& s);

}  // namespace kv6::ui::edit
