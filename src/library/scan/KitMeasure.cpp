/*
 * Reads a short mono excerpt of a sample from its head and tail payloads, and stores fingerprints
 * in a kit by writing a whole new file and renaming it over the old one. The excerpt reader takes
 * its payloads through a supplier, which here finds and checks chunks of an open kit. For a
 * rewrite, the kit is opened and fingerprinted, the table goes into a copy of its model, and that
 * copy is written beside the kit. The rename comes last, so an earlier failure leaves the kit
 * alone. Temporary names carry the process id, which the folder cleanup reads back to find
 * leftovers.
 */
#include "library/scan/KitMeasure.h"

#include "analysis/physical/FingerprintTable.h"
#include "format/Cbor.h"
#include "format/Container.h"
#include "format/ErrorCode.h"
#include "format/Payload.h"
#include "format/PcmConversion.h"
#include "format/Save.h"
#include "format/instruments/KitAssembly.h"
#include "library/scan/KitFingerprint.h"
#include "runtime/FileOps.h"
#include "runtime/LeftoverTemporaries.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <span>

namespace kv6::fmt {

namespace {

// A payload of an open kit, read by byte range.
class KitPayloadSource final : public FlacPayloadSource {
public:
    explicit KitPayloadSource(const PayloadRange& range) : range_(range) {}
    Result<std::uint32_t> read(std::uint64_t offset, std::span<std::uint8_t> bytes) override
    {
        // A read at or past the end yields 0 bytes, not an error. The test also keeps the
        // subtraction below from wrapping: with length 100 and offset 90, a 64-byte request is cut
        // to 10.
        if (offset >= range_.length || bytes.empty())
            return std::uint32_t{0};
        return readPayload(range_, offset, bytes.data(), std::min<std::uint64_t>(bytes.size(), range_.length - offset));
    }
    std::uint64_t size() const override { return range_.length; }

private:
    PayloadRange range_;
};

// The payload body after its head, as the FLAC cursor reads it.
class BodySource final : public FlacPayloadSource {
public:
    explicit BodySource(FlacPayloadSource& whole) : whole_(whole) {}
    Result<std::uint32_t> read(std::uint64_t offset, std::span<std::uint8_t> bytes) override
    {
        // Shifts body offsets past the head, so the cursor's offset 0 is the first byte after it.
        return whole_.read(offset + kPayloadHeadBytes, bytes);
    }
    std::uint64_t size() const override
    {
        // A payload no longer than its head has an empty body; plain unsigned subtraction would
        // wrap to a huge size.
        return whole_.size() > kPayloadHeadBytes ? whole_.size() - kPayloadHeadBytes : 0;
    }

private:
    // Borrowed: the whole payload must outlive this view and the cursor reading through it.
    FlacPayloadSource& whole_;
};

Error prefixError(const char* text) { return Error(ErrorCode::ModelInvalid, text); }

}  // namespace

Result<BrowseSampleAudio> readBrowseSampleWith(bool, const SmplEntry& row, const MeasurePayloadSupplier& payload)
{
    BrowseSampleAudio out;
    // The head comes first because the tail is checked against its geometry and uses the rate it
    // sets.
    std::vector<bool> parts{true};
    if (row.audt_uid)
        parts.push_back(false);
    PayloadHead first{};
    std::vector<float> values;
    for (const bool isHead : parts) {
        auto source = payload(isHead);
        if (!source)
            return std::move(source).error();
        FlacPayloadSource& whole = **source;
        std::array<std::uint8_t, kPayloadHeadBytes> headBytes{};
        auto got = whole.read(0, headBytes);
        if (!got)
            return std::move(got).error();
        if (*got < kPayloadHeadBytes)
            return prefixError("measurement audio head truncated");
        auto parsed = PayloadHead::parse(headBytes.data());
        if (!parsed)
            return std::move(parsed).error();
        const PayloadHead head = *parsed;
        if (isHead) {
            // Later steps rely on these limits: the rate sizes the five-second budget, and the
            // downmix handles just one or two channels.
            if (head.sample_rate < 1000 || head.sample_rate > 384000 || head.channels < 1 || head.channels > 2)
                return prefixError("unsupported measurement audio geometry");
            first = head;
            out.rate = head.sample_rate;
        } else if (head.sample_rate != first.sample_rate || head.bits != first.bits || head.channels != first.channels
                   || head.first_frame != first.first_frame + first.frames) {
            // The tail must continue the head without a gap: a head of 1000 frames starting at
            // frame 0 needs a tail starting at frame 1000, in the same format.
            return prefixError("measurement tail geometry mismatch");
        }
        // Frames still wanted; samples are already mono, so their count is a frame count. At
        // 44,100 Hz the limit is 220,500, so a head that gave 200,000 leaves 20,500 for the tail.
        const std::int64_t budget = 5 * static_cast<std::int64_t>(out.rate) - static_cast<std::int64_t>(out.samples.size());
        if (budget <= 0)
            break;
        const std::uint64_t end = head.first_frame + head.frames;
        // Bounds and payloads share one frame numbering. With playback starting at 1200, a head
        // covering 0 to 1000 gives nothing, and a tail covering 1000 to 1500 is read from its own
        // frame 200.
        const std::uint64_t lo = std::max<std::uint64_t>(row.playback_start.value_or(0), head.first_frame);
        // The end is the playback end if set, else the row's frame count, else the end of this
        // payload.
        const std::uint64_t bound = row.playback_end ? *row.playback_end : row.frames ? *row.frames : end;
        const std::uint64_t hi = std::min(end, bound);
        // Skips this payload only, since the tail may still overlap the bounds, and keeps hi - lo
        // from wrapping.
        if (lo >= hi)
            continue;
        const std::uint64_t count = std::min<std::uint64_t>(hi - lo, static_cast<std::uint64_t>(budget));
        const std::uint64_t offsetFrames = lo - head.first_frame;
        const std::uint64_t bytesPerFrame = static_cast<std::uint64_t>(head.bits / 8) * head.channels;
        Bytes packed;
        if (head.codec == 1) {
            BodySource body(whole);
            std::unique_ptr<FlacStreamCursor> cursor;
            auto opened = FlacStreamCursor::open(cursor, body, head);
            if (!opened)
                return std::move(opened).error();
            // The cast cannot lose bits: five seconds at the highest accepted rate is 1,920,000
            // frames.
            auto frames = FlacStreamCursor::read(cursor.get(), offsetFrames, static_cast<std::uint32_t>(count), packed);
            if (!frames)
                return std::move(frames).error();
            if (*frames < count)
                return prefixError("measurement FLAC prefix truncated");
        } else if (head.codec == 0) {
            packed.resize(static_cast<std::size_t>(count * bytesPerFrame));
            // Raw PCM is reached by arithmetic: frame 200 of 24-bit stereo, at 6 bytes a frame,
            // lies 1200 bytes after the head.
            auto read = whole.read(kPayloadHeadBytes + offsetFrames * bytesPerFrame, packed);
            if (!read)
                return std::move(read).error();
            if (*read < packed.size())
                return prefixError("measurement PCM prefix truncated");
        } else {
            return prefixError("unsupported measurement audio codec");
        }
        const std::size_t n = static_cast<std::size_t>(count * head.channels);
        // The buffer is reused for the tail, so it is cut to this part's length before the loops
        // below run over all of it.
        values.resize(n);
        packedPcmToFloat(packed.data(), packed.size(), head.bits, n, values.data());
        // Moves 16-bit values from a scale of 32767 to one of 32768. Rounding first recovers the
        // stored integer: 16384 / 32767 becomes 16384 again, then exactly 0.5.
        if (head.bits == 16)
            for (float& v : values)
                v = static_cast<float>(std::round(static_cast<double>(v) * 32767.0) / 32768.0);
        if (head.channels == 1) {
            out.samples.insert(out.samples.end(), values.begin(), values.end());
        } else {
            for (std::size_t f = 0; f < count; ++f)
                out.samples.push_back((values[2 * f] + values[2 * f + 1]) * 0.5f);
        }
    }
    // When the bounds miss every payload, this succeeds with a rate and no samples.
    return out;
}

Result<BrowseSampleAudio> readBrowseSample(const Zem6File& file, const SmplEntry& row)
{
    return readBrowseSampleWith(true, row, [&](bool head) -> Result<std::unique_ptr<FlacPayloadSource>> {
        // The tail is asked for only when the row names one, so the fallback uid 0 is never looked
        // up from here.
        const DirEntry* entry = head ? file.findChunk(chunk::AUDI, row.audi_uid)
                                     : file.findChunk(chunk::AUDT, row.audt_uid.value_or(0));
        if (entry == nullptr)
            return prefixError("missing measurement audio chunk");
        auto range = file.checkChunkHeader(*entry);
        if (!range)
            return std::move(range).error();
        return std::unique_ptr<FlacPayloadSource>(std::make_unique<KitPayloadSource>(*range));
    });
}

}  // namespace kv6::fmt

namespace kv6::lib {

namespace {

std::string physicalTempPath(const std::string& path)
{
    // The counter is shared by all threads and needs only distinct values, not ordering, so
    // relaxed is enough. The first name in process 812 ends in "-812-1".
    static std::atomic<std::uint64_t> counter{0};
    return path + ".physical-" + std::to_string(static_cast<long long>(::getpid())) + "-"
         + std::to_string(counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

}  // namespace

fmt::Result<fmt::Unit> attachPhysicalTable(fmt::Zem6Model& model, const physical::ArticulationFingerprint* entries,
                                           std::size_t count)
{
    // Encoding comes before any edit, so a refused table leaves the model as it was.
    auto table = physical::encodeFingerprintTable(entries, count);
    if (!table)
        return std::move(table).error();
    auto& chunks = model.preserved_chunks;
    chunks.erase(std::remove_if(chunks.begin(), chunks.end(),
                                [](const fmt::PreservedChunk& c) { return c.type == fmt::chunk::PHDM; }),
                 chunks.end());
    fmt::PreservedChunk phdm;
    phdm.type = fmt::chunk::PHDM;
    phdm.uid = 0;
    // The length must be taken before the table is moved into the payload.
    phdm.length = table->size();
    phdm.payload = std::move(*table);
    chunks.push_back(std::move(phdm));
    fmt::countSummaryRows(model.samples, model.summ);
    fmt::CborWriter key16;
    // The array header promises two items and exactly two must follow: 3 fingerprints give [1, 3].
    key16.beginArray(2);
    key16.writeUnsigned(1);
    key16.writeUnsigned(count);
    auto& kept = model.summ.kept_keys;
    const auto existing = std::find_if(kept.begin(), kept.end(), [](const fmt::CborMapEntry& e) { return e.key == 16; });
    // An existing key 16 is overwritten in place, so attaching again does not add a second one.
    if (existing != kept.end())
        existing->bytes = key16.bytes();
    else
        kept.push_back({16, key16.bytes()});
    return fmt::success();
}

fmt::Result<fmt::Unit> attachKitFingerprints(fmt::Zem6Model& model, std::vector<KitFingerprint>& fingerprints)
{
    std::vector<physical::ArticulationFingerprint> entries;
    entries.reserve(fingerprints.size());
    for (auto& e : fingerprints)
        entries.push_back({e.articulation, e.status, std::move(e.sampleUids), std::move(e.record)});
    // The records have been moved out, so the caller's list ends up empty even if attaching fails.
    fingerprints.clear();
    return attachPhysicalTable(model, entries.data(), entries.size());
}

namespace {

// "<pid>-<n>" in decimal: the pid, else 0.
long long writerPid(std::string_view text)
{
    // "812-3" gives 812, while "812-", "-3" and "812-3-4" give 0, since a second dash fails the
    // digit test.
    const auto dash = text.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == text.size())
        return 0;
    const auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // The dash position is the number of pid digits; at most nine keeps the conversion below from
    // overflowing.
    if (!digits(text.substr(0, dash)) || !digits(text.substr(dash + 1)) || dash > 9)
        return 0;
    return std::stoll(std::string(text.substr(0, dash)));
}

}  // namespace

void removeDeadSaveTemps(const std::string& folder)
{
    std::error_code error;
    // The error-code forms do not throw for folder errors: an unreadable folder ends the loop.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Names matching neither pattern keep pid 0, so leaving them alone rests on processIsGone
        // answering false for 0.
        long long pid = 0;
        // The last ".physical-" counts, so a kit with that text in its own name is still parsed
        // from the suffix. The writer form needs text between prefix and ending: ".kv6w-812-3.tmp"
        // gives "812-3".
        static const std::string writer = ".kv6w-", writerEnd = ".tmp", measure = ".physical-";
        if (name.rfind(writer, 0) == 0 && name.size() > writer.size() + writerEnd.size() &&
            name.compare(name.size() - writerEnd.size(), writerEnd.size(), writerEnd) == 0)
            pid = writerPid(std::string_view(name).substr(writer.size(), name.size() - writer.size() - writerEnd.size()));
        else if (const auto at = name.rfind(measure); at != std::string::npos && at > 0)
            pid = writerPid(std::string_view(name).substr(at + measure.size()));
        std::error_code kind;
        if (core::processIsGone(static_cast<long>(pid)) && it->is_regular_file(kind))
            std::remove(it->path().c_str());
    }
}

fmt::Result<fmt::Unit> measureZemFile(const std::string& path, DrumType drumType)
{
    auto opened = fmt::Zem6File::open(path);
    if (!opened)
        return std::move(opened).error();
    fmt::Zem6File file = std::move(*opened);
    if (file.model.samples.empty())
        return fmt::success();
    auto made = fingerprintOpenKit(file, drumType);
    if (!made)
        return std::move(made).error();
    std::string temp;
    {
        // The table goes into a copy, which the inner scope frees before the file is replaced.
        fmt::Zem6Model copy = file.model;
        auto attached = attachKitFingerprints(copy, *made);
        if (!attached)
            return std::move(attached).error();
        // A sibling path keeps the rename within one folder, where it can replace the kit in one
        // step.
        temp = physicalTempPath(path);
        auto written = fmt::rewriteZem6(path, temp, copy);
        if (!written) {
            std::remove(temp.c_str());
            // Only write failures get the numbered error; others, such as a failed read of the old
            // kit, pass through unchanged.
            if (written.error().code == fmt::ErrorCode::WriteIo) {
                core::recordAppError(8253);
                return fmt::makeError(fmt::ErrorCode::WriteIo, fmt::formatErrorCode(8253));
            }
            return std::move(written).error();
        }
    }
    // The old kit is closed before its path is replaced.
    file.close();
    if (!core::renamePath(temp, path)) {
        core::recordAppError(8251);
        std::remove(temp.c_str());
        return fmt::makeError(fmt::ErrorCode::WriteIo, fmt::formatErrorCode(8251));
    }
    return fmt::success();
}

}  // namespace kv6::lib
