#include "processor/host/ReaperVst3Extensions.h"

#include "processor/host/ReaperHostInterface.h"

#include <cstring>

namespace kv6 {

int32_t Kv6ReaperVst3Extensions::queryIEditController(const Steinberg::TUID, void** obj)
{
    *obj = nullptr;
    return -1;
}

int32_t Kv6ReaperVst3Extensions::queryIAudioProcessor(const Steinberg::TUID, void** obj)
{
    *obj = nullptr;
    return -1;
}

void Kv6ReaperVst3Extensions::setIHostApplication(Steinberg::FUnknown* host)
{
    if (host == nullptr)
        return;
    Steinberg::TUID iid;
    std::memcpy(iid, kReaperHostApplicationIid.data(), sizeof iid);
    void* obj = nullptr;
    if (host->queryInterface(iid, &obj) != Steinberg::kResultOk || obj == nullptr)
        return;
    auto* reaper = static_cast<IReaperHostApplication*>(obj);

    functions.getAppVersion.store(
        reinterpret_cast<ReaperHostFunctions::GetAppVersion>(reaper->getReaperApi("GetAppVersion")));
    void* position = reaper->getReaperApi("GetPlayPositionEx");
    void* state = reaper->getReaperApi("GetPlayStateEx");
    if (position != nullptr && state != nullptr) {
        functions.getPlayStateEx.store(reinterpret_cast<ReaperHostFunctions::GetPlayStateEx>(state));
        functions.getPlayPositionEx.store(reinterpret_cast<ReaperHostFunctions::GetPlayPositionEx>(position));
    }
    reaper->release();
}

}  // namespace kv6
