#include "library/ImportJob.h"

#include "library/ImportSummary.h"

namespace kv6::lib {

std::string importDigits(std::uint64_t n) { return core::formatCountWithSeparators(n); }

std::string importCountText(std::uint64_t n) { return core::formatZemCount(n); }

int importOsErrorClass(int code, bool windows) noexcept { return core::classifyIoError(code, windows); }

}  // namespace kv6::lib
