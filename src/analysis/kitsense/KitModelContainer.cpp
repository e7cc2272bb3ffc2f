/*
 * Supplies one load's model bytes and cuts them into views of model 1 and model 2.
 * takeKitModelBytes prefers bytes handed over; without them it resolves the identity to a file,
 * sniffs the first four bytes and picks the container or the bare reader. KitModelBytes::parts
 * then gives the views, going through splitKitModel unless a bare file was read. The reads share
 * one replaceable table of stdio calls, and their failures leave as numbered exceptions, except in
 * the sniff, which answers no.
 */
#include "analysis/kitsense/KitModelContainer.h"

#include "analysis/kitsense/ByteReader.h"
#include "analysis/kitsense/ErrorCodes.h"
#include "analysis/kitsense/ModelFormat.h"
#include "runtime/Paths.h"

#include <atomic>
#include <cstdio>
#include <memory>

namespace kv6::kitsense {

namespace {

const ModelFileCalls kStdio{&std::fopen, &std::setvbuf, &fseeko, &ftello, &std::fread, &std::ferror};
std::atomic<const ModelFileCalls*> replaced{nullptr};

const ModelFileCalls& calls() noexcept
{
    // Loaded afresh at each call; the acquire pairs with the release store in
    // setModelFileCallsForTests, so a table filled before it was set is seen filled here.
    const ModelFileCalls* c = replaced.load(std::memory_order_acquire);
    return c != nullptr ? *c : kStdio;
}

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openFile(const std::filesystem::path& path)
{
    return File(calls().open(path.c_str(), "rb"));
}

// Opens for binary reading with stdio buffering off; null when the open fails.
File openUnbuffered(const std::filesystem::path& path, bool& bufferingFailed)
{
    bufferingFailed = false;
    File f = openFile(path);
    // setvbuf has to come before any other operation on the stream. On failure the open file is
    // still returned, so each caller decides: the sniff answers no, readContainerFile throws 7435.
    if (f && calls().setBuffering(f.get(), nullptr, _IONBF, 0) != 0)
        bufferingFailed = true;
    return f;
}

}  // namespace

const ModelFileCalls& stdioModelFileCalls() noexcept
{
    return kStdio;
}

void setModelFileCallsForTests(const ModelFileCalls* c) noexcept
{
    replaced.store(c, std::memory_order_release);
}

KitModelParts splitKitModel(const std::uint8_t* bytes, std::uint64_t size)
{
    KitModelParts parts;
    if (bytes == nullptr || size < 4 || loadU32(bytes) != format::kContainerMagic) {
        parts.model1 = bytes;
        parts.model1Size = size;
        return parts;
    }
    // The length is checked in two steps so that each load stays in bounds: 8 bytes cover the
    // version, and a container cut short after them with the wrong version reports 7411, not 7410.
    if (size < 8)
        throwCode(7410);
    if (loadU32(bytes + 4) != format::kContainerVersion)
        throwCode(7411);
    if (size < format::kContainerHeaderBytes)
        throwCode(7410);
    // With size 124, lengths 60 and 40 pass because 60 + 40 + 24 = 124; one byte more or less
    // fails.
    const std::uint64_t a = loadU64(bytes + 8);
    const std::uint64_t b = loadU64(bytes + 16);
    // Unsigned: a zero length wraps and fails too. a and b are each below size, so the sum
    // cannot wrap.
    if (a - 1 >= size || b - 1 >= size || a + b + format::kContainerHeaderBytes != size)
        throwCode(7412);
    parts.model1 = bytes + format::kContainerHeaderBytes;
    parts.model1Size = a;
    parts.model2 = parts.model1 + a;
    parts.model2Size = b;
    return parts;
}

KitModelParts KitModelBytes::parts() const
{
    // A file taken for bare stays bare: even if it starts with the magic, because the sniff failed
    // to read it, the whole of it is model 1.
    if (bareFile) {
        KitModelParts whole;
        whole.model1 = bytes.data();
        whole.model1Size = bytes.size();
        return whole;
    }
    return splitKitModel(bytes.data(), bytes.size());
}

std::filesystem::path kitModelsFolder()
{
    return std::filesystem::path(core::modelsFolder());
}

std::filesystem::path resolveModelFile(const std::string& identity, const std::filesystem::path& folder)
{
    // Only a plain name inside the models folder: never a path a request could steer.
    if (identity.empty() || identity.find('/') != std::string::npos || identity.find('\\') != std::string::npos ||
        identity.find("..") != std::string::npos || identity.find('\0') != std::string::npos)
        throwCode(7311);
    // With no separator in it, identity cannot be an absolute path, which operator/ would put in
    // place of folder.
    return folder / identity;
}

bool sniffContainerFile(const std::filesystem::path& file) noexcept
{
    bool bufferingFailed = false;
    File f = openUnbuffered(file, bufferingFailed);
    if (!f || bufferingFailed)
        return false;
    std::uint8_t head[4];
    if (calls().read(head, 1, sizeof head, f.get()) != sizeof head)
        return false;
    return loadU32(head) == format::kContainerMagic;
}

std::vector<std::uint8_t> readContainerFile(const std::filesystem::path& file)
{
    bool bufferingFailed = false;
    File f = openUnbuffered(file, bufferingFailed);
    if (!f)
        throwCode(7426);
    if (bufferingFailed || calls().seek(f.get(), 0, SEEK_END) != 0)
        throwCode(7435);
    const off_t size = calls().tell(f.get());
    if (size > format::kContainerFileMaxBytes)
        throwCode(7427);
    if (size < 0 || calls().seek(f.get(), 0, SEEK_SET) != 0)
        throwCode(7435);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (calls().read(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() || calls().error(f.get()) != 0)
        throwCode(7436);
    return bytes;
}

std::vector<std::uint8_t> readBareModelFile(const std::filesystem::path& file)
{
    File f = openFile(file);
    if (!f)
        throwCode(7311);
    if (calls().seek(f.get(), 0, SEEK_END) != 0)
        throwCode(7312);
    const off_t size = calls().tell(f.get());
    if (size < format::kBareModelFileMinBytes || size > format::kBareModelFileMaxBytes ||
        calls().seek(f.get(), 0, SEEK_SET) != 0)
        throwCode(7313);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size), 0);
    if (calls().read(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        throwCode(7314);
    return bytes;
}

KitModelBytes takeKitModelBytes(std::vector<std::uint8_t>&& handedOver, const std::string& identity,
                                const std::filesystem::path& folder)
{
    KitModelBytes out;
    if (!handedOver.empty()) {
        out.bytes = std::move(handedOver);
        // A moved-from vector has unspecified contents; clearing it leaves the caller's one
        // definitely empty.
        handedOver.clear();
        return out;
    }
    const std::filesystem::path file = resolveModelFile(identity, folder);
    if (sniffContainerFile(file)) {
        out.bytes = readContainerFile(file);
        return out;
    }
    // A file that could not be sniffed lands here as well, so a missing one is reported as 7311.
    out.bytes = readBareModelFile(file);
    out.bareFile = true;
    return out;
}

}  // namespace kv6::kitsense
