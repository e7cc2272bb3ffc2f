#pragma once
// The measurement audio prefix of one kit sample row: what the fingerprints of a
// kit or an audio file are taken from.
#include "format/BrowseSampleAudio.h"
#include "format/FlacStreamCursor.h"
#include "format/Model.h"
#include "format/Reader.h"
#include "format/Result.h"

#include <functional>
#include <memory>

namespace kv6::fmt {

// A whole payload (its 64-byte head, then the body), or "missing measurement
// audio chunk". head: the row's AUDI payload, else its AUDT payload.
using MeasurePayloadSupplier = std::function<Result<std::unique_ptr<FlacPayloadSource>>(bool head)>;

// At most five seconds of the row's audio as mono floats: the head payload, then
// the tail when the row names one, inside the row's playback bounds. Errors end
// the read with one of the prefix texts ("missing measurement audio chunk",
// "measurement audio head truncated", "unsupported measurement audio geometry",
// "measurement tail geometry mismatch", "measurement FLAC prefix truncated",
// "measurement PCM prefix truncated", "unsupported measurement audio codec") or
// the payload reader's error. exact: both callers pass true. Calling thread; allocates.
Result<BrowseSampleAudio> readBrowseSampleWith(bool exact, const SmplEntry& row, const MeasurePayloadSupplier& payload);

// The same over an open kit file (the file must stay open during the call).
Result<BrowseSampleAudio> readBrowseSample(const Zem6File& file, const SmplEntry& row);

}  // namespace kv6::fmt
