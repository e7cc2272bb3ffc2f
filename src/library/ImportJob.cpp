#include "library/ImportJob.h"

#include "library/ImportSummary.h"
#include "runtime/Pending.h"

namespace kv6::lib {

std::string importDigits(std::uint64_t n) { return core::formatCountWithSeparators(n); }

std::string importCountText(std::uint64_t n) { return core::formatZemCount(n); }

int importOsErrorClass(int code, bool) noexcept
{
    if (code == 0)
        return 0;
    // The editor's notice moves to classifyIoError together with its tests.
    KV6_PENDING("library");
    return 0;
}

}  // namespace kv6::lib
