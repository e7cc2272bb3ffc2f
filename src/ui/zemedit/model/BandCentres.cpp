/*
 * Converts between group centres and the velocity boundaries midway between them. Centres to
 * boundaries is direct: average, scale, round, clamp. The way back has one free unknown, so every
 * centre is written in terms of the first, which is taken from the middle of its permitted
 * interval. Where that interval is empty, clamped centres are built instead and put through the
 * forward conversion.
 */
#include "ui/zemedit/model/BandCentres.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::zemedit::logic {

std::vector<std::int32_t> boundsFromBandCenters(const std::vector<double>& c)
{
    std::vector<std::int32_t> out;
    const auto m = static_cast<std::int64_t>(c.size());
    if (m < 2)
        return out;
    out.reserve(static_cast<std::size_t>(m - 1));
    std::int32_t prev = 0;
    for (std::int64_t i = 1; i < m; ++i) {
        const double x = (c[static_cast<std::size_t>(i - 1)] + c[static_cast<std::size_t>(i)]) / 2.0;
        // NaN takes the 127 branch (std::min keeps 1 against NaN): no undefined conversion.
        const std::int32_t b = x < 0.0 ? 0 : static_cast<std::int32_t>(std::round(127.0 * std::min(1.0, x)));
        // The ceiling keeps room for later boundaries and the floor forces a rise: centres {0.5,
        // 0.5, 0.5} round to 64 twice and give 64, 65.
        std::int64_t hi = std::min<std::int64_t>(127 - (m - i), 126);
        if (hi < 2)
            hi = 1;
        const auto hiLimit = static_cast<std::int32_t>(hi);
        const std::int32_t loLimit = prev < hiLimit ? prev + 1 : hiLimit;
        const std::int32_t boundary = b < loLimit ? loLimit : std::min(b, hiLimit);
        out.push_back(boundary);
        prev = boundary;
    }
    return out;
}

BandCentersResult bandCentersFromBounds(const std::vector<std::int32_t>& b)
{
    BandCentersResult r;
    const std::size_t n = b.size();
    if (n == 0) {
        r.centres = {0.5};
        return r;
    }
    // Edges B[0..n+1]; group k lies between B[k] and B[k+1].
    std::vector<double> edge(n + 2);
    edge[0] = 0.0;
    for (std::size_t k = 1; k <= n; ++k)
        edge[k] = static_cast<double>(b[k - 1]) / 127.0;
    edge[n + 1] = 1.0;

    // Every centre through the first: c[k] = P[k] + S[k] x.
    std::vector<double> p(n + 1), s(n + 1);
    p[0] = 0.0;
    s[0] = 1.0;
    for (std::size_t k = 1; k <= n; ++k) {
        // edge[k] is the midpoint of centres k - 1 and k, so the sign of x flips at each step and
        // an upper bound on a centre may become a lower bound on x.
        p[k] = 2.0 * edge[k] - p[k - 1];
        s[k] = -s[k - 1];
    }
    double lo = -1e9, hi = 1e9;
    const auto atMost = [&](std::size_t k, double v) {
        if (s[k] > 0.0)
            hi = std::min(hi, v - p[k]);
        else
            lo = std::max(lo, p[k] - v);
    };
    const auto atLeast = [&](std::size_t k, double v) {
        if (s[k] > 0.0)
            lo = std::max(lo, v - p[k]);
        else
            hi = std::min(hi, p[k] - v);
    };
    for (std::size_t k = 0; k <= n; ++k) {
        // A centre at or below its upper edge puts the next one at or above it, which keeps the
        // centres in order.
        if (k < n)
            atMost(k, edge[k + 1]);
        atMost(k, edge[k] + 1.0 - 0.001);
        atLeast(k, edge[k + 1] - 1.0 + 0.001);
    }
    r.centres.resize(n + 1);
    // Boundaries {10, 11, 21, 22} fail here: in 127ths, c[0] = x needs x <= 10, but c[3] = 40 - x
    // <= 22 needs x >= 18.
    if (lo < hi) {
        const double x = (lo + hi) / 2.0;
        for (std::size_t k = 0; k <= n; ++k)
            r.centres[k] = p[k] + s[k] * x;
        r.boundaries = b;
        r.exact = true;
        return r;
    }
    double previous = -1e9;
    for (std::size_t k = 0; k <= n; ++k) {
        const double target = k == 0 ? (edge[0] + edge[1]) / 2.0 : 2.0 * edge[k] - r.centres[k - 1];
        // Each centre must exceed the previous one, even where that gives up the midpoint.
        const double low = std::max(previous + 0.0001, edge[k + 1] - 1.0 + 0.001);
        const double high = std::max(edge[k] + 1.0 - 0.001, low);
        r.centres[k] = target < low ? low : std::min(target, high);
        previous = r.centres[k];
    }
    r.boundaries = boundsFromBandCenters(r.centres);
    r.exact = false;
    return r;
}

}  // namespace kv6::ui::zemedit::logic
