// Writes the model-file and fingerprint-record targets' seed corpora from the tests' own
// writers: kv6_fuzz_analysis_seeds <corpus folder>. Only in a clang fuzz folder.
#include "analysis/physical/FingerprintTable.h"
#include "analysis/physical/Kvpf.h"
#include "analysis/physical/Fingerprints.h"
#include "support/KitModelWriter.h"
#include "support/StemModelBuilder.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace km = kv6::test::kitmodel;
using Bytes = std::vector<std::uint8_t>;

// Binary mode keeps the bytes unchanged, and opening truncates an existing file, so a second run
// replaces the seeds. The temporary stream closes at the end of the statement.
void put(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes)
{
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
}

// The sizes fixed here keep the seed small; the three parameters are what the two stem models
// vary.
kv6::test::ModelShape tinyShape(std::int32_t sources, std::int32_t taps, std::int32_t gains)
{
    kv6::test::ModelShape s;
    s.channels = 1;
    s.frameLength = 8;
    s.modelDim = 4;
    s.heads = 2;
    s.ffnMultiplier = 1;
    s.binHidden = 1;
    s.bands = 2;
    s.sources = sources;
    s.window = 2;
    s.taps = taps;
    s.gains = gains;
    return s;
}

km::Model1Config smallModel1()
{
    km::Model1Config c;
    c.inputBins = 6;
    c.projectionWidth = 4;
    c.recurrentWidth = 3;
    c.recurrentLayers = 1;
    // One channel count and one lookahead describe a single convolution stage; the two lists have
    // to keep the same length.
    c.convChannels = {2};
    c.lookahead = {0};
    return c;
}

km::Model2Config smallModel2(std::uint32_t version)
{
    km::Model2Config c;
    c.fftSize = 512;
    c.bandCount = 4;
    // Channels, strides and delays run in parallel too, one entry for one stage.
    c.channels = {8};
    c.strides = {2};
    c.delays = {1};
    c.version = version;
    return c;
}

kv6::physical::ArticulationFingerprint entry(std::uint64_t id, std::uint8_t status, std::vector<std::uint64_t> uids,
                                             Bytes record)
{
    kv6::physical::ArticulationFingerprint a;
    a.articulation = id;
    a.status = status;
    a.sampleUids = std::move(uids);
    a.record = std::move(record);
    return a;
}

}  // namespace

int main(int argc, char** argv)
{
    // Exit code 2 means a wrong argument count; 1 means that the table encoder refused the
    // entries.
    if (argc != 2)
        return 2;
    const std::filesystem::path root(argv[1]);
    using kv6::test::StemModelBuilder;
    put(root / "stem_model", "tiny", StemModelBuilder::random(kv6::test::describe(tinyShape(1, 1, 0)),
                                                              kv6::test::hannStream(8, 4, 0, 1), 3).bytes());
    put(root / "stem_model", "two_sources_gains",
        StemModelBuilder::identity(kv6::test::describe(tinyShape(2, 2, 1)), kv6::test::hannStream(8, 4, 1, 2)).bytes());

    // The same model 1 goes into the bare seed and the containers, so these differ in their
    // wrapping and second blob.
    const Bytes model1 = km::bytes(km::model1(smallModel1(), 5));
    const Bytes set1 = km::bytes(km::model2(smallModel2(1), 6));
    const Bytes set2 = km::bytes(km::model2(smallModel2(2), 7));
    put(root / "kit_container", "bare_model1", model1);
    // The v1 and v2 in these names are the version of the model set inside, not that of the
    // container.
    put(root / "kit_container", "container_v1", km::container(model1, set1));
    put(root / "kit_container", "container_v2", km::container(model1, set2));
    put(root / "kit_container", "container_model1_only", km::container(model1, {}));
    // The sets are also stored without a container, as their target parses model 2 from the first
    // byte.
    put(root / "kit_model_set", "version1", set1);
    put(root / "kit_model_set", "version2", set2);

    using kv6::physical::encodeKvpf;
    const Bytes one = encodeKvpf(kv6::test::physical::minimalCd6());
    const Bytes two = encodeKvpf(kv6::test::physical::randomCd6(4, 2, 0.5, 0.1));
    put(root / "kvpf", "minimal", one);
    put(root / "kvpf", "two_layers", two);
    // The entries mix ids out of order (9 before 3), status values 0 to 2, none to two sample
    // uids, and empty and filled records. The last id, 2147483648, sets the top bit of a 32-bit
    // word. Both records are the bytes already stored as kvpf seeds.
    const std::vector<kv6::physical::ArticulationFingerprint> entries{
        entry(0, 2, {}, {}), entry(9, 0, {4}, one), entry(3, 0, {5, 6}, two), entry(1u << 31, 1, {}, {})};
    const auto table = kv6::physical::encodeFingerprintTable(entries.data(), entries.size());
    if (!table)
        return 1;
    put(root / "fingerprint_table", "four_entries", *table);
    return 0;
}
