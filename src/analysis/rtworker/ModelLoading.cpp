// The worker's loading step and its separator calls. The model files are the user's, in
// core::modelsFolder(): "stems.model" (the stem separator, required) and "kit.model"
// (the kit classifier's container, optional). Both are read whole on the worker thread
// before its warm-up, each at most 1 GiB.
#include "analysis/rtworker/Rsc6.h"

#include "analysis/kitsense/ErrorCodes.h"
#include "analysis/kitsense/KitModelContainer.h"
#include "analysis/nnrt/StemModelFile.h"
#include "analysis/nnrt/StemSeparator.h"
#include "runtime/DiagLog.h"
#include "runtime/Paths.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

namespace {

// One counter for the whole process, shared by all worker objects, so two loads never get the same
// number even when they belong to different workers.
std::atomic<std::uint64_t>& loadCounter() noexcept
{
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

}  // namespace

// Returns 0 on success, else an error code. The files are read and the separator is built into
// locals first, and the members are replaced under modelLock at the end, so a file that fails to
// parse leaves the model held before untouched.
int Rsc6::loadModel()
{
    const std::filesystem::path folder(kv6::core::modelsFolder());
    const std::filesystem::path stemFile = folder / kStemModelFile;
    const std::filesystem::path kitFile = folder / kKitModelFile;
    try {
        std::vector<std::uint8_t> stemBytes = kv6::kitsense::readBareModelFile(stemFile);
        kv6::nnrt::StemModel read = kv6::nnrt::readStemModel(stemBytes);
        const std::uint64_t stemSize = stemBytes.size();
        // Swapping with an empty vector frees the file's memory before the separator is built,
        // which keeps the peak lower. From here on the parsed model must stand on its own, and the
        // size was noted just before.
        std::vector<std::uint8_t>().swap(stemBytes);

        // Tensors and description go on the heap because the separator is constructed from
        // references to them. Their addresses stay the same when the pointers move into the model
        // below.
        auto tensors = std::make_unique<kv6::nnrt::TensorStore>(std::move(read.store));
        std::unique_ptr<kv6::nnrt::ModelDescription, kv6::rtworker::DescriptionDeleter> description(
            new kv6::nnrt::ModelDescription(read.description));
        auto separator = std::make_unique<kv6::nnrt::StemSeparator>(*description, *tensors, read.stream);

        // The kit container is optional: without it, or when it cannot be read, the
        // worker runs and the classifier gets nothing.
        std::vector<std::uint8_t> kitBytes;
        std::error_code ec;
        if (std::filesystem::exists(kitFile, ec)) {
            // Only runtime errors are absorbed here. Running out of memory while reading the kit
            // file still reaches the outer handler and fails the whole load.
            try {
                kitBytes = kv6::kitsense::readBareModelFile(kitFile);
            } catch (const std::runtime_error& e) {
                kv6::diag::EventValues v;
                v.add(kv6::kitsense::codeFromError(e));
                kv6::diag::dlog(kv6::kitsense::event::kitModelUnread, v, e.what());
            }
        }

        // Rows without a source stay at -1, a source index writeOutputRow turns away. A
        // sourceOrder of 3, 0, 1 gives 3, 0, 1, -1, -1, -1, -1; entries past the seventh are
        // dropped.
        std::array<std::int32_t, kStemRows> rows{};
        rows.fill(-1);
        for (std::size_t s = 0; s < separator->sourceOrder.size() && s < rows.size(); ++s)
            rows[s] = separator->sourceOrder[s];

        const std::lock_guard<std::mutex> lock(modelLock);
        releaseModel();
        model.version = kv6::nnrt::kStemModelVersion;
        model.stemFileBytes = stemSize;
        model.kitFileBytes = kitBytes.size();
        // The sizes and the shift are read through the local pointers, so they must be taken
        // before the moves below leave those pointers null.
        model.weightFloats = tensors->blob.size();
        model.outputShift = static_cast<std::int64_t>(description->filterLookahead - separator->delayFrames)
            * static_cast<std::int64_t>(separator->hop);
        model.identification = stemFile.string();
        model.bytes = std::move(kitBytes);
        model.separator = std::move(separator);
        model.tensors = std::move(tensors);
        model.description = std::move(description);
        // The first load gets 1. 0 is kept for no model, which is what releaseModel writes.
        model.generation = loadCounter().fetch_add(1) + 1;
        modelGeneration.store(model.generation);
        sourceRows = rows;
        return 0;
    } catch (const std::bad_alloc&) {
        // This handler must stand before the general one, since bad_alloc is itself a
        // std::exception.
        return kModelOutOfMemory;
    } catch (const std::exception& e) {
        const int code = kv6::kitsense::codeFromError(e);
        return code > 0 ? code : kv6::nnrt::kErrorMalformedFile;
    }
}

bool Rsc6::separatorReady() const noexcept { return model.separator != nullptr; }

std::int32_t Rsc6::separate(const float* interleaved, std::int32_t frames)
{
    kv6::nnrt::StemSeparator* s = model.separator.get();
    if (s == nullptr)
        return 0;
    s->maxBatchFrames = std::clamp(hopsPerChunk, 1, 7);
    return s->process(interleaved, frames);
}

const float* Rsc6::separatorOutput() const noexcept
{
    return model.separator != nullptr ? model.separator->output.data() : nullptr;
}

void Rsc6::resetSeparator()
{
    if (model.separator != nullptr)
        model.separator->reset();
}

std::int32_t Rsc6::separatorSources() const noexcept
{
    return model.description != nullptr ? model.description->sourceCount : 0;
}

std::int32_t Rsc6::separatorChannels() const noexcept
{
    return model.description != nullptr ? model.description->channelCount : 0;
}

std::int32_t Rsc6::separatorHop() const noexcept
{
    return model.separator != nullptr ? std::max(0, model.separator->hop) : 0;
}

// The shift is held in 64 bits and limited to 16,777,216 either way before it is narrowed. It is
// negative when the separator's delay exceeds the description's lookahead.
std::int32_t Rsc6::separatorShift() const noexcept
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(model.outputShift, -(1 << 24), 1 << 24));
}
