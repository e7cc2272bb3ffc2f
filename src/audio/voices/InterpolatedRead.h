#pragma once
// Fractional-position reads of sample data through Kaiser-windowed sinc kernels. A read at
// step <= 1 interpolates with the table kernel; a read at step > 1 stretches the kernel by the
// step so that it also low-passes (decimates). The block form keeps the single read's exact
// results and adds shortcuts for positions that share one kernel row.
#include <cstdint>
#include <vector>

namespace kv6::render {

inline constexpr int kKernelRows = 513;   // phases 0/512 .. 512/512
inline constexpr int kKernelPhases = 512;
inline constexpr int kMaxBlockReads = 64;

// One interpolation kernel table: N taps, half-width N/2, 513 rows of N floats.
struct KernelTable {
    std::int32_t taps = 0;
    std::int32_t half = 0;
    std::vector<float> rows;  // row j at j * taps

    const float* row(int j) const noexcept { return rows.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(taps); }
};

// Builds both process-wide tables (32 and 64 taps) if not built yet. Preparation calls it so
// that no voice ever triggers the build. Any thread; locks, allocates (once per process).
void prepareKernelTables();

// The table for a quality: 1 selects 64 taps, anything else 32. Builds the tables when
// prepareKernelTables has not run, which allocates; audio code only calls it after
// preparation. Any thread, wait-free once prepared.
const KernelTable& kernelTables(std::uint8_t quality);

// True once both tables exist. Any thread, wait-free.
bool kernelTablesReady() noexcept;

// Builds one table of the given tap count (32 or 64) into a fresh object; for tests and the
// benchmark's scalar reference. Any thread, allocates.
KernelTable buildKernelTable(std::int32_t taps);

// Read cursor of a voice: position in frames, source frames per output frame, quality.
struct ReadCursor {
    double position = 0.0;
    double step = 1.0;
    std::uint8_t quality = 0;
};

// One value of one channel of n frames at the cursor's position. Edge taps repeat the edge
// samples. Audio thread, wait-free (after prepareKernelTables).
float interpolatedRead(const ReadCursor& cursor, const float* channel, std::int64_t n) noexcept;

// The read of a sample with silence before its first frame, for a position
// below `origin` (the index of that frame; it may lie outside the channel, as
// when the channel is a window into the sample): taps before `origin` weigh
// zeros instead of the edge sample, so a voice that starts a fraction of a
// frame late rises from silence. Otherwise as interpolatedRead.
// Audio thread, wait-free (after prepareKernelTables).
float readBeforeStart(const ReadCursor& cursor, const float* channel, std::int64_t n, std::int64_t origin) noexcept;

// The values of both channels at count (<= 64) positions, each equal to interpolatedRead with
// the cursor's step and quality. Audio thread, wait-free (after prepareKernelTables).
void interpolatedReadBlock(const ReadCursor& cursor, const float* left, std::int64_t leftLength, const float* right,
                           std::int64_t rightLength, const double* positions, float* outLeft, float* outRight,
                           std::int32_t count) noexcept;

}  // namespace kv6::render
