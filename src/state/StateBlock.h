#pragma once
// The KV6S state block: a 16-byte header and CRC-32C framed chunks, one per
// group of the state model, plus the chunks an earlier read kept. Every reader
// builds its result apart and commits only when the whole block reads; a
// refused block leaves the target untouched. Pure byte work: any thread, no
// locks; the caller owns the models.
#include "state/StateModel.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv6::state {

struct StateReadResult {
    std::uint8_t ok = 0;
    std::uint8_t code = 0;  // 1 short header, 2 magic, 3 version, 4 length/structure, 5 CRC, 6 truncated
    std::string text;
};

inline constexpr std::uint32_t kBlockVersion = 3;

// Frames one chunk into out (replaced): tag, u32 1, u64 L, eight zero bytes, the
// payload padded in place to a multiple of 16, and the CRC-32C of all of it.
// Any thread, allocates.
void writeChunk(Bytes& out, const char* tag, Bytes& payload);

// out = the complete block of model, chunks in their fixed order then the
// kept chunks. Any thread, allocates.
void writeStateBlock(Bytes& out, const PluginStateModel& model);

// Parses size bytes at data. On success target is replaced group by group and
// result is {1, 0, ""}; on failure target is unchanged and result carries the
// code and message. Any thread, allocates.
void readStateBlock(StateReadResult& result, const std::uint8_t* data, std::size_t size, PluginStateModel& target);

// Appends a copy of a complete chunk to the model's kept chunks. Any thread, allocates.
void keepUnknownChunk(PluginStateModel& model, std::uint32_t tag, const std::uint8_t* chunk, std::size_t length);

// Sets the reader's scratch result to {0, code, text} and copies it into result.
// Any thread, allocates.
void setReadError(StateReadResult& result, StateReadResult& scratch, std::uint8_t code, std::string text);

}  // namespace kv6::state
