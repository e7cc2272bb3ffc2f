#pragma once
// Lays a kit model and its staged sample payloads out as the bytes of a Zem6
// kit file, through an output sink.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "format/Bytes.h"
#include "format/Model.h"
#include "format/Result.h"

namespace kv6::fmt {

// One staged, encoded sample payload (head and codec bytes).
struct PayloadBlob {
    std::uint64_t uid = 0;
    std::uint32_t type = 0;  // AUDI or AUDT
    Bytes bytes;
    // The BLAKE2b-128 of these bytes framed as the writer frames them (type, the critical
    // flag, uid, length), when a reader has just checked exactly that against a file's
    // directory: a copied chunk is then not hashed a second time. Empty: the writer hashes.
    std::optional<Hash16> framedHash;
};

struct StagedPayload {
    std::uint32_t type = 0;
    std::uint64_t uid = 0;
    std::optional<Hash16> framedHash;  // as PayloadBlob::framedHash
    // The supplier hands over the whole chunk exactly as the writer would frame it (header,
    // payload, CRC-32C trailer, no padding), proven by a read: it is written as it is, with
    // framedHash and the trailer taken over. Requires framedHash.
    bool framed = false;
};

// Gives the payload of staged index i (the framed chunk when it is staged framed), as a
// view into its own storage or into the scratch vector; the view stays valid until the
// next call.
using PayloadSupplier = std::function<Result<ByteView>(std::size_t index, Bytes& scratch)>;

struct Zem6WriteOptions {
    bool legacyMark = false;
};

// The writer's output. It receives: 64 zero bytes, every framed chunk, the
// DIRC chunk, the footer, and finally the superblock through overwriteHead.
class Zem6Sink {
public:
    virtual ~Zem6Sink() = default;
    virtual Result<Unit> append(const std::uint8_t* bytes, std::size_t length) = 0;
    virtual Result<Unit> overwriteHead(const std::uint8_t* bytes, std::size_t length) = 0;
};

class MemorySink final : public Zem6Sink {
public:
    Result<Unit> append(const std::uint8_t* bytes, std::size_t length) override;
    Result<Unit> overwriteHead(const std::uint8_t* bytes, std::size_t length) override;
    const Bytes& bytes() const { return out_; }
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
};

Result<Unit> writeZem6Core(const Zem6Model& model, const std::vector<StagedPayload>& staged,
                           const PayloadSupplier& supplier, const Zem6WriteOptions& options, Zem6Sink& sink);

// The supplier of blobs held in memory; the blobs must outlive the write.
PayloadSupplier fetchFrom(const std::vector<PayloadBlob>& blobs);
std::vector<StagedPayload> stagedOf(const std::vector<PayloadBlob>& blobs);

// The whole kit file in memory.
Result<Bytes> writeZem6ToBytes(const Zem6Model& model, const std::vector<PayloadBlob>& blobs,
                               const Zem6WriteOptions& options = {});

}  // namespace kv6::fmt
