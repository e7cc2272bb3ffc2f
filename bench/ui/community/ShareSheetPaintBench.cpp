// The share sheet's own paint at 1920 x 1080: the details step (ten privacy notes, eight
// tags, three suggestions) and the sending step, each against one fillAll and 200
// drawText calls of 40 characters into the same image. Target: at most 3x.
#include "ui/community/ShareSheet.h"
#include "ui/widgets/Fonts.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

namespace uc = kv6::ui::community;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Fills the fields for both steps, so the two benchmarks differ only in the state passed in and in
// what the caller adds later.
uc::logic::ShareSheetModel benchModel(std::uint8_t state)
{
    uc::logic::ShareSheetModel m;
    m.state = state;
    m.kitInfo.kitName = "Garage";
    m.kitInfo.fileBytes = 12'400'000;
    m.kitInfo.sampleCount = 48;
    m.kitInfo.articulations = {{1, "hit"}, {2, "rim"}, {3, "ghost"}};
    // 64 distinct bytes, since 37 shares no factor with 256: i = 6 gives 222 and i = 7 wraps from
    // 259 to 3.
    for (int i = 0; i < 64; ++i) m.kitInfo.levels.push_back(static_cast<std::uint8_t>((i * 37) % 256));
    m.kitInfo.suggestions = {"dry", "punchy", "warm", "bright"};
    const char* labels[] = {"instrument name", "collection", "description", "authoring tool", "drum type",
                            "tag", "layer name", "articulation name", "dynamic group name", "sample name"};
    for (int i = 0; i < 10; ++i) m.kitInfo.privacyNotes.push_back({labels[i], static_cast<std::uint8_t>(i % 3)});
    m.tags = {"one", "two", "three", "four", "five", "six", "seven"};  // the suggestions need room for an eighth
    m.folderName = "Kits";
    m.name = "Garage";
    m.drum = "snare";
    m.handleState = 2;
    m.handle = "drum beats";
    m.rightsConfirmed = true;
    m.phase = 3;
    m.bytesSent = 4'000'000;
    m.bytesTotal = 12'400'000;
    m.uploadStartMs = 1;
    return m;
}

// Each iteration times the sheet, then the text reference, and keeps the fastest of each, so the
// ratio may pair minima from different iterations.
void paintAgainstText(benchmark::State& state, std::uint8_t step)
{
    // Declared first so that it is destroyed last, after the sheet, image and font that use JUCE.
    juce::ScopedJuceInitialiser_GUI gui;
    auto model = benchModel(step);
    uc::ShareSheetHooks hooks;
    // A fixed clock, 8,999 ms after uploadStartMs, keeps the time the sheet is given the same in
    // every iteration.
    hooks.now = [] { return std::uint64_t{9'000}; };
    uc::ShareSheet sheet(model, hooks);
    sheet.setSize(1920, 1080);
    if (step == 1) {
        model.tags.push_back("eight");
        sheet.rebuildArtChips();
    }
    juce::Image image(juce::Image::ARGB, 1920, 1080, true);
    const juce::String line("0123456789 abcdefghij KLMNOPQRST uvwxyz.");
    const auto font = kv6::ui::widgets::makeFont({13.5f, 400, 0.0f});
    double sheetSeconds = 1e9, textSeconds = 1e9;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            // The context lives in its own block, so its setup and teardown count in the timing,
            // as they do for the reference.
            juce::Graphics g(image);
            if (step == 2) {
                sheet.paint(g);
                // Calling paint directly doesn't draw child components, so the progress child is
                // painted by hand. It shares the context, so it lands at the image's origin.
                sheet.progress.paint(g);
            } else {
                sheet.paint(g);
            }
        }
        sheetSeconds = std::min(sheetSeconds, since(start));
        start = Clock::now();
        {
            juce::Graphics g(image);
            g.fillAll(juce::Colours::black);
            g.setColour(juce::Colours::white);
            g.setFont(font);
            // Four columns by 50 rows. The last call, i = 199, covers x 1400 to 1840 and y 1000 to
            // 1020, so all the text stays inside the image.
            for (int i = 0; i < 200; ++i)
                g.drawText(line, 20 + (i % 4) * 460, 20 + (i / 4) * 20, 440, 20, juce::Justification::centredLeft, true);
        }
        textSeconds = std::min(textSeconds, since(start));
    }
    state.counters["sheet_ms"] = sheetSeconds * 1000.0;
    state.counters["text_ms"] = textSeconds * 1000.0;
    state.counters["time_ratio"] = sheetSeconds / textSeconds;
}

void BM_ShareSheetDetailsPaint(benchmark::State& state) { paintAgainstText(state, 1); }
void BM_ShareSheetSendingPaint(benchmark::State& state) { paintAgainstText(state, 2); }
// The time the library reports spans the sheet and the reference together; the counters separate
// them.
BENCHMARK(BM_ShareSheetDetailsPaint)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShareSheetSendingPaint)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
