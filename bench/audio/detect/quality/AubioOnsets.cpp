/*
 * Runs aubio's onset detector over one mic and returns onset frames by two routes: as aubio itself
 * decides them, or as raw proposals that a separate filter then gates, so one run can serve many
 * settings. Both routes share one loop, which owns the aubio objects and hands each reported onset
 * to a callback.
 */
#include "AubioOnsets.h"

#ifdef KV6_HAVE_AUBIO
#include <aubio/aubio.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kv6::quality {

std::string AubioSetting::describe() const
{
    char text[128];
    std::snprintf(text, sizeof text, "%s threshold %.2f, silence %.0f dB, minioi %.0f ms, window %d, hop %d", method.c_str(),
                  static_cast<double>(threshold), static_cast<double>(silenceDb), static_cast<double>(minioiMs), window, hop);
    return text;
}

#ifdef KV6_HAVE_AUBIO
bool aubioAvailable() { return true; }

namespace {

// Runs aubio over the mic; `found` gets each reported onset with the hop it
// came in.
template <typename Found>
void runAubio(const std::vector<float>& mic, double rate, const AubioSetting& s, Found&& found)
{
    aubio_onset_t* onset = new_aubio_onset(s.method.c_str(), static_cast<uint_t>(s.window), static_cast<uint_t>(s.hop),
                                           static_cast<uint_t>(rate));
    // A setting aubio refuses leaves the callers with an empty list, just like a mic without
    // onsets.
    if (onset == nullptr)
        return;
    aubio_onset_set_threshold(onset, s.threshold);
    aubio_onset_set_minioi_ms(onset, s.minioiMs);
    aubio_onset_set_silence(onset, s.silenceDb);
    fvec_t* in = new_fvec(static_cast<uint_t>(s.hop));
    fvec_t* out = new_fvec(2);
    const auto hop = static_cast<std::size_t>(s.hop);
    // Only whole hops are read: 1000 samples at hop 64 give 15 hops, and the last 40 samples are
    // left out.
    for (std::size_t at = 0; at + hop <= mic.size(); at += hop) {
        std::copy(mic.begin() + static_cast<std::ptrdiff_t>(at), mic.begin() + static_cast<std::ptrdiff_t>(at + hop), in->data);
        aubio_onset_do(onset, in, out);
        if (out->data[0] != 0)
            found(onset, in);
    }
    del_fvec(out);
    del_fvec(in);
    del_aubio_onset(onset);
}

}  // namespace

std::vector<std::int64_t> aubioOnsets(const std::vector<float>& mic, double rate, const AubioSetting& s)
{
    std::vector<std::int64_t> found;
    runAubio(mic, rate, s, [&](aubio_onset_t* o, fvec_t*) { found.push_back(static_cast<std::int64_t>(aubio_onset_get_last(o))); });
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<AubioProposal> aubioProposals(const std::vector<float>& mic, double rate, const AubioSetting& setting)
{
    AubioSetting s = setting;
    // Method, threshold, window and hop still shape the run, so its proposals can be reused only
    // among settings that share those four.
    s.minioiMs = 0.0f;
    s.silenceDb = -1000.0f;
    std::vector<AubioProposal> found;
    runAubio(mic, rate, s, [&](aubio_onset_t* o, fvec_t* in) {
        AubioProposal p;
        p.onset = static_cast<std::int64_t>(aubio_onset_get_last(o));
        p.raw = p.onset + static_cast<std::int64_t>(aubio_onset_get_delay(o));
        // Measured inside the callback because the next hop overwrites the buffer.
        p.hopDb = static_cast<float>(aubio_db_spl(in));
        found.push_back(p);
    });
    return found;
}

// Expects proposals in time order, with the rate they were made at.
std::vector<std::int64_t> aubioKept(const std::vector<AubioProposal>& proposals, double rate, const AubioSetting& s)
{
    // aubio's own test: a proposal in a hop below the silence level goes, and
    // one not later than the last kept onset plus the interval goes.
    const auto minioi = static_cast<std::int64_t>(std::lround(static_cast<double>(s.minioiMs) * 0.001 * rate));
    std::vector<std::int64_t> kept;
    std::int64_t last = 0;
    for (const AubioProposal& p : proposals) {
        if (p.hopDb < s.silenceDb)
            continue;
        // Only a kept onset moves the clock. At 48 kHz and 20 ms (960 frames), raw positions 1000,
        // 1900 and 2000 keep the first and third.
        if (last + minioi < p.raw) {
            last = p.raw;
            kept.push_back(p.onset);
        }
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}
#else
bool aubioAvailable() { return false; }
// An empty list can also mean no onsets, so callers tell the two apart with aubioAvailable.
std::vector<std::int64_t> aubioOnsets(const std::vector<float>&, double, const AubioSetting&) { return {}; }
std::vector<AubioProposal> aubioProposals(const std::vector<float>&, double, const AubioSetting&) { return {}; }
std::vector<std::int64_t> aubioKept(const std::vector<AubioProposal>&, double, const AubioSetting&) { return {}; }
#endif

}  // namespace kv6::quality
