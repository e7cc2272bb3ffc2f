#pragma once
// Payload writers and parsers of every chunk of the state block. A parser gets
// the payload start and its padded length L and answers taken (true) or
// declined (false). A declined chunk whose parser set the scratch result fails
// the whole read; otherwise the block reader keeps it. No count is trusted
// before it is checked against the bytes left. Any thread, allocates; each
// function touches only its arguments.
#include "state/StateBlock.h"

#include "state/ByteIo.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::state {

// Records why a payload was refused; returns false so a parser can
// `return failChunk(...)`. Any thread, allocates.
inline bool failChunk(StateReadResult& scratch, std::uint8_t code, std::string text)
{
    scratch.ok = 0;
    scratch.code = code;
    scratch.text = std::move(text);
    return false;
}

// A layer level as the one-byte tails carry it (non-finite reads as full).
// Any thread, wait-free.
inline std::uint8_t levelByte(float level) noexcept
{
    if (!std::isfinite(level))
        return 100;
    return static_cast<std::uint8_t>(roundClamp(level, 0, 100));
}

// Ladder order: values 1..16 kept in order, once each, the rest zero-filled.
// Any thread, wait-free.
void compactLadderOrder(std::array<std::uint8_t, 16>& order);

// ---- parameters, hidden values, curves, step points, tempo (any thread, allocates)
void writeParamPayload(Bytes& out, const std::vector<ParamValue>& params);
bool readParamChunk(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch);
// HIDN and STPT: u32 count and the bytes.
void writeBlobPayload(Bytes& out, const Bytes& blob);
// True (and blob replaced) when the count fits; false: the chunk is dropped.
bool readBlobChunk(const std::uint8_t* p, std::size_t L, Bytes& blob);
// Writes only the entries a reader accepts (the rest cannot travel).
void writeCurvePayload(Bytes& out, const CurveSet& set);
// 1 taken, -1 keep, 0 drop.
int readCurveChunk(const std::uint8_t* p, std::size_t L, CurveSet& set);
void writeTempoPayload(Bytes& out, double bpm);
// 1 taken, 0 keep; -1 failed with the scratch result set.
int readTempoChunk(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch);

// ---- kits, IR slots, edit panel, note map, hosted plug-in (any thread, allocates)
void writeZemLanesPayload(Bytes& out, const std::array<ZemLaneRef, kLanes>& lanes);
bool readZemLanes(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch);
void writeIrSlotsPayload(Bytes& out, const std::array<IrSlot, kLanes>& slots);
bool readIrSlots(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch);
void writeEditPanelPayload(Bytes& out, const EditPanelState& panel);
bool readEditPanel(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch);
Bytes writeNoteMap(const midi::NoteMap& map);
// Bit 0 set: taken; else the second byte: 1 or 3 dropped, 2 keep.
std::uint16_t readNoteMap(const std::uint8_t* p, std::size_t L, midi::NoteMap& out);
void writeHostedPluginPayload(Bytes& out, const HostedPluginState& host);
// 1 taken, -1 keep, 0 drop.
int readHostedPlugin(const std::uint8_t* p, std::size_t L, HostedPluginState& out);

// ---- synth and stacks (any thread, allocates)
void writeSynthPayload(Bytes& out, const SynthGroup& synth);
bool readSynthChunk(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch);
// The stack block of laneCount consecutive lane stacks.
void writeStackBlock(Bytes& out, const LaneStackState* stacks, int laneCount);
// Reads a stack block into laneCount stacks that hold their defaults. On a
// shortfall the scratch result holds code 6 and tag + the section's text.
bool readStackBlock(ChunkReader& reader, int version, LaneStackState* stacks, int laneCount, StateReadResult& scratch,
                    const char* tag);
void writeStackPayload(Bytes& out, const StackGroup& stacks);
bool readStackChunk(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch);

// ---- input lane, phase decisions, mode kits (any thread, allocates)
void writeInputLanePayload(Bytes& out, const InputLaneState& ilan);
bool readInputLaneChunk(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch);
void writePolarityPayload(Bytes& out, const PhaseDecisionSet& aphs);
bool readPolarityChunk(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch);
void writeStackPolarityPayload(Bytes& out, const StackPhaseRows& apsr);
bool readStackPolarityChunk(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch);
void writeModeZemsPayload(Bytes& out, const ModeZems& zems);
bool readModeZemsChunk(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch);

// ---- mode strips and stacks, class slots, kit pitch, similar refs, lock, unsaved edit
// (any thread, allocates)
void writeModeStrip(Bytes& out, const ModeStrip& strip);
void writeModeStack(Bytes& out, const ModeStack& stack);
void writeModeArticulation(Bytes& out, const ModeArticulation& record);
void writeModeStripsPayload(Bytes& out, const ModeStripSet& set);
bool readModeStrips(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch);
void writeModeStacksPayload(Bytes& out, const ModeStackSet& set);
bool readModeStacks(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch);
// Gathers the class-slot entries of type 1 (CZEM) or 2 (HZEM) and, when any
// is valid, appends the framed chunk to block. Entries a reader would refuse
// (no class bit, articulation above 16, empty path, row past the type's rows)
// are left out, so one bad entry never voids the others.
bool writeClassSlotChunk(const PluginStateModel& model, Bytes& block, int type);
bool readClassSlotChunk(const std::uint8_t* p, std::size_t L, std::vector<ClassSlotRef>& list, int type);
void applyClassSlots(PluginStateModel& model, const std::vector<ClassSlotRef>& list, int type);
void writeKitPitchPayload(Bytes& out, const KitPitch& pitch);
bool readKitPitch(const std::uint8_t* p, std::size_t L, PluginStateModel& model);
// True when an entry travels (writer and reader share the test).
bool similarRefValid(const SimilarRef& ref);
bool writeSimilarRefs(Bytes& block, const char* tag, const SimilarRefSet& set);
bool readSimilarRefs(const std::uint8_t* p, std::size_t L, SimilarRefSet& set);
void writeThresholdLockPayload(Bytes& out, const ThresholdLock& lock);
bool readThresholdLock(const std::uint8_t* p, std::size_t L, PluginStateModel& model);
// TAKE: version 1, channels (1 or 2), the file rate, its frames and the digest. A
// record out of range is not read (false: the chunk is kept as it came).
void writeTakePayload(Bytes& out, const TakeIdentity& take);
bool readTakeChunk(const std::uint8_t* p, std::size_t L, PluginStateModel& model);
void writeUnsavedPayload(Bytes& out, const UnsavedEdit& edit);
bool readUnsavedEdit(const std::uint8_t* p, std::size_t L, PluginStateModel& model, StateReadResult& scratch);

}  // namespace kv6::state
