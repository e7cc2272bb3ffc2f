#pragma once
// The mixer page's door to the processor: meters and scopes, IR choice, master
// captions, the hosted plug-in's output mix, the lane effect snapshot and the
// pre-trigger stage preview. All message thread; only the meter and scope
// drain and the preview word touch what the audio thread writes, lock-free.
#include "ui/mix/MixVizFeed.h"
#include "ui/mix/SectionParams.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kv6::host {
struct PmixColumn {
    std::string name;
    float gainDb = 0.0f;
    std::uint8_t pairing = 0;  // the host's code for the channel; 0 none
};
}  // namespace kv6::host

namespace kv6::ui::mix {

struct MasterCaptions {
    std::string title = "MASTER";
    std::string subtitle = "OUTPUT";
    std::string pluginTitle = "PLUGIN HOSTING";
    std::string pluginName = "EMPTY";
    bool noPlugin = true;
    bool pluginOn = false;
    bool pluginLoaded = false;
    bool pluginMissing = false;
    float crossfade = 0.0f;
    std::string outLabel = "OUT";
    bool hostingAvailable = true;  // false only when the editor's hook says so
    bool descriptionStored = false;  // a plug-in record is kept (loaded or not)
};

// A read-only view of the factory IR names; valid until the next call.
struct IrNamesView {
    const std::string* names = nullptr;
    int count = 0;
};

inline constexpr const char* kNoFactoryIrText =
    "IR select: no factory IR directory (installed IR Files / Media/IR Files not found)";

class MixBackend {
public:
    virtual ~MixBackend() = default;
    virtual bool drainViz(LaneScopeSink& sink) = 0;
    virtual double vizRate() = 0;
    virtual double sampleRate() = 0;
    virtual void discardViz() = 0;
    virtual IrNamesView factoryIrNames() = 0;
    virtual int currentIr(int lane) = 0;
    virtual std::string irFilePath(int lane) = 0;
    virtual int defaultIr(int lane) = 0;
    virtual std::string selectIr(int lane, int id) = 0;
    virtual bool pollMeters(float levels[6], float& master) = 0;
    // How many times the master output has gone past full scale (0 without a count).
    virtual std::uint32_t masterOvers() { return 0; }
    virtual MasterCaptions captions() = 0;
    virtual int pmixChannelCount() = 0;
    virtual host::PmixColumn pmixColumn(int channel) = 0;
    virtual void setPmixGain(int channel, float gainDb) = 0;
    virtual float pmixLevel(int channel) = 0;
    virtual bool phase(int lane) = 0;
    virtual void setPhase(int lane, bool on) = 0;
    virtual float sectionParam(int lane, int index) = 0;
    virtual void setSectionParam(int lane, int index, float value) = 0;
    virtual void setPreview(int lane, int stage) = 0;
    virtual bool isAraMode() = 0;

    // A handle that expires with this backend: undo steps and hooks hold it so
    // that they never reach a backend that was replaced. Message thread.
    std::weak_ptr<void> lifeHandle() const { return alive_; }

private:
    std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

// Neutral answers; changes nothing.
class EmptyMixBackend : public MixBackend {
public:
    bool drainViz(LaneScopeSink&) override { return false; }
    double vizRate() override { return 1000.0; }
    double sampleRate() override { return 44100.0; }
    void discardViz() override {}
    IrNamesView factoryIrNames() override { return {}; }
    int currentIr(int) override { return -1; }
    std::string irFilePath(int) override { return {}; }
    int defaultIr(int) override { return -1; }
    std::string selectIr(int, int) override { return kNoFactoryIrText; }
    bool pollMeters(float[6], float& master) override
    {
        master = 0.0f;
        return false;
    }
    MasterCaptions captions() override { return {}; }
    int pmixChannelCount() override { return 0; }
    host::PmixColumn pmixColumn(int) override { return {}; }
    void setPmixGain(int, float) override {}
    float pmixLevel(int) override { return 0.0f; }
    bool phase(int) override { return false; }
    void setPhase(int, bool) override {}
    float sectionParam(int, int index) override { return sectionDefault(index); }
    void setSectionParam(int, int, float) override {}
    void setPreview(int, int) override {}
    bool isAraMode() override { return false; }
};

// The preview word of a (lane, stage) pair: (lane + 1) * 256 + stage for lane
// 0..254 and stage 1..3, else 0. Any thread.
std::uint16_t previewWordFor(int lane, int stage) noexcept;

}  // namespace kv6::ui::mix
