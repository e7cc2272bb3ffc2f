#pragma once
// An envelope as the test ingest endpoint stored it: the event, and each attachment's
// header and bytes.
#include "services/telemetry/TelemetryJson.h"

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

namespace kv6::test {

// One envelope as the endpoint stored it: the event and the attachments' headers and data.
struct Received {
    telem::JsonValue event;
    std::vector<std::pair<telem::JsonValue, std::string>> items;

    const std::string* attachment(const std::string& type) const
    {
        for (const auto& [header, data] : items)
            if (header.member("attachment_type").text == type)
                return &data;
        return nullptr;
    }
};

inline Received readEnvelope(const juce::File& f)
{
    juce::MemoryBlock block;
    Received r;
    if (!f.loadFileAsData(block))
        return r;
    const std::string b(static_cast<const char*>(block.getData()), block.getSize());
    auto json = [&b](std::size_t& at) {
        const std::size_t end = b.find('\n', at);
        telem::JsonCursor c{b.data() + at, (end == std::string::npos ? b.size() : end) - at, 0, 0, false};
        telem::JsonValue v = telem::parseJsonValue(c);
        at = end == std::string::npos ? b.size() : end + 1;
        return v;
    };
    std::size_t at = 0;
    (void) json(at);
    (void) json(at);
    r.event = json(at);
    while (at < b.size()) {
        telem::JsonValue header = json(at);
        const auto length = static_cast<std::size_t>(telem::signedField(header.member("length")));
        r.items.emplace_back(header, b.substr(at, length));
        at += length + 1;
    }
    return r;
}

}  // namespace kv6::test
