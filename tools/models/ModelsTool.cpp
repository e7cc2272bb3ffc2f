// kv6-models-tool: the program's side of the network training (see README.md here).
//
//   hit-check <table>|--installed <reference>
//       Loads a hit classifier table file as the program does (or takes the tables built
//       into the program) and runs the trainer's
//       reference windows through HitClassifier: its features, embeddings and
//       probabilities against the trainer's. Exit 1 when a difference is over 1e-4
//       (features 2e-3) or the table is refused.
//   kit-check <kit model file> <reference>
//       Loads a "kit.model" file as the kit classifier's loader does (container or bare
//       model-1 file, the lane thresholds the classifier applies), streams the trainer's reference channels
//       through NetRuntime in blocks of 512 and compares every output frame's onset logits,
//       velocities, offsets and hat value with the trainer's. Exit 1 over 1e-4 (relative
//       for values over 1) or when the
//       file is refused. Prints the frames, the largest difference and the hits found.
//       First the kit classifier loads the same bytes: it must become ready with the
//       header's domain its own.
//   kit-hits <kit model file> <channels> <output>
//       The hits NetRuntime finds, at the thresholds the classifier applies, in a file of
//       eight float32 channels one after another (the mix and the seven stems, mono):
//       one line "lane position velocity" each.
//   stems-check <stem model file> <reference>
//       Loads a "stems.model" file as the model worker does and runs the trainer's fixed
//       spectra through nnrt::Engine in batches of 1, 3, 7 and 32 frames; every output
//       value against the trainer's. Exit 1 over 1e-4 (relative for values over 1; a
//       filter value relative to at least the file's unit filter, the value that passes the
//       mix through unchanged) or when the file is refused.
//   stems-run <stem model file> <input> <output>
//       Streams interleaved stereo float32 through StemSeparator on one thread in blocks
//       of 1,024 samples, batches of up to 4 frames (the worker's), with a frame of silence
//       after the end; writes the first n output samples (S x C floats each) and prints
//       the real-time factor of the separator's calls.
//   stream-check <kit model file or model-2 file> <reference>
//       Parses the model 2 of a "kit.model" container (or a bare model-2 file) as the kit
//       classifier does, turns it into the lanes' stream network and runs the trainer's
//       reference samples through one OnsetStream a lane (the lanes' kernels) in blocks of
//       one hop: the five probabilities after every frame against the trainer's (exit 1
//       over 1e-4) and every lane's detections against the trainer's (the same positions).
//       A container must also load in the kit classifier with its second stage ready.
//   similar-lanes <table> <lanes folder> <output>
//       KEEP SIMILAR on rendered lanes: every hit through HitClassifier, the records as the
//       similar-hit scan takes them, then the scan's classifier from seed hits of the
//       lane's own drum. One line per lane and seed: precision and recall of "same drum".
#include "analysis/kitsense/KitClassifier.h"
#include "analysis/kitsense/ByteReader.h"
#include "analysis/kitsense/KitModelSet.h"
#include "analysis/kitsense/ModelFormat.h"
#include "analysis/onset/KitStreamModel.h"
#include "analysis/onset/OnsetStream.h"
#include "analysis/kitsense/KitModelContainer.h"
#include "analysis/kitsense/ModelBank.h"
#include "analysis/kitsense/NetRuntime.h"
#include "analysis/map/queue/AnalysisQueue.h"
#include "analysis/map/queue/HitClassifier.h"
#include "analysis/map/queue/HitClassifierModel.h"
#include "analysis/nnrt/Engine.h"
#include "analysis/nnrt/StemModelFile.h"
#include "analysis/nnrt/StemSeparator.h"
#include "ui/edit/logic/SimilarClassifier.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kv6;
using namespace kv6::map;

std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

HitClassifierModel loadTable(const std::string& path)
{
    const auto bytes = readFile(path);
    HitClassifierModel m = parseHitClassifierModel(bytes.data(), bytes.size());
    if (!m.loaded)
        throw std::runtime_error(path + ": " + m.problem);
    return m;
}

// A job whose attempt-1 window is exactly w (44,100 Hz, onset at window sample 1,411).
HitAnalysisJob jobHolding(const float* w)
{
    HitAnalysisJob job;
    job.rate = 44100;
    job.samples.assign(hitc::kResampled + 64, 0.0f);
    std::copy(w, w + hitc::kWindow, job.samples.begin() + 2117);
    job.onsetFrame = job.onsetIndex = hitc::kLead;
    job.hitFrame = job.onsetFrame;
    return job;
}

int hitCheck(const std::string& tablePath, const std::string& refPath)
{
    const HitClassifierModel loaded = tablePath == "--installed" ? HitClassifierModel{} : loadTable(tablePath);
    const HitClassifierModel& model = tablePath == "--installed" ? installedHitClassifierModel() : loaded;
    if (!model.loaded)
        throw std::runtime_error("the installed tables did not load: " + model.problem);
    const HitClassifierTables tables = model.tables();
    const auto ref = readFile(refPath);
    constexpr std::size_t kFeat = 2 * hitc::kBands * hitc::kFrames;
    constexpr std::size_t kCase = (hitc::kWindow + kFeat + hitc::kEmbedding + hitc::kClasses) * 4;
    std::uint32_t count = 0;
    if (ref.size() < 12 || std::memcmp(ref.data(), "KV6HREF\0", 8) != 0)
        throw std::runtime_error(refPath + ": not a reference file");
    std::memcpy(&count, ref.data() + 8, 4);
    if (ref.size() != 12 + count * kCase)
        throw std::runtime_error(refPath + ": wrong size");
    HitClassifier c(&tables);
    c.prepare(44100);
    std::vector<float> feat(kFeat), emb(hitc::kEmbedding), own(hitc::kEmbedding), prob(hitc::kClasses), payload(kHitPayloadFloats);
    double worstFeature = 0, worstEmbedding = 0, worstOwn = 0, worstProb = 0, worstPayload = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        std::vector<float> block((kCase) / 4);
        std::memcpy(block.data(), ref.data() + 12 + k * kCase, kCase);
        const float* w = block.data();
        const float* rf = w + hitc::kWindow;
        const float* re = rf + kFeat;
        const float* rp = re + hitc::kEmbedding;
        if (!c.computeFeatures(w, feat.data()))
            throw std::runtime_error("reference window " + std::to_string(k) + " has a non-finite value");
        for (std::size_t i = 0; i < kFeat; ++i)
            worstFeature = std::max(worstFeature, std::fabs(static_cast<double>(feat[i]) - rf[i]));
        // The network alone on the trainer's features, then the whole chain on the program's.
        c.embed(rf, emb.data());
        c.embed(feat.data(), own.data());
        c.classify(own.data(), prob.data());
        for (int i = 0; i < hitc::kEmbedding; ++i) {
            worstEmbedding = std::max(worstEmbedding, std::fabs(static_cast<double>(emb[i]) - re[i]));
            worstOwn = std::max(worstOwn, std::fabs(static_cast<double>(own[i]) - re[i]));
        }
        for (int i = 0; i < hitc::kClasses; ++i)
            worstProb = std::max(worstProb, std::fabs(static_cast<double>(prob[i]) - rp[i]));
        const HitAnalysisJob job = jobHolding(w);
        if (!c.analyse(job, payload.data()))
            throw std::runtime_error("reference window " + std::to_string(k) + " was not classified");
        for (int i = 0; i < hitc::kEmbedding; ++i)
            worstPayload = std::max(worstPayload, std::fabs(static_cast<double>(payload[hitc::kAttemptBase + i]) - re[i]));
    }
    std::printf("cases %u\nfeatures %.3g\nembedding (trainer's features) %.3g\nembedding (program's features) %.3g\n"
                "probabilities %.3g\nanalyse attempt 1 %.3g\n",
                count, worstFeature, worstEmbedding, worstOwn, worstProb, worstPayload);
    const bool ok = count > 0 && worstFeature <= 2e-3 && worstEmbedding <= 1e-4 && worstOwn <= 1e-4 && worstProb <= 1e-4 &&
                    worstPayload <= 1e-4;
    std::printf("%s\n", ok ? "agree" : "DIFFER");
    return ok ? 0 : 1;
}

// The scan job's alternative-window step (SimilarScanJob::pickAlternateWindow), which
// lives with the edit view; the same rule, so the records here are the scan's.
void pickAlternateWindow(float* record, std::int64_t gap)
{
    const long long d = gap;
    const long long room = std::min(static_cast<long long>(std::floor(static_cast<double>(d) / 2.0)), d - 1764);
    float current = record[ui::edit::logic::kOtherColumn];
    if (!(current >= 0.4f) || room <= 528)
        return;
    static constexpr long long kRoom[4] = {528, 1057, 1587, 2116};
    for (std::size_t k = 0; k < 4 && room > kRoom[k]; ++k) {
        const float* block = record + ui::edit::logic::kAlternateColumn + ui::edit::logic::kAlternateStride * k;
        const float other = block[hitc::kEmbedding + 6];
        const float laneMax = *std::max_element(block + hitc::kEmbedding, block + hitc::kEmbedding + 6);
        if (other < current - 0.15f && laneMax > 0.6f) {
            std::copy_n(block, ui::edit::logic::kAlternateStride, record + ui::edit::logic::kEmbeddingColumn);
            current = other;
        }
    }
}

struct LaneHit {
    std::int64_t frame = 0;
    float level = 0;
    int same = 0;
    int drumClass = 0;
};

int similarLanes(const std::string& tablePath, const std::string& folder, const std::string& output)
{
    const HitClassifierModel model = loadTable(tablePath);
    const HitClassifierTables tables = model.tables();
    HitClassifier classifier(&tables);
    classifier.prepare(44100);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".tsv" && std::filesystem::exists(std::filesystem::path(e.path()).replace_extension(".f32")))
            names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    std::ofstream out(output);
    out << "lane\tseed\thits\tsame\tunclassified\tkept\tkept same\tprecision\trecall\n";
    for (const std::string& name : names) {
        const auto raw = readFile(folder + "/" + name + ".f32");
        std::vector<float> audio(raw.size() / 4);
        std::memcpy(audio.data(), raw.data(), audio.size() * 4);
        std::ifstream in(folder + "/" + name + ".tsv");
        std::vector<LaneHit> hits;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream s(line);
            LaneHit h;
            s >> h.frame >> h.level >> h.same >> h.drumClass;
            hits.push_back(h);
        }
        HitAnalysisJob job;
        job.rate = 44100;
        job.samples = audio;
        std::vector<float> matrix, payload(kHitPayloadFloats);
        std::vector<std::uint32_t> levels;
        std::vector<int> same;
        int unclassified = 0;
        std::int64_t previous = -1;
        for (const LaneHit& h : hits) {
            job.onsetFrame = job.hitFrame = h.frame;
            job.onsetIndex = static_cast<std::int32_t>(h.frame);
            const bool ok = classifier.analyse(job, payload.data());
            const std::int64_t gap = previous < 0 ? h.frame : h.frame - previous;
            previous = h.frame;
            if (!ok) {
                ++unclassified;
                continue;
            }
            pickAlternateWindow(payload.data(), gap);
            matrix.insert(matrix.end(), payload.begin(), payload.end());
            levels.push_back(std::bit_cast<std::uint32_t>(h.level));
            same.push_back(h.same);
        }
        const std::size_t rows = same.size();
        const int sameCount = static_cast<int>(std::count(same.begin(), same.end(), 1));
        // Seeds: eight of the lane drum's own hits, spread over the take.
        std::vector<std::size_t> own;
        for (std::size_t r = 0; r < rows; ++r)
            if (same[r] == 1)
                own.push_back(r);
        for (int s = 0; s < 8 && !own.empty(); ++s) {
            const std::size_t seed = own[own.size() * static_cast<std::size_t>(s) / 8];
            ui::edit::logic::SimilarClassifier judge(model.prototypes());
            if (!judge.setUp(std::span<const float>(matrix), seed, levels))
                throw std::runtime_error(name + ": the classifier refused the records");
            while (judge.step(8192)) {
            }
            int kept = 0, keptSame = 0;
            for (std::uint32_t r : judge.resultRows()) {
                ++kept;
                keptSame += same[r];
            }
            out << name << '\t' << seed << '\t' << hits.size() << '\t' << sameCount << '\t' << unclassified << '\t' << kept
                << '\t' << keptSame << '\t' << static_cast<double>(keptSame) / std::max(1, kept) << '\t'
                << static_cast<double>(keptSame) / std::max(1, sameCount) << '\n';
        }
    }
    return 0;
}

// The trainer's reference stream: "KV6R", version 1, samples n, frames K, hits H, then 8 x n
// channel samples, K x 19 outputs (6 logits, 6 velocities, 6 offsets, hat) and H x 3 (lane,
// position, velocity), all float32.
struct KitReference {
    std::uint32_t samples = 0;
    std::uint32_t frames = 0;
    std::vector<float> channels;
    std::vector<float> outputs;
    std::vector<float> hits;
};

KitReference readKitReference(const std::string& path)
{
    const auto bytes = readFile(path);
    KitReference r;
    std::uint32_t head[5] = {};
    if (bytes.size() < sizeof head)
        throw std::runtime_error(path + ": too short");
    std::memcpy(head, bytes.data(), sizeof head);
    if (std::memcmp(bytes.data(), "KV6R", 4) != 0 || head[1] != 1)
        throw std::runtime_error(path + ": not a kit model reference");
    r.samples = head[2];
    r.frames = head[3];
    const std::uint64_t floats = 8ull * r.samples + 19ull * r.frames + 3ull * head[4];
    if (bytes.size() != sizeof head + 4 * floats)
        throw std::runtime_error(path + ": wrong length");
    r.channels.resize(8ull * r.samples);
    r.outputs.resize(19ull * r.frames);
    r.hits.resize(3ull * head[4]);
    const std::uint8_t* at = bytes.data() + sizeof head;
    for (auto* v : {&r.channels, &r.outputs, &r.hits}) {
        std::memcpy(v->data(), at, 4 * v->size());
        at += 4 * v->size();
    }
    return r;
}

struct FrameLog {
    std::vector<float> values;  // 19 per frame, as the reference
};

void logFrame(void* context, std::int64_t, const float* logits, const float* velocity, const float* offset, float hat)
{
    auto& log = static_cast<FrameLog*>(context)->values;
    log.insert(log.end(), logits, logits + 6);
    log.insert(log.end(), velocity, velocity + 6);
    log.insert(log.end(), offset, offset + 6);
    log.push_back(hat);
}

// The kit model's runtime at the thresholds the kit classifier applies to the same file,
// after the classifier's own load of it has become ready with the header's domain its own.
struct LoadedKitModel {
    kv6::kitsense::KitModelBytes taken;
    kv6::kitsense::ModelBank bank;
    kv6::kitsense::NetRuntime runtime;
};

std::unique_ptr<LoadedKitModel> loadKitModel(const std::string& modelPath)
{
    namespace ks = kv6::kitsense;
    const std::filesystem::path file(modelPath);
    auto m = std::make_unique<LoadedKitModel>();
    m->taken = ks::takeKitModelBytes({}, file.filename().string(), file.has_parent_path() ? file.parent_path() : ".");
    const ks::KitModelParts parts = m->taken.parts();
    ks::buildModelBank(m->bank, parts.model1, parts.model1Size);
    std::array<double, 6> thresholds{};
    {
        ks::KitClassifier classifier;
        classifier.reset(512, 44100.0);
        classifier.startLoad(m->taken.bytes, "kit.model");
        while (classifier.modelState.load() == ks::KitClassifier::Loading)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::fprintf(stderr, "classifier load: state %d, domain %s\n", classifier.modelState.load(),
                     classifier.domainMatches.load() ? "matches" : "DIFFERS");
        if (classifier.modelState.load() != ks::KitClassifier::Ready || !classifier.domainMatches.load())
            return nullptr;
        thresholds = classifier.effectiveThresholds();
    }
    ks::buildNetRuntime(m->runtime, m->bank, thresholds, 1 << 20);
    return m;
}

// Eight channels of samples each, one after another, through the runtime in blocks of 512.
std::vector<kv6::kitsense::NetHit> runKitModel(kv6::kitsense::NetRuntime& runtime, const float* channels,
                                               std::uint32_t samples)
{
    std::vector<kv6::kitsense::NetHit> hits;
    for (std::uint32_t at = 0; at < samples; at += 512) {
        const std::int32_t n = static_cast<std::int32_t>(std::min<std::uint32_t>(512, samples - at));
        const float* rows[8];
        for (int c = 0; c < 8; ++c)
            rows[c] = channels + std::size_t{samples} * static_cast<std::size_t>(c) + at;
        runtime.pushSamples(rows, n);
        hits.insert(hits.end(), runtime.hits.begin(), runtime.hits.begin() + runtime.hitCount);
        runtime.hitCount = 0;
    }
    return hits;
}

std::vector<float> readFloats(const std::string& path)
{
    const auto bytes = readFile(path);
    if (bytes.size() % 4 != 0)
        throw std::runtime_error(path + ": not a whole number of float32 values");
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), bytes.size());
    return v;
}

int kitHits(const std::string& modelPath, const std::string& channelsPath, const std::string& outputPath)
{
    auto kit = loadKitModel(modelPath);
    if (!kit)
        return 1;
    const std::vector<float> channels = readFloats(channelsPath);
    if (channels.empty() || channels.size() % 8 != 0)
        throw std::runtime_error(channelsPath + ": not eight channels");
    std::ofstream out(outputPath);
    for (const auto& h : runKitModel(kit->runtime, channels.data(), static_cast<std::uint32_t>(channels.size() / 8)))
        out << h.lane << ' ' << h.position << ' ' << h.velocity << '\n';
    return out ? 0 : 1;
}

kv6::nnrt::StemModel loadStemModel(const std::string& path)
{
    const auto bytes = readFile(path);
    return kv6::nnrt::readStemModel(bytes);
}

// The trainer's fixed spectra: "KV6S", version 1, frames T, bins F, values V, then 2C x F x T
// spectrum planes and V x F x T outputs, float32, each frame fastest.
int stemsCheck(const std::string& modelPath, const std::string& referencePath)
{
    kv6::nnrt::StemModel model = loadStemModel(modelPath);
    // The worker's own construction of the same model first (it repacks the store).
    kv6::nnrt::StemSeparator separator(model.description, model.store, model.stream);
    kv6::nnrt::Engine engine(model.description, model.store);
    const auto bytes = readFile(referencePath);
    std::uint32_t head[5] = {};
    if (bytes.size() < sizeof head || std::memcmp(bytes.data(), "KV6S", 4) != 0)
        throw std::runtime_error(referencePath + ": not a stem model reference");
    std::memcpy(head, bytes.data(), sizeof head);
    const std::uint32_t T = head[2], F = head[3], V = head[4];
    const std::uint64_t planes = 2ull * static_cast<std::uint64_t>(model.description.channelCount);
    if (head[1] != 1 || F != static_cast<std::uint32_t>(model.description.binCount)
        || V != static_cast<std::uint32_t>(engine.filterValues + engine.gainValues)
        || bytes.size() != sizeof head + 4 * (planes + V) * F * T)
        throw std::runtime_error(referencePath + ": does not fit the model");
    std::vector<float> spectra(planes * F * T), expected(std::uint64_t{V} * F * T);
    std::memcpy(spectra.data(), bytes.data() + sizeof head, 4 * spectra.size());
    std::memcpy(expected.data(), bytes.data() + sizeof head + 4 * spectra.size(), 4 * expected.size());

    // A file whose transform scale is under 1/sqrt(N) carries filter values in units of
    // 1 / (N scale^2): what float32 keeps of them is relative to that unit, not to 1.
    const double transformGain = double(model.stream.transformScale) * std::sqrt(double(model.stream.frameLength));
    const double filterUnit = std::max(1.0, 1.0 / (transformGain * transformGain));
    double worst = 0.0, worstAbsolute = 0.0;
    const std::uint32_t sizes[] = {1, 3, 7, 32};
    std::vector<float> batch, out;
    for (std::uint32_t t0 = 0, i = 0; t0 < T; ++i) {
        const std::uint32_t n = std::min(sizes[i % 4], T - t0);
        batch.resize(planes * F * n);
        for (std::uint64_t p = 0; p < planes * F; ++p)
            for (std::uint32_t k = 0; k < n; ++k)
                batch[p * n + k] = spectra[p * T + t0 + k];
        engine.forward(batch.data(), static_cast<std::int32_t>(n), out);
        for (std::uint64_t p = 0; p < std::uint64_t{V} * F; ++p)
            for (std::uint32_t k = 0; k < n; ++k) {
                const double want = expected[p * T + t0 + k];
                const double d = std::fabs(double(out[p * n + k]) - want);
                worstAbsolute = std::max(worstAbsolute, d);
                const bool filter = p / F < static_cast<std::uint64_t>(engine.filterValues);
                const double scaled = d / std::max(filter ? filterUnit : 1.0, std::fabs(want));
                if (!(scaled <= worst))
                    worst = scaled;
            }
        t0 += n;
    }
    std::printf("stems model: %d sources x %d channels, %u bins, %zu values\nframes %u\n"
                "largest difference %.3g, relative to values over 1 (filter values over %.6g) %.3g\n",
                model.description.sourceCount, model.description.channelCount, F, model.store.blob.size(), T,
                worstAbsolute, filterUnit, worst);
    return worst <= 1e-4 ? 0 : 1;
}

int stemsRun(const std::string& modelPath, const std::string& inputPath, const std::string& outputPath)
{
    kv6::nnrt::StemModel model = loadStemModel(modelPath);
    kv6::nnrt::EngineOptions oneCore;
    oneCore.workers = 0;
    kv6::nnrt::StemSeparator separator(model.description, model.store, model.stream, oneCore);
    separator.maxBatchFrames = 4;
    std::vector<float> input = readFloats(inputPath);
    const std::size_t frames = input.size() / 2;
    input.resize(input.size() + 2 * static_cast<std::size_t>(separator.frameLength), 0.0f);
    const std::size_t width = static_cast<std::size_t>(separator.sourceCount) * separator.channelCount;
    std::vector<float> output;
    output.reserve((frames + 2048) * width);
    double seconds = 0.0;
    constexpr std::size_t kBlock = 1024;
    for (std::size_t at = 0; at < input.size() / 2; at += kBlock) {
        const auto n = static_cast<std::int32_t>(std::min(kBlock, input.size() / 2 - at));
        const auto start = std::chrono::steady_clock::now();
        const std::int32_t got = separator.process(input.data() + 2 * at, n);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        output.insert(output.end(), separator.output.begin(), separator.output.begin() + got * static_cast<std::ptrdiff_t>(width));
    }
    if (output.size() < frames * width)
        throw std::runtime_error("the separator gave fewer samples than it took");
    std::ofstream out(outputPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(output.data()), static_cast<std::streamsize>(4 * frames * width));
    std::printf("samples %zu\nreal-time factor %.4f\n", frames,
                seconds / (static_cast<double>(input.size() / 2) / 44100.0));
    return out ? 0 : 1;
}

int kitCheck(const std::string& modelPath, const std::string& referencePath)
{
    namespace ks = kv6::kitsense;
    auto kit = loadKitModel(modelPath);
    if (!kit)
        return 1;
    ks::NetRuntime& runtime = kit->runtime;
    FrameLog log;
    runtime.outputObserver = &logFrame;
    runtime.observerContext = &log;

    const KitReference ref = readKitReference(referencePath);
    std::vector<ks::NetHit> hits = runKitModel(runtime, ref.channels.data(), ref.samples);
    const std::size_t frames = log.values.size() / 19;
    if (frames != ref.frames) {
        std::printf("frames %zu, the trainer's %u\n", frames, ref.frames);
        return 1;
    }
    // Within 1e-4, relative to the value where it exceeds 1 (a logit of 20 carries float
    // rounding of its sums near 1e-5 x 20).
    double worst = 0.0;
    double worstAbsolute = 0.0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < log.values.size(); ++i) {
        const double d = std::fabs(double(log.values[i]) - double(ref.outputs[i]));
        worstAbsolute = std::max(worstAbsolute, d);
        const double scaled = d / std::max(1.0, std::fabs(double(ref.outputs[i])));
        if (!(scaled <= worst)) {
            worst = scaled;
            worstAt = i;
        }
    }
    std::printf("frames %zu\nlargest difference %.3g, relative to values over 1 %.3g (frame %zu, output %zu)\nhits %zu\n",
                frames, worstAbsolute, worst, worstAt / 19, worstAt % 19, hits.size());
    // The same hits in the same order (by position, then lane), velocities within 1e-4, each
    // at the trainer's sample or one beside it: an offset within the outputs' 1e-4 can round
    // either way when it lands on half a sample.
    std::stable_sort(hits.begin(), hits.end(), [](const ks::NetHit& a, const ks::NetHit& b) {
        return a.position != b.position ? a.position < b.position : a.lane < b.lane;
    });
    bool sameHits = hits.size() * 3 == ref.hits.size();
    for (std::size_t i = 0; sameHits && i < hits.size(); ++i)
        sameHits = hits[i].lane == static_cast<int>(ref.hits[3 * i]) &&
                   std::llabs(hits[i].position - static_cast<std::int64_t>(ref.hits[3 * i + 1])) <= 1 &&
                   std::fabs(double(hits[i].velocity) - double(ref.hits[3 * i + 2])) <= 1e-4;
    for (const ks::NetHit& h : hits)
        std::printf("hit %d %lld %.6f %.6f\n", h.lane, static_cast<long long>(h.position), double(h.probability),
                    double(h.velocity));
    std::printf("trainer's hits %zu: %s\n", ref.hits.size() / 3, sameHits ? "the same" : "DIFFERENT");
    return worst <= 1e-4 && sameHits ? 0 : 1;
}

int streamCheck(const std::string& modelPath, const std::string& referencePath)
{
    namespace ks = kv6::kitsense;
    const std::vector<std::uint8_t> file = readFile(modelPath);
    const std::uint8_t* bytes = file.data();
    std::uint64_t size = file.size();
    const bool bare = size >= 4 && kv6::kitsense::loadU32(bytes) == ks::format::kModelSetMagic;
    if (!bare) {
        const ks::KitModelParts parts = ks::splitKitModel(bytes, size);
        if (parts.model2 == nullptr)
            throw std::runtime_error(modelPath + ": no model 2");
        bytes = parts.model2;
        size = parts.model2Size;
        ks::KitClassifier classifier;
        classifier.pollManaged = true;
        classifier.secondStageEnabled = true;  // as the processor prepares its own
        classifier.reset(512, 44100.0);
        classifier.startLoad(file, "kit.model");
        while (classifier.modelState.load() == ks::KitClassifier::Loading)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::printf("classifier load: state %d, second stage %d (info %d)\n", classifier.modelState.load(),
                    classifier.secondStageReady.load() & 1, classifier.secondStageInfo[0]);
        if (classifier.modelState.load() != ks::KitClassifier::Ready || (classifier.secondStageReady.load() & 1) == 0)
            return 1;
    }
    ks::kitmodels::KitModelSet set;
    set.parse(bytes, size);
    ks::StreamModel model;
    ks::streamModelOf(set, model);

    const std::vector<std::uint8_t> ref = readFile(referencePath);
    if (ref.size() < 16 || std::memcmp(ref.data(), "KV6S", 4) != 0 || ks::loadU32(ref.data() + 4) != 1)
        throw std::runtime_error(referencePath + ": not a stream reference");
    const std::uint32_t samples = ks::loadU32(ref.data() + 8);
    const std::uint32_t outputs = ks::loadU32(ref.data() + 12);
    const std::uint32_t hop = static_cast<std::uint32_t>(model.hop);
    const std::uint32_t blocks = samples / hop;
    std::size_t at = 16;
    const auto floats = [&](std::size_t n) {
        if (at + 4 * n > ref.size())
            throw std::runtime_error(referencePath + ": truncated");
        std::vector<float> v(n);
        std::memcpy(v.data(), ref.data() + at, 4 * n);
        at += 4 * n;
        return v;
    };
    const std::vector<float> x = floats(samples);
    const std::vector<float> expected = floats(std::size_t{blocks} * outputs);
    if (outputs != static_cast<std::uint32_t>(model.output.outputs))
        throw std::runtime_error("the reference has another output count");

    double worst = 0.0;
    bool sameDetections = true;
    std::size_t detections = 0;
    for (std::int32_t lane = 0; lane < ks::kStreamLanes; ++lane) {
        if (at + 4 > ref.size())
            throw std::runtime_error(referencePath + ": truncated");
        const std::uint32_t count = ks::loadU32(ref.data() + at);
        at += 4;
        if (at + 8 * std::size_t{count} > ref.size())
            throw std::runtime_error(referencePath + ": truncated");
        std::vector<std::int64_t> want(count);
        std::memcpy(want.data(), ref.data() + at, 8 * std::size_t{count});
        at += 8 * std::size_t{count};

        ks::OnsetStream stream;
        stream.prepare(44100.0, static_cast<std::int32_t>(hop));
        stream.laneSlot = lane;
        if (!ks::installOnsetModel(stream, model, ks::kernelStreamOps()))
            throw std::runtime_error("the stream refuses the network");
        std::vector<std::int64_t> got;
        for (std::uint32_t b = 0; b < blocks; ++b) {
            stream.process(x.data() + std::size_t{b} * hop, nullptr, hop, std::int64_t{b} * hop);
            for (std::uint32_t k = 0; k < outputs && lane == 0; ++k) {
                const double p = 1.0 / (1.0 + std::exp(-double(stream.tensors.logits[k])));
                worst = std::max(worst, std::fabs(p - double(expected[std::size_t{b} * outputs + k])));
            }
            for (std::int32_t i = 0; i < stream.detectionCount; ++i)
                got.push_back(stream.detections[static_cast<std::size_t>(i)].position);
            stream.detectionCount = 0;
        }
        detections += got.size();
        if (got != want) {
            sameDetections = false;
            std::printf("lane %d: %zu detections, the trainer's %zu\n", lane, got.size(), want.size());
        }
    }
    if (at != ref.size())
        throw std::runtime_error(referencePath + ": bytes after the detections");
    std::printf("frames %u\nlargest probability difference %.3g\ndetections %zu: %s\n", blocks, worst, detections,
                sameDetections ? "the same" : "DIFFERENT");
    return worst <= 1e-4 && sameDetections ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 4 && std::strcmp(argv[1], "hit-check") == 0)
            return hitCheck(argv[2], argv[3]);
        if (argc == 4 && std::strcmp(argv[1], "kit-check") == 0)
            return kitCheck(argv[2], argv[3]);
        if (argc == 5 && std::strcmp(argv[1], "kit-hits") == 0)
            return kitHits(argv[2], argv[3], argv[4]);
        if (argc == 4 && std::strcmp(argv[1], "stems-check") == 0)
            return stemsCheck(argv[2], argv[3]);
        if (argc == 5 && std::strcmp(argv[1], "stems-run") == 0)
            return stemsRun(argv[2], argv[3], argv[4]);
        if (argc == 4 && std::strcmp(argv[1], "stream-check") == 0)
            return streamCheck(argv[2], argv[3]);
        if (argc == 5 && std::strcmp(argv[1], "similar-lanes") == 0)
            return similarLanes(argv[2], argv[3], argv[4]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kv6-models-tool: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: kv6-models-tool hit-check <table>|--installed <reference>\n"
                         "       kv6-models-tool kit-check <kit model file> <reference>\n"
                         "       kv6-models-tool kit-hits <kit model file> <channels> <output>\n"
                         "       kv6-models-tool stems-check <stem model file> <reference>\n"
                         "       kv6-models-tool stems-run <stem model file> <input> <output>\n"
                         "       kv6-models-tool stream-check <kit model file or model-2 file> <reference>\n"
                         "       kv6-models-tool similar-lanes <table> <lanes folder> <output>\n");
    return 2;
}
