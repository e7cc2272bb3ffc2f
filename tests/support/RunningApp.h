#pragma once
// The built standalone application for display tests: started in a child
// process, found by its window title, killed when the test ends.
#include <juce_core/juce_core.h>

namespace kv6::test {

// Runs a command and returns its output.
inline juce::String runCommand(const juce::StringArray& args)
{
    juce::ChildProcess p;
    if (!p.start(args))
        return {};
    const auto out = p.readAllProcessOutput();
    p.waitForProcessToFinish(10000);
    return out;
}

// The application's window id, or empty after about 30 s.
inline juce::String findAppWindow()
{
    juce::String wid;
    for (int i = 0; i < 150 && wid.isEmpty(); ++i) {
        wid = runCommand({"xdotool", "search", "--name", "^Kolvaren 6$"}).trim().upToFirstOccurrenceOf("\n", false, false);
        if (wid.isEmpty())
            juce::Thread::sleep(200);
    }
    return wid;
}

struct WindowSize {
    int width = 0;
    int height = 0;
};

// The window's outer size as xdotool reports it; zeros when it cannot.
inline WindowSize windowGeometry(const juce::String& wid)
{
    juce::StringPairArray g;
    for (const auto& line : juce::StringArray::fromLines(runCommand({"xdotool", "getwindowgeometry", "--shell", wid})))
        if (line.contains("="))
            g.set(line.upToFirstOccurrenceOf("=", false, false), line.fromFirstOccurrenceOf("=", false, false));
    return {g["WIDTH"].getIntValue(), g["HEIGHT"].getIntValue()};
}

class RunningApp {
public:
    bool start(const juce::File& app) { return process.start(juce::StringArray{app.getFullPathName()}, 0); }
    ~RunningApp()
    {
        process.kill();
        process.waitForProcessToFinish(5000);
    }

private:
    juce::ChildProcess process;
};

}  // namespace kv6::test
