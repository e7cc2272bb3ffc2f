#pragma once
// Properties shared by the fuzz targets and the corpus regression test. Each
// check returns false when a property breaks; refusing bad input is fine.
#include "format/Cbor.h"
#include "format/Directory.h"
#include "format/Metadata.h"
#include "format/Reader.h"
#include "format/Writer.h"

#include <sys/mman.h>
#include <unistd.h>
#include <string>

namespace kv6::fmt::fuzz {

// Decodes an accepted item with the typed reader operations and writes it again.
inline bool transcode(ByteView item, CborWriter& w) {
    CborReader r(item);
    const std::uint8_t major = item[0] >> 5;
    const std::uint8_t info = item[0] & 0x1F;
    switch (major) {
        case 0: { auto v = r.readUnsigned(); if (!v) return false; w.writeUnsigned(*v); break; }
        case 1: { auto v = r.readRawItem(); if (!v) return false; w.writeRaw(*v); break; }
        case 2: { auto v = r.readBytes(); if (!v) return false; w.writeBytes(*v); break; }
        case 3: { auto v = r.readText(); if (!v) return false; w.writeText(*v); break; }
        case 4: {
            auto n = r.enterArray();
            if (!n) return false;
            w.beginArray(*n);
            for (std::uint64_t i = 0; i < *n; ++i) {
                auto v = r.readRawItem();
                if (!v || !transcode(*v, w)) return false;
            }
            break;
        }
        case 5: {
            auto n = r.enterMap();
            if (!n) return false;
            w.beginMap(*n);
            while (true) {
                auto k = r.nextMapKey();
                if (!k) return false;
                if (!k->has_value()) break;
                w.writeUnsigned(**k);
                auto v = r.readRawItem();
                if (!v || !transcode(*v, w)) return false;
            }
            break;
        }
        default:
            if (info == 20 || info == 21) {
                auto v = r.readBool();
                if (!v) return false;
                w.writeBool(*v);
            } else {
                auto v = r.readFloat();
                if (!v) return false;
                w.writeFloat(*v);
            }
    }
    return r.finish().ok();
}

// Re-encodes an item the reader accepted; empty when the typed reads disagree.
inline std::optional<Bytes> reencode(ByteView item) {
    CborWriter w;
    if (!transcode(item, w) || !w.complete()) return std::nullopt;
    return w.takeBytes();
}

template <typename Decode, typename Encode>
bool fixedPoint(ByteView in, Decode decode, Encode encode) {
    auto first = decode(in);
    if (!first) return true;
    auto once = encode(*first);
    if (!once) return true;  // e.g. a decoded value the encoder refuses
    auto second = decode(*once);
    if (!second) return false;
    auto twice = encode(*second);
    return twice && *twice == *once;
}

// Whatever the reader accepts re-encodes to the same bytes; every metadata
// codec reaches a fixed point after one decode and encode.
inline bool checkCborInput(ByteView in) {
    CborReader r(in);
    auto raw = r.readRawItem();
    if (raw && r.finish()) {
        auto again = reencode(*raw);
        if (!again || *again != Bytes(in.begin(), in.end())) return false;
    }
    return fixedPoint(in, decodeMtad, encodeMtad) && fixedPoint(in, decodeSmpl, encodeSmpl) &&
           fixedPoint(in, decodeSumm, encodeSumm) && fixedPoint(in, decodeLgcy, encodeLgcy) &&
           fixedPoint(in, decodePeak, encodePeak);
}

// A decoded directory re-encodes to its payload and finds each of its entries;
// the scan never reads outside the image.
inline bool checkDirectoryInput(ByteView in) {
    Zem6ReaderPolicy policy;
    policy.max_dir_entries = 64;
    policy.max_dir_bytes = 1 << 16;
    auto dir = decodeDirectory(in, 4096, policy);
    if (dir) {
        if (encodeDirectory(dir->entries) != Bytes(in.begin(), in.end())) return false;
        for (const auto& e : dir->entries)
            if (dir->find(e.type, e.uid) != &e) return false;
    }
    auto scan = scanChunks(in, in.size(), 16);
    if (scan) {
        for (const auto& rec : *scan)
            if (rec.offset < 64 || rec.offset + rec.length + 28 > in.size() - 32) return false;
    }
    return true;
}

// Opens the bytes as a kit file under a small policy. Whatever opens must
// give chunks that prove themselves, and its model written again with the same
// audio must open again.
inline bool checkOpenInput(ByteView in) {
    const int fd = ::memfd_create("kv6fuzz", MFD_CLOEXEC);
    if (fd < 0) return true;
    std::size_t done = 0;
    while (done < in.size()) {
        const ssize_t n = ::write(fd, in.data() + done, in.size() - done);
        if (n <= 0) break;
        done += std::size_t(n);
    }
    Zem6ReaderPolicy policy;
    policy.max_dir_entries = 64;
    policy.max_dir_bytes = 1 << 16;
    policy.max_metadata_bytes = 1 << 20;
    policy.max_signature_bytes = 1 << 16;
    policy.max_recovery_bytes = 1 << 20;
    policy.max_chunk_read_bytes = 1 << 20;
    policy.allow_modified = 1;
    bool good = true;
    {
        auto f = Zem6File::open("/proc/self/fd/" + std::to_string(fd), policy);
        if (f) {
            std::vector<PayloadBlob> blobs;
            for (const auto& e : f->directory) {
                if (e.type != 0x49445541u && e.type != 0x54445541u) continue;  // AUDI, AUDT
                auto bytes = f->readChunk(e);
                if (!bytes) { blobs.clear(); good = true; break; }
                blobs.push_back(PayloadBlob{e.uid, e.type, std::move(*bytes)});
            }
            if (blobs.size() == std::size_t(std::count_if(f->directory.begin(), f->directory.end(), [](const DirEntry& e) {
                    return e.type == 0x49445541u || e.type == 0x54445541u;
                }))) {
                auto again = writeZem6ToBytes(f->model, blobs);
                if (again) {
                    const int fd2 = ::memfd_create("kv6fuzz2", MFD_CLOEXEC);
                    if (fd2 >= 0) {
                        static_cast<void>(::write(fd2, again->data(), again->size()));
                        auto reopened = Zem6File::open("/proc/self/fd/" + std::to_string(fd2));
                        good = reopened.ok();
                        ::close(fd2);
                    }
                }
            }
        }
    }
    ::close(fd);
    return good;
}

}  // namespace kv6::fmt::fuzz
