#include "AubioOnsets.h"

#ifdef KV6_HAVE_AUBIO
#include <aubio/aubio.h>
#endif

#include <algorithm>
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

std::vector<std::int64_t> aubioOnsets(const std::vector<float>& mic, double rate, const AubioSetting& s)
{
    std::vector<std::int64_t> found;
    aubio_onset_t* onset = new_aubio_onset(s.method.c_str(), static_cast<uint_t>(s.window), static_cast<uint_t>(s.hop),
                                           static_cast<uint_t>(rate));
    if (onset == nullptr)
        return found;
    aubio_onset_set_threshold(onset, s.threshold);
    aubio_onset_set_minioi_ms(onset, s.minioiMs);
    aubio_onset_set_silence(onset, s.silenceDb);
    fvec_t* in = new_fvec(static_cast<uint_t>(s.hop));
    fvec_t* out = new_fvec(2);
    const auto hop = static_cast<std::size_t>(s.hop);
    for (std::size_t at = 0; at + hop <= mic.size(); at += hop) {
        std::copy(mic.begin() + static_cast<std::ptrdiff_t>(at), mic.begin() + static_cast<std::ptrdiff_t>(at + hop), in->data);
        aubio_onset_do(onset, in, out);
        if (out->data[0] != 0)
            found.push_back(static_cast<std::int64_t>(aubio_onset_get_last(onset)));
    }
    del_fvec(out);
    del_fvec(in);
    del_aubio_onset(onset);
    std::sort(found.begin(), found.end());
    return found;
}
#else
bool aubioAvailable() { return false; }
std::vector<std::int64_t> aubioOnsets(const std::vector<float>&, double, const AubioSetting&) { return {}; }
#endif

}  // namespace kv6::quality
