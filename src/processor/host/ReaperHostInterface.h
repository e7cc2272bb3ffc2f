#pragma once
// The interface REAPER's VST3 host application answers for the id
// kReaperHostApplicationIid: a lookup of its API functions by name.
#include <pluginterfaces/base/funknown.h>

namespace kv6 {

// A COM-style interface: released through release(), never deleted.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class IReaperHostApplication : public Steinberg::FUnknown {
public:
    virtual void* PLUGIN_API getReaperApi(Steinberg::CStringA funcname) = 0;
    virtual void* PLUGIN_API getReaperParent(Steinberg::uint32 w) = 0;
    virtual void* PLUGIN_API reaperExtended(Steinberg::uint32 call, void* parm1, void* parm2, void* parm3) = 0;
};
#pragma GCC diagnostic pop

}  // namespace kv6
