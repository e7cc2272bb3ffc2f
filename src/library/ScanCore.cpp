#include "library/ScanCore.h"

#include "runtime/Pending.h"

namespace kv6::lib {

fmt::Result<IndexRecord> ScanCore::scanFile(const std::string&, ReadTally*, const MeasureAudio&)
{
    // Reading kits and measuring audio files come with the scan work.
    KV6_PENDING("library");
    return fmt::makeError(fmt::ErrorCode::ModelInvalid, "library file scanning is not available");
}

ScanCore::FolderReport ScanCore::visitPath(const std::string&, IndexStore&, const std::function<void(const ScanProgress&)>&,
                                           bool, const MeasureAudio&, const std::function<bool()>&)
{
    // The folder walk comes with the scan work; nothing is changed.
    KV6_PENDING("library");
    FolderReport report;
    report.aborted = true;
    return report;
}

}  // namespace kv6::lib
