#pragma once
// Codecs of the metadata chunks and the whole-model checks.
#include <vector>

#include "format/Bytes.h"
#include "format/Model.h"
#include "format/Result.h"

namespace kv6::fmt {

inline constexpr std::uint64_t kMaxSummBytes = 65536;
inline constexpr std::size_t kSummThumbnailBytes = 256;

// SMPL: an array of row maps.
Result<std::vector<SmplEntry>> decodeSmpl(ByteView payload);
Bytes encodeSmplRow(const SmplEntry& row);
Result<Bytes> encodeSmpl(const std::vector<SmplEntry>& rows);

// PEAK: "PKV1", points per sample, 0, then the rows.
Result<Bytes> encodePeak(const PeakPart& peak);
Result<PeakPart> decodePeak(ByteView payload);

Result<Bytes> encodeSumm(const SummRecord& summ);
Result<SummRecord> decodeSumm(ByteView payload);

Result<Bytes> encodeLgcy(const LgcyRecord& lgcy);
Result<LgcyRecord> decodeLgcy(ByteView payload);

Result<MtadRecord> decodeMtad(ByteView payload);
Result<Bytes> encodeMtad(const MtadRecord& mtad);

// The rules no single chunk decoder can see: uid law, row bounds, SUMM and
// PEAK agreement with the sample table, preserved-chunk rules.
Result<Unit> validateModel(const Zem6Model& model);

}  // namespace kv6::fmt
