#pragma once
// The kit classifier's model formats: every fixed value of the three byte layouts, in one
// place, read by the readers and written by the test model writer.
//
// The container and model-2 magics are part of the format; the model-1 magic, its header key
// names, the tensor-list markers, the 92 tensor role names and model 2's 32-byte identity are
// this project's own choices. All are stored plain.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv6::kitsense::format {

// ---- Kit model container ----
inline constexpr std::uint32_t kContainerMagic = 0x9c5e27b3u;  // bytes B3 27 5E 9C
inline constexpr std::uint32_t kContainerVersion = 1;
inline constexpr std::uint64_t kContainerHeaderBytes = 24;
inline constexpr std::int64_t kContainerFileMaxBytes = 67108864;   // 64 MiB
inline constexpr std::int64_t kBareModelFileMinBytes = 8;
inline constexpr std::int64_t kBareModelFileMaxBytes = 1073741824;  // 1 GiB

// ---- Model 1: the frame network blob ----
inline constexpr std::uint32_t kModel1Magic = 0x314d564bu;  // "KVM1"
inline constexpr std::uint32_t kModel1HeaderMin = 2;
inline constexpr std::uint32_t kModel1HeaderMax = 16777216;

// Header keys; each is searched for as a quoted name followed by a colon.
inline constexpr std::string_view kKeyInputChannels = "input_channels";
inline constexpr std::string_view kKeyInputBins = "input_bins";
inline constexpr std::string_view kKeyProjectionWidth = "projection_width";
inline constexpr std::string_view kKeyRecurrentWidth = "recurrent_width";
inline constexpr std::string_view kKeyRecurrentLayers = "recurrent_layers";
inline constexpr std::string_view kKeyFinalBins = "final_bins";
inline constexpr std::string_view kKeyStreaming = "streaming";
inline constexpr std::string_view kKeyConvChannels = "conv_channels";
inline constexpr std::string_view kKeyConvLookahead = "conv_lookahead";
inline constexpr std::string_view kKeyFeatureOffsets = "feature_offsets";
inline constexpr std::string_view kKeyFeatureScales = "feature_scales";
inline constexpr std::string_view kKeyDomain = "domain";
// The section of per-lane thresholds, and the tensor list that follows it.
inline constexpr std::string_view kKeyThresholds = "thresholds";
inline constexpr std::string_view kKeyTensors = "tensors";
// Each tensor entry starts with this 8-byte marker, then the quoted name; the shape key and
// a bracketed list of dimensions follow.
inline constexpr std::string_view kTensorOpener = "{\"name\":";
inline constexpr std::string_view kShapeKey = "\"dims\"";
static_assert(kTensorOpener.size() == 8);

// Tensor roles: 2j / 2j + 1 convolution stage j (j < 8), 16 / 17 projection, 18 + 8l ...
// 25 + 8l recurrent layer l (l < 8: four forward, then four reverse), 82 ... 91 the five
// output heads (weights, bias).
inline constexpr int kRoleCount = 92;
inline constexpr int kMaxStages = 8;
inline constexpr int kMaxRecurrentLayers = 8;
inline constexpr int kRoleProjectionWeight = 16;
inline constexpr int kRoleProjectionBias = 17;
inline constexpr int kRoleRecurrentBase = 18;
inline constexpr int kRoleHeadBase = 82;
inline constexpr int roleConvWeight(int stage) { return 2 * stage; }
inline constexpr int roleConvBias(int stage) { return 2 * stage + 1; }
// part 0 input weights, 1 hidden weights, 2 input bias, 3 hidden bias; reverse adds 4.
inline constexpr int roleRecurrent(int layer, int part, bool reverse = false)
{
    return kRoleRecurrentBase + 8 * layer + part + (reverse ? 4 : 0);
}
inline constexpr int roleHeadWeight(int head) { return kRoleHeadBase + 2 * head; }
inline constexpr int roleHeadBias(int head) { return kRoleHeadBase + 2 * head + 1; }

// The name of tensor role r (0 <= r < 92). Any thread; no lock; allocates on the first call
// only (the table is built once).
inline const std::string& roleName(int role)
{
    static const std::array<std::string, kRoleCount> names = [] {
        std::array<std::string, kRoleCount> n;
        for (int j = 0; j < kMaxStages; ++j) {
            n[static_cast<std::size_t>(roleConvWeight(j))] = "conv" + std::to_string(j) + ".weight";
            n[static_cast<std::size_t>(roleConvBias(j))] = "conv" + std::to_string(j) + ".bias";
        }
        n[kRoleProjectionWeight] = "projection.weight";
        n[kRoleProjectionBias] = "projection.bias";
        const char* parts[4] = {"input_weight", "hidden_weight", "input_bias", "hidden_bias"};
        for (int l = 0; l < kMaxRecurrentLayers; ++l)
            for (int reverse = 0; reverse < 2; ++reverse)
                for (int p = 0; p < 4; ++p)
                    n[static_cast<std::size_t>(roleRecurrent(l, p, reverse != 0))] =
                        "gru" + std::to_string(l) + (reverse != 0 ? ".reverse." : ".") + parts[p];
        for (int h = 0; h < 5; ++h) {
            n[static_cast<std::size_t>(roleHeadWeight(h))] = "head" + std::to_string(h) + ".weight";
            n[static_cast<std::size_t>(roleHeadBias(h))] = "head" + std::to_string(h) + ".bias";
        }
        return n;
    }();
    return names[static_cast<std::size_t>(role)];
}

// ---- Model 2: the kit model set ----
inline constexpr std::uint32_t kModelSetMagic = 0x5a13c8e6u;
inline constexpr std::size_t kModelSetIdentityBytes = 32;
// The identity every model-2 file of this product carries at offset 8.
inline constexpr std::array<std::uint8_t, kModelSetIdentityBytes> kModelSetIdentity = [] {
    constexpr std::string_view text = "Kolvaren6 kitsense model set 01";
    static_assert(text.size() < kModelSetIdentityBytes);
    std::array<std::uint8_t, kModelSetIdentityBytes> id{};
    for (std::size_t i = 0; i < text.size(); ++i)
        id[i] = static_cast<std::uint8_t>(text[i]);
    return id;
}();
inline constexpr std::uint64_t kModelSetHeaderBytes = 96;
inline constexpr std::uint64_t kModelSetLayerBytes = 24;
inline constexpr std::uint64_t kTreeNodeBytes = 24;
inline constexpr std::uint32_t kExtendedHeader[3] = {1, 70, 123};

}  // namespace kv6::kitsense::format
