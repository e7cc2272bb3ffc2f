// Writes the library-file targets' seed corpora from the tests' own writers:
// kv6_fuzz_library_seeds <corpus folder>. Only in a clang fuzz folder.
#include "IndexImages.h"
#include "KitImage.h"
#include "analysis/physical/FingerprintTable.h"
#include "format/Cbor.h"
#include "format/Metadata.h"
#include "library/core/Favorites.h"
#include "library/core/IndexFile.h"
#include "library/scan/MeasurementRows.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace tl = kv6::test::library;

// Creates the folder with its parents first, because the stream opens a file but makes no folders.
// A seed of the same name is replaced, so a second run leaves the same set of files.
void put(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes)
{
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
}

// Encodes a fingerprint table with one entry per id, in the order given. Apart from the id and the
// 2 the entries hold empty values, which is enough for a seed that mutations then fill.
Bytes table(const std::vector<std::uint64_t>& ids)
{
    std::vector<kv6::physical::ArticulationFingerprint> entries;
    for (auto id : ids)
        entries.push_back({id, 2, {}, {}});
    return kv6::physical::encodeFingerprintTable(entries.data(), entries.size()).value();
}

// Lays out a small kit in memory from a metadata chunk, a summary chunk and a preview chunk. A
// null `phdm` gives a kit without a fingerprint table.
Bytes kit(const Bytes* phdm, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& histogram)
{
    using namespace kv6::fmt;
    MtadRecord mtad;
    mtad.description = "seed kit";
    SummRecord summ;
    summ.present = true;
    summ.articulation_histogram = histogram;
    // The summary's key 16 goes in together with the PHDM chunk, as a two-element array of 1 and
    // the histogram's length. For the histogram {2, 3}, {5, 1} that is [1, 2].
    if (phdm != nullptr) {
        CborWriter w;
        w.beginArray(2);
        w.writeUnsigned(1);
        w.writeUnsigned(histogram.size());
        summ.kept_keys.push_back({16, w.takeBytes()});
    }
    std::vector<kv6::fmt::testing::ImageChunk> chunks{{chunk::MTAD, 0, 0, encodeMtad(mtad).value()},
                                              {chunk::SUMM, 0, 0, encodeSumm(summ).value()}};
    if (phdm != nullptr)
        chunks.push_back({chunk::PHDM, 0, 0, *phdm});
    chunks.push_back({chunk::PRVW, 0, 10, Bytes(8, 1)});
    return kv6::fmt::testing::finishKit(kv6::fmt::testing::layOut(chunks));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    // The subfolder names used below must stay in step with the corpus names the replay test
    // passes, such as "measurement_row" and "kit_summary".
    const std::filesystem::path root(argv[1]);
    const std::vector<kv6::lib::IndexRecord> records{tl::kitRecord(), tl::audioRecord()};
    put(root / "index", "kit_and_audio", kv6::lib::encodeIndex(records.data(), records.size()));
    put(root / "index", "empty", kv6::lib::encodeIndex(nullptr, 0));
    // Two audio records of different sizes surround a kit record, so the store has to fold a
    // shared path into one record while it also sorts.
    std::vector<kv6::lib::IndexRecord> shared{tl::audioRecord(), tl::kitRecord(), tl::audioRecord()};
    shared[2].fileSize += 1;
    put(root / "index", "records_sharing_a_path", kv6::lib::encodeIndex(shared.data(), shared.size()));

    // The ids differ in their first and last bytes. With no duplicate id, the favourites check
    // goes on to compare the set's answers, once with settings and once without.
    std::vector<kv6::lib::FavoriteSet::Item> favorites(2);
    favorites[0].id[0] = 1;
    favorites[0].entry = {true, {1, 2, 3}};
    favorites[1].id[15] = 9;
    favorites[1].entry = {true, {}};
    put(root / "favorites", "two", kv6::lib::encodeFavorites(favorites));

    const Bytes rowTable = table({1});
    kv6::lib::IndexRecord audio = tl::audioRecord();
    // A row is accepted only if its record's file size equals the row's own length. The first
    // encoding supplies that length and the second stores it.
    audio.fileSize = kv6::lib::encodeMeasurementRow(rowTable, audio).size();
    put(root / "measurement_row", "audio", kv6::lib::encodeMeasurementRow(rowTable, audio));

    const Bytes phdm = table({2, 5});
    // The histogram's ids 2 and 5 are those of the table built above, so summary and table
    // describe the same two articulations.
    put(root / "kit_summary", "with_table", kit(&phdm, {{2, 3}, {5, 1}}));
    put(root / "kit_summary", "plain", kit(nullptr, {{1, 4}}));
    return 0;
}
