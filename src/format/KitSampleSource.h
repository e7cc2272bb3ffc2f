#pragma once
// The samples of one kit file as a TailReader: every sample row checked
// against its payload heads when the source is made, whole or head payloads
// (AUDI) decoded and verified against their plain_hash and cached, tails
// (AUDT) streamed by direct reads (codec 0) or FLAC cursors (codec 1).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "format/Bytes.h"
#include "format/Directory.h"
#include "format/FlacStreamCursor.h"
#include "format/Payload.h"
#include "format/Reader.h"
#include "format/ReaderPolicy.h"
#include "format/Result.h"
#include "format/TailReader.h"

namespace kv6::fmt {

class Zem6SampleSource final : public stream::TailReader {
public:
    // The byte source a FLAC cursor reads a tail payload through: the chunk
    // payload without its 64-byte head. The descriptor belongs to the source's file.
    class PayloadByteSource final : public FlacPayloadSource {
    public:
        explicit PayloadByteSource(const PayloadRange& range) : range_(range) {}
        Result<std::uint32_t> read(std::uint64_t offset, std::span<std::uint8_t> bytes) override;
        std::uint64_t size() const override;

    private:
        PayloadRange range_;
    };

    struct SampleState {
        std::uint64_t uid = 0;
        std::uint64_t frames = 0;       // head frames plus tail frames
        std::uint64_t head_frames = 0;  // frames served by the AUDI payload
        std::uint16_t channels = 0, bits = 0;
        std::uint32_t sample_rate = 0;
        std::uint16_t codec = 0;
        DirEntry audi_entry, audt_entry;
        PayloadHead audi_head, audt_head;
        bool has_tail = false;
        PayloadRange audt_range{};  // codec-0 tails only
        bool has_audt_range = false;
    };

    struct HeadEntry {
        std::uint32_t sample = 0;
        std::uint8_t kind = 0;  // head
        Bytes bytes;            // the AUDI payload's plain packed PCM
        std::uint64_t stamp = 0;
    };

    struct TailEntry {
        std::uint32_t sample = 0;
        std::uint8_t kind = 1;  // tail
        // Declared before the cursor, so the cursor goes first.
        std::unique_ptr<PayloadByteSource> source;
        std::unique_ptr<FlacStreamCursor> cursor;
        std::uint64_t stamp = 0;
    };

    // Opens its own file on path and checks and loads every sample; one bad
    // sample refuses the whole kit.
    static Result<std::unique_ptr<Zem6SampleSource>> make(const std::string& path, const Zem6ReaderPolicy& policy);

    stream::TailReadResult read(std::uint32_t sample, std::uint64_t frame, std::uint32_t count, float* const* channels,
                                int channelCount) override;
    std::uint64_t frames(std::uint32_t sample) const override;
    std::uint32_t channels(std::uint32_t sample) const override;

    std::size_t sampleCount() const { return samples_.size(); }
    const SampleState& sampleState(std::uint32_t sample) const { return samples_.at(sample); }
    // What the last failed read step reported (code and message).
    Error lastError() const;
    // Cache sizes, for tests and diagnostics.
    std::size_t cachedHeads() const;
    std::size_t cachedTails() const;

    ~Zem6SampleSource() override;

private:
    explicit Zem6SampleSource(Zem6File file);

    struct LocatedHead {
        PayloadRange range;
        PayloadHead head;
    };
    // The checked chunk header and the parsed payload head of an AUDI or AUDT.
    Result<LocatedHead> readHead(const DirEntry& entry, const std::string& who, const char* what) const;
    Result<Unit> buildSamples();
    Result<SampleState> checkSample(const SmplEntry& row);
    Result<HeadEntry*> loadHead(std::uint32_t sample);
    Result<FlacStreamCursor*> tailCursor(std::uint32_t sample);
    Result<Unit> readStep(std::uint32_t sample, std::uint64_t w, std::uint64_t step, float* const* out,
                          std::uint32_t outCount);
    std::uint64_t nextStamp() { return ++useCounter_; }

    Zem6File file_;
    mutable std::mutex mutex_;
    bool making_ = false;
    std::vector<SampleState> samples_;
    std::vector<HeadEntry> heads_;
    std::vector<TailEntry> tails_;
    std::uint64_t useCounter_ = 0;
    Bytes packed_;
    Error lastError_;
};

}  // namespace kv6::fmt
