/*
 * Turns a layer's channel names and presence flags into the rows of the layers panel and writes
 * the panel's log line. readRoomChannels limits the backend's answer to six channels,
 * layerRowsFrom orders them, and selectLayerRow matches the result against the model's selected
 * channel, changing that channel if no real row has it. formatLayersSnapshot only formats a
 * snapshot handed to it, passing names through quoteLogText.
 */
#include "ui/edit/panels/LayerRows.h"

#include "runtime/DiagLog.h"

#include <algorithm>

namespace kv6::ui::edit {

namespace {

std::string roomName(int letter) { return std::string("Room ") + static_cast<char>('A' + letter); }

}  // namespace

RoomChannels readRoomChannels(EditBackend& backend, int lane, int slot)
{
    const auto l = static_cast<std::uint8_t>(lane);
    RoomChannels c;
    c.names = slot < 0 ? backend.laneChannelNames(l) : backend.stackChannelNames(l, slot);
    const std::vector<bool> flags = slot < 0 ? backend.laneChannelPresence(l) : backend.stackChannelPresence(l, slot);
    c.count = static_cast<int>(std::min<std::size_t>(c.names.size(), 6));
    c.names.resize(static_cast<std::size_t>(c.count));
    c.flags.assign(static_cast<std::size_t>(c.count), true);
    // The flag list may be shorter than the name list; channels beyond its end keep the default of
    // true.
    for (std::size_t i = 0; i < c.flags.size() && i < flags.size(); ++i)
        c.flags[i] = flags[i];
    return c;
}

LayerRows layerRowsFrom(const RoomChannels& ch)
{
    LayerRows out;
    const int n = ch.count;
    out.hasChannels = n > 0;
    // b becomes the highest flagged room among channels 1 to 3, and so the number of room rows.
    // With three channels and only room 2 flagged, b is 2: a disabled row for channel 1, an
    // enabled one for channel 2, then Direct.
    int b = 0;
    for (int i = 1; i <= 3; ++i)
        if (i < n && ch.flags[static_cast<std::size_t>(i)])
            b = i;
    for (int i = 0; i < 4; ++i) {
        LayerRow row;
        if (i < b) {
            const std::string& name = ch.names[static_cast<std::size_t>(i + 1)];
            row = {i + 1, LayerRow::Kind::room, ch.flags[static_cast<std::size_t>(i + 1)],
                   name.empty() ? roomName(i) : name};
        } else if (i == b) {
            row = {0, LayerRow::Kind::direct, out.hasChannels, "Direct"};
        } else if (i == 3) {
            // A fourth row exists only when three rooms push Direct down to it; placeholders fill
            // up to three rows.
            break;
        } else {
            row = {i, LayerRow::Kind::placeholder, false, roomName(i - 1)};
        }
        out.rows.push_back(row);
    }
    out.realRows = b + 1;
    out.shownRows = n < 1 ? 0 : b < 3 ? 3 : 4;
    return out;
}

int selectLayerRow(EditViewModel& model, const LayerRows& rows)
{
    if (!rows.hasChannels)
        return -1;  // no channels, no rows shown: nothing selected
    // Only real rows are searched, so a placeholder carrying the same channel number is not
    // selected.
    for (int r = 0; r < rows.realRows && r < static_cast<int>(rows.rows.size()); ++r)
        if (std::max(0, rows.rows[static_cast<std::size_t>(r)].channel) == model.selectedChannel)
            return r;
    if (rows.rows.empty())
        return -1;
    // The model follows row 0, which is the first room if there is one: with b at 2 the selected
    // channel becomes 1.
    const int channel = std::clamp(rows.rows.front().channel, 0, 5);
    if (channel != model.selectedChannel) {
        model.selectedChannel = channel;
        model.notifyChanged();
    }
    return 0;
}

std::string quoteLogText(std::string_view text)
{
    std::string out = "\"";
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size() && kept < 160; ++kept) {
        // One character: a UTF-8 sequence is kept whole.
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xC3 starts two bytes. A stray continuation byte counts
        // as one character.
        std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
        // Text that ends inside a sequence must not be read past its end.
        len = std::min(len, text.size() - i);
        if (len == 1) {
            const char c = text[i];
            out += c == '\r' || c == '\n' || c == '\t' ? ' ' : c == '"' ? '\'' : c;
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    out += '"';
    return out;
}

std::string formatLayersSnapshot(const LayersSnapshot& s)
{
    diag::EventValues head;
    head.add(static_cast<std::int64_t>(s.model))
        .add(static_cast<std::int64_t>(s.identity))
        .add(s.lane)
        .add(s.slot)
        .add(static_cast<std::int64_t>(s.stamp))
        .add(static_cast<std::int64_t>(s.serial))
        .add(s.mode)
        .add(s.channels.count)
        .add(s.shownRows)
        .add(s.selectedRow);
    std::string line = diag::formatEvent(0x0850, head);
    line += ' ';
    line += quoteLogText(s.channels.names.empty() ? std::string_view() : std::string_view(s.channels.names.front()));
    for (const auto& row : s.rows) {
        line += ' ';
        line += quoteLogText(row.name);
    }
    for (std::size_t c = 0; c < 6; ++c) {
        // Writes six groups whatever the channel count, with flag 0 for absent channels, so the
        // fields keep their positions.
        const auto& ch = s.settings.layers[c];
        const bool flag = c < s.channels.flags.size() && s.channels.flags[c];
        diag::EventValues values;
        values.add(flag ? 1 : 0)
            .addReal(ch.levelPercent)
            .addReal(ch.trimDb)
            .add(ch.mute)
            .add(ch.solo)
            .addReal(ch.velocityCurve)
            .addReal(ch.curveA)
            .addReal(ch.curveB)
            .addReal(ch.curveC);
        // The same number formats, without the event header.
        line += diag::formatEvent(0x0850, values).substr(std::string_view("D 0x0850").size());
    }
    return line;
}

}  // namespace kv6::ui::edit
