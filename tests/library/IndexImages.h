/*
 * Builds sample records and writes them as index images byte by byte, apart from the encoder under
 * test. image() puts a head in front, appends each record with putRecord and closes with sealed(),
 * which adds the CRC-32C trailer. Tests either change a record before writing, patch fields
 * through Raw, or edit the finished bytes and call reseal(). The order of the put calls is the
 * file layout, so it has to match what the decoder reads.
 */
#pragma once
// Index records for the tests and an index image writer of the file layout that
// checks nothing, so that any field can hold what the encoder would leave out.
#include "Hex.h"
#include "library/core/IndexRecord.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kv6::test::library {

using kv6::lib::IndexArticulation;
using kv6::lib::IndexRecord;
using Bytes = std::vector<std::uint8_t>;

inline IndexArticulation articulation(std::uint64_t id, bool isDefault, std::uint64_t offset = 0,
                                      std::uint32_t length = 0)
{
    IndexArticulation a;
    a.id = id;
    a.name = "Articulation " + std::to_string(id);
    a.isDefault = isDefault;
    // A length of 0 stands for an articulation without a fingerprint: status 2 and CRC 0, and the
    // offset has to stay 0 as well, or the decoder refuses the record.
    a.status = length == 0 ? 2 : 0;
    a.fingerprintOffset = offset;
    a.fingerprintLength = length;
    a.fingerprintCrc = length == 0 ? 0 : 0xC0FFEE00u + static_cast<std::uint32_t>(id);
    // Values differ by id and by position, such as 7.002 for id 7 at index 2, so exchanged entries
    // show up in a comparison.
    for (std::size_t i = 0; i < a.descriptor.size(); ++i)
        a.descriptor[i] = static_cast<double>(id) + 0.001 * static_cast<double>(i);
    a.mapX = -1.5;
    a.mapY = 2.25;
    a.tagBits = 0x15;
    return a;
}

// A Zem6 kit of 100000 bytes with two articulations, the second the default.
inline IndexRecord kitRecord(const std::string& path = "/library/Kits/Deep.zem")
{
    IndexRecord r;
    r.path = path;
    r.name = "Deep";
    r.label = "USER";
    r.drumType = kv6::lib::DrumType::Kick;
    r.sourceKind = 2;
    r.provenance = 3;
    r.fileSize = 100000;
    r.mtimeSeconds = 1700000000;
    for (std::size_t i = 0; i < 16; ++i)
        r.digest[i] = static_cast<std::uint8_t>(0xA0 + i);
    r.dynamicCount = 4;
    // This is a 16-bit field of its own, apart from the count written before the articulations.
    // Tests change the list without touching it, and the image still decodes.
    r.articulationCount = 2;
    r.roundRobinCount = 3;
    r.hasDescriptor = true;
    for (std::size_t i = 0; i < r.descriptor.size(); ++i)
        r.descriptor[i] = -0.5 * static_cast<double>(i);
    r.mapX = 0.75;
    r.mapY = -0.125;
    r.tagBits = 0x80000001u;
    r.kitFlag1 = true;
    r.previewCount = 65535;
    // Both fingerprints end within fileSize: 4096 + 732 = 4828 and 8192 + 29969 = 38161, below
    // 100000. Tests rely on the first one not being the default.
    r.articulations = {articulation(1, false, 4096, 732), articulation(7, true, 8192, 29969)};
    return r;
}

// An audio file measured into a row of 40000 bytes.
inline IndexRecord audioRecord(const std::string& path = "/library/Snares/crack.wav")
{
    IndexRecord r;
    r.path = path;
    r.name = "crack";
    r.drumType = kv6::lib::DrumType::Snare;
    r.sourceKind = 3;
    r.fileSize = 200;  // smaller than the row: the row's size bounds the fingerprints
    r.mtimeSeconds = -5;
    r.measurementPath = "/data/Library Measurements/0123456789abcdef0123456789abcdef.kvm";
    r.measurementSize = 40000;
    r.measurementMtimeSeconds = 1700000001;
    r.measurementDigest[15] = 0xFF;
    r.mtimeNanoseconds = -4999999999;
    // Ends at 1000 + 29969 = 30969, within the row's 40000 bytes but far beyond the file's 200.
    r.articulations = {articulation(0, true, 1000, 29969)};
    return r;
}

// Appends the low bytes of v, lowest first: 0x0102 in 2 bytes becomes 02 01. Higher bytes are
// dropped silently, and negative times arrive as two's complement.
inline void putLe(Bytes& out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void putF64(Bytes& out, double d)
{
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    putLe(out, bits, 8);
}

inline void putText(Bytes& out, const std::string& s)
{
    const std::size_t n = s.size() < 65535 ? s.size() : 65535;
    putLe(out, n, 2);
    out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

// Field patches applied while writing: a raw byte where the type cannot hold it.
struct Raw {
    // A value of -1 means no patch. The record's bool could not hold a 2, which is why the byte is
    // patched here.
    int isDefaultByte = -1;   // for every articulation
    std::int64_t articulationCount = -1;
};

inline void putRecord(Bytes& out, const IndexRecord& r, const Raw& raw = {})
{
    putText(out, r.path);
    putText(out, r.name);
    putText(out, r.label);
    out.push_back(static_cast<std::uint8_t>(r.drumType));
    out.push_back(r.sourceKind);
    out.push_back(r.provenance);
    putLe(out, r.fileSize, 8);
    putLe(out, static_cast<std::uint64_t>(r.mtimeSeconds), 8);
    out.insert(out.end(), r.digest.begin(), r.digest.end());
    putText(out, r.measurementPath);
    putLe(out, r.measurementSize, 8);
    putLe(out, static_cast<std::uint64_t>(r.measurementMtimeSeconds), 8);
    out.insert(out.end(), r.measurementDigest.begin(), r.measurementDigest.end());
    putLe(out, static_cast<std::uint64_t>(r.mtimeNanoseconds), 8);
    putLe(out, r.dynamicCount, 2);
    putLe(out, r.articulationCount, 2);
    putLe(out, r.roundRobinCount, 2);
    out.push_back(r.hasDescriptor ? 1 : 0);
    for (const double d : r.descriptor)
        putF64(out, d);
    putF64(out, r.mapX);
    putF64(out, r.mapY);
    putLe(out, r.tagBits, 4);
    out.push_back(r.kitFlag1 ? 1 : 0);
    putLe(out, r.previewCount, 2);
    // A patched count changes this number alone; the loop below still writes the articulations
    // that are really there.
    putLe(out, raw.articulationCount >= 0 ? static_cast<std::uint64_t>(raw.articulationCount) : r.articulations.size(),
          4);
    for (const IndexArticulation& a : r.articulations) {
        putLe(out, a.id, 8);
        putText(out, a.name);
        out.push_back(raw.isDefaultByte >= 0 ? static_cast<std::uint8_t>(raw.isDefaultByte) : (a.isDefault ? 1 : 0));
        out.push_back(a.status);
        for (const double d : a.descriptor)
            putF64(out, d);
        putF64(out, a.mapX);
        putF64(out, a.mapY);
        putLe(out, a.tagBits, 4);
        putLe(out, a.fingerprintOffset, 8);
        putLe(out, a.fingerprintLength, 4);
        putLe(out, a.fingerprintCrc, 4);
    }
}

inline Bytes head(std::uint64_t count, std::uint32_t version = 8, std::uint64_t descriptorVersion = 2)
{
    Bytes out {'K', 'V', 'I', 'X'};
    putLe(out, version, 4);
    putLe(out, descriptorVersion, 8);
    putLe(out, count, 4);
    return out;
}

// Appends the CRC-32C of everything so far.
inline Bytes sealed(Bytes image)
{
    // The CRC is computed as an argument, before putLe appends anything, so the trailer does not
    // cover itself.
    putLe(image, crc32cOf(image), 4);
    return image;
}

// Recomputes the trailer of a finished image.
inline void reseal(Bytes& image)
{
    // Needs at least four bytes, or the unsigned size would wrap around. On an image that was cut
    // short, the four bytes dropped here are field bytes and not an old trailer.
    image.resize(image.size() - 4);
    image = sealed(std::move(image));
}

inline Bytes image(const std::vector<IndexRecord>& records, const Raw& raw = {})
{
    Bytes out = head(records.size());
    for (const IndexRecord& r : records)
        putRecord(out, r, raw);
    return sealed(std::move(out));
}

}  // namespace kv6::test::library
