#pragma once
// What of a kit may go public: the read and check of a kit for sharing, the cleaning of
// every public text of folder paths, user names and e-mail addresses, and the counts a
// share publishes. Nothing here writes the kit; every function runs on a worker thread
// and touches nothing shared.
#include "format/CommunityRecord.h"
#include "format/Model.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv6::core::store::community {

enum class ShareReadStatus : std::uint8_t {
    Ready = 0,
    NotAFile = 1,
    NotAKit = 2,
    OlderFormat = 3,
    TooLarge = 5,
    NoPlayableSamples = 6,
    PrivateDataLeft = 7,
    Unreadable = 8,
};

inline constexpr std::uint64_t kLargestShareFile = 2147483648ULL;  // 2 GiB

struct CleaningNote {
    std::string label;      // the field's label, or "legacy import details"
    std::uint8_t code = 0;  // 0 path cut or user name replaced, 1 address removed, 2 legacy details dropped

    friend bool operator==(const CleaningNote&, const CleaningNote&) = default;
};

struct ArticulationFacts {
    std::uint64_t id = 0;  // 1 to 16
    std::string name;
    std::uint32_t groups = 0, mostInOneGroup = 0, samples = 0;

    friend bool operator==(const ArticulationFacts&, const ArticulationFacts&) = default;
};

struct ShareSummary {
    std::uint32_t sampleRows = 0, countedSamples = 0, articulationCount = 0, mostGroups = 0, mostInOneGroup = 0;
    std::vector<ArticulationFacts> articulations;  // ascending id

    friend bool operator==(const ShareSummary&, const ShareSummary&) = default;
};

struct ShareRead {
    ShareReadStatus status = ShareReadStatus::Ready;
    std::string uncleanedArea;  // with PrivateDataLeft
    std::uint64_t fileBytes = 0;
    std::string sha256;
    ShareSummary summary;
    std::string drumWord;
    std::string name;
    std::optional<fmt::community::CommunityRecord> communityRecord;
    std::vector<CleaningNote> notes;
};

// Reads and checks a kit for sharing; never writes it. The file is opened without
// following a link and examined through its descriptor, so a link swapped in between
// is refused. `cancel` (may be null) stops the final hash. Worker thread; allocates,
// blocks on the disk.
ShareRead readForShare(const std::string& kitPath, std::atomic<bool>* cancel);

// Cleans every public text of the copy in place and drops the legacy details; false,
// with the area named, when private data is left where it cannot be cleaned. Any
// thread; allocates.
bool cleanForSharing(fmt::Zem6Model& copy, std::vector<CleaningNote>& notes, std::string& uncleanedArea);

// One text: path cut (name-like texts only), user names, e-mail addresses. Any thread; allocates.
void cleanText(std::vector<CleaningNote>& notes, std::string& text, const char* label, bool nameLike);

// "/users/", "\users\", "/home/" or "documents and settings" anywhere, letters in any
// case. Any thread; no allocation.
bool containsPrivatePath(const std::uint8_t* bytes, std::size_t length) noexcept;
inline bool containsPrivatePath(const std::string& text) noexcept
{
    return containsPrivatePath(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The first e-mail address: [start, end) of its local part and domain. Any thread; no allocation.
bool findEmailAddress(const std::uint8_t* bytes, std::size_t length, std::size_t& start, std::size_t& end) noexcept;

// Appends the note unless the same (label, code) is already there. Any thread; allocates.
void addCleaningNote(std::vector<CleaningNote>& notes, const std::string& label, std::uint8_t code);

// The counts a share publishes. Any thread; allocates.
ShareSummary summarizeForShare(const fmt::Zem6Model& model);

// "kick", "snare", "hh", "tom", "cymbal" or "other" for a kit's drum type, compared
// exactly. Any thread; allocates.
std::string drumWordFor(const std::optional<std::string>& drumType);

}  // namespace kv6::core::store::community
