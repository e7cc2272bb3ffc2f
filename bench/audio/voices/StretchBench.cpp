// The stretch engine against Rubber Band's real-time engines, on the same stereo 48 kHz
// input (20 s of drum-like material), the same ratios and the same block sizes.
//
// BM_Throughput/<engine>/<case>/<block>: engine 0 ours, 1 Rubber Band faster (R2),
//   2 Rubber Band finer (R3); case 0 pitch x1, 1 pitch x1.5, 2 pitch x0.75 (time factor 1),
//   3 time factor 2 at pitch 1 (the output lasts twice the input). Blocks of 64 and 512
//   output frames; each block takes its share of input. Counter msPerAudioS: processing
//   time per second of output audio; worstBlockUs: the slowest block.
// BM_Spike64/<kind>: worst 64-frame block at pitch x1.5 as a share of the block's real-time
//   budget (1.333 ms): kind 0 one engine, 1 a group of four, 2 a voice start (primeOutput
//   plus the first block, repeated).
// BM_Quality: identity error, pitch x2 frequency error, length error at half speed (ours),
//   and Rubber Band faster's identity error for information.
// BM_ComplexDft/<mapping>/<points>: the complex DFT under the half-bin transform: mapping 0
//   one FFTW plan of N/2 points, 1 FFTW radix-2 plans of P points plus our own twiddles and
//   radix-r butterflies.
//
// Built without Rubber Band (its package missing), the Rubber Band cases are left out.
#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

#include "analysis/dsp/RealFft.h"
#include "audio/voices/stretch/StretchEngine.h"
#include "audio/voices/stretch/StretchSignals.h"

#if KV6_HAVE_RUBBERBAND
#include <rubberband/RubberBandStretcher.h>
#endif

namespace {

using kv6::dsp::StretchEngine;
namespace sig = kv6::test::stretch;
using Clock = std::chrono::steady_clock;

constexpr double rate = 48000.0;
constexpr double seconds = 20.0;

const sig::Stereo& material()
{
    static const sig::Stereo m = sig::drumLike(rate, seconds, 0.25, 2024);
    return m;
}

struct RatioCase {
    float pitch;
    double timeFactor;  // output length / input length
};
constexpr RatioCase cases[] = {{1.0f, 1.0}, {1.5f, 1.0}, {0.75f, 1.0}, {1.0f, 2.0}};

// Something that turns an output block of n frames out of the input stream.
class Stretcher {
public:
    virtual ~Stretcher() = default;
    // Writes n output frames per channel, reading from the shared input as needed.
    virtual void block(const sig::Stereo& in, std::size_t& inPos, float* const* out, int n) = 0;
};

class Ours : public Stretcher {
public:
    Ours(const RatioCase& c, std::uint32_t seed = 1) : speed(1.0 / c.timeFactor)
    {
        engine.setUpForRate(rate);
        engine.setPitchRatio(c.pitch);
        engine.setSeed(seed);
    }
    void block(const sig::Stereo& in, std::size_t& inPos, float* const* out, int n) override
    {
        exact += n * speed;
        const auto end = std::min(in.size(), static_cast<std::size_t>(std::llround(exact)));
        const float* ins[2] = {in.ch[0].data() + inPos, in.ch[1].data() + inPos};
        engine.render(ins, static_cast<int>(end - inPos), out, n);
        inPos = end;
    }
    StretchEngine engine;

private:
    double speed;
    double exact = 0.0;
};

#if KV6_HAVE_RUBBERBAND
class Rubber : public Stretcher {
public:
    Rubber(const RatioCase& c, bool finer, int maxBlock)
        : rb(static_cast<std::size_t>(rate), 2,
             RubberBand::RubberBandStretcher::OptionProcessRealTime
                 | (finer ? RubberBand::RubberBandStretcher::OptionEngineFiner
                          : RubberBand::RubberBandStretcher::OptionEngineFaster),
             c.timeFactor, c.pitch),
          feed(static_cast<std::size_t>(std::max(1, static_cast<int>(maxBlock / c.timeFactor))))
    {
        rb.setMaxProcessSize(std::max<std::size_t>(feed, 4096));
    }
    void block(const sig::Stereo& in, std::size_t& inPos, float* const* out, int n) override
    {
        // A real-time host: feed the input block by block until a block of output is ready.
        while (static_cast<int>(rb.available()) < n && inPos < in.size()) {
            const std::size_t take = std::min(feed, in.size() - inPos);
            const float* ins[2] = {in.ch[0].data() + inPos, in.ch[1].data() + inPos};
            rb.process(ins, take, false);
            inPos += take;
        }
        const int got = static_cast<int>(rb.retrieve(out, static_cast<std::size_t>(std::max(0, std::min<int>(n, rb.available())))));
        for (int c = 0; c < 2; ++c)
            std::fill(out[c] + got, out[c] + n, 0.0f);
    }
    RubberBand::RubberBandStretcher rb;

private:
    std::size_t feed;
};
#endif

std::unique_ptr<Stretcher> make(int engine, const RatioCase& c, int block)
{
#if KV6_HAVE_RUBBERBAND
    if (engine == 1)
        return std::make_unique<Rubber>(c, false, block);
    if (engine == 2)
        return std::make_unique<Rubber>(c, true, block);
#else
    (void)block;
#endif
    return std::make_unique<Ours>(c);
}

void BM_Throughput(benchmark::State& state)
{
    const int engine = static_cast<int>(state.range(0));
    const RatioCase& c = cases[state.range(1)];
    const int block = static_cast<int>(state.range(2));
    const auto& in = material();
    const auto outLength = static_cast<std::size_t>(static_cast<double>(in.size()) * c.timeFactor);
    std::vector<float> outL(static_cast<std::size_t>(block)), outR(static_cast<std::size_t>(block));
    float* out[2] = {outL.data(), outR.data()};
    double worst = 0.0;
    double total = 0.0;
    for (auto _ : state) {
        auto s = make(engine, c, block);
        std::size_t inPos = 0;
        const auto start = Clock::now();
        for (std::size_t o = 0; o < outLength; o += static_cast<std::size_t>(block)) {
            const auto t0 = Clock::now();
            s->block(in, inPos, out, block);
            worst = std::max(worst, std::chrono::duration<double>(Clock::now() - t0).count());
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        total += elapsed;
        state.SetIterationTime(elapsed);
        benchmark::DoNotOptimize(outL.data());
    }
    const double audioSeconds = static_cast<double>(outLength) / rate;
    state.counters["msPerAudioS"] = 1000.0 * total / static_cast<double>(state.iterations()) / audioSeconds;
    state.counters["worstBlockUs"] = 1e6 * worst;
}

void throughputArgs(benchmark::internal::Benchmark* b)
{
#if KV6_HAVE_RUBBERBAND
    const int engines = 3;
#else
    const int engines = 1;
#endif
    for (int e = 0; e < engines; ++e)
        for (int c = 0; c < 4; ++c)
            for (const int block : {64, 512})
                b->Args({e, c, block});
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
}
BENCHMARK(BM_Throughput)->Apply(throughputArgs);

void BM_Spike64(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const auto& in = material();
    constexpr int n = 64;
    const double budget = n / rate;
    const RatioCase c{1.5f, 1.0};
    double worst = 0.0;
    double sum = 0.0;
    std::size_t blocks = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Ours>> voices;
        const int count = kind == 1 ? 4 : 1;
        for (int i = 0; i < count; ++i)
            voices.push_back(std::make_unique<Ours>(c, static_cast<std::uint32_t>(i + 1)));
        std::vector<float> buf(static_cast<std::size_t>(n) * 2 * count);
        std::vector<float*> outs;
        for (int i = 0; i < 2 * count; ++i)
            outs.push_back(buf.data() + static_cast<std::size_t>(i) * n);
        if (kind == 2) {
            // Voice starts: primeOutput on the start of a hit, then the first block.
            StretchEngine& e = voices[0]->engine;
            const int length = e.inputDelay() + e.outputDelay();
            for (std::size_t start = 0; start + static_cast<std::size_t>(length + n) < in.size(); start += 24000) {
                const float* ins[2] = {in.ch[0].data() + start, in.ch[1].data() + start};
                const auto t0 = Clock::now();
                e.reset();
                e.primeOutput(ins, length);
                const float* next[2] = {ins[0] + length, ins[1] + length};
                e.render(next, n, outs.data(), n);
                const double t = std::chrono::duration<double>(Clock::now() - t0).count();
                worst = std::max(worst, t);
                sum += t;
                ++blocks;
            }
            continue;
        }
        std::vector<StretchEngine*> group;
        for (auto& v : voices)
            group.push_back(&v->engine);
        std::vector<const float*> ins(static_cast<std::size_t>(2 * count));
        for (std::size_t pos = 0; pos + n <= in.size(); pos += n) {
            for (int i = 0; i < count; ++i) {
                ins[static_cast<std::size_t>(2 * i)] = in.ch[0].data() + pos;
                ins[static_cast<std::size_t>(2 * i + 1)] = in.ch[1].data() + pos;
            }
            const auto t0 = Clock::now();
            StretchEngine::renderGroup(group.data(), count, ins.data(), n, outs.data(), n);
            const double t = std::chrono::duration<double>(Clock::now() - t0).count();
            worst = std::max(worst, t);
            sum += t;
            ++blocks;
        }
    }
    state.counters["worstBlockUs"] = 1e6 * worst;
    state.counters["worstShareOfBudgetPct"] = 100.0 * worst / budget;
    state.counters["meanBlockUs"] = 1e6 * sum / static_cast<double>(std::max<std::size_t>(blocks, 1));
}
BENCHMARK(BM_Spike64)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Quality(benchmark::State& state)
{
    for (auto _ : state) {
        // Identity: max |error| against the input delayed by the engine's latency, after the
        // reset's fade-in.
        {
            Ours o(RatioCase{1.0f, 1.0});
            const auto in = sig::drumLike(rate, 5.0);
            const auto out = sig::run(o.engine, in, 512, 1.0, in.size());
            const int delay = o.engine.inputDelay() + o.engine.outputDelay();
            state.counters["identityMaxErr"] = sig::delayedError(in, out, delay, static_cast<std::size_t>(delay + 2 * o.engine.blockLength()), in.size());
        }
        // Pitch x2 on a 440 Hz sine.
        {
            Ours o(RatioCase{2.0f, 1.0});
            const auto in = sig::sine(rate, 2.0, 440.0);
            const auto out = sig::run(o.engine, in, 512, 1.0, in.size());
            const double f = sig::strongestFrequency(out.ch[0], static_cast<std::size_t>(rate * 0.8), static_cast<std::size_t>(rate * 0.5), rate, 600.0, 1200.0);
            state.counters["pitch2FreqErrPct"] = 100.0 * (f - 880.0) / 880.0;
        }
        // Half speed: a 200 ms tone burst should last 400 ms.
        {
            Ours o(RatioCase{1.0f, 2.0});
            const auto in = sig::toneBurst(rate, 0.3, 0.2, 0.6, 440.0);
            const auto out = sig::run(o.engine, in, 256, 0.5, 2 * in.size());
            const double want = 2.0 * sig::burstLength(in.ch[0], rate);
            state.counters["halfSpeedLengthErrMs"] = 1000.0 * (sig::burstLength(out.ch[0], rate) - want) / rate;
        }
#if KV6_HAVE_RUBBERBAND
        // Rubber Band faster at unit ratios, aligned by its start pad and delay (for information).
        {
            const auto in = sig::drumLike(rate, 5.0);
            Rubber r(RatioCase{1.0f, 1.0}, false, 512);
            const auto pad = r.rb.getPreferredStartPad();
            const auto delay = r.rb.getStartDelay();
            sig::Stereo padded(in.size() + pad);
            for (int c = 0; c < 2; ++c)
                std::copy(in.ch[c].begin(), in.ch[c].end(), padded.ch[c].begin() + static_cast<std::ptrdiff_t>(pad));
            sig::Stereo out(in.size() + delay);
            std::size_t inPos = 0;
            for (std::size_t o = 0; o + 512 <= out.size(); o += 512) {
                float* op[2] = {out.ch[0].data() + o, out.ch[1].data() + o};
                r.block(padded, inPos, op, 512);
            }
            sig::Stereo aligned(in.size());
            for (int c = 0; c < 2; ++c)
                std::copy(out.ch[c].begin() + static_cast<std::ptrdiff_t>(delay), out.ch[c].begin() + static_cast<std::ptrdiff_t>(delay + in.size()), aligned.ch[c].begin());
            state.counters["rubberBandFasterIdentityMaxErr"] = sig::delayedError(in, aligned, 0, static_cast<std::size_t>(rate * 0.5), in.size() - static_cast<std::size_t>(rate * 0.5));
        }
#endif
    }
}
BENCHMARK(BM_Quality)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- The complex DFT of N/2 = P x r points, two mappings -------------------------------------

struct Split {
    int points, P, r;
    fftwf_plan plan = nullptr;
    std::vector<std::complex<float>> twiddles;  // P x (r - 1)
    std::vector<std::complex<float>> roots;     // r x r
    fftwf_complex* buf = nullptr;
    explicit Split(int n) : points(n)
    {
        r = n % 3 == 0 ? 3 : (n % 5 == 0 ? 5 : 1);
        P = n / r;
        buf = fftwf_alloc_complex(static_cast<std::size_t>(n));
        fftwf_complex* in = fftwf_alloc_complex(static_cast<std::size_t>(n));
        {
            std::lock_guard<std::mutex> lock(kv6::dsp::fftwPlannerMutex());
            plan = fftwf_plan_many_dft(1, &P, r, in, nullptr, r, 1, buf, nullptr, 1, P, FFTW_FORWARD, FFTW_ESTIMATE);
        }
        fftwf_free(in);
        for (int p = 0; p < P; ++p)
            for (int j = 1; j < r; ++j)
                twiddles.push_back(std::polar(1.0f, static_cast<float>(-2.0 * std::numbers::pi * p * j / n)));
        for (int k = 0; k < r; ++k)
            for (int j = 0; j < r; ++j)
                roots.push_back(std::polar(1.0f, static_cast<float>(-2.0 * std::numbers::pi * ((j * k) % r) / r)));
    }
    ~Split()
    {
        std::lock_guard<std::mutex> lock(kv6::dsp::fftwPlannerMutex());
        fftwf_destroy_plan(plan);
        fftwf_free(buf);
    }
    void run(fftwf_complex* in, fftwf_complex* out)
    {
        fftwf_execute_dft(plan, in, buf);
        auto* y = reinterpret_cast<std::complex<float>*>(buf);
        auto* z = reinterpret_cast<std::complex<float>*>(out);
        if (r == 1) {
            std::copy(y, y + P, z);
            return;
        }
        if (r == 3) {
            const float s3 = 0.8660254037844386f;
            for (int p = 0; p < P; ++p) {
                const std::complex<float> t0 = y[p];
                const std::complex<float> t1 = y[P + p] * twiddles[static_cast<std::size_t>(2 * p)];
                const std::complex<float> t2 = y[2 * P + p] * twiddles[static_cast<std::size_t>(2 * p + 1)];
                const std::complex<float> s = t1 + t2;
                const std::complex<float> d = t1 - t2;
                const std::complex<float> m = t0 - 0.5f * s;
                const std::complex<float> rot(s3 * d.imag(), -s3 * d.real());  // -i (sqrt 3 / 2) d
                z[p] = t0 + s;
                z[P + p] = m + rot;
                z[2 * P + p] = m - rot;
            }
            return;
        }
        std::complex<float> t[5];
        for (int p = 0; p < P; ++p) {
            t[0] = y[p];
            for (int j = 1; j < r; ++j)
                t[j] = y[j * P + p] * twiddles[static_cast<std::size_t>(p * (r - 1) + j - 1)];
            for (int k = 0; k < r; ++k) {
                std::complex<float> acc = t[0];
                for (int j = 1; j < r; ++j)
                    acc += t[j] * roots[static_cast<std::size_t>(k * r + j)];
                z[k * P + p] = acc;
            }
        }
    }
};

void BM_ComplexDft(benchmark::State& state)
{
    const int mapping = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    fftwf_complex* in = fftwf_alloc_complex(static_cast<std::size_t>(n));
    fftwf_complex* out = fftwf_alloc_complex(static_cast<std::size_t>(n));
    fftwf_complex* ref = fftwf_alloc_complex(static_cast<std::size_t>(n));
    sig::Noise noise(3);
    for (int i = 0; i < n; ++i) {
        in[i][0] = noise.next();
        in[i][1] = noise.next();
    }
    auto direct = kv6::dsp::ComplexDftPlan::shared(n);
    Split split(n);
    direct->forward(reinterpret_cast<const kv6::dsp::Complex32*>(in), reinterpret_cast<kv6::dsp::Complex32*>(ref));
    split.run(in, out);
    double err = 0.0;
    for (int i = 0; i < n; ++i)
        err = std::max(err, static_cast<double>(std::hypot(out[i][0] - ref[i][0], out[i][1] - ref[i][1])));
    if (err > 1e-2)
        state.SkipWithError("the split mapping disagrees with the direct plan");
    for (auto _ : state) {
        if (mapping == 0)
            direct->forward(reinterpret_cast<const kv6::dsp::Complex32*>(in), reinterpret_cast<kv6::dsp::Complex32*>(out));
        else
            split.run(in, out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["maxDiff"] = err;
    fftwf_free(in);
    fftwf_free(out);
    fftwf_free(ref);
}
BENCHMARK(BM_ComplexDft)
    ->ArgsProduct({{0, 1}, {160, 2560, 3072, 12288}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
