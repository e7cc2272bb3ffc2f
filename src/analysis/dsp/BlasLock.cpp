/*
 * Hands every caller the same mutex, created thread-safely on first use.
 */
#include "analysis/dsp/BlasLock.h"

namespace kv6::dsp {

std::mutex& blasMutex()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace kv6::dsp
