/*
 * Fetches, decodes and plays preview clips, one job at a time. audition() records the address and
 * queues a job; on the pool thread the job gets the bytes from the cache or the store, decodes and
 * interleaves them, and posts them to the message thread, which plays them only if the address is
 * still current. Failures return the same way through fail(). The current address belongs to the
 * message thread, so each job carries its own copy of the address and its own hold on the cancel
 * flag.
 */
#include "ui/store/StoreAudition.h"

#include "runtime/AppDataFolder.h"
#include "services/store/InstallPaths.h"
#include "ui/store/StoreMedia.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kv6::ui::store {

juce::File storePreviewFolder()
{
    const juce::File folder = appDataFolder().getChildFile("StorePreviews");
    if (!folder.isDirectory())
        (void) folder.createDirectory();  // a failure only means no cache
    return folder;
}

juce::File previewCacheFile(const std::string& address)
{
    return storePreviewFolder().getChildFile(juce::String(core::store::sha256Hex(address)) + ".clip");
}

StoreAudition::StoreAudition(lib::PreviewService& previews_, std::shared_ptr<core::store::StoreTransport> transport_,
                             core::store::StoreAddresses hosts_, Post post_)
    : previews(previews_),
      transport(std::move(transport_)),
      hosts(std::move(hosts_)),
      post(post_ ? std::move(post_) : Post([](std::function<void()> call) {
          juce::MessageManager::callAsync(std::move(call));
      })),
      cancel(std::make_shared<std::atomic<bool>>(false)),
      pool(1)  // JUCE names its pool threads "Pool"
{
    // MP3 is not offered; a clip in another format is undecodable.
    formats.registerFormat(new juce::WavAudioFormat(), true);
    formats.registerFormat(new juce::AiffAudioFormat(), false);
    formats.registerFormat(new juce::FlacAudioFormat(), false);
    formats.registerFormat(new juce::OggVorbisAudioFormat(), false);
}

StoreAudition::~StoreAudition()
{
    stop();
    // stop() may give up waiting after 3 s, hence the unlimited wait below; calls already posted
    // find a null pointer from here on.
    masterReference.clear();
    // The cancelled request ends promptly, so this never meets a job JUCE would kill.
    pool.removeAllJobs(true, -1);
}

void StoreAudition::audition(const std::string& address)
{
    if (address.empty())
        return;
    previews.stopAll();
    // Earlier jobs are not cancelled here: they finish on the single thread before this one, and
    // their clips then fail the comparison with current.
    current = address;
    pool.addJob([this, address, flag = cancel] { work(address, flag); });
}

void StoreAudition::stop()
{
    // The flag is set and then replaced, never reset: a running job holds the old one and stays
    // cancelled even if it outlives the 3 s wait, while the next audition gets a fresh one.
    cancel->store(true);
    cancel = std::make_shared<std::atomic<bool>>(false);
    pool.removeAllJobs(true, 3000);
    previews.stopAll();
    // A clip posted before the stop but not yet run no longer matches and is dropped.
    current.clear();
}

bool StoreAudition::fetch(const std::string& address, std::atomic<bool>& stopFlag, juce::MemoryBlock& bytes)
{
    const juce::File file = previewCacheFile(address);
    // A cached file that is empty, over 8 MiB or unreadable is passed over, and a successful
    // download takes its place.
    if (file.existsAsFile() && file.getSize() >= 1 && file.getSize() <= kPreviewLargestFile) {
        if (file.loadFileAsData(bytes) && bytes.getSize() > 0)
            return true;
    }
    if (!transport || !fetchStoreMedia(*transport, address, hosts, &stopFlag,
                                       static_cast<std::size_t>(kPreviewLargestFile), bytes))
        return false;
    file.replaceWithData(bytes.getData(), bytes.getSize());  // a failed write only costs a later fetch
    return true;
}

void StoreAudition::work(const std::string& address, const std::shared_ptr<std::atomic<bool>>& stopFlag)
{
    juce::MemoryBlock bytes;
    if (!fetch(address, *stopFlag, bytes)) {
        // A fetch ended by stop() stays silent, since the user asked for it.
        if (!stopFlag->load())
            fail(FailReason::FetchFailed, address);
        return;
    }
    std::unique_ptr<juce::AudioFormatReader> reader(
        formats.createReaderFor(std::make_unique<juce::MemoryInputStream>(bytes, true)));
    if (reader == nullptr || reader->numChannels == 0 || reader->lengthInSamples <= 0)
        return fail(FailReason::Undecodable, address);
    // Mono stays mono; of a clip with more than two channels only the first two are kept.
    const int channels = static_cast<int>(std::min<unsigned>(reader->numChannels, 2));
    const double rateRead = reader->sampleRate;
    // A rate below 1 or too large for an int becomes 0, which makes frames 0 and ends as Empty.
    const int rate = rateRead >= 1.0 && rateRead < 2147483647.0 ? static_cast<int>(rateRead) : 0;
    // At 44100 Hz the cap is 45 * 44100 = 1,984,500 frames; a shorter clip keeps its own length.
    const std::int64_t frames =
        std::min<std::int64_t>(static_cast<std::int64_t>(kPreviewLongestSeconds) * rate, reader->lengthInSamples);
    if (frames < 1)
        return fail(FailReason::Empty, address);
    juce::AudioBuffer<float> buffer(channels, static_cast<int>(frames));
    buffer.clear();
    if (!reader->read(&buffer, 0, static_cast<int>(frames), 0, true, channels > 1))
        return fail(FailReason::ReadFailed, address);
    auto samples = std::make_shared<std::vector<float>>(static_cast<std::size_t>(frames) * channels);
    for (int c = 0; c < channels; ++c) {
        const float* in = buffer.getReadPointer(c);
        // Interleaves by frame: in stereo, frame 3 of channel 1 lands at 3 * 2 + 1 = 7.
        for (std::int64_t f = 0; f < frames; ++f)
            (*samples)[static_cast<std::size_t>(f) * channels + c] = in[f];
    }
    // The shared pointer keeps the samples alive until the call runs, and lets the closure be
    // copied without copying the audio.
    post([weak = juce::WeakReference<StoreAudition>(this), address, samples, channels, rate] {
        auto* self = weak.get();
        // A clip of an earlier choice is dropped: the user hears only the row shown.
        if (self == nullptr || self->current != address)
            return;
        if (!self->previews.playBuffer(samples->data(), samples->size(), channels, rate)) {
            self->current.clear();
            if (self->onFail)
                self->onFail(FailReason::PlaybackRefused, address);
        }
    });
}

void StoreAudition::fail(FailReason reason, const std::string& address)
{
    post([weak = juce::WeakReference<StoreAudition>(this), reason, address] {
        auto* self = weak.get();
        if (self == nullptr)
            return;
        // Whatever the reason, a preview that will not sound is no longer being auditioned.
        if (self->current == address)
            self->current.clear();
        if (self->onFail)
            self->onFail(reason, address);
    });
}

const char* auditionFailureText(StoreAudition::FailReason reason) noexcept
{
    switch (reason) {
    case StoreAudition::FailReason::FetchFailed:
        // The escaped bytes are a UTF-8 em dash, so callers must read the text as UTF-8.
        return "This preview could not be fetched from the store \xe2\x80\x94 check the connection and try again.";
    case StoreAudition::FailReason::PlaybackRefused:
        return "This preview could not be played: the preview player refused it.";
    // Undecodable, Empty and ReadFailed share this text, as would a reason added without its own
    // case.
    default:
        return "This preview could not be played: its audio could not be read.";
    }
}

}  // namespace kv6::ui::store
