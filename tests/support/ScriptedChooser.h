#pragma once
// A chooser launcher that answers from a script: each launch is recorded and answered
// at once (or held until answer()) with the next queued file; an empty queue cancels.
#include "ui/shell/ChooserLauncher.h"

#include <deque>
#include <vector>

namespace kv6::test {

class ScriptedChooser final : public ui::shell::ChooserLauncher {
public:
    struct Launch {
        juce::String title;
        juce::File start;
        juce::String patterns;
        int flags = 0;
    };

    std::vector<Launch> launches;
    std::deque<juce::File> answers;  // a default juce::File answers as a cancel
    bool holdAnswers = false;        // keep the callback for answer()

    void launch(const juce::String& title, const juce::File& start, const juce::String& patterns, int flags,
                Callback callback) override
    {
        launches.push_back({title, start, patterns, flags});
        pending = std::move(callback);
        if (!holdAnswers)
            answer();
    }

    // Runs the held callback with the next queued answer. False when none is held.
    bool answer()
    {
        if (!pending)
            return false;
        juce::File f;
        if (!answers.empty()) {
            f = answers.front();
            answers.pop_front();
        }
        auto cb = std::move(pending);
        pending = nullptr;
        cb(f);
        return true;
    }

private:
    Callback pending;
};

}  // namespace kv6::test
