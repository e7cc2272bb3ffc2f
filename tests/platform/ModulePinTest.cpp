/*
 * Checks that pinModuleContaining accepts code of the main program, refuses a stack address, and
 * that a pinned shared object outlives its last dlclose.
 */
#include "platform/ModulePin.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

void codeInTheMainProgram() {}

TEST(ModulePin, MainProgramCountsAsPinned)
{
    // dlopen of the program itself with RTLD_NOLOAD fails on Linux; pinning must not.
    EXPECT_TRUE(kv6::platform::pinModuleContaining(reinterpret_cast<const void*>(&codeInTheMainProgram)));
}

TEST(ModulePin, AddressOutsideAnyImageIsNotPinned)
{
    int onTheStack = 0;
    EXPECT_FALSE(kv6::platform::pinModuleContaining(&onTheStack));
}

TEST(ModulePin, SharedObjectStaysLoadedAfterItsLastClose)
{
    void* handle = dlopen(KV6_PIN_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto probe = reinterpret_cast<int (*)()>(dlsym(handle, "kv6PinProbe"));
    ASSERT_NE(probe, nullptr);
    // This call is the only step before dlclose that can pin the object.
    EXPECT_EQ(probe(), 1);
    dlclose(handle);
    // RTLD_NOLOAD loads nothing: it yields a handle only if the object is still resident.
    EXPECT_NE(dlopen(KV6_PIN_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(ModulePin, UnpinnedSharedObjectIsUnloadedOnClose)
{
    // With the probe already resident, closing one handle would not unload it, so the check would
    // prove nothing.
    if (dlopen(KV6_PIN_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr)
        GTEST_SKIP() << "an earlier test in this process pinned the probe";
    void* handle = dlopen(KV6_PIN_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    dlclose(handle);
    EXPECT_EQ(dlopen(KV6_PIN_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
