#pragma once
// The kit model container: a 24-byte frame around the classifier's two models (model 1, the
// frame network; model 2, the second-stage model set), and where its bytes come from.
//
// Layout, little-endian: u32 magic 0x9c5e27b3, u32 version 1, u64 A, u64 B, then A bytes of
// model 1 and B bytes of model 2, nothing after them. A buffer without the magic is a bare
// model-1 blob. The bytes normally arrive in memory with the load request; only when none
// do is a file read, named by the request's identity inside the models folder.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sys/types.h>
#include <string>
#include <vector>

namespace kv6::kitsense {

// The two blobs of a buffer, as views into it (no copy). model2 is null when there is none.
struct KitModelParts {
    const std::uint8_t* model1 = nullptr;
    std::uint64_t model1Size = 0;
    const std::uint8_t* model2 = nullptr;
    std::uint64_t model2Size = 0;
};

// Classifies a buffer as container or bare model-1 blob and splits it. Throws E7410 (short
// container), E7411 (version), E7412 (lengths). Any thread; no lock; no allocation except
// the exception's text.
KitModelParts splitKitModel(const std::uint8_t* bytes, std::uint64_t size);

// The model bytes of one load: handed over, or read from a container or bare model-1 file.
struct KitModelBytes {
    std::vector<std::uint8_t> bytes;
    bool bareFile = false;  // read from a bare model-1 file: model 1 as a whole, no model 2

    // The blobs, as views into bytes (valid while bytes is unchanged). Throws as
    // splitKitModel. Any thread; no allocation.
    KitModelParts parts() const;
};

// The stdio calls the file reads go through. Tests put their own in place (failing one
// call) to reach every failure of a read; the product always uses stdio's.
struct ModelFileCalls {
    std::FILE* (*open)(const char* path, const char* mode);
    int (*setBuffering)(std::FILE* f, char* buffer, int mode, std::size_t size);
    int (*seek)(std::FILE* f, off_t offset, int whence);
    off_t (*tell)(std::FILE* f);
    std::size_t (*read)(void* to, std::size_t size, std::size_t count, std::FILE* f);
    int (*error)(std::FILE* f);
};
// stdio's calls.
const ModelFileCalls& stdioModelFileCalls() noexcept;
// Tests only: the calls later reads use (null: stdio's again). Before the reads, on the
// test's thread; calls must outlive the reads.
void setModelFileCallsForTests(const ModelFileCalls* calls) noexcept;

// The folder model files are read from: core::modelsFolder(). Any thread; allocates;
// creates nothing.
std::filesystem::path kitModelsFolder();

// The file an identity names: a plain file name inside folder. An empty name, or one holding
// a path separator, ".." or a NUL byte, is refused with E7311 (as a file that cannot be
// opened). Any thread; allocates.
std::filesystem::path resolveModelFile(const std::string& identity, const std::filesystem::path& folder);

// Whether the file starts with the container magic (unbuffered, 4 bytes). Any failure to
// open or read counts as no. Any thread; blocks on the file.
bool sniffContainerFile(const std::filesystem::path& file) noexcept;

// A container file read whole in one unbuffered read. Throws E7426 (cannot open), E7435
// (buffering, seek or size), E7427 (above 64 MiB), E7436 (short read). Any thread; blocks on
// the file; allocates the file's size (at most 64 MiB).
std::vector<std::uint8_t> readContainerFile(const std::filesystem::path& file);

// A bare model-1 file read whole. Throws E7311 (cannot open), E7312 (seek to the end), E7313
// (below 8 bytes, above 1 GiB, or the seek back), E7314 (short read). Any thread; blocks on
// the file; allocates the file's size (at most 1 GiB).
std::vector<std::uint8_t> readBareModelFile(const std::filesystem::path& file);

// The bytes of one load. Bytes handed over are used as they are (moved out of handedOver)
// and no file is opened; otherwise the identity's file in folder is sniffed and read as a
// container or as a bare model-1 file. Throws the codes above. The loader thread; blocks on
// the file; allocates.
KitModelBytes takeKitModelBytes(std::vector<std::uint8_t>&& handedOver, const std::string& identity,
                                const std::filesystem::path& folder);

}  // namespace kv6::kitsense
