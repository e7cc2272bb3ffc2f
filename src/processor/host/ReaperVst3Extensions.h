#pragma once
// REAPER offers plug-ins three functions through its VST3 host extension. The
// processor's VST3 client extensions look them up when the VST3 wrapper hands
// over the host application; in other hosts and in the standalone the table
// stays empty. JUCE 7.0.5 finds the extensions by casting the processor, so the
// processor forwards to this object.
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6 {

// The host-function table: three slots swapped atomically, so a reader sees
// either null or a complete function pointer.
struct ReaperHostFunctions {
    using GetAppVersion = const char* (*)();
    using GetPlayPositionEx = double (*)(void* project);
    using GetPlayStateEx = int (*)(void* project);

    std::atomic<GetAppVersion> getAppVersion{nullptr};
    std::atomic<GetPlayPositionEx> getPlayPositionEx{nullptr};
    std::atomic<GetPlayStateEx> getPlayStateEx{nullptr};
};

// REAPER's published id of its host-application interface.
inline constexpr std::array<std::uint8_t, 16> kReaperHostApplicationIid{
    0x79, 0x65, 0x5E, 0x36, 0x77, 0xEE, 0x42, 0x67, 0xA5, 0x73, 0xFE, 0xF7, 0x49, 0x12, 0xC2, 0x7C};

class Kv6ReaperVst3Extensions : public juce::VST3ClientExtensions {
public:
    explicit Kv6ReaperVst3Extensions(ReaperHostFunctions& table) : functions(table) {}

    int32_t queryIEditController(const Steinberg::TUID, void** obj) override;
    int32_t queryIAudioProcessor(const Steinberg::TUID, void** obj) override;
    void setIComponentHandler(Steinberg::FUnknown*) override {}
    void setIHostApplication(Steinberg::FUnknown* host) override;
    bool getPluginHasMainInput() const override { return true; }

private:
    ReaperHostFunctions& functions;
};

}  // namespace kv6
