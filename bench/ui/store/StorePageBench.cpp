// The store page's list paint: one paint of the canvas with 500 cards (cover art already
// in the cache) into a 1456 x 4000 image, against filling the same 500 card rectangles
// with paintRoundedBox alone (target <= 4x). The canvas works out every card's rectangle
// in each paint, so its cost grows with the catalogue, not with what shows.
#include "ui/store/StoreArtCache.h"
#include "ui/store/StoreArt.h"
#include "ui/store/StoreListCanvas.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace kv6;

void BM_ListPaintAgainstBoxes(benchmark::State& state)
{
    // Declared first so that JUCE is set up before the images, cache and canvas exist and is shut
    // down after they are gone.
    juce::ScopedJuceInitialiser_GUI gui;
    // Ten covers on disk, as earlier sessions left them; the cache reads them back.
    (void) ui::store::storeArtFolder().createDirectory();
    std::vector<std::string> covers;
    for (int i = 0; i < 10; ++i) {
        covers.push_back("https://storage.test/art/" + std::to_string(i) + ".png");
        juce::Image art(juce::Image::ARGB, 400, 300, true);
        // The temporary Graphics ends with this statement, so the drawing is finished before the
        // image is written out.
        juce::Graphics(art).fillAll(juce::Colour::fromHSV(static_cast<float>(i) / 10.0f, 0.6f, 0.8f, 1.0f));
        const juce::File file = ui::store::artCacheFile(covers.back());
        juce::FileOutputStream out(file);
        // A JUCE file stream opens an existing file at its end. Going back to 0 and truncating
        // replaces a cover left by an earlier run; otherwise the new PNG would follow the old one.
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(art, out);
    }
    // The callback runs what it is given at once, as no message loop turns in this benchmark.
    ui::store::StoreArtCache cache(nullptr, {}, [](std::function<void()> call) { call(); });
    const auto until = Clock::now() + std::chrono::seconds(20);
    // Asks again every 5 ms until all ten covers are valid, or gives up after 20 seconds.
    for (bool all = false; !all && Clock::now() < until;) {
        all = true;
        for (const std::string& c : covers)
            all = cache.get(c).isValid() && all;
        if (!all)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The wait may have ended by its time limit, so the covers are checked again; without them the
    // paint would not measure cards with art.
    for (const std::string& c : covers)
        if (!cache.get(c).isValid()) {
            state.SkipWithError("the cache did not read the covers back");
            return;
        }

    ui::store::logic::StorePageModel model;
    for (int i = 0; i < 500; ++i) {
        ui::store::logic::StoreItem it;
        it.library.libraryId = "lib-" + std::to_string(i);
        it.library.title = "Library " + std::to_string(i);
        it.library.publisher = "Northern Drums";
        it.library.tagline = "Dry and close kits for rock and pop";
        it.library.categories = {"vintage", "room-control"};
        // 500 cards share ten covers, so each cover is drawn on 50 cards.
        it.library.artUrl = covers[static_cast<std::size_t>(i) % covers.size()];
        it.library.downloadable = true;
        model.items.push_back(it);
    }
    model.catalogOk = true;
    // Runs after the items are in and catalogOk is set, since the filter works on what the model
    // holds at that moment.
    model.applyFilter();
    ui::store::StoreListCanvas::Links links;
    links.model = &model;
    links.art = &cache;
    // The canvas reaches the model and the cache through pointers in links; both are declared
    // earlier and so outlive it.
    ui::store::StoreListCanvas canvas(links);
    canvas.setSize(1456, 4000);

    juce::Image image(juce::Image::ARGB, 1456, 4000, true);
    const int calls = 20;
    double paintSeconds = 0, boxSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            juce::Graphics g(image);
            // Calls paint() directly, so only the canvas's own drawing is timed.
            canvas.paint(g);
        }
        paintSeconds = std::chrono::duration<double>(Clock::now() - start).count() / calls;
        start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            juce::Graphics g(image);
            // Takes the same 500 places at the same 1456 width as the canvas, including those
            // below the image's 4000 pixels, so both sides work out every rectangle.
            for (int k = 0; k < 500; ++k)
                ui::widgets::paintRoundedBox(g, ui::bgRaised, ui::borderSoft,
                                             ui::store::cardPlace(k, 1456, false).card.toFloat(), 10.0f);
        }
        boxSeconds = std::chrono::duration<double>(Clock::now() - start).count() / calls;
    }
    // Reading a pixel makes the painted image count as used.
    benchmark::DoNotOptimize(image.getPixelAt(40, 40));
    state.counters["paint_ms"] = paintSeconds * 1e3;
    state.counters["boxes_ms"] = boxSeconds * 1e3;
    state.counters["time_ratio"] = paintSeconds / boxSeconds;
}
// One iteration suffices, as each side is already the mean of 20 paints.
BENCHMARK(BM_ListPaintAgainstBoxes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
