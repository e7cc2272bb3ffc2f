#pragma once
// What the kit editor is given about a lane's kit: where it lives (its file, or the
// kit model when it is held in memory) and the hooks the editor reaches the rest of
// the program through. Plain values; message thread.
#include "format/Model.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv6::ui::viz {
class K6VizService;
}

namespace kv6::ui::zemedit {

struct ZemEditDeps {
    int lane = 1;
    double sampleRate = 44100.0;
    std::vector<float> laneHitVelocities;
    std::function<void()> onClose;
    std::function<void(juce::UndoManager*)> onUndoTarget;
    viz::K6VizService* viz = nullptr;
    // The lane's kit: its file path (empty: none) and, for a kit held in memory, its model.
    std::string zemPath;
    std::shared_ptr<const fmt::Zem6Model> zemModel;
    // Told when the overlay's content flag changes (it holds something to save).
    std::function<void(bool)> onContentChanged;
};

}  // namespace kv6::ui::zemedit
