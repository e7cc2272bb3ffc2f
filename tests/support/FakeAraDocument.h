#pragma once
// A fake ARA host document the tests drive (no ARA host runs on Linux):
// synthetic audio sources with their host sample access, modifications,
// playback regions, region sequences and musical contexts, with edit verbs
// that fire the controller's notifications in the order a host sends them.
// Knobs on each source's host reader: a delay per read, failing the next N
// reads, and sample access off. Content changes are recorded; one monotonic
// millisecond clock stands in for the host's.
#include "ara/AraDocument6.h"
#include "ara/RegionRender.h"

#include "support/MessagePump.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kv6::test {

// One source's audio as the host holds it, read through the host access.
class FakeHostAudio : public ara::AraHostAudioReader {
public:
    std::vector<std::vector<float>> audio;  // per channel
    std::atomic<int> delayMs{0};
    std::atomic<int> failNext{0};
    std::atomic<int> reads{0};
    std::atomic<std::int64_t> framesRead{0};  // frames of the successful reads, every channel counted
    std::atomic<std::int64_t> firstStart{-1};  // the first read's start since the last reset to -1

    bool readAudio(float* const* channels, int numChannels, std::int64_t start, int count) override
    {
        reads.fetch_add(1);
        std::int64_t none = -1;
        firstStart.compare_exchange_strong(none, start);
        if (const int d = delayMs.load(); d > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(d));
        if (failNext.load() > 0) {
            failNext.fetch_sub(1);
            return false;
        }
        framesRead.fetch_add(static_cast<std::int64_t>(count) * numChannels);
        for (int c = 0; c < numChannels; ++c) {
            if (channels[c] == nullptr)
                continue;
            for (int i = 0; i < count; ++i) {
                const auto at = static_cast<std::size_t>(start + i);
                // Sample by sample atomically: a test may replace the content while an
                // analysis job reads it, as a host's edit can.
                channels[c][i] = c < static_cast<int>(audio.size()) && at < audio[static_cast<std::size_t>(c)].size()
                                     ? std::atomic_ref<float>(audio[static_cast<std::size_t>(c)][at])
                                           .load(std::memory_order_relaxed)
                                     : 0.0f;
            }
        }
        return true;
    }
};

class FakeAraDocument {
public:
    struct Source {
        FakeHostAudio host;
        std::unique_ptr<ara::AraAudioSource6> model;
        std::unique_ptr<ara::AraAudioModification6> modification;
    };

    ara::AraDocumentController6& controller;
    std::vector<std::unique_ptr<Source>> sources;
    std::vector<std::unique_ptr<ara::AraPlaybackRegion6>> regions;
    std::vector<std::unique_ptr<ara::AraRegionSequence6>> tracks;
    std::vector<std::unique_ptr<ara::AraMusicalContext6>> contexts;
    std::vector<std::unique_ptr<ara::AraAudioModification6>> duplicates;
    std::vector<const ara::AraAudioSource6*> contentChanges;  // every content notification, in order

    explicit FakeAraDocument(ara::AraDocumentController6& c) : controller(c) {}

    static double nowMs() { return ara::araNowMs(); }

    // A source of `frames` frames whose sample is fill(channel, frame).
    Source& addSource(const std::string& id, double rate, int channels, std::int64_t frames,
                      const std::function<float(int, std::int64_t)>& fill)
    {
        auto s = std::make_unique<Source>();
        s->host.audio.assign(static_cast<std::size_t>(std::max(channels, 0)),
                             std::vector<float>(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0))));
        for (int c = 0; c < channels; ++c)
            for (std::int64_t i = 0; i < frames; ++i)
                s->host.audio[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = fill(c, i);
        s->model = std::make_unique<ara::AraAudioSource6>();
        s->model->persistentId = id;
        s->model->sampleRate = rate;
        s->model->channelCount = channels;
        s->model->sampleCount = frames;
        s->model->access = std::make_shared<ara::AraSourceAccess>(&s->host);
        s->modification = std::make_unique<ara::AraAudioModification6>();
        s->modification->name = id + " edit";
        s->modification->source = s->model.get();
        s->model->modifications.push_back(s->modification.get());
        controller.audioSources.push_back(s->model.get());
        controller.notify(ara::AraNotification::sourceAdded, s->model.get());
        sources.push_back(std::move(s));
        return *sources.back();
    }

    // A source with a one-sample click of height 1 at each listed frame.
    Source& addClickSource(const std::string& id, double rate, int channels, std::int64_t frames,
                           const std::vector<std::int64_t>& clicks)
    {
        return addSource(id, rate, channels, frames, [&clicks](int, std::int64_t i) {
            return std::find(clicks.begin(), clicks.end(), i) != clicks.end() ? 1.0f : 0.0f;
        });
    }

    ara::AraRegionSequence6& addTrack(const std::string& name, bool withContext = false)
    {
        auto t = std::make_unique<ara::AraRegionSequence6>();
        t->name = name;
        t->orderIndex = static_cast<std::int32_t>(tracks.size());
        if (withContext) {
            contexts.push_back(std::make_unique<ara::AraMusicalContext6>());
            t->musicalContext = contexts.back().get();
        }
        controller.regionSequences.push_back(t.get());
        tracks.push_back(std::move(t));
        return *tracks.back();
    }

    // A region playing [sourceStart, sourceStart + duration) s of the source at
    // playStart s on the track; playDuration defaults to duration (unstretched).
    ara::AraPlaybackRegion6& addRegion(Source& source, ara::AraRegionSequence6* track, double playStart,
                                       double duration, double sourceStart = 0.0, double playDuration = -1.0)
    {
        auto r = std::make_unique<ara::AraPlaybackRegion6>();
        r->startInPlaybackTime = playStart;
        r->durationInPlaybackTime = playDuration < 0.0 ? duration : playDuration;
        r->startInModificationTime = sourceStart;
        r->durationInModificationTime = duration;
        r->modification = source.modification.get();
        r->sequence = track;
        source.modification->playbackRegions.push_back(r.get());
        if (track != nullptr)
            track->regions.push_back(r.get());
        controller.notify(ara::AraNotification::regionAdded, r.get());
        regions.push_back(std::move(r));
        return *regions.back();
    }

    // A new modification of the source made from another one (the host's
    // duplicate): the layer's notice goes to the controller.
    ara::AraAudioModification6& duplicateModification(Source& source, const ara::AraAudioModification6& origin)
    {
        auto m = std::make_unique<ara::AraAudioModification6>();
        m->name = origin.name + " copy";
        m->source = source.model.get();
        source.model->modifications.push_back(m.get());
        controller.modificationMadeFrom(m.get(), &origin);
        duplicates.push_back(std::move(m));
        return *duplicates.back();
    }

    void moveRegion(ara::AraPlaybackRegion6& region, double playStart)
    {
        region.startInPlaybackTime = playStart;
        controller.notify(ara::AraNotification::regionUpdated, &region);
    }

    // Replaces the source's audio: the host's content-changed notification.
    void replaceContent(Source& source, const std::function<float(int, std::int64_t)>& fill)
    {
        for (std::size_t c = 0; c < source.host.audio.size(); ++c)
            for (std::size_t i = 0; i < source.host.audio[c].size(); ++i)
                std::atomic_ref<float>(source.host.audio[c][i])
                    .store(fill(static_cast<int>(c), static_cast<std::int64_t>(i)), std::memory_order_relaxed);
        contentChanges.push_back(source.model.get());
        controller.notify(ara::AraNotification::contentChanged, source.model.get());
    }

    void setAccess(Source& source, bool on)
    {
        source.model->access->setEnabled(on);
        controller.notify(on ? ara::AraNotification::sourceReactivated : ara::AraNotification::sourceDeactivated,
                          source.model.get());
    }

    // Destroys the source's model (its readers fail from then on); its
    // regions leave their tracks first, as a host does, but a renderer's list
    // may still hold them: they play nothing.
    void destroySource(Source& source)
    {
        for (const ara::AraPlaybackRegion6* r : source.modification->playbackRegions) {
            for (auto& t : tracks)
                t->regions.erase(std::remove(t->regions.begin(), t->regions.end(), r), t->regions.end());
            controller.notify(ara::AraNotification::regionDestroyed, r);
        }
        auto& list = controller.audioSources;
        list.erase(std::remove(list.begin(), list.end(), source.model.get()), list.end());
        controller.notify(ara::AraNotification::sourceDestroyed, source.model.get());
        source.modification->source = nullptr;  // its modification and regions go with it
        source.model.reset();
    }

    // The host's transport as the renderer reads it.
    void setTransport(std::int64_t position, bool playing)
    {
        controller.transportPosition.store(position);
        controller.transportPlaying.store(playing ? 1 : 0);
    }

    // The host assigns every region of the document to the renderer.
    void assignAll(ara::AraRenderer& renderer) const
    {
        renderer.regions.clear();
        for (const auto& r : regions)
            renderer.regions.push_back(r.get());
    }

    // The message-loop driver; without a message manager it only waits.
    template <class Pred>
    static bool pumpUntil(Pred done, int timeoutMs = 5000)
    {
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            return test::pumpUntil(done, timeoutMs);
        const double until = nowMs() + timeoutMs;
        while (!done()) {
            if (nowMs() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

}  // namespace kv6::test
