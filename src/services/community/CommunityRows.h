#pragma once
// The rows the community answers list (shared kits, collections, a kit's articulations)
// and the strict readers that accept or reject one parsed JSON object. Decorations (tags,
// waveform art, a preview) degrade to empty instead of rejecting a row.
#include "services/store/StoreBackend.h"
#include "services/store/StoreJson.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv6::core::store::community {


// Field readers over the first member of a name. Any thread; allocate only their out.
// A missing or null member reads as empty; another kind or a longer text fails.
bool readString(const JsonValue& value, const char* key, std::string& out, std::size_t cap);
// A finite, non-negative, integral number up to 2^53 - 1; the result is value <= max.
// Missing: out = 0 and true unless required; any other value fails with out unwritten.
bool readInteger(const JsonValue& value, const char* key, std::uint64_t& out, std::uint64_t max, bool required);
// A count below 2^32; missing gives 0.
bool readUint32(const JsonValue& value, const char* key, std::uint32_t& out);

struct PreviewClip {
    std::uint32_t art = 0;
    std::string level, url;
};

struct ViewerMarks {
    bool liked = false;
    std::uint32_t stars = 0;
    std::uint64_t gotVersion = 0;
};

struct CatalogItem {
    std::string id, name, drum, handle;
    std::uint64_t version = 0;
    std::vector<std::string> tags;
    std::uint32_t samples = 0, articulations = 0, dynamicGroups = 0, roundRobins = 0;
    std::uint64_t sizeBytes = 0;
    std::uint32_t rate = 0, bits = 0;
    std::uint64_t likes = 0;
    double ratingAvg = 0.0;
    std::uint32_t ratingCount = 0;
    std::uint64_t gets = 0, created = 0, updated = 0;
    std::vector<std::uint8_t> wave;
    std::optional<PreviewClip> preview;
    std::string collectionId, collectionName;
    std::optional<ViewerMarks> me;
};

struct CollectionItem {
    std::string id, name, handle, description;
    std::vector<std::string> tags;
    std::string drum;
    std::uint64_t count = 0, liveCount = 0, samples = 0, sizeBytes = 0, gets = 0, likes = 0, created = 0, updated = 0;
    std::vector<std::uint8_t> wave;
    std::optional<PreviewClip> preview;
    std::string status;
};

struct ZemArticulation {
    std::uint32_t index = 0;
    std::string name;
    std::uint32_t dynamicGroups = 0, roundRobins = 0, samples = 0;
    std::vector<PreviewClip> previews;
};

enum class CatalogEntryKind : std::uint8_t { Kit = 0, Collection = 1 };

struct CatalogEntry {
    CatalogEntryKind kind = CatalogEntryKind::Kit;
    CatalogItem kit;
    CollectionItem collection;
};

enum class ShareState : std::uint8_t { Processing = 0, Live = 1, Refused = 2, Unshared = 3, Removed = 4, Unknown = 5 };
ShareState shareStateFromWord(const std::string& word) noexcept;

// One sample of a refused kit that matched a store library: its articulation, dynamic
// group and round-robin position in the kit as shared, and where the match is.
struct RefusedSample {
    std::uint64_t articulation = 0, group = 0, roundRobin = 0;
    std::string library, kit;
};

struct Refusal {
    std::string verdict, detail, originalId, originalHandle;
    // Read from "samples" (at most 256); entries of another shape are passed over.
    std::vector<RefusedSample> samples;
};

// Readers of one row: false rejects it (the record is then partly filled and unused).
// `hosts` are the content hosts a preview address must name. Any thread; allocate.
bool readCatalogItem(const JsonValue& value, CatalogItem& out, const StoreAddresses& hosts);
bool readCollectionItem(const JsonValue& value, CollectionItem& out, const StoreAddresses& hosts);
bool readZemArticulation(const JsonValue& value, ZemArticulation& out, const StoreAddresses& hosts);
std::optional<PreviewClip> readPreviewClip(const JsonValue& value, std::optional<std::uint32_t> art,
                                           const StoreAddresses& hosts);
bool readViewerMarks(const JsonValue& row, std::optional<ViewerMarks>& out);
bool readRefusal(const JsonValue& object, std::optional<Refusal>& out);
void readTags(const JsonValue& row, std::vector<std::string>& out);
void readWave(const JsonValue& row, std::vector<std::uint8_t>& out);

// Strict RFC 4648 base64 (standard alphabet, padding only in the last group). Any thread.
bool base64Decode(const std::string& text, std::vector<std::uint8_t>& out);
std::string base64Encode(const std::uint8_t* bytes, std::size_t length);
// Decimal digits only, failing on a 64-bit overflow. Any thread.
bool parseDecimalU64(const std::string& text, std::uint64_t& out) noexcept;

// An accepted "community-preview/" address of three safe key segments ending ".flac",
// with no query. Any thread.
bool isPreviewUrl(const std::string& address, const StoreAddresses& hosts);

}  // namespace kv6::core::store::community
