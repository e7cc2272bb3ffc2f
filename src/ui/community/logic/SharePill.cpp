/*
 * Turns the state of a share into a pill with a kind and a caption, for one kit or for a whole
 * folder run. Both functions read just the model passed in and keep nothing between calls.
 */
#include "ui/community/logic/SharePill.h"

#include <algorithm>

namespace kv6::ui::community::logic {

namespace {
constexpr const char* kDot = " \xC2\xB7 ";
}

ShareStatusPill sessionPill(const ShareSheetModel& session)
{
    switch (session.state) {
    case 2: {
        if ((session.phase >= 4 && session.phase <= 6) || session.slow)
            return {1, std::string("SHARING") + kDot + "ALMOST LIVE"};
        // Stays 0 below phase 3 and while the total is 0, which also keeps the division valid; 30
        // of 120 bytes gives 25.
        std::uint64_t percent = 0;
        if (session.phase >= 7)
            percent = 100;
        else if (session.phase == 3 && session.bytesTotal != 0)
            percent = std::min<std::uint64_t>(100, session.bytesSent * 100 / session.bytesTotal);
        return {1, std::string("SHARING") + kDot + std::to_string(percent) + "%"};
    }
    case 3: return {2, "IT'S LIVE"};
    case 4:
    case 5:
    case 6: return {3, "NOT SHARED"};
    default: return {};
    }
}

ShareStatusPill folderPill(const FolderShareModel& model)
{
    if (model.phase == 0 || model.members.empty())
        return {};
    std::size_t live = 0;
    bool running = false;
    for (const std::size_t m : model.members) {
        // An index outside rows is skipped here but still counts in the caption's total.
        if (m >= model.rows.size())
            continue;
        const std::uint8_t state = model.rows[m].state;
        live += state == 3 || state == 6 ? 1 : 0;
        running = running || state <= 2;
    }
    // One member at state 0 to 2 keeps the whole folder running, even when others are live.
    if (running)
        return {1, std::string("SHARING FOLDER") + kDot + std::to_string(live) + " OF " + std::to_string(model.members.size())};
    if (live > 0)
        return {2, std::string("FOLDER SHARED") + kDot + std::to_string(live) + " LIVE"};
    return {3, "FOLDER NOT SHARED"};
}

}  // namespace kv6::ui::community::logic
