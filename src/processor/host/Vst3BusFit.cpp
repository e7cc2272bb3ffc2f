#include "processor/host/Vst3BusFit.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace kv6::host {

using namespace Steinberg;

namespace {

using Channels = std::array<std::atomic<std::int32_t>, ArrangedChannels::kMaxBuses>;
using Buses = std::array<Vst::AudioBusBuffers, ArrangedChannels::kMaxBuses>;

bool same(const TUID a, const TUID b) noexcept { return std::memcmp(a, b, sizeof(TUID)) == 0; }

// Copies the host's bus records; a bus with more channels than its arrangement keeps
// only the arrangement's first ones. True when a count was cut.
bool fitSide(const Vst::AudioBusBuffers* from, int32 count, const Channels& arranged, Buses& to) noexcept
{
    bool cut = false;
    for (int32 i = 0; i < count; ++i) {
        to[static_cast<std::size_t>(i)] = from[i];
        const std::int32_t want = arranged[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
        if (want > 0 && from[i].numChannels > want) {
            to[static_cast<std::size_t>(i)].numChannels = want;
            cut = true;
        }
    }
    return cut;
}

template <typename Sample>
void clearChannels(Sample** channels, int32 first, int32 last, int32 samples) noexcept
{
    if (channels == nullptr || samples <= 0)
        return;
    for (int32 c = first; c < last; ++c)
        if (channels[c] != nullptr)
            std::fill(channels[c], channels[c] + samples, Sample(0));
}

// COM-style objects from here to the end of the factory: released through release(), never
// deleted through an interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// JUCE's component with the bus fit on its IAudioProcessor. IComponent and
// IAudioProcessor are answered here, every other interface by JUCE's object.
class FittedComponent final : public Vst::IComponent, public Vst::IAudioProcessor {
public:
    FittedComponent(Vst::IComponent* c, Vst::IAudioProcessor* p) noexcept : component(c), processor(p) {}
    ~FittedComponent()
    {
        processor->release();
        component->release();
    }
    FittedComponent(const FittedComponent&) = delete;
    FittedComponent& operator=(const FittedComponent&) = delete;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        if (same(iid, FUnknown::iid) || same(iid, IPluginBase::iid) || same(iid, Vst::IComponent::iid)) {
            addRef();
            *obj = static_cast<Vst::IComponent*>(this);
            return kResultOk;
        }
        if (same(iid, Vst::IAudioProcessor::iid)) {
            addRef();
            *obj = static_cast<Vst::IAudioProcessor*>(this);
            return kResultOk;
        }
        return component->queryInterface(iid, obj);
    }
    uint32 PLUGIN_API addRef() override { return refs.fetch_add(1) + 1; }
    uint32 PLUGIN_API release() override
    {
        const uint32 left = refs.fetch_sub(1) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    // IPluginBase and IComponent: JUCE's.
    tresult PLUGIN_API initialize(FUnknown* context) override { return component->initialize(context); }
    tresult PLUGIN_API terminate() override { return component->terminate(); }
    tresult PLUGIN_API getControllerClassId(TUID classId) override { return component->getControllerClassId(classId); }
    tresult PLUGIN_API setIoMode(Vst::IoMode mode) override { return component->setIoMode(mode); }
    int32 PLUGIN_API getBusCount(Vst::MediaType type, Vst::BusDirection dir) override
    {
        return component->getBusCount(type, dir);
    }
    tresult PLUGIN_API getBusInfo(Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return component->getBusInfo(type, dir, index, bus);
    }
    tresult PLUGIN_API getRoutingInfo(Vst::RoutingInfo& in, Vst::RoutingInfo& out) override
    {
        return component->getRoutingInfo(in, out);
    }
    tresult PLUGIN_API activateBus(Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        return component->activateBus(type, dir, index, state);
    }
    // The wrapper maps the buses when it is activated: the fit learns their
    // arrangements then, and forgets them with the deactivation.
    tresult PLUGIN_API setActive(TBool state) override
    {
        const tresult r = component->setActive(state);
        learnArrangements(state != 0 && r == kResultOk);
        return r;
    }
    tresult PLUGIN_API setState(IBStream* state) override { return component->setState(state); }
    tresult PLUGIN_API getState(IBStream* state) override { return component->getState(state); }

    // IAudioProcessor: JUCE's, with the fit on process.
    tresult PLUGIN_API setBusArrangements(Vst::SpeakerArrangement* inputs, int32 numIns, Vst::SpeakerArrangement* outputs,
                                          int32 numOuts) override
    {
        return processor->setBusArrangements(inputs, numIns, outputs, numOuts);
    }
    tresult PLUGIN_API getBusArrangement(Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override
    {
        return processor->getBusArrangement(dir, index, arr);
    }
    tresult PLUGIN_API canProcessSampleSize(int32 size) override { return processor->canProcessSampleSize(size); }
    uint32 PLUGIN_API getLatencySamples() override { return processor->getLatencySamples(); }
    tresult PLUGIN_API setupProcessing(Vst::ProcessSetup& setup) override { return processor->setupProcessing(setup); }
    tresult PLUGIN_API setProcessing(TBool state) override { return processor->setProcessing(state); }
    tresult PLUGIN_API process(Vst::ProcessData& data) override
    {
        FittedCall call;
        fitCall(call, data, arranged);
        if (!call.changed)
            return processor->process(data);
        const tresult r = processor->process(call.data);
        finishCall(call, data);
        return r;
    }
    uint32 PLUGIN_API getTailSamples() override { return processor->getTailSamples(); }

private:
    void learnArrangements(bool active)
    {
        const auto learn = [this, active](Vst::BusDirection dir, Channels& into) {
            const int32 buses = active ? component->getBusCount(Vst::kAudio, dir) : 0;
            for (int32 i = 0; i < ArrangedChannels::kMaxBuses; ++i) {
                Vst::SpeakerArrangement arr = 0;
                const bool known = i < buses && processor->getBusArrangement(dir, i, arr) == kResultTrue;
                into[static_cast<std::size_t>(i)].store(known ? Vst::SpeakerArr::getChannelCount(arr) : 0,
                                                       std::memory_order_relaxed);
            }
        };
        learn(Vst::kInput, arranged.inputs);
        learn(Vst::kOutput, arranged.outputs);
    }

    Vst::IComponent* component;
    Vst::IAudioProcessor* processor;
    ArrangedChannels arranged;
    std::atomic<uint32> refs{1};
};

// JUCE's factory: the component class comes back behind the fit. The module has one
// such object; its count changes only under factoryMutex, so the entry never hands
// out one that is going.
class FittedFactory;
std::mutex factoryMutex;
FittedFactory* moduleFactory = nullptr;

class FittedFactory final : public IPluginFactory3 {
public:
    explicit FittedFactory(IPluginFactory* f) noexcept : inner(f)
    {
        void* p = nullptr;
        if (inner->queryInterface(IPluginFactory2::iid, &p) == kResultOk)
            inner2 = static_cast<IPluginFactory2*>(p);
        p = nullptr;
        if (inner->queryInterface(IPluginFactory3::iid, &p) == kResultOk)
            inner3 = static_cast<IPluginFactory3*>(p);
    }
    ~FittedFactory()
    {
        if (inner3 != nullptr)
            inner3->release();
        if (inner2 != nullptr)
            inner2->release();
        inner->release();
    }
    FittedFactory(const FittedFactory&) = delete;
    FittedFactory& operator=(const FittedFactory&) = delete;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        const bool mine = same(iid, FUnknown::iid) || same(iid, IPluginFactory::iid)
                       || (inner2 != nullptr && same(iid, IPluginFactory2::iid))
                       || (inner3 != nullptr && same(iid, IPluginFactory3::iid));
        if (!mine) {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        *obj = static_cast<IPluginFactory3*>(this);
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override
    {
        const std::lock_guard<std::mutex> lock(factoryMutex);
        return ++refs;
    }
    uint32 PLUGIN_API release() override
    {
        uint32 left = 0;
        {
            const std::lock_guard<std::mutex> lock(factoryMutex);
            left = --refs;
            if (left == 0 && moduleFactory == this)
                moduleFactory = nullptr;
        }
        if (left == 0)
            delete this;
        return left;
    }
    // Under factoryMutex.
    void addRefLocked() noexcept { ++refs; }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override { return inner->getFactoryInfo(info); }
    int32 PLUGIN_API countClasses() override { return inner->countClasses(); }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override { return inner->getClassInfo(index, info); }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override
    {
        return inner2 != nullptr ? inner2->getClassInfo2(index, info) : kNotImplemented;
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        return inner3 != nullptr ? inner3->getClassInfoUnicode(index, info) : kNotImplemented;
    }
    tresult PLUGIN_API setHostContext(FUnknown* context) override
    {
        return inner3 != nullptr ? inner3->setHostContext(context) : kNotImplemented;
    }

    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        void* made = nullptr;
        const tresult r = inner->createInstance(cid, iid, &made);
        *obj = made;
        if (r != kResultOk || made == nullptr)
            return r;
        // Every interface begins with FUnknown's methods.
        auto* unknown = static_cast<FUnknown*>(made);
        void* p = nullptr;
        if (unknown->queryInterface(Vst::IAudioProcessor::iid, &p) != kResultOk || p == nullptr)
            return r;  // the controller and anything else: as JUCE made it
        void* c = nullptr;
        if (unknown->queryInterface(Vst::IComponent::iid, &c) != kResultOk || c == nullptr) {
            static_cast<Vst::IAudioProcessor*>(p)->release();
            return r;
        }
        auto* fitted = new FittedComponent(static_cast<Vst::IComponent*>(c), static_cast<Vst::IAudioProcessor*>(p));
        unknown->release();
        *obj = nullptr;
        const tresult q = fitted->queryInterface(iid, obj);
        fitted->release();
        return q;
    }

private:
    IPluginFactory* inner;
    IPluginFactory2* inner2 = nullptr;
    IPluginFactory3* inner3 = nullptr;
    uint32 refs = 1;  // under factoryMutex
};
#pragma GCC diagnostic pop

}  // namespace

void fitCall(FittedCall& out, const Vst::ProcessData& host, const ArrangedChannels& arranged) noexcept
{
    out.changed = false;
    constexpr int32 most = ArrangedChannels::kMaxBuses;
    if (host.numInputs < 0 || host.numInputs > most || host.numOutputs < 0 || host.numOutputs > most)
        return;
    out.data = host;
    bool cut = false;
    if (host.inputs != nullptr) {
        cut = fitSide(host.inputs, host.numInputs, arranged.inputs, out.inputs) || cut;
        out.data.inputs = out.inputs.data();
    }
    if (host.outputs != nullptr) {
        cut = fitSide(host.outputs, host.numOutputs, arranged.outputs, out.outputs) || cut;
        out.data.outputs = out.outputs.data();
    }
    out.changed = cut;
}

void finishCall(const FittedCall& fitted, Vst::ProcessData& host) noexcept
{
    if (!fitted.changed || host.outputs == nullptr)
        return;
    for (int32 i = 0; i < host.numOutputs; ++i) {
        Vst::AudioBusBuffers& bus = host.outputs[i];
        const Vst::AudioBusBuffers& seen = fitted.outputs[static_cast<std::size_t>(i)];
        std::uint64_t silent = seen.silenceFlags;
        if (seen.numChannels < bus.numChannels) {
            if (host.symbolicSampleSize == Vst::kSample64)
                clearChannels(bus.channelBuffers64, seen.numChannels, bus.numChannels, host.numSamples);
            else
                clearChannels(bus.channelBuffers32, seen.numChannels, bus.numChannels, host.numSamples);
            for (int32 c = seen.numChannels; c < bus.numChannels && c < 64; ++c)
                silent |= std::uint64_t{1} << c;
        }
        bus.silenceFlags = silent;
    }
}

IPluginFactory* fittedFactory(IPluginFactory* inner)
{
    if (inner == nullptr)
        return nullptr;
    const std::lock_guard<std::mutex> lock(factoryMutex);
    if (moduleFactory == nullptr) {
        moduleFactory = new FittedFactory(inner);
        return moduleFactory;
    }
    moduleFactory->addRefLocked();
    // JUCE's factory stays alive through the reference the module's object holds.
    inner->release();
    return moduleFactory;
}

}  // namespace kv6::host
