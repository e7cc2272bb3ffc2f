#pragma once
// threadAllocations() and AllocationScope now come with the real-time probe,
// which also counts the malloc family, exception objects, frees and locks: a
// program that uses them links kv6_rt_probe.
#include "support/RealtimeProbe.h"
