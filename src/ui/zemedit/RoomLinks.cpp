/*
 * Works out which room samples of a kit gain or lose a direct partner and writes the links back
 * into the model. Samples are first compared with the base, then handed to the pairing engine
 * twice, and a new pair is accepted when the run with every sample matchable proposes it too. An
 * accepted pair sets partner_uid on the room sample at once, while the direct side is gathered as
 * one triple of room ids per direct sample. Those triples are encoded and stored in kept_keys at
 * the end, after the manual "No partner" choices have been applied. Positions in model.samples are
 * indexed early and used throughout, so the vector must not grow or be reordered in between.
 */
#include "ui/zemedit/RoomLinks.h"

#include "format/Cbor.h"
#include "ui/zemedit/RoomReview.h"
#include "ui/zemedit/model/ZemEditModel.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace kv6::ui::zemedit::logic {

namespace {

// Appends v as a CBOR unsigned integer. Values below 24 fit in the head byte itself; larger ones
// get a head byte naming the width, then 1, 2, 4 or 8 bytes. For example 300 is above 0xFF, so it
// becomes 0x19 0x01 0x2C.
void putUnsigned(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    if (v < 24) {
        out.push_back(static_cast<std::uint8_t>(v));
        return;
    }
    int bytes = v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFFull ? 4 : 8;
    out.push_back(static_cast<std::uint8_t>(bytes == 1 ? 0x18 : bytes == 2 ? 0x19 : bytes == 4 ? 0x1A : 0x1B));
    // CBOR wants the most significant byte first, hence the countdown.
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Slots of a model's layers: the stored room channel (6 when absent).
std::unordered_map<std::uint64_t, std::uint64_t> layerSlots(const fmt::Zem6Model& m)
{
    std::unordered_map<std::uint64_t, std::uint64_t> out;
    // emplace keeps the first layer when two share an id.
    for (const auto& l : m.mtad.layers)
        out.emplace(l.id, l.room_channel.value_or(6));
    return out;
}

// The argument is signed so that the -1 from slotOf is rejected along with 0, the direct slot.
bool isRoom(std::int32_t slot) { return slot >= 1 && slot <= 3; }

}  // namespace

std::vector<std::uint8_t> partnerTripleBytes(const std::array<std::uint64_t, 3>& ids)
{
    // 0x83 is the CBOR head of an array of three items. The ids {5, 0, 300} give 83 05 00 19 01
    // 2C; an empty place is written as 0, so the array keeps its length.
    std::vector<std::uint8_t> out{0x83};
    for (const auto id : ids)
        putUnsigned(out, id);
    return out;
}

std::vector<std::string> linkPluginRoomSamples(fmt::Zem6Model& model, const fmt::Zem6Model& base,
                                               std::vector<roommatch::WhyCode>* whys, std::string* ruleText,
                                               const std::map<std::uint64_t, std::uint64_t>& choices)
{
    // Both outputs are cleared before the early return, so a caller that reuses them doesn't read
    // the results of an earlier call.
    if (whys != nullptr)
        whys->clear();
    if (ruleText != nullptr)
        ruleText->clear();
    const auto slots = layerSlots(model);
    // The slot of a sample in model: 0 direct, 1 to 3 room, -1 for stored channels above 3, which
    // include the 6 of a layer without a channel. A sample without a layer is looked up as layer
    // 1, and an unknown layer id reads as direct.
    const auto slotOf = [&slots](const fmt::SmplEntry& s) -> std::int32_t {
        const auto it = slots.find(s.layer.value_or(1));
        if (it == slots.end())
            return 0;
        return it->second <= 3 ? static_cast<std::int32_t>(it->second) : -1;
    };
    const auto baseSlots = layerSlots(base);
    std::unordered_map<std::uint64_t, std::uint64_t> baseSlot;
    std::unordered_map<std::uint64_t, std::uint64_t> basePartner;
    for (const auto& s : base.samples) {
        // Here a missing or unknown layer gives 6. changedSinceBase is called with slots 0 to 3,
        // so such a base sample counts as changed.
        const auto it = s.layer ? baseSlots.find(*s.layer) : baseSlots.end();
        baseSlot[s.uid] = it == baseSlots.end() ? 6 : it->second;
        basePartner[s.uid] = s.partner_uid.value_or(0);
    }
    // A sample is changed when new, on another slot, or (rooms) given a manual partner
    // other than the one the opened kit stores.
    const auto changedSinceBase = [&](const fmt::SmplEntry& s, std::int32_t slot) {
        const auto it = baseSlot.find(s.uid);
        if (it == baseSlot.end() || it->second != static_cast<std::uint64_t>(static_cast<std::int64_t>(slot)))
            return true;
        // 0 means no partner in basePartner and in choices alike, so choosing "No partner" for a
        // room that had none is no change. The lookup adds no entry, because both base maps were
        // filled with the same uids.
        const auto c = choices.find(s.uid);
        return isRoom(slot) && c != choices.end() && c->second != basePartner[s.uid];
    };

    bool roomChanged = false, roomUnchanged = false, directChanged = false;
    for (const auto& s : model.samples) {
        const std::int32_t slot = slotOf(s);
        if (isRoom(slot))
            (changedSinceBase(s, slot) ? roomChanged : roomUnchanged) = true;
        else if (slot == 0 && !directChanged)
            directChanged = changedSinceBase(s, 0);
    }
    // Unchanged rooms matter when a direct sample is new or moved, since it may be the partner
    // they lacked. With no changed room, and not both an unchanged room and a changed direct,
    // there is nothing to link and the engine isn't run.
    if (!roomChanged && !(roomUnchanged && directChanged))
        return {};

    roommatch::MatchInput input;
    std::unordered_map<std::uint64_t, std::size_t> index;
    // Articulations that hold a new or moved direct sample. Their unchanged room samples become
    // matchable again below.
    std::set<std::uint64_t> openArticulations;
    for (std::size_t i = 0; i < model.samples.size(); ++i) {
        const auto& s = model.samples[i];
        index[s.uid] = i;
        if (slotOf(s) == 0 && changedSinceBase(s, 0))
            openArticulations.insert(s.articulation.value_or(1));
    }
    for (const auto& s : model.samples) {
        roommatch::Sample r;
        r.id = s.uid;
        r.name = s.name.value_or(std::string());
        r.articulation = s.articulation.value_or(1);
        r.channel = slotOf(s);
        if (r.channel == 0)
            if (const RoomLinks links = readRoomLinks(s.kept_keys); links.ok)
                r.roomPartners = links.ids;
        r.matchable = !isRoom(r.channel) || changedSinceBase(s, r.channel) || openArticulations.count(r.articulation) != 0;
        input.samples.push_back(std::move(r));
    }
    // The user's partners steer both runs, so the pair chosen is the pair written.
    for (const auto& [room, direct] : choices)
        if (index.count(room) != 0)
            input.choices.emplace(room, direct);
    const roommatch::Review r1 = roommatch::match(input);
    if (ruleText != nullptr)
        *ruleText = namingRuleText(r1);
    // The first run leaves unchanged rooms out of the matching unless their articulation is open.
    // This second run lets every sample compete, so a pair that holds only because a rival was
    // left out can be told apart and dropped below.
    roommatch::MatchInput all = input;
    for (auto& s : all.samples)
        s.matchable = true;
    const roommatch::Review r2 = roommatch::match(all);
    std::set<std::pair<std::uint64_t, std::uint64_t>> p2;
    for (const auto& p : r2.pairs)
        p2.emplace(p.roomId, p.directId);

    // Pairs that come from links already stored. They fill their places in d but aren't touched,
    // so on their own they cause no rewriting.
    const auto kept = [](const roommatch::PairProposal& p) {
        return p.source == roommatch::PairSource::StoredRoomPartner ||
               p.source == roommatch::PairSource::StoredDirectPartner;
    };
    // Direct id to its room ids, where the room on channel c sits at index c - 1 and 0 marks a
    // free place. operator[] starts a new triple with zeros.
    std::map<std::uint64_t, std::array<std::uint64_t, 3>> d;
    std::unordered_set<std::uint64_t> paired;
    std::vector<std::uint64_t> rewritten;
    const auto touch = [&rewritten](std::uint64_t id) {
        if (std::find(rewritten.begin(), rewritten.end(), id) == rewritten.end())
            rewritten.push_back(id);
    };
    // Stored pairs go in before the new ones, so that the check for a taken place below can see
    // them.
    for (const auto& p : r1.pairs)
        if (kept(p) && p.channel >= 1 && p.channel <= 3) {
            d[p.directId][static_cast<std::size_t>(p.channel - 1)] = p.roomId;
            paired.insert(p.roomId);
        }
    for (const auto& p : r1.pairs) {
        if (kept(p) || p.channel < 1 || p.channel > 3)
            continue;
        // The engine names only input samples; anything else is passed over.
        const auto ri = index.find(p.roomId), di = index.find(p.directId);
        if (ri == index.end() || di == index.end())
            continue;
        fmt::SmplEntry& room = model.samples[ri->second];
        const fmt::SmplEntry& direct = model.samples[di->second];
        if (!changedSinceBase(room, p.channel) && !changedSinceBase(direct, 0))
            continue;
        if (p2.count({p.roomId, p.directId}) == 0)
            continue;
        auto& triple = d[p.directId];
        const auto slot = static_cast<std::size_t>(p.channel - 1);
        if (triple[slot] != 0)
            continue;
        // The whole triple is encoded again, so the other two places are taken over from the
        // stored item; otherwise their rooms would lose the link. With {7, 0, 9} stored and room
        // 12 new on channel 2, the result is {7, 12, 9}.
        if (const RoomLinks links = readRoomLinks(direct.kept_keys); links.ok)
            for (std::size_t k = 0; k < 3; ++k)
                if (triple[k] == 0 && k != slot)
                    triple[k] = links.ids[k];
        triple[slot] = p.roomId;
        room.partner_uid = p.directId;
        paired.insert(p.roomId);
        touch(p.directId);
    }
    // "No partner" by hand: the stored link goes, on both sides.
    for (const auto& [roomId, direct] : choices) {
        const auto ri = index.find(roomId);
        if (direct != 0 || ri == index.end())
            continue;
        fmt::SmplEntry& room = model.samples[ri->second];
        const std::uint64_t old = room.partner_uid.value_or(0);
        // The room side is cleared even when the old partner is no longer in the model; the direct
        // side needs that sample to exist.
        room.partner_uid.reset();
        const auto di = index.find(old);
        if (di == index.end())
            continue;
        auto& triple = d[old];
        if (const RoomLinks links = readRoomLinks(model.samples[di->second].kept_keys); links.ok)
            for (std::size_t k = 0; k < 3; ++k)
                if (triple[k] == 0)
                    triple[k] = links.ids[k];
        std::replace(triple.begin(), triple.end(), roomId, std::uint64_t{0});
        touch(old);
    }

    std::vector<std::string> unpaired;
    for (const auto& s : model.samples) {
        const std::int32_t slot = slotOf(s);
        if (!isRoom(slot) || paired.count(s.uid) != 0 || !changedSinceBase(s, slot))
            continue;
        if (const auto c = choices.find(s.uid); c != choices.end() && c->second == 0)
            continue;  // the user said it has none
        // The fallback text keeps one entry per unpaired sample. whys, when given, grows in step,
        // so equal positions belong together.
        unpaired.push_back(s.name && !s.name->empty() ? *s.name : std::string("room sample"));
        if (whys == nullptr)
            continue;
        // The reason of the first run wins, then that of the second. DirectTaken stays when
        // neither has one, as can happen when the engine proposed a pair that was dropped above.
        roommatch::WhyCode why = roommatch::WhyCode::DirectTaken;
        if (const auto w = r1.whyIndex.find(s.uid); w != r1.whyIndex.end() && w->second < r1.whys.size())
            why = r1.whys[w->second].code;
        else if (const auto w2 = r2.whyIndex.find(s.uid); w2 != r2.whyIndex.end() && w2->second < r2.whys.size())
            why = r2.whys[w2->second].code;
        whys->push_back(why);
    }
    for (const std::uint64_t id : rewritten) {
        const auto di = index.find(id);
        if (di == index.end())
            continue;
        auto& keys = model.samples[di->second].kept_keys;
        // An old key 26 goes first, so the sample ends up with exactly one. Sorting afterwards
        // puts the appended entry back in ascending key order.
        keys.erase(std::remove_if(keys.begin(), keys.end(), [](const fmt::CborMapEntry& e) { return e.key == 26; }),
                   keys.end());
        fmt::CborMapEntry e;
        e.key = 26;
        const auto bytes = partnerTripleBytes(d[id]);
        e.bytes.assign(bytes.begin(), bytes.end());
        keys.push_back(std::move(e));
        std::stable_sort(keys.begin(), keys.end(),
                         [](const fmt::CborMapEntry& a, const fmt::CborMapEntry& b) { return a.key < b.key; });
    }
    return unpaired;
}

}  // namespace kv6::ui::zemedit::logic
