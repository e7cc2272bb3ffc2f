#include "library/ImportJob.h"

#include "runtime/Pending.h"

namespace kv6::lib {

std::string importDigits(std::uint64_t n)
{
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::string importCountText(std::uint64_t n) { return importDigits(n) + (n == 1 ? " zem" : " zems"); }

int importOsErrorClass(int code, bool) noexcept
{
    if (code == 0)
        return 0;
    // The classes of the import's OS errors come with the import runner.
    KV6_PENDING("library");
    return 0;
}

}  // namespace kv6::lib
