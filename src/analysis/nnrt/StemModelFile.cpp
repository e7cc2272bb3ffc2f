/*
 * Turns the bytes of a stem-model file into a StemModel in two passes. The first moves a Cursor
 * once over the whole input, checks counts before they size anything, and notes only where each
 * tensor's data lies. Once no bytes are left over and the required tensors are found, the second
 * goes back to the original bytes and copies the weights into one blob that the tensor views point
 * into. A fault ends the read with an exception, so a caller never gets a partly filled model.
 */
#include "analysis/nnrt/StemModelFile.h"

#include "analysis/kitsense/ErrorCodes.h"
#include "runtime/Bytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace kv6::nnrt {

namespace {

[[noreturn]] void malformed()
{
    kitsense::throwCode(kErrorMalformedFile);
}

// A bounds-checked cursor over the file: every read past the end is E7205.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint64_t remaining() const noexcept { return bytes_.size() - at_; }
    std::uint64_t offset() const noexcept { return at_; }

    const std::uint8_t* take(std::uint64_t count)
    {
        // Comparing with what is left, rather than adding count to at_, cannot wrap, and it keeps
        // at_ within the size so that remaining() never underflows.
        if (count > remaining())
            malformed();
        const std::uint8_t* p = bytes_.data() + at_;
        at_ += count;
        return p;
    }
    std::uint32_t u32() { return core::readLe32(take(4)); }
    std::int32_t i32() { return core::readLeI32(take(4)); }
    float f32()
    {
        const float v = core::readLeF32(take(4));
        if (!std::isfinite(v))
            malformed();
        return v;
    }
    // count i32 values, after checking they are all in the file.
    std::vector<std::int32_t> i32s(std::uint64_t count)
    {
        const std::uint8_t* p = take(checkedBytes(count));
        std::vector<std::int32_t> v(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = core::readLeI32(p + 4 * i);
        return v;
    }
    std::vector<float> f32s(std::uint64_t count)
    {
        const std::uint8_t* p = take(checkedBytes(count));
        std::vector<float> v(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < v.size(); ++i) {
            v[i] = core::readLeF32(p + 4 * i);
            if (!std::isfinite(v[i]))
                malformed();
        }
        return v;
    }
    // Bytes of count 4-byte values, E7205 when they cannot fit in what is left.
    std::uint64_t checkedBytes(std::uint64_t count) const
    {
        // Dividing what is left avoids overflow in 4 * count: with 10 bytes left, 2 values pass
        // and 3 are refused.
        if (count > remaining() / 4)
            malformed();
        return 4 * count;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t at_ = 0;
};

struct TensorEntry {
    std::uint64_t dataOffset = 0;  // in the file
    std::uint64_t count = 0;
    std::vector<std::int32_t> shape;
};

}  // namespace

StemModel readStemModel(std::span<const std::uint8_t> bytes)
{
    Cursor in(bytes);
    if (std::memcmp(in.take(4), kStemModelMagic, 4) != 0 || in.u32() != kStemModelVersion)
        malformed();

    StemModel model;
    ModelDescription& d = model.description;
    // This is the file's order. The loop below fills the fields from consecutive values, so a
    // moved entry would load numbers into the wrong fields.
    std::int32_t* scalars[13] = {&d.channelCount,    &d.binCount,       &d.modelDim,        &d.layerCount,
                                 &d.headCount,       &d.ffnMultiplier,  &d.binHiddenWidth,  &d.attentionWindow,
                                 &d.tapCount,        &d.gainsEnabled,   &d.filterLookahead, &d.bandCount,
                                 &d.sourceCount};
    for (std::int32_t* field : scalars)
        *field = in.i32();
    // Checked before the cast to an unsigned count: -1 would become a huge length and be reported
    // as a short file instead of a bad description.
    if (d.bandCount < 0 || d.bandCount > tensorid::kMaxBands)
        kitsense::throwCode(kErrorBadDescription);
    d.bandWidths = in.i32s(static_cast<std::uint64_t>(d.bandCount));
    d.bandStarts = in.i32s(static_cast<std::uint64_t>(d.bandCount));
    validateDescription(d);

    StreamSettings& s = model.stream;
    s.frameLength = in.i32();
    s.hop = in.i32();
    s.centerOffset = in.i32();
    s.delayFrames = in.i32();
    s.transformScale = in.f32();
    if (s.frameLength < 0)
        kitsense::throwCode(kErrorBadDescription);
    // Both windows must be in the file before either is allocated.
    in.checkedBytes(2 * static_cast<std::uint64_t>(s.frameLength));
    s.window = in.f32s(static_cast<std::uint64_t>(s.frameLength));
    s.normWindow = in.f32s(static_cast<std::uint64_t>(s.frameLength));
    s.sourceOrder = in.i32s(static_cast<std::uint64_t>(d.sourceCount));
    validateStreamSettings(d, s);

    // Walk the tensor headers first: everything is checked before the blob exists.
    const std::uint32_t tensorCount = in.u32();
    // A tensor takes at least 8 bytes, its id and rank, so 80 bytes left allow at most 10. This
    // bounds the reserve below by the input's real size.
    if (tensorCount > in.remaining() / 8)
        malformed();
    std::unordered_map<std::uint32_t, TensorEntry> entries;
    entries.reserve(tensorCount);
    std::uint64_t totalFloats = 0;
    for (std::uint32_t i = 0; i < tensorCount; ++i) {
        const std::uint32_t id = in.u32();
        const std::uint32_t rank = in.u32();
        if (rank > kStemModelMaxRank)
            malformed();
        TensorEntry entry;
        entry.shape = in.i32s(rank);
        // Starting from 1 gives a rank 0 tensor its single value; dims 2 and 3 give 6, and a zero
        // dim gives an empty tensor.
        entry.count = 1;
        for (std::int32_t dim : entry.shape) {
            if (dim < 0)
                malformed();
            if (__builtin_mul_overflow(entry.count, static_cast<std::uint64_t>(dim), &entry.count))
                malformed();
        }
        // Noted before take() moves the cursor past the data; the copy loop at the end reads from
        // here.
        entry.dataOffset = in.offset();
        const std::uint8_t* data = in.take(in.checkedBytes(entry.count));
        for (std::uint64_t k = 0; k < entry.count; ++k)
            if (!std::isfinite(core::readLeF32(data + 4 * k)))
                malformed();
        totalFloats += entry.count;
        if (!entries.emplace(id, std::move(entry)).second)
            malformed();
    }
    if (in.remaining() != 0)
        malformed();

    // Only element counts are compared, not shapes. Tensors the description does not ask for pass
    // and are stored as well.
    for (const auto& [id, count] : requiredTensors(d)) {
        auto it = entries.find(id);
        if (it == entries.end())
            kitsense::throwCode(kErrorMissingTensor);
        if (it->second.count != count)
            kitsense::throwCode(kErrorTensorCount);
    }

    TensorStore& store = model.store;
    // Sized once, before any view is made: the views are built on pointers into the blob, so
    // growing it later could leave them dangling.
    store.blob.resize(static_cast<std::size_t>(totalFloats));
    store.tensors.reserve(entries.size());
    std::uint64_t next = 0;
    // The map's order is unspecified, so the blob need not follow file order; next packs the
    // tensors end to end.
    for (auto& [id, entry] : entries) {
        float* data = store.blob.data() + next;
        for (std::uint64_t k = 0; k < entry.count; ++k)
            data[k] = core::readLeF32(bytes.data() + entry.dataOffset + 4 * k);
        store.tensors.emplace(id, TensorView{data, entry.count, std::move(entry.shape)});
        next += entry.count;
    }
    return model;
}

}  // namespace kv6::nnrt
