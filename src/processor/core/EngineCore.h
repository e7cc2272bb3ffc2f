#pragma once
// The render side the processor's preparation builds and its audio thread
// runs: the six lane engines, the parameter snapshot and its hand-over, the
// prepared rate and block, and the failure flags.
//
// Threads: preparation writes it on the message thread while holding the
// callback lock and engineMutex (EngineLock); the audio thread reads it only
// inside processBlock, which runs under the callback lock. The atomics are
// also read by the message-thread poll.
#include "audio/engine/EngineRebuild.h"
#include "audio/engine/RenderEngine.h"
#include "audio/snapshot/LaneSettings.h"
#include "audio/snapshot/ParamSnapshot.h"
#include "audio/snapshot/SettingsSignature.h"
#include "runtime/ThreeSlotExchange.h"
#include "state/kitload/ZemLoads.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kv6 {

struct EngineCore {
    // How preparation holds the audio callback off: the host's callback lock,
    // reached through hooks so the engine code needs no processor.
    struct CallbackLockHooks {
        void (*lock)(void*) = nullptr;
        void (*unlock)(void*) = nullptr;
        void* context = nullptr;
    };

    // Render engine: the published lane records and the lane engines (with the snapshot hand-over).
    std::array<render::LaneSettingsRecord, 6> engineLaneSettings{};
    render::RenderEngine renderEngine;
    std::unique_ptr<render::EngineNeighbours> engineNeighbours{std::make_unique<render::EngineNeighbours>()};
    render::ParamSnapshot paramSnapshot{};
    render::SettingsSignature settingsSignature{};

    // Taken after the callback lock, stateLock and the sync's mutex, before the
    // model mutex; never held across a call that takes any of those.
    std::mutex engineMutex;
    CallbackLockHooks callbackLockHooks{};

    // The prepared format: written by preparation, read by blocks.
    double sessionRate = 44100.0;
    // The same rate for the kit road and the stacks, whose message-thread answers read
    // it beside a preparation on the host's thread. Any thread, wait-free.
    std::atomic<double> publishedSessionRate{44100.0};
    std::int32_t preparedBlockSize = 0;
    std::int32_t renderPreparedBlock = 0;  // the render's copy of the prepared block
    std::atomic<bool> prepared{false};
    std::uint8_t warmUp = 0;

    // A host callback that caught an exception: the audio thread only counts,
    // the poll logs. A failed render passes the input through from then on.
    std::atomic<std::uint32_t> audioExceptions{0};
    std::atomic<bool> renderFailed{false};
    bool constructionFailed = false;

    // The road of kits into the lanes and the site it installs into (the lanes'
    // cells, engineMutex, the render worker). Declared last: it goes first.
    std::unique_ptr<voices::InstallSite> kitSite;
    std::unique_ptr<state::KitLoadRoad> kitLoads;

    // Brings the render engine to the config's rate and block size (lanes,
    // render worker, convolvers, stream slots, analysis front end).
    // Message thread, under the callback lock and engineMutex; allocates.
    void rebuildEngines(const render::EngineConfig& config)
    {
        render::rebuildEngines(renderEngine, config, *engineNeighbours);
    }
};

}  // namespace kv6
