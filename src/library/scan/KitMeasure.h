#pragma once
// The library's measurements written into a kit: one physical fingerprint per
// articulation, stored as the kit's "PHDM" table with an up-to-date summary.
#include "analysis/physical/FingerprintTable.h"
#include "format/Model.h"
#include "format/Result.h"
#include "format/instruments/DrumType.h"
#include "library/scan/KitMeasureAudio.h"

#include <cstddef>
#include <string>
#include <vector>


namespace kv6::lib {

// Stores the entries as the model's one "PHDM" chunk (uid 0, appended after the
// other extra chunks), recomputes the summary's counts from the SMPL rows and
// sets summary key 16 to [1, n]. "E8230".."E8233" (ModelInvalid) or the table
// parser's error; the model is unchanged on failure. Any thread; allocates.
fmt::Result<fmt::Unit> attachPhysicalTable(fmt::Zem6Model& model, const physical::ArticulationFingerprint* entries,
                                           std::size_t count);

struct KitFingerprint;

// attachPhysicalTable over the fingerprints of a kit (moved out of the list).
fmt::Result<fmt::Unit> attachKitFingerprints(fmt::Zem6Model& model, std::vector<KitFingerprint>& fingerprints);

// Fingerprints the kit's articulations and rewrites the kit in place with them:
// a new kit beside it ("<kit>.physical-<pid>-<n>", so two writers in one process
// never share a temporary) moved over the old one. A kit without samples is left
// untouched and succeeds. "E8253" (WriteIo) when the rewrite cannot be written,
// "E8251" (WriteIo) when it cannot be moved into place; both are noted as the
// thread's job error number, the temporary is removed and the old kit stays byte
// for byte. Calling thread (the analysis plans are per thread); allocates.
fmt::Result<fmt::Unit> measureZemFile(const std::string& path, DrumType drumType);

// Removes what killed saves left in a kit folder: the kit writer's ".kv6w-<pid>-<n>.tmp"
// and the measure's "<kit>.physical-<pid>-<n>", each only while no process of that pid
// runs. Other files are never touched. Any thread but the audio thread; reads the folder.
void removeDeadSaveTemps(const std::string& folder);

}  // namespace kv6::lib
