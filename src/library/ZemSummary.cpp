#include "library/ZemSummary.h"

#include "runtime/Pending.h"

namespace kv6::lib {

fmt::Result<ZemSummary> readZemSummary(const std::string&, std::pair<std::uint64_t, std::uint64_t>*)
{
    // The summary reader comes with the library scan.
    KV6_PENDING("library");
    return fmt::Error{fmt::ErrorCode::ReadIo, "kit summary reader not built"};
}

}  // namespace kv6::lib
