#pragma once
// Library audio files indexed the way the scan indexes them: a generated hit
// written as a file, measured into its measurement row by the library's own code,
// and the index record the scan would keep for it.
#include "../../analysis/physical/SimilarityFixtures.h"

#include "format/instruments/WavData.h"
#include "library/core/FileDigests.h"
#include "library/core/IndexRecord.h"
#include "library/scan/MeasurementRows.h"
#include "runtime/Paths.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv6::test::similarity {

inline lib::WavData wavOf(const std::vector<float>& samples, std::uint32_t rate = 44100)
{
    lib::WavData w;
    w.bitsPerSample = 32;
    w.channels = 1;
    w.sampleRate = rate;
    w.frames = samples.size();
    w.bytes.resize(samples.size() * 4);
    std::memcpy(w.bytes.data(), samples.data(), w.bytes.size());
    return w;
}

// Writes the samples as the file's bytes (the measurement reads them through the
// reader below, not through a decoder) and indexes the file with its row in rowsDir.
// Throws std::runtime_error when the library refuses it.
inline lib::IndexRecord indexAudio(const std::string& path, const std::vector<float>& samples, const std::string& rowsDir)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    }
    auto digest = lib::quickFileDigest(path);
    if (!digest.ok())
        throw std::runtime_error("cannot digest " + path);
    lib::AudioMeasureOptions options;
    options.autoTrim = false;
    auto measured = lib::loadMeasurementRow(
        path, digest.value(), rowsDir, [&](const std::string&) -> fmt::Result<lib::WavData> { return wavOf(samples); }, options);
    if (!measured.ok())
        throw std::runtime_error("cannot measure " + path + ": " + measured.error().message);
    lib::IndexRecord record = measured.value().record;
    struct stat file {}, row {};
    ::stat(path.c_str(), &file);
    ::stat(measured.value().rowPath.c_str(), &row);
    record.path = path;
    record.sourceKind = 3;
    record.fileSize = static_cast<std::uint64_t>(file.st_size);
    record.mtimeSeconds = file.st_mtim.tv_sec;
    record.mtimeNanoseconds = file.st_mtim.tv_sec * 1000000000LL + file.st_mtim.tv_nsec;
    record.digest = digest.value();
    record.measurementPath = measured.value().rowPath;
    record.measurementSize = static_cast<std::uint64_t>(row.st_size);
    record.measurementMtimeSeconds = row.st_mtim.tv_sec;
    record.measurementDigest = lib::quickFileDigest(record.measurementPath).value();
    return record;
}

// A file name the scan classes as the drum type.
inline std::string drumWord(int drumType)
{
    static const char* kWords[5] = {"kick", "snare", "hat", "tom", "ride"};
    return kWords[drumType];
}

}  // namespace kv6::test::similarity
