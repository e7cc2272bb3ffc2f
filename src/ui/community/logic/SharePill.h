#pragma once
// The small status pill of the community pages: a running or finished share in one caption.
// Pure functions: any thread, no locks; they allocate only their results.
#include "ui/community/logic/ShareModels.h"

#include <cstdint>
#include <string>

namespace kv6::ui::community::logic {

struct ShareStatusPill {
    std::uint8_t kind = 0;  // 0 none, 1 running, 2 live, 3 ended without going live
    std::string text;

    friend bool operator==(const ShareStatusPill&, const ShareStatusPill&) = default;
};

// One kit share's pill by its state, upload step, bytes and taking-longer mark.
ShareStatusPill sessionPill(const ShareSheetModel& session);

// A started folder run's pill; kind 0 while the model is not started or has no members.
ShareStatusPill folderPill(const FolderShareModel& model);

}  // namespace kv6::ui::community::logic
