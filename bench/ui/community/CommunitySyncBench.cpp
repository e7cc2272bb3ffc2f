// The editor tick's community steps (availability, installs, terms, the map layer and
// the update marks) with 230 installed community kits and the map layer on with match
// sets of 10,000 items, every fourth run rescanning the kits, as a ratio to one presentInstalls pass over the same 230 kits (the "ratio"
// counter of the longest run; target: at most 4). The run record's count, total and
// longest come out as counters. Runs either push the six lanes each time (as after an
// answer of 100 catalogue rows) or only when something changed.
#include "library/Pcm16Tone.h"
#include "support/TableProcessor.h"

#include "format/CommunityRecord.h"
#include "format/Save.h"
#include "format/instruments/KitsFromSamples.h"
#include "runtime/AppDataFolder.h"
#include "services/community/CommunityHost.h"
#include "services/store/StoreHost.h"
#include "ui/community/CommunityAvailability.h"
#include "ui/editor/kits/MapCommunity.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace cs = kv6::core::store::community;

struct CommunityEnv {
    juce::ScopedJuceInitialiser_GUI gui;
    kv6::test::TableProcessor processor;
    kv6::core::store::JuceStoreTransport transport{""};
    kv6::core::store::HttpStoreBackend store{transport, kv6::core::store::StoreAddresses{}};
    cs::CommunityHost host{transport, store};
    juce::ApplicationProperties app;
    std::unique_ptr<kv6::Kolvaren6AudioProcessorEditor> editor;
    fs::path dir;

    CommunityEnv()
    {
        dir = fs::path(kv6::appDataFolder().getFullPathName().toStdString()) / "community-sync-bench";
        fs::remove_all(dir);
        const juce::File list = kv6::appDataFolder().getChildFile("installed-community.txt");
        list.deleteFile();
        kv6::core::InstalledFileList installed(list.getFullPathName().toStdString());
        for (int i = 0; i < 230; ++i) {
            const std::string id = "K" + std::to_string(1000 + i);
            const fs::path file = dir / (id + ".zem");
            std::vector<kv6::lib::NamedRecording> recs{{kv6::test::library::pcm16(48000, 2400, 0.5), "hit"}};
            auto kit = kv6::lib::buildZemFromSamples(recs, {});
            kv6::fmt::community::CommunityRecord record;
            record.id = id;
            record.handle = "drummer";
            record.version = 3;
            record.sharedAt = 1700000000;
            kit.value().model.mtad.kept_keys.push_back(
                {kv6::fmt::community::kMtadCommunityKey, kv6::fmt::community::encodeRecord(record).value()});
            fs::create_directories(dir);
            (void) kv6::fmt::writeZem6(file.string(), kit.value().model, kit.value().blobs);
            (void) installed.record(id, {file.string()});
        }
        juce::PropertiesFile::Options options;
        options.applicationName = "kv6-community-sync-bench";
        options.filenameSuffix = ".settings";
        options.folderName = juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName();
        app.setStorageParameters(options);
        app.getUserSettings()->setValue("ui.community.termsAgreed", 1);
        app.getUserSettings()->setValue("ui.library.mapCommunity", true);
        kv6::EditorLinks links;
        links.parameters = &processor.state;
        links.settings = std::make_unique<juce::PropertySet>();
        links.communityHost = &host;
        editor = std::make_unique<kv6::Kolvaren6AudioProcessorEditor>(processor, std::move(links));
        editor->stopTimer();
        editor->getShell()->appSettings = &app;
        kv6::Kolvaren6AudioProcessorEditor::communityAvailability = int(kv6::ui::community::CommunityAvailability::available);
        // Five words of 10,000 matched kits each, loaded through the layer's answer step:
        // the layer asks nothing more of them.
        auto& state = editor->mapCommunity;
        for (const char* word : {"kick", "snare", "hh", "tom", "cymbal"}) {
            cs::MatchSet set;
            for (int i = 0; i < 10000; ++i)
                set.items.push_back({std::string(word) + std::to_string(i), {}});
            state.inFlight = ++state.requestCounter;
            state.inFlightKind = 0;
            state.inFlightWord = word;
            kv6::editor::applyMapMatchSet(state, state.inFlight, cs::CommunityStatus::make(cs::CommunityStatus::Kind::Ok, 200),
                                          set);
        }
    }
};

CommunityEnv& env()
{
    static CommunityEnv e;
    return e;
}

// A push run first takes a catalogue answer of 100 rows (names that differ from the
// last time those rows were answered) through the layer's own answer step.
void communitySteps(kv6::Kolvaren6AudioProcessorEditor& editor, bool push)
{
    editor.syncCommunityAvailability();
    editor.syncCommunityInstalls();
    editor.syncCommunityTerms();
    if (push) {
        static int answers = 0;
        auto& state = editor.mapCommunity;
        const int first = (answers % 100) * 100;
        cs::CatalogPage page;
        state.pendingIds.clear();
        for (int i = first; i < first + 100; ++i) {
            auto& row = page.items.emplace_back();
            row.kit.id = "snare" + std::to_string(i);
            row.kit.name = "Kit " + std::to_string(answers);
            row.kit.handle = "drummer";
            state.pendingIds.push_back(row.kit.id);
        }
        ++answers;
        state.inFlight = ++state.requestCounter;
        state.inFlightKind = 1;
        kv6::editor::applyMapCatalog(state, state.inFlight, cs::CommunityStatus::make(cs::CommunityStatus::Kind::Ok, 200), page);
    }
    editor.syncMapCommunity();
    editor.syncCommunityUpdates();
}

// range(0): 1 when every run pushes the six lanes (as after each answer), 0 for the
// steady layer that pushes only when something changed.
void BM_CommunityTickSteps(benchmark::State& state)
{
    auto& e = env();
    const bool push = state.range(0) != 0;
    communitySteps(*e.editor, true);
    int count = 0, longestAt = 0;
    double total = 0.0, longest = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        communitySteps(*e.editor, push);
        const double ms = std::max(0.0, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        ++count;
        total += ms;
        if (ms > longest) {
            longest = ms;
            longestAt = count;
        }
    }
    kv6::core::InstalledFileList list(
        kv6::appDataFolder().getChildFile("installed-community.txt").getFullPathName().toStdString());
    list.load();
    double presentMs = 1e9;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(kv6::core::store::presentInstalls(list));
        presentMs = std::min(presentMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["runs"] = count;
    state.counters["total_ms"] = total;
    state.counters["longest_ms"] = longest;
    state.counters["longest_run"] = longestAt;
    state.counters["present_ms"] = presentMs;
    state.counters["ratio"] = presentMs > 0.0 ? longest / presentMs : 0.0;
}
BENCHMARK(BM_CommunityTickSteps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
