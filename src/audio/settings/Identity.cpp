/*
 * Supplies the support folder, a lasting id for the installation and a short id for a run. Only
 * the installation id is stored: it is read back when its file has the right length, otherwise
 * made by randomUuidHex and written.
 */
#include "audio/settings/Identity.h"

#include "runtime/Paths.h"
#include "runtime/FileOps.h"

#include <array>
#include <mutex>

namespace kv6 {

juce::File appSupportFolder()
{
    const juce::File f(juce::String::fromUTF8(core::supportFolder().c_str()));
    if (!f.isDirectory())
        (void) f.createDirectory();
    return f;
}

}  // namespace kv6

namespace kv6::telem {

juce::String randomUuidHex(juce::Random& random)
{
    std::array<std::uint8_t, 16> b{};
    for (auto& x : b)
        x = static_cast<std::uint8_t>(static_cast<std::uint32_t>(random.nextInt()) >> 24);
    // Sets the UUID version and variant bits: 0xab in byte 6 becomes 0x4b, and 0xff in byte 8
    // becomes 0xbf.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    // Group size 0 leaves out the spaces between bytes; with them the text would have 47
    // characters and fail the length test in loadOrCreateInstallId.
    return juce::String::toHexString(b.data(), static_cast<int>(b.size()), 0).toLowerCase();
}

juce::String loadOrCreateInstallId(const juce::File& folder)
{
    static std::mutex m;
    // Held from the read to the write, so two first callers cannot each make an id.
    const std::lock_guard<std::mutex> lock(m);

    const juce::File file = folder.getChildFile("install-id");
    juce::String text;
    if (file.existsAsFile())
        text = file.loadFileAsString();
    // Only the length is tested, so a trailing newline makes 33 and the id is replaced.
    if (text.length() == 32)
        return text;

    juce::Random random;
    random.setSeedRandomly();
    const juce::String id = randomUuidHex(random);
    if (!folder.isDirectory())
        (void) folder.createDirectory();
    // A temporary sibling, synced and renamed over the old file; other processes wait on its lock.
    const std::string bytes = id.toStdString();
    (void) core::writeFileAtomically(file.getFullPathName().toStdString(), bytes.data(), bytes.size());
    return id;
}

juce::String newSessionId()
{
    // The count wraps about every 4.7 hours, so it does not order runs.
    const auto t = static_cast<std::uint64_t>(juce::Time::currentTimeMillis()) % (1ull << 24);
    auto& r = juce::Random::getSystemRandom();
    const std::uint64_t hi = static_cast<std::uint32_t>(r.nextInt());
    // Going through uint32_t prevents sign extension, which would fill the upper half with ones
    // for a negative draw.
    const std::uint64_t lo = static_cast<std::uint32_t>(r.nextInt());
    const juce::String hex = juce::String::toHexString(static_cast<juce::int64>((hi << 32) | lo));
    return juce::String(static_cast<juce::int64>(t)) + "-" + hex.substring(0, 8);
}

}  // namespace kv6::telem
