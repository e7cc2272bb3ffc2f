#pragma once
// The editor over fake pages with the kit links a drop needs: a fake kit-edit state,
// recorded row picks, user-kit marks and drop kits, and the drop overlay and pool the
// editor's construction will make. Also small WAV and file-tree writers.
#include "EditorFixture.h"

#include "state/kitload/ClassSlotBuilds.h"
#include "ui/library/LibraryViewModel.h"
#include "support/TestEnv.h"

#include <cmath>
#include <tuple>

namespace kv6::test {

// A WAV of a short decaying tone; stereo files get different left and right levels.
inline juce::File writeWav(const juce::File& file, int channels = 1, double rate = 48000.0, int frames = 4800,
                           float level = 0.6f)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::AudioBuffer<float> audio(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample(c, i, (c == 0 ? level : level * 0.5f) * std::exp(-static_cast<float>(i) / 800.0f)
                                      * std::sin(0.05f * static_cast<float>(i)));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::FileOutputStream> out(file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(out.get(), rate, static_cast<unsigned>(channels), 24, {}, 0));
    if (writer == nullptr)
        return {};
    out.release();
    writer->writeFromAudioSampleBuffer(audio, 0, frames);
    return file;
}

inline juce::File touch(const juce::File& file, const juce::String& text = "x")
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText(text);
    return file;
}

struct FakeKitRoom {
    KitEditFacts facts;
    std::string id = "00c0ffee12345678";
    std::vector<std::tuple<int, int, std::string, int>> builds;
    std::vector<int> retired, userKit, loads;
    std::vector<std::string> calls;
    std::vector<std::pair<int, std::vector<std::string>>> dropKits;
};

class DropFixture : public EditorFixture {
protected:
    FakeKitRoom kits;
    // The library page's list model, whose row hook the drops load through.
    ui::library::LibraryViewModel listModel;
    std::vector<std::pair<int, ui::library::ZemEntry>> rowLoads;

    void makeWithKits()
    {
        addLinks = [this](EditorLinks& l) {
            auto* k = &kits;
            l.kitEditFacts = [k] { return k->facts; };
            l.nameUnsavedKit = [k](int lane, const std::string& name, const std::string& path) {
                k->calls.push_back("name " + std::to_string(lane) + " " + name);
                juce::File(path).deleteFile();
                k->facts.active = false;
                k->facts.unsavedPath.clear();
                k->facts.lane = -1;
            };
            l.clearKitEdit = [k] { k->calls.push_back("clearKitEdit"); };
            l.bumpKitEditGeneration = [k] { k->calls.push_back("generation"); };
            l.clearLaneUnsaved = [k](int lane) {
                k->calls.push_back("clearFlag " + std::to_string(lane));
                k->facts.laneUnsaved[static_cast<std::size_t>(lane)] = false;
            };
            l.laneStateChanged = [k](int lane) { k->calls.push_back("laneState " + std::to_string(lane)); };
            l.instanceId = [k] { return k->id; };
            l.buildClassSlotAsync = [k](int lane, int row, const std::string& path, int option,
                                        std::function<void(state::ZemLoadOutcome, state::RetainedStackSlot)> done) {
                k->builds.emplace_back(lane, row, path, option);
                state::ZemLoadOutcome o;
                o.message = "class slot: out of range";
                done(o, state::RetainedStackSlot{});
            };
            l.retireSlotBuild = [k](int lane, state::RetainedStackSlot&) { k->retired.push_back(lane); };
            l.loadLaneKit = [k](int lane, const std::string& path) {
                k->loads.push_back(lane);
                k->calls.push_back("load " + std::to_string(lane) + " " + path);
            };
            l.markLaneUserKit = [k](int lane) { k->userKit.push_back(lane); };
            l.noteUnsavedDropKit = [k](int lane, const std::vector<std::string>& sources) {
                k->dropKits.emplace_back(lane, sources);
            };
        };
        make();
        // Kit mode: the detail-lane panel takes drops only there.
        setInputMode(2);
        fakes.edit->viewModel.viewMode = 0;
        editor->wireUnsavedLoadGate();
        // What the editor's construction will make: the overlay over the shell and the pool.
        editor->dropAffordance = std::make_unique<Kolvaren6AudioProcessorEditor::DropAffordance>();
        shell().addChildComponent(*editor->dropAffordance);
        editor->dropAffordance->setBounds(0, 0, ui::shell::kDesignWidth, ui::shell::kDesignHeight);
        editor->dropImportPool = std::make_unique<juce::ThreadPool>(1);
        fakes.library->models[0] = &listModel;
        listModel.loadRow = [this](std::int32_t lane, const ui::library::ZemEntry& e) {
            rowLoads.emplace_back(lane, e);
        };
    }

    // A point of the fake edit page in the editor's coordinates.
    juce::Point<int> onPage(int x, int y) { return editor->getLocalPoint(fakes.edit, juce::Point<int>(x, y)); }
    juce::String overlayText() const
    {
        return editor->dropAffordance->isVisible() ? editor->dropAffordance->text : juce::String("(hidden)");
    }
    // The stored diagnostic events holding `part`, from "D 0x" on, oldest first.
    static std::vector<std::string> events(const std::string& part)
    {
        std::vector<std::string> out;
        for (std::string line : logLinesWith(part)) {
            const auto at = line.find("D 0x");
            line = at == std::string::npos ? line : line.substr(at);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            out.push_back(line);
        }
        return out;
    }
    static juce::StringArray paths(std::initializer_list<juce::File> files)
    {
        juce::StringArray out;
        for (const auto& f : files)
            out.add(f.getFullPathName());
        return out;
    }
};

}  // namespace kv6::test
