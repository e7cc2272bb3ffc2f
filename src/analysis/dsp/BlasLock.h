#pragma once
// Debian's serial OpenBLAS keeps no locks of its own: two threads inside it at once can
// corrupt each other's results. Every BLAS call of the process holds this one mutex.
#include <mutex>

namespace kv6::dsp {

// The process-wide BLAS mutex. Any thread but the audio thread; the caller locks it around
// each BLAS call and holds no other lock of ours while it waits (it is taken last).
std::mutex& blasMutex();

}  // namespace kv6::dsp
