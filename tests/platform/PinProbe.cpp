/*
 * Exports a C probe that pins the module containing itself, returning 1 or 0.
 */
#include "platform/ModulePin.h"

extern "C" __attribute__((visibility("default"))) int kv6PinProbe()
{
    return kv6::platform::pinModuleContaining(reinterpret_cast<const void*>(&kv6PinProbe)) ? 1 : 0;
}
