#pragma once
// The stem-model file: a plain, little-endian record of one separator model.
//
//   magic "KVSM", version (u32) 1
//   description, 13 x i32: channelCount, binCount, modelDim, layerCount, headCount,
//     ffnMultiplier, binHiddenWidth, attentionWindow, tapCount, gainsEnabled,
//     filterLookahead, bandCount, sourceCount
//   bandWidths (bandCount x i32), bandStarts (bandCount x i32)
//   stream: N (i32), hop (i32), centerOffset (i32), delayFrames (i32), transformScale (f32),
//     window (N x f32), normWindow (N x f32), sourceOrder (sourceCount x i32: each
//     source's stem row, 0 kick, 1 snare, 2 hat, 3 toms, 4 ride, 5 crash, 6 rest)
//   tensorCount (u32), then per tensor: id (u32), rank (u32, 0..4), dims (rank x i32,
//     each >= 0), data (product of dims x f32; one float for rank 0)
//   nothing after the last tensor.
//
// The weights are stored in the clear: the file carries no secret, and a key built into
// the program would not keep one.
#include "analysis/nnrt/Model.h"
#include "analysis/nnrt/StemSeparator.h"

#include <cstdint>
#include <span>

namespace kv6::nnrt {

inline constexpr char kStemModelMagic[4] = {'K', 'V', 'S', 'M'};
inline constexpr std::uint32_t kStemModelVersion = 1;
inline constexpr std::uint32_t kStemModelMaxRank = 4;

// One model as read from a file: what a StemSeparator is built from. The store must
// outlive any separator built on it.
struct StemModel {
    ModelDescription description;
    TensorStore store;
    StreamSettings stream;
};

// Reads a stem-model file. Throws, before the weights are allocated:
//   E7205 a file that is short anywhere, has another magic or version, a rank above 4, a
//         negative dimension, a tensor longer than the rest of the file, a duplicate id,
//         a NaN or infinite value, or bytes after the last tensor;
//   E7204 a description or stream settings that fail validation (see validateDescription
//         and validateStreamSettings);
//   E7106 a tensor the description requires that is absent;
//   E7200 a required tensor with another element count.
// Any thread; allocates the model.
StemModel readStemModel(std::span<const std::uint8_t> bytes);

}  // namespace kv6::nnrt
