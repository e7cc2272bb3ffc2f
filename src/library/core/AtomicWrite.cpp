/*
 * Saves library bytes through the runtime's atomic writer and turns its failure report into a
 * WriteIo error with one of two texts.
 */
#include "library/core/AtomicWrite.h"

#include "runtime/FileOps.h"

namespace kv6::core {

fmt::Result<fmt::Unit> writeFileAtomically(const std::string& path, const std::uint8_t* bytes, std::size_t size)
{
    AtomicWriteReport report;
    AtomicWriteOptions options;
    options.requireSync = true;
    options.report = &report;
    if (writeFileAtomically(path, static_cast<const void*>(bytes), size, options))
        return fmt::success();
    // These two steps fail on a file other than the target, so the message names report.file.
    const bool creating =
        report.failed == AtomicWriteReport::Step::Lock || report.failed == AtomicWriteReport::Step::Create;
    return fmt::Error(fmt::ErrorCode::WriteIo,
                      creating ? "cannot create '" + report.file + "'" : "write failed on '" + path + "'");
}

}  // namespace kv6::core
