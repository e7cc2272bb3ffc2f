#pragma once
// Properties shared by the model-file fuzz targets and their corpus replay test. Each
// check returns false when a property breaks; refusing bad input with a code is fine.
#include "analysis/kitsense/ErrorCodes.h"
#include "analysis/kitsense/KitModelContainer.h"
#include "analysis/kitsense/KitModelSet.h"
#include "analysis/kitsense/ModelBank.h"
#include "analysis/nnrt/StemModelFile.h"
#include "analysis/nnrt/StemSeparator.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kv6::analysis::fuzz {

// The stem-model file as the model worker loads it: read, then a separator built on the
// model. Limits: every allocation is bounded by the file (the reader checks each tensor
// against the bytes left before it allocates), so the targets run with a small malloc
// limit; a model the reader accepts builds its separator.
inline bool checkStemModelInput(const std::uint8_t* data, std::size_t size)
{
    nnrt::StemModel model;
    try {
        model = nnrt::readStemModel(std::span<const std::uint8_t>(data, size));
    } catch (const std::runtime_error& e) {
        const int code = kitsense::codeFromError(e);
        return code == 7205 || code == 7204 || code == 7106 || code == 7200;
    }
    try {
        nnrt::StemSeparator separator(model.description, model.store, model.stream);
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

inline bool sameAsFresh(const kitsense::ModelBank& bank)
{
    const kitsense::ModelBank fresh;
    return bank.inputChannels == fresh.inputChannels && bank.inputBins == fresh.inputBins
           && bank.projectionWidth == fresh.projectionWidth && bank.recurrentWidth == fresh.recurrentWidth
           && bank.recurrentLayers == fresh.recurrentLayers && bank.finalBins == fresh.finalBins
           && bank.convStageChannels == fresh.convStageChannels && bank.streaming == fresh.streaming
           && bank.headerText.empty() && bank.featureOffsets.empty() && bank.featureScales.empty();
}

// Model 2 alone, as the loader parses it out of a container: a set or a code of its range.
// Limit: storage is sized from counts checked against the bytes left.
inline bool checkKitModelSetInput(const std::uint8_t* data, std::size_t size)
{
    try {
        kitsense::kitmodels::KitModelSet set;
        set.parse(data, size);
    } catch (const std::runtime_error& e) {
        const int code = kitsense::codeFromError(e);
        return code >= 7400 && code < 7500;
    }
    return true;
}

// Bytes handed to the kit classifier's loader: the container split, model 1 read into a
// bank (a refused blob leaves the bank as it was), model 2 parsed, the lane thresholds
// looked up. Limit: nothing is allocated beyond the input's size and the header's
// checked tensor sizes.
inline bool checkKitContainerInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return true;  // no bytes handed over: the loader reads a file instead
    kitsense::ModelBank bank;
    try {
        kitsense::KitModelBytes source =
            kitsense::takeKitModelBytes(std::vector<std::uint8_t>(data, data + size), "fuzz.model", "/nonexistent");
        if (source.bareFile)
            return false;  // bytes handed over are never a file
        const kitsense::KitModelParts parts = source.parts();
        if (parts.model1 == nullptr && parts.model1Size != 0)
            return false;
        try {
            kitsense::buildModelBank(bank, parts.model1, parts.model1Size);
        } catch (const std::runtime_error& e) {
            const int code = kitsense::codeFromError(e);
            return code >= 7300 && code < 7400 && sameAsFresh(bank);
        }
        if (parts.model2 != nullptr && !checkKitModelSetInput(parts.model2, parts.model2Size))
            return false;
    } catch (const std::runtime_error& e) {
        const int code = kitsense::codeFromError(e);
        return code >= 7300 && code < 7500;
    }
    // Read from the header text up to its end, wherever the section lies.
    for (const char* lane : {"kick", "snare", "hh", "toms", "ride", "crash"})
        static_cast<void>(kitsense::lookupThreshold(bank, lane, 0.5));
    return true;
}

}  // namespace kv6::analysis::fuzz
