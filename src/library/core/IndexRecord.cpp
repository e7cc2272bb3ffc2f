/*
 * Decides whether two index records hold the same values, which is how a rebuilt record list is
 * told apart from the one already published. The record's own fields are compared first, then the
 * articulations pairwise and in order.
 */
#include "library/core/IndexRecord.h"

namespace kv6::lib {

namespace {
// A field added to IndexArticulation must be added here too: a change the comparison misses leaves
// two lists looking equal, and the hub then keeps its old location snapshot.
bool sameArticulation(const IndexArticulation& a, const IndexArticulation& b)
{
    return a.id == b.id && a.name == b.name && a.isDefault == b.isDefault && a.status == b.status
        && a.descriptor == b.descriptor && a.mapX == b.mapX && a.mapY == b.mapY && a.tagBits == b.tagBits
        && a.fingerprintOffset == b.fingerprintOffset && a.fingerprintLength == b.fingerprintLength
        && a.fingerprintCrc == b.fingerprintCrc;
}
}  // namespace

// Doubles compare with ==, so a NaN on either side makes the records differ.
bool operator==(const IndexRecord& a, const IndexRecord& b)
{
    // The articulation counts are part of this test, so the loop below can index both vectors by
    // the first one's size.
    if (!(a.path == b.path && a.name == b.name && a.label == b.label && a.drumType == b.drumType
          && a.sourceKind == b.sourceKind && a.provenance == b.provenance && a.fileSize == b.fileSize
          && a.mtimeSeconds == b.mtimeSeconds && a.digest == b.digest && a.measurementPath == b.measurementPath
          && a.measurementSize == b.measurementSize && a.measurementMtimeSeconds == b.measurementMtimeSeconds
          && a.measurementDigest == b.measurementDigest && a.mtimeNanoseconds == b.mtimeNanoseconds
          && a.dynamicCount == b.dynamicCount && a.articulationCount == b.articulationCount
          && a.roundRobinCount == b.roundRobinCount && a.hasDescriptor == b.hasDescriptor
          && a.descriptor == b.descriptor && a.mapX == b.mapX && a.mapY == b.mapY && a.tagBits == b.tagBits
          && a.kitFlag1 == b.kitFlag1 && a.previewCount == b.previewCount
          && a.articulations.size() == b.articulations.size()))
        return false;
    for (std::size_t i = 0; i < a.articulations.size(); ++i)
        if (!sameArticulation(a.articulations[i], b.articulations[i]))
            return false;
    return true;
}

}  // namespace kv6::lib
