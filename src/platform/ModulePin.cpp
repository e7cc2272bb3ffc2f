#include "platform/ModulePin.h"

#include <dlfcn.h>
#include <sys/auxv.h>

namespace kv6::platform {

bool pinModuleContaining(const void* address) noexcept
{
    Dl_info info {};
    if (dladdr(address, &info) == 0 || info.dli_fbase == nullptr)
        return false;

    // dlopen(path of the main program, RTLD_NOLOAD) returns null on Linux, so
    // code in the main program would never count as pinned; it needs no pin.
    Dl_info mainInfo {};
    const auto mainPhdr = reinterpret_cast<const void*>(getauxval(AT_PHDR));
    if (mainPhdr != nullptr && dladdr(mainPhdr, &mainInfo) != 0 && mainInfo.dli_fbase == info.dli_fbase)
        return true;

    if (info.dli_fname == nullptr)
        return false;
    // The handle is kept on purpose: together with RTLD_NODELETE it keeps the image.
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace kv6::platform
