#pragma once
// The kit editor's record of values and hooks, by value for the overlay's whole life.
// An empty hook is absent.
#include "format/Model.h"
#include "ui/viz/K6VizService.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv6::ui::zemedit {

struct ZemEditDeps {
    // The room-pairing option ("maker mode"); the editor builds the record with it off.
    bool makerMode = false;
    // The kit file to edit; empty for a new kit.
    std::string kitPath;
    // The lane's kit model when it is held in memory (read beside kitPath); else null.
    std::shared_ptr<const fmt::Zem6Model> sourceModel;
    int lane = 1;
    double sampleRate = 44100.0;
    std::vector<float> laneHitVelocities;
    std::function<void()> onClose;
    std::function<void(juce::UndoManager*)> onUndoTarget;
    viz::K6VizService* viz = nullptr;
    // A room channel level gesture heard live: begin (room slot), live level in percent,
    // end (commit or revert).
    std::function<void(int)> liveLevelBegin;
    std::function<void(int, double)> liveLevelSet;
    std::function<void(int, bool)> liveLevelEnd;
    // Shares the kit file at the path.
    std::function<void(const std::string&)> shareKit;
    // Told when the overlay's content flag changes (it holds unsaved changes).
    std::function<void(bool)> onContentChanged;
    // Plays sample n (1-based) of the kit file at the path; empty: play through preview.
    std::function<void(const std::string&, int)> previewKitSample;
    // The editor's preview player's play (kit or audio file, articulation id or -1;
    // true when playback started); empty when there is no player. A hook, as this
    // layer does not see the player.
    std::function<bool(const std::string&, int)> playPreview;
};

}  // namespace kv6::ui::zemedit
