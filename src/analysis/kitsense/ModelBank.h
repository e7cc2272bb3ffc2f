#pragma once
// Model 1 of the kit classifier, read from its blob: a binary head, a JSON-like header text
// searched key by key (not parsed), and the float32 tensors of the listed roles.
//
// Blob, little-endian: u32 magic, u32 header length L (2 ... 16 MiB), L bytes of header text,
// then the tensors' floats in list order with nothing after them. Key names, markers and
// role names: ModelFormat.h.
#include "analysis/kitsense/ModelFormat.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kv6::kitsense {

struct TensorSlot {
    std::vector<std::int32_t> shape;
    std::vector<float> data;  // the product of shape's entries

    bool empty() const noexcept { return data.empty(); }
};

struct ModelBank {
    std::int32_t inputChannels = 8;
    std::int32_t inputBins = 84;
    std::int32_t projectionWidth = 384;
    std::int32_t recurrentWidth = 288;
    std::int32_t recurrentLayers = 2;
    std::int32_t finalBins = 11;
    std::vector<std::int32_t> convStageChannels{48, 96, 96};
    bool streaming = false;
    std::vector<std::int32_t> convStageLookahead;
    std::vector<float> featureOffsets;
    std::vector<float> featureScales;
    std::vector<char> headerText;  // the header text and a terminating NUL
    std::array<TensorSlot, format::kRoleCount> tensors;

    // The header text without its terminating NUL.
    std::string_view text() const noexcept
    {
        return headerText.empty() ? std::string_view() : std::string_view(headerText.data(), headerText.size() - 1);
    }
};

// Replaces dest with the model read from blob (length bytes). On failure the exception
// propagates and dest is unchanged. The loader thread; allocates.
void buildModelBank(ModelBank& dest, const std::uint8_t* blob, std::uint64_t length);

// Reads blob into bank or throws E7315 ... E7353 (the header reader's codes). Every count
// and size is computed in 64 bits and checked against the bytes left before anything is
// allocated or copied; no tensor is copied before the data size has been checked. Tensors
// holding NaN or infinity are refused (E7353). The loader thread; allocates.
void readModelBlob(ModelBank& bank, const std::uint8_t* blob, std::uint64_t length);

// strtol (base 10) of what follows the first "key": in text, truncated to 32 bits; fallback
// when the key is absent, 0 when no number follows. Any thread; no allocation.
std::int32_t findIntKey(std::string_view text, std::string_view key, std::int32_t fallback);

// The numbers of the bracketed list after the first "key": in text; empty when the key is
// absent, a control character other than white space comes first, or the brackets are
// missing. Any thread; allocates the list.
std::vector<double> findNumberList(std::string_view text, std::string_view key);

// The threshold of lane (a header name such as "hh") in the thresholds section of the
// bank's header, up to the tensor list; fallback when the section or the lane is absent.
// Any thread; no allocation.
double lookupThreshold(const ModelBank& bank, std::string_view lane, double fallback);

}  // namespace kv6::kitsense
