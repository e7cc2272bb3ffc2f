// libFuzzer target: a source kit the kit editor's unsaved-work snapshot writes over.
#include "SnapshotFuzzChecks.h"

#include "support/FuzzAllocationPeak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kv6::test::FuzzInsideTarget inside;
    if (!kv6::ui::zemedit::fuzz::checkSnapshotSourceInput(data, size))
        std::abort();
    return 0;
}
