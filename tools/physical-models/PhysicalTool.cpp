// kv6-physical-tool: measures the descriptors that the class statistics are fitted from.
//
//   kv6-physical-tool describe <manifest> <root> <output>
//   kv6-physical-tool rules
//
// Each manifest line names a file (relative to <root>/<source>) and its drum type.
// The file is decoded as the library decodes audio, mixed to mono, and measured
// by the library's own road (windowDescriptor with the class's parameters). The
// output holds the manifest's SHA-256 and one 57-value descriptor per line, in
// manifest order:
//   "KV6PDSC1", u32 count, 32 bytes manifest SHA-256, then per line: u8 drum
//   type, u8 status (1 measured; 0 the library's decoder refused the file, whose
//   values are then 0), 57 little-endian doubles.
// Refused files are named on stderr; the fit leaves them out and lists them.
// `rules` prints the character-tag rules, so that the fit reads them from the
// program itself: one line per rule, "class bit sustainedOnly noFallback word",
// then per condition "kind a b c atMost", all tab-separated.
#include "analysis/physical/AnalysisInput.h"
#include "analysis/physical/CharacterTags.h"
#include "analysis/physical/Descriptor.h"
#include "analysis/physical/WindowDescriptor.h"
#include "audio/sources/AudioFiles.h"
#include "audio/sources/SincResampler.h"
#include "runtime/Checksums.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ManifestLine {
    std::string path;
    std::string source;
    int drumType = 5;
};

std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            break;
        start = tab + 1;
    }
    return fields;
}

// Columns: path, drum type, group, kit, source, licence, sha256. '#' starts a comment line.
bool readManifest(const std::string& text, std::vector<ManifestLine>& lines, std::string& error)
{
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        const auto f = splitTabs(line);
        if (f.size() != 7) {
            error = "manifest line " + std::to_string(number) + ": expected 7 tab-separated fields";
            return false;
        }
        ManifestLine m;
        m.path = f[0];
        m.source = f[4];
        try {
            m.drumType = std::stoi(f[1]);
        } catch (const std::exception&) {
            m.drumType = -1;
        }
        if (m.drumType < 0 || m.drumType > 4) {
            error = "manifest line " + std::to_string(number) + ": drum type must be 0..4";
            return false;
        }
        lines.push_back(std::move(m));
    }
    return true;
}

void putU32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void putF64(std::string& out, double v)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

int describe(const std::string& manifestPath, const std::string& root, const std::string& outputPath)
{
    std::ifstream manifestFile(manifestPath, std::ios::binary);
    if (!manifestFile) {
        std::cerr << "cannot read manifest " << manifestPath << "\n";
        return 2;
    }
    std::ostringstream buffer;
    buffer << manifestFile.rdbuf();
    const std::string manifest = buffer.str();
    std::vector<ManifestLine> lines;
    std::string error;
    if (!readManifest(manifest, lines, error)) {
        std::cerr << error << "\n";
        return 2;
    }

    std::string out = "KV6PDSC1";
    putU32(out, static_cast<std::uint32_t>(lines.size()));
    const auto digest = kv6::core::sha256(manifest.data(), manifest.size());
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());

    for (const ManifestLine& m : lines) {
        const std::string path = root + "/" + m.source + "/" + m.path;
        const auto type = static_cast<std::uint8_t>(m.drumType);
        auto wav = kv6::core::readAudioFile(path);
        if (!wav.ok()) {
            std::cerr << "not measured: " << wav.message() << "\n";
            out.push_back(static_cast<char>(type));
            out.push_back(0);
            for (std::size_t i = 0; i < kv6::physical::kDescriptorValues; ++i)
                putF64(out, 0.0);
            continue;
        }
        const std::size_t frames = static_cast<std::size_t>(wav->frames);
        const std::size_t channels = wav->channels;
        const auto* interleaved = reinterpret_cast<const float*>(wav->bytes.data());
        std::vector<float> mono(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c)
                sum += interleaved[i * channels + c];
            mono[i] = sum / static_cast<float>(channels);
        }
        const kv6::physical::PhysicalDescriptor d =
            kv6::lib::windowDescriptor(mono.data(), mono.size(), static_cast<int>(wav->sampleRate),
                                       kv6::physical::descriptorParamsFor(type));
        out.push_back(static_cast<char>(type));
        out.push_back(1);
        for (double v : d)
            putF64(out, v);
    }

    std::ofstream file(outputPath, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    file.close();
    if (!file) {
        std::cerr << "cannot write " << outputPath << "\n";
        return 1;
    }
    return 0;
}

int printRules()
{
    for (std::size_t type = 0; type < kv6::lib::kCharacterTagRules.size(); ++type) {
        for (std::size_t bit = 0; bit < kv6::lib::kCharacterTagRules[type].size(); ++bit) {
            const auto& rule = kv6::lib::kCharacterTagRules[type][bit];
            std::cout << type << '\t' << bit << '\t' << int(rule.sustainedOnly) << '\t' << int(rule.noFallback)
                      << '\t' << kv6::lib::kCharacterTagWords[type][bit];
            for (std::size_t j = 0; j < rule.conditionCount; ++j) {
                const auto& c = rule.conditions[j];
                std::cout << '\t' << int(c.kind) << ' ' << int(c.a) << ' ' << int(c.b) << ' ' << int(c.c) << ' '
                          << int(c.atMost);
            }
            std::cout << '\n';
        }
    }
    return std::cout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // The shared resampler of the audio layer brings every rate to 44.1 kHz, as in the program.
    kv6::physical::installSampleResampler(&kv6::core::resampleSamples);
    if (argc == 5 && std::strcmp(argv[1], "describe") == 0)
        return describe(argv[2], argv[3], argv[4]);
    if (argc == 2 && std::strcmp(argv[1], "rules") == 0)
        return printRules();
    std::cerr << "usage: kv6-physical-tool describe <manifest> <root> <output>\n"
                 "       kv6-physical-tool rules\n";
    return 2;
}
