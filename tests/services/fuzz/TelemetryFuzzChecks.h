#pragma once
// Properties of telemetry's readers of files other processes leave behind (session markers,
// outbox names), shared by their fuzz targets and the corpus replay test.
#include "services/telemetry/CrashReports.h"
#include "services/telemetry/TelemetryJson.h"
#include "services/telemetry/TelemetryService6.h"
#include "runtime/Utf8.h"

#include <string>

namespace kv6::telem::fuzz {

// The dead-session scan's size limit for a marker file.
inline constexpr std::size_t kMarkerMaxBytes = 65536;

// A session marker as the dead-session scan reads it: parsed (a failed parse counts as no
// marker), its fields read and the unclean-shutdown summary built from it. A marker written
// again reads back to the same text. Limit: 65536 bytes, at most 96 open values.
inline bool checkMarkerInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMarkerMaxBytes)
        return true;
    JsonCursor cursor {reinterpret_cast<const char*>(data), size, 0, 0, false};
    JsonValue marker = parseJsonValue(cursor);
    if (cursor.failed)
        marker = JsonValue();
    if (marker.kind != JsonValue::Kind::Object)
        return true;
    static_cast<void>(signedField(marker.member("beatMs")));
    static_cast<void>(isOwnToolHost(juce::String::fromUTF8(core::wellFormedUtf8(stringField(marker.member("hostPath"))).c_str())));
    static_cast<void>(readSessionIdentity(marker));
    static_cast<void>(isStandaloneMarker(marker));
    static_cast<void>(markerRelease(marker));
    static_cast<void>(markerSourceCommit(marker));
    static_cast<void>(readThreadIds(marker, "audioThreads"));
    static_cast<void>(readThreadIds(marker, "ownThreads"));
    JsonValue tags = JsonValue::object();
    addStallTags(tags, marker);
    std::string summary;
    writeJson(sessionSummary(marker, FoundRecord {}), summary);

    std::string once;
    writeJson(marker, once);
    JsonCursor again {once.data(), once.size(), 0, 0, false};
    const JsonValue reread = parseJsonValue(again);
    if (again.failed || again.pos != once.size())
        return false;
    std::string twice;
    writeJson(reread, twice);
    return twice == once;
}

// An outbox file name as the drain lists it: refused, or an entry whose own name reads back
// to the same entry.
inline bool checkOutboxNameInput(const std::uint8_t* data, std::size_t size)
{
    const juce::String name = juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    OutboxEntry entry;
    if (!parseOutboxName(name, entry))
        return true;
    OutboxEntry again;
    return entry.createdMs >= 0 && entry.attempts >= 0
           && parseOutboxName(envelopeFileName(entry.createdMs, entry.eventId, entry.attempts), again)
           && again.createdMs == entry.createdMs && again.eventId == entry.eventId && again.attempts == entry.attempts;
}

}  // namespace kv6::telem::fuzz
