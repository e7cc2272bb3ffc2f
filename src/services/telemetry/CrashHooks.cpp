#include "services/telemetry/CrashHooks.h"

#include "runtime/DiagLog.h"
#include "runtime/Pending.h"

namespace kv6::telem {
namespace {

// The kit itself comes with the crash-reporting work: until then every entry
// answers that it does not run.
bool crashSdkInit(const CrashReportingConfig*)
{
    KV6_PENDING("services");
    return false;
}

void crashSdkShutdown() { KV6_PENDING("services"); }

bool crashSdkIsActive()
{
    KV6_PENDING("services");
    return false;
}

void crashSdkSetTag(const char*, const char*) { KV6_PENDING("services"); }

std::atomic<bool> startClaimed{false};
std::atomic<bool> startAnswer{false};

}  // namespace

const CrashSdkHooks crashSdkHooks{&crashSdkInit, &crashSdkShutdown, &crashSdkIsActive, 1, &crashSdkSetTag};

std::atomic<const CrashSdkHooks*> activeCrashHooks{nullptr};

bool startCrashReportingOnce(const std::function<CrashReportingConfig()>& makeOptions)
{
    if (startClaimed.exchange(true))
        return startAnswer.load();
    const CrashSdkHooks* hooks = activeCrashHooks.load();
    if (hooks == nullptr || hooks->init == nullptr) {
        diag::dlog(kNoCrashHooksEvent, diag::EventValues{});
        startAnswer.store(false);
        return false;
    }
    const CrashReportingConfig options = makeOptions ? makeOptions() : CrashReportingConfig{};
    const bool started = hooks->init(&options);
    startAnswer.store(started);
    return started;
}

void shutDownCrashReporting()
{
    if (const CrashSdkHooks* hooks = activeCrashHooks.load(); hooks != nullptr && hooks->shutdown != nullptr)
        hooks->shutdown();
}

bool crashReportingActive() noexcept
{
    const CrashSdkHooks* hooks = activeCrashHooks.load();
    return hooks != nullptr && hooks->isActive != nullptr && hooks->isActive();
}

void setCrashTag(const char* name, const char* value)
{
    if (const CrashSdkHooks* hooks = activeCrashHooks.load(); hooks != nullptr && hooks->setTag != nullptr)
        hooks->setTag(name, value);
}

namespace testhooks {
void resetCrashReportingStart() noexcept
{
    startAnswer.store(false);
    startClaimed.store(false);
}
}  // namespace testhooks

}  // namespace kv6::telem
