// kv6-physical-tool: measures the descriptors that the class statistics are fitted from.
//
//   kv6-physical-tool describe <manifest> <root> <output>
//   kv6-physical-tool rules
//   kv6-physical-tool pairs <manifest> <root> <output> [--seed N]
//   kv6-physical-tool evaluate <models> <rows> <output>
//   kv6-physical-tool tables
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
//
// `pairs` builds the training pairs of the similarity trees with the program's own
// fingerprints and pair features (see pairs() below); `evaluate` scores feature rows
// with a model file as the program does, so the converter can be checked against
// xgboost's own predictions.
#include "analysis/physical/AnalysisInput.h"
#include "analysis/physical/CharacterTags.h"
#include "analysis/physical/Descriptor.h"
#include "analysis/physical/Extraction.h"
#include "analysis/physical/PairFeatures.h"
#include "analysis/physical/QueryFingerprint.h"
#include "analysis/physical/ScoreTables.h"
#include "analysis/physical/TreeModels.h"
#include "analysis/physical/WindowDescriptor.h"
#include "audio/sources/AudioFiles.h"
#include "audio/sources/SincResampler.h"
#include "runtime/Checksums.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ManifestLine {
    std::string path;
    std::string source;
    std::string group;
    std::string kit;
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
        m.group = f[2];
        m.kit = f[3];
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

// The file decoded as the library decodes audio, mixed to mono; the decoder's
// refusal is named on stderr.
bool readMono(const std::string& path, std::vector<float>& mono, int& rate)
{
    auto wav = kv6::core::readAudioFile(path);
    if (!wav.ok()) {
        std::cerr << "not measured: " << wav.message() << "\n";
        return false;
    }
    const std::size_t frames = static_cast<std::size_t>(wav->frames);
    const std::size_t channels = wav->channels;
    const auto* interleaved = reinterpret_cast<const float*>(wav->bytes.data());
    mono.assign(frames, 0.0f);
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c)
            sum += interleaved[i * channels + c];
        mono[i] = sum / static_cast<float>(channels);
    }
    rate = static_cast<int>(wav->sampleRate);
    return true;
}

bool readText(const std::string& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream buffer;
    buffer << file.rdbuf();
    text = buffer.str();
    return true;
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
        std::vector<float> mono;
        int rate = 0;
        if (!readMono(path, mono, rate)) {
            out.push_back(static_cast<char>(type));
            out.push_back(0);
            for (std::size_t i = 0; i < kv6::physical::kDescriptorValues; ++i)
                putF64(out, 0.0);
            continue;
        }
        const kv6::physical::PhysicalDescriptor d =
            kv6::lib::windowDescriptor(mono.data(), mono.size(), rate,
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


// ---- similarity training pairs ------------------------------------------------------

// A kit of the corpus is held out when the first byte of its name's SHA-256 is a
// multiple of 4, so the split is by kit and never by pair.
bool heldOut(const std::string& kit)
{
    return kv6::core::sha256(kit.data(), kit.size())[0] % 4 == 0;
}

struct CorpusSample {
    int drumType = 0;
    std::string group, kit;
    bool held = false;
    std::vector<float> mono;
    int rate = 0;
    std::vector<float> window;           // the kit analysis window
    kv6::physical::Cd6 single;           // the kit fingerprint of this recording alone
};

// The recording after a seeded change: gain, a rate change within 3 %, noise 50 dB
// below its peak and up to 5 ms of lead-in.
std::vector<float> changedRecording(const std::vector<float>& x, int rate, std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double gain = 0.5 + 0.5 * unit(rng);
    const double stretch = 1.0 + (unit(rng) * 2.0 - 1.0) * 0.03;
    const auto lead = static_cast<std::size_t>(unit(rng) * 0.005 * rate);
    std::normal_distribution<double> noise(0.0, 1.0);
    float peak = 0.0f;
    for (float v : x)
        peak = std::max(peak, std::fabs(v));
    const double noiseLevel = peak * std::pow(10.0, -50.0 / 20.0);
    const auto n = static_cast<std::size_t>(static_cast<double>(x.size()) / stretch);
    std::vector<float> out(lead + n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const double at = static_cast<double>(i) * stretch;
        const auto k = static_cast<std::size_t>(at);
        const double f = at - static_cast<double>(k);
        const double v = k + 1 < x.size() ? x[k] * (1.0 - f) + x[k + 1] * f : x[std::min(k, x.size() - 1)];
        out[lead + i] = static_cast<float>(gain * v + noiseLevel * noise(rng));
    }
    return out;
}

void putPair(std::string& out, const CorpusSample& a, int mode, int kind, int label, const kv6::physical::Cd6& qa,
             const kv6::physical::Cd6& b, float context, std::uint32_t& rows)
{
    kv6::physical::PairFeatures f{};
    kv6::physical::compareFingerprints(f, qa, b, kind == 1 ? 0 : mode, context);
    out.push_back(static_cast<char>(a.drumType));
    out.push_back(static_cast<char>(qa.fingerprintClass));
    out.push_back(static_cast<char>(mode));
    out.push_back(static_cast<char>(kind));
    out.push_back(static_cast<char>(label));
    out.push_back(static_cast<char>(a.held ? 1 : 0));
    out.push_back(0);
    out.push_back(0);
    for (float v : f) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        putU32(out, bits);
    }
    ++rows;
}

// Output: "KV6PAIR1", u32 rows, manifest SHA-256, then per row u8 drum type,
// u8 fingerprint class, u8 length mode, u8 kind (0 a query recording, 1 a stored
// query), u8 label (1 the same articulation), u8 held out, 2 zero bytes, 528
// little-endian floats.
int pairs(const std::string& manifestPath, const std::string& root, const std::string& outputPath, std::uint64_t seed)
{
    using namespace kv6::physical;
    std::string manifest, error;
    std::vector<ManifestLine> lines;
    if (!readText(manifestPath, manifest) || !readManifest(manifest, lines, error)) {
        std::cerr << (error.empty() ? "cannot read manifest " + manifestPath : error) << "\n";
        return 2;
    }
    std::vector<CorpusSample> samples;
    for (const ManifestLine& m : lines) {
        CorpusSample c;
        c.drumType = m.drumType;
        c.group = m.group;
        c.kit = m.kit;
        c.held = heldOut(m.kit);
        if (!readMono(root + "/" + m.source + "/" + m.path, c.mono, c.rate))
            continue;
        // The library measures at most the first five seconds of a recording.
        c.mono.resize(std::min(c.mono.size(), static_cast<std::size_t>(5 * c.rate)));
        try {
            auto w = kitAnalysisWindow(c.mono.data(), c.mono.size(), static_cast<unsigned>(c.rate));
            if (!w)
                continue;
            c.window = std::move(*w);
            c.single = fingerprintWindows(&c.window, 1, kv6::lib::drumTypeFromInt(c.drumType));
        } catch (const std::exception& e) {
            std::cerr << "not used: " << m.path << ": " << e.what() << "\n";
            continue;
        }
        samples.push_back(std::move(c));
    }

    std::mt19937_64 rng(seed);
    std::string body;
    std::uint32_t rows = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const CorpusSample& a = samples[i];
        const auto type = kv6::lib::drumTypeFromInt(a.drumType);
        std::vector<const Cd6*> same;
        std::vector<std::size_t> layers, sameKit, otherKit;
        for (std::size_t j = 0; j < samples.size(); ++j) {
            const CorpusSample& b = samples[j];
            if (j == i || b.drumType != a.drumType || b.held != a.held)
                continue;
            if (b.group == a.group)
                layers.push_back(j);
            else
                (b.kit == a.kit ? sameKit : otherKit).push_back(j);
        }
        // Same articulation: the other velocity layers, two of them as one
        // fingerprint, and this recording after a seeded change.
        for (std::size_t j : layers)
            same.push_back(&samples[j].single);
        Cd6 both, changed;
        if (layers.size() >= 2) {
            const std::vector<float> pair[2] = {samples[layers[0]].window, samples[layers[1]].window};
            both = fingerprintWindows(pair, 2, type);
            same.push_back(&both);
        }
        std::vector<float> altered = changedRecording(a.mono, a.rate, rng);
        altered.resize(std::min(altered.size(), static_cast<std::size_t>(5 * a.rate)));
        if (auto w = kitAnalysisWindow(altered.data(), altered.size(), static_cast<unsigned>(a.rate))) {
            changed = fingerprintWindows(&*w, 1, type);
            same.push_back(&changed);
        }
        // A different instrument of the class: as many as there are matches and one
        // more, alternating between this kit and the others where both exist.
        std::vector<const Cd6*> different;
        for (std::size_t k = 0; k < same.size() + 1; ++k) {
            const auto& from = (k % 2 == 0 && !sameKit.empty()) || otherKit.empty() ? sameKit : otherKit;
            if (from.empty())
                break;
            different.push_back(&samples[from[rng() % from.size()]].single);
        }
        for (int mode = 0; mode < 3; ++mode) {
            QueryAudio q;
            q.samples = a.mono;
            q.sampleRate = a.rate;
            q.lengthMode = mode;
            QueryFingerprint qf;
            try {
                qf = prepareQueryFingerprint(q, static_cast<std::uint8_t>(a.drumType));
            } catch (const std::exception&) {
                continue;
            }
            if (!qf.fingerprint)
                continue;
            for (const Cd6* b : same)
                putPair(body, a, mode, 0, 1, *qf.fingerprint, *b, qf.duration, rows);
            for (const Cd6* b : different)
                putPair(body, a, mode, 0, 0, *qf.fingerprint, *b, qf.duration, rows);
        }
        for (const Cd6* b : same)
            putPair(body, a, 0, 1, 1, a.single, *b, 2.0f, rows);
        for (const Cd6* b : different)
            putPair(body, a, 0, 1, 0, a.single, *b, 2.0f, rows);
    }
    std::string out = "KV6PAIR1";
    putU32(out, rows);
    const auto digest = kv6::core::sha256(manifest.data(), manifest.size());
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    out += body;
    std::ofstream file(outputPath, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    file.close();
    if (!file) {
        std::cerr << "cannot write " << outputPath << "\n";
        return 1;
    }
    std::cerr << samples.size() << " recordings, " << rows << " pairs\n";
    return 0;
}

// The score tables' model numbers and the models' shapes, for the trainer:
// "row <index> <inner A> <inner B> <outer A> <outer B>" and "model <k> <trees> <depth> <highest feature>".
int printTables()
{
    using namespace kv6::physical;
    for (std::size_t r = 0; r < kInnerSpecs.size(); ++r)
        std::cout << "row " << r << ' ' << kInnerSpecs[r].modelA << ' ' << kInnerSpecs[r].modelB << ' '
                  << kOuterSpecs[r].modelA << ' ' << kOuterSpecs[r].modelB << '\n';
    for (std::size_t k = 0; k < kTreeModelShapes.size(); ++k)
        std::cout << "model " << k << ' ' << kTreeModelShapes[k].trees << ' ' << kTreeModelShapes[k].depth << ' '
                  << kTreeModelShapes[k].highestFeature << '\n';
    return std::cout ? 0 : 1;
}

// One line per row of a pair file: the 14 model outputs (or as many models as the
// file holds), then the row's distance and score under the score tables.
int evaluate(const std::string& modelsPath, const std::string& rowsPath, const std::string& outputPath)
{
    using namespace kv6::physical;
    std::string models, rowsText;
    if (!readText(modelsPath, models) || !readText(rowsPath, rowsText)) {
        std::cerr << "cannot read the models or the rows\n";
        return 2;
    }
    const TreeModelTable table =
        parseTreeModels(reinterpret_cast<const std::uint8_t*>(models.data()), models.size(), nullptr, 0);
    if (!table.loaded) {
        std::cerr << "models refused: " << table.problem << "\n";
        return 1;
    }
    constexpr std::size_t kHead = 8 + 4 + 32, kRow = 8 + 4 * kPairFeatureCount;
    if (rowsText.size() < kHead || rowsText.compare(0, 8, "KV6PAIR1") != 0 || (rowsText.size() - kHead) % kRow != 0) {
        std::cerr << "not a pair file\n";
        return 2;
    }
    std::ofstream out(outputPath, std::ios::trunc);
    char buf[64];
    for (std::size_t at = kHead; at < rowsText.size(); at += kRow) {
        PairFeatures f{};
        std::memcpy(f.data(), rowsText.data() + at + 8, 4 * kPairFeatureCount);
        const auto fpClass = static_cast<std::size_t>(static_cast<unsigned char>(rowsText[at + 1]));
        const auto mode = static_cast<std::size_t>(static_cast<unsigned char>(rowsText[at + 2]));
        std::array<float, kTreeModelCount> values{};
        for (int k = 0; k < kTreeModelCount; ++k) {
            values[static_cast<std::size_t>(k)] = scoreTreeModel(f.data(), table.models[static_cast<std::size_t>(k)]);
            std::snprintf(buf, sizeof buf, "%s%.9g", k ? " " : "", static_cast<double>(values[static_cast<std::size_t>(k)]));
            out << buf;
        }
        float distance = std::numeric_limits<float>::quiet_NaN();
        if (fpClass < 5 && mode < 3) {
            const std::size_t row = fpClass * 3 + mode;
            distance = specDistance(kInnerSpecs[row], kOuterSpecs[row],
                                    [&values](int k) { return values[static_cast<std::size_t>(k)]; });
        }
        std::snprintf(buf, sizeof buf, " %.9g %d\n", static_cast<double>(distance), scorePercent(distance));
        out << buf;
    }
    return out ? 0 : 1;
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
    if ((argc == 5 || argc == 7) && std::strcmp(argv[1], "pairs") == 0) {
        std::uint64_t seed = 87;
        if (argc == 7 && std::strcmp(argv[5], "--seed") == 0)
            seed = std::stoull(argv[6]);
        else if (argc == 7)
            return 2;
        return pairs(argv[2], argv[3], argv[4], seed);
    }
    if (argc == 2 && std::strcmp(argv[1], "tables") == 0)
        return printTables();
    if (argc == 5 && std::strcmp(argv[1], "evaluate") == 0)
        return evaluate(argv[2], argv[3], argv[4]);
    std::cerr << "usage: kv6-physical-tool describe <manifest> <root> <output>\n"
                 "       kv6-physical-tool rules\n"
                 "       kv6-physical-tool pairs <manifest> <root> <output> [--seed N]\n"
                 "       kv6-physical-tool evaluate <models> <rows> <output>\n"
                 "       kv6-physical-tool tables\n";
    return 2;
}
