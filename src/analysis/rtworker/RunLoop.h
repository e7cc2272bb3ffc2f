#pragma once
// The state and the steps of the worker thread's loop (Rsc6::run): local to one run of
// the thread, allocated when the loop begins. Every step runs on the worker thread;
// tests drive one step at a time on a worker whose thread is not started.
#include "analysis/rtworker/Rsc6.h"

#include <cstdint>
#include <vector>

struct Rsc6::RunLoop {
    explicit RunLoop(Rsc6& worker) : w(worker) {}

    Rsc6& w;
    std::int32_t chunkFrames = 0;  // hopsPerChunk x hopFrames
    std::vector<float> chunk;      // one chunk of interleaved input
    std::vector<float> idle;       // idleBlockFrames of silence for the keep-warm call
    std::vector<float> history;    // the last historyFrames of input, interleaved
    std::vector<float> peaks;      // each hop's peak, by hop number modulo historyHops
    std::vector<float> hop;        // one hop being replayed
    std::vector<float> zeros;      // the source of silent row writes
    std::int64_t historyWritten = 0;
    std::int32_t replayDepth = 0;
    std::int32_t replayHopsRemaining = 0;
    std::int64_t replayBase = 0;
    std::int32_t replayIn = 0;
    std::int32_t replayOut = 0;
    std::int32_t discardFrames = 0;  // separator output frames still to drop
    bool alignPending = false;       // a stream began: its alignment waits for its first chunk
    std::int64_t pendingExcess = 0;  // alignOutput's excess for it
    std::int32_t idleCount = 0;

    // Everything a run needs, allocated once (a step allocates nothing).
    void allocate();
    // The loop until an exit request.
    void loop();
    // One step each.
    void processChunk();
    void resync();
    void replayStep();
    void idleStep();

    std::int32_t hopsHeld() const noexcept;
    bool roomInEveryRow(std::int32_t frames) noexcept;
    void writeSilence(int row, std::int32_t frames) noexcept;
    void writeSources(const float* out, std::int32_t skip, std::int32_t frames) noexcept;
    void copyIntoHistory(const float* frames2, std::int32_t frames) noexcept;
    void copyFromHistory(std::int64_t startFrame, float* dest, std::int32_t frames) noexcept;
    void countModelXrun() noexcept;
    // Lines the next output up with the input: `excess` output frames still belong to
    // audio before the stream's new start (dropped), or, when negative, as many frames
    // of silence go into the rows first.
    void alignOutput(std::int64_t excess) noexcept;
    // A new stream's output alignment, done by its first chunk (placeOnGrid).
    void beginStream(std::int64_t excess) noexcept;
    // The first chunk of a stream: the separator's hops fall on multiples of its hop from
    // its own start, so the stream goes in after as many zeros as put its first frame at
    // its host frame's place in that grid (their output dropped with the excess). A stream
    // begun anywhere then meets the hops a stream begun at 0 meets.
    void placeOnGrid() noexcept;
    // Writes `produced` frames of the separator's output, less what is still to drop.
    void emit(std::int32_t produced) noexcept;
};
