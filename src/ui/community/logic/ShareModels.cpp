/*
 * Decides whether a one-kit or a folder share may be sent and supplies the words for a refusal.
 * The checks run in a fixed order and return the number of the first that fails, 0 meaning ready;
 * a separate switch turns that number into text, so a renumbered check needs its switch changed
 * too. The two models number their problems differently: a missing name is 2 for a kit and 3 for a
 * folder.
 */
#include "ui/community/logic/ShareModels.h"

#include <algorithm>

namespace kv6::ui::community::logic {

std::uint8_t ShareSheetModel::sendProblem() const
{
    if (state == 0) return 1;
    if (state != 1) return 6;
    if (!nameProblemText(name).empty()) return 2;
    if (!descriptionProblemText(description).empty()) return 3;
    // A lookup that has not answered yet (handleState 0) does not hold the share back.
    if (handleBlocksSend()) return 4;
    if (!rightsConfirmed) return 5;
    return 0;
}

const char* ShareSheetModel::sendProblemText(std::uint8_t code) noexcept
{
    switch (code) {
    case 2: return "Give it a name.";
    case 3: return "Check the description.";
    case 4: return "Choose a handle first.";
    case 5: return "Tick the box to confirm you may share these samples.";
    default: return "";
    }
}

bool ShareSheetModel::addTag(std::string_view piece)
{
    return applyTagRule(piece, tags, tagProblem, kZemTagLimitText);
}

std::vector<std::string> ShareSheetModel::suggestedTags() const
{
    // Tags are compared in normalized form, so two suggestions that normalize to the same tag give
    // one chip, and skipped words do not use up the limit of three.
    std::vector<std::string> out;
    if (tags.size() >= kMaxTags) return out;
    for (const auto& word : kitInfo.suggestions) {
        if (out.size() >= 3) break;
        auto tag = normalizeTag(word);
        if (!tag) continue;
        if (std::find(tags.begin(), tags.end(), *tag) != tags.end()) continue;
        if (std::find(out.begin(), out.end(), *tag) != out.end()) continue;
        out.push_back(std::move(*tag));
    }
    return out;
}

std::string ShareSheetModel::displayName() const
{
    std::string tidy = collapseWhiteSpace(name);
    return tidy.empty() ? kitInfo.kitName : tidy;
}

std::vector<std::size_t> FolderShareModel::pendingRows() const
{
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].pending()) out.push_back(i);
    return out;
}

std::size_t FolderShareModel::shareableCount() const
{
    return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.shareable(); }));
}

std::uint8_t FolderShareModel::validate() const
{
    if (phase != 0) return 7;
    // Must come before the count: an unread row is not shareable yet, so a folder still being read
    // would otherwise report 2, nothing to share.
    if (std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.pending(); })) return 1;
    if (shareableCount() == 0) return 2;
    if (!nameProblemText(name).empty()) return 3;
    if (!normalizeDescription(description)) return 4;
    if (handleBlocksSend()) return 5;
    if (!rightsConfirmed) return 6;
    return 0;
}

const char* FolderShareModel::validateText(std::uint8_t code) noexcept
{
    switch (code) {
    case 2: return "Nothing in this folder can be shared.";
    case 3: return "Give the collection a name.";
    case 4: return "Check the description.";
    case 5: return "Choose a handle first.";
    case 6: return "Tick the box to confirm you may share these samples.";
    default: return "";
    }
}

bool FolderShareModel::addTag(std::string_view piece)
{
    return applyTagRule(piece, tags, tagProblem, kCollectionTagLimitText);
}

void FolderShareModel::recomputePhase()
{
    if (phase == 0) return;
    const bool anyPending = std::any_of(members.begin(), members.end(), [this](std::size_t m) {
        // Members are indices into rows; one past the end counts as finished, and with no members
        // a running share finishes.
        return m < rows.size() && !rows[m].final();
    });
    // A finished share runs again once a member's state drops below 3.
    if (phase == 2 && anyPending) phase = 1;
    else if (phase == 1 && !anyPending) phase = 2;
}

// The result refers into the row or the model, so it must not outlive them or a change to that
// string.
const std::string& effectiveDrum(const FolderShareModel& model, const FolderShareRow& row) noexcept
{
    if (!row.drum.empty()) return row.drum;
    if (!row.guessedDrum.empty()) return row.guessedDrum;
    return model.drum;
}

}  // namespace kv6::ui::community::logic
