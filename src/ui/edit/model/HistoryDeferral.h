#pragma once
// Commits that a change callback wants to make while the history is replaying an undo
// or redo. The undo manager drops any step recorded from inside its own replay, so
// such commits wait here and run once the replay has returned to the message loop.
// Message thread only.
#include <juce_events/juce_events.h>

#include <functional>
#include <vector>

namespace kv6::ui::edit {

class HistoryDeferral final : private juce::AsyncUpdater {
public:
    ~HistoryDeferral() override { cancelPendingUpdate(); }
    // Queues a commit; it runs from the message loop, or from runNow.
    void defer(std::function<void()> commit)
    {
        queued.push_back(std::move(commit));
        triggerAsyncUpdate();
    }
    // Runs the queued commits in order (also those queued while they run).
    void runNow()
    {
        cancelPendingUpdate();
        while (!queued.empty()) {
            auto batch = std::move(queued);
            queued.clear();
            for (auto& c : batch)
                if (c)
                    c();
        }
    }
    bool pending() const { return !queued.empty(); }

private:
    void handleAsyncUpdate() override { runNow(); }
    std::vector<std::function<void()>> queued;
};

}  // namespace kv6::ui::edit
