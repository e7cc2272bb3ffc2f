/*
 * Computes the network's output for one frame at a time with plain loops over doubles, favouring
 * readability over speed. Each call to step turns every band of the frame into a token, passes the
 * tokens through the layers, first across bands and then across time, and expands them into filter
 * and gain values per bin. The time blocks append to a key and value history that lives in the
 * object, so frames must be given in order and a new sequence needs a new object.
 */
#pragma once
// The band-split transformer written plainly in double precision, one frame at a time,
// from a builder's row-major tensors: what the engine's forward pass must compute.
#include "analysis/nnrt/Model.h"
#include "support/StemModelBuilder.h"

#include <cmath>
#include <map>
#include <vector>

namespace kv6::test::nn {

class ReferenceModel {
public:
    // Copies the description and widens each tensor to double, so the builder is not needed
    // afterwards. modelDim should divide evenly by headCount, as hd_ is an integer quotient: 4 / 2
    // gives heads of width 2.
    explicit ReferenceModel(const StemModelBuilder& b) : d_(b.description)
    {
        for (const BuiltTensor& t : b.tensors)
            w_[t.id] = std::vector<double>(t.values.begin(), t.values.end());
        D_ = d_.modelDim;
        hd_ = D_ / d_.headCount;
        ffn_ = D_ * d_.ffnMultiplier;
        taps_ = kv6::nnrt::effectiveTaps(d_);
        keys_.assign(static_cast<std::size_t>(d_.layerCount), std::vector<std::vector<std::vector<double>>>(static_cast<std::size_t>(d_.bandCount)));
        values_ = keys_;
    }

    // Values of one frame: plane j, bin f at j F + f. Returns value v of bin f at v F + f.
    std::vector<double> step(const std::vector<double>& frame)
    {
        const int B = d_.bandCount;
        const int C = d_.channelCount;
        const int F = d_.binCount;
        std::vector<std::vector<double>> tokens(static_cast<std::size_t>(B));
        for (int b = 0; b < B; ++b) {
            const int w = d_.bandWidths[b];
            const int s = d_.bandStarts[b];
            // Gathers the band's w bins from each of the 2 C planes, plane after plane. With C = 1
            // and w = 3, bin k of plane 1 lands at 3 + k.
            std::vector<double> feat(static_cast<std::size_t>(2 * C * w));
            for (int j = 0; j < 2 * C; ++j)
                for (int k = 0; k < w; ++k)
                    feat[j * w + k] = frame[j * F + s + k];
            using namespace kv6::nnrt::tensorid;
            tokens[b] = linear(band(b, kInWeights), band(b, kInBias), norm(feat, band(b, kInNormGamma), band(b, kInNormBeta)));
        }
        for (int l = 0; l < d_.layerCount; ++l) {
            bandBlock(l, tokens);
            timeBlock(l, tokens);
        }
        // Advanced only after the last layer, so all layers rotate by the same position. The first
        // frame has position 0, where the rotation changes nothing.
        ++pos_;
        return head(tokens);
    }

private:
    using Vec = std::vector<double>;

    // at() throws std::out_of_range for an id the builder did not supply.
    const Vec& t(std::uint32_t id) const { return w_.at(id); }

    Vec norm(const Vec& x, std::uint32_t gamma, std::uint32_t beta) const
    {
        double mean = 0.0;
        for (double v : x)
            mean += v;
        mean /= static_cast<double>(x.size());
        double var = 0.0;
        for (double v : x)
            var += (v - mean) * (v - mean);
        var /= static_cast<double>(x.size());
        // The variance divides by n, not n - 1. The 1e-5 under the root keeps a constant input
        // finite: its differences are 0 and the result is just beta.
        const double inv = 1.0 / std::sqrt(var + 1e-5);
        Vec y(x.size());
        for (std::size_t j = 0; j < x.size(); ++j)
            y[j] = (x[j] - mean) * inv * t(gamma)[j] + t(beta)[j];
        return y;
    }

    // The shape is implied: the bias length gives the rows and x the columns, so the weights must
    // hold their product, row-major. With two inputs, row 1 starts at index 2.
    Vec linear(std::uint32_t weights, std::uint32_t bias, const Vec& x) const
    {
        const Vec& b = t(bias);
        const Vec& w = t(weights);
        Vec y(b.size());
        for (std::size_t r = 0; r < b.size(); ++r) {
            double acc = b[r];
            for (std::size_t k = 0; k < x.size(); ++k)
                acc += w[r * x.size() + k] * x[k];
            y[r] = acc;
        }
        return y;
    }

    // The exact form with erf, not the tanh approximation, which gives slightly different values.
    static double gelu(double x) { return 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0))); }

    // block offsets the tensor ids: 0 picks the band block's weights, kTimeBlock those of the time
    // block.
    Vec feedForward(int l, int block, const Vec& x) const
    {
        using namespace kv6::nnrt::tensorid;
        Vec h = linear(layer(l, block + kFfn1Weights), layer(l, block + kFfn1Bias), x);
        for (double& v : h)
            v = gelu(v);
        return linear(layer(l, block + kFfn2Weights), layer(l, block + kFfn2Bias), h);
    }

    // Softmax-weighted values of one head over the keys given.
    Vec attend(const Vec& q, const std::vector<Vec>& keys, const std::vector<Vec>& values, std::size_t first) const
    {
        Vec out(static_cast<std::size_t>(D_), 0.0);
        for (int h = 0; h < d_.headCount; ++h) {
            std::vector<double> s;
            double m = -1e300;
            for (std::size_t e = first; e < keys.size(); ++e) {
                double dot = 0.0;
                for (int j = 0; j < hd_; ++j)
                    dot += q[h * hd_ + j] * keys[e][h * hd_ + j];
                s.push_back(dot / std::sqrt(static_cast<double>(hd_)));
                m = std::max(m, s.back());
            }
            double sum = 0.0;
            for (double& v : s) {
                // Subtracting the maximum makes the largest term exp(0) = 1, so nothing overflows
                // and the sum is at least 1. Scores 1000 and 1001 become 0.368 and 1, giving
                // weights 0.269 and 0.731.
                v = std::exp(v - m);
                sum += v;
            }
            for (std::size_t e = first; e < keys.size(); ++e)
                for (int j = 0; j < hd_; ++j)
                    out[h * hd_ + j] += s[e - first] / sum * values[e][h * hd_ + j];
        }
        return out;
    }

    void bandBlock(int l, std::vector<Vec>& tokens) const
    {
        using namespace kv6::nnrt::tensorid;
        const int B = d_.bandCount;
        // Queries, keys and values of all bands are taken before any token changes. Merging the
        // two loops would let later bands attend to tokens that earlier ones had already updated.
        std::vector<Vec> q(B), k(B), v(B);
        for (int b = 0; b < B; ++b) {
            const Vec n = norm(tokens[b], layer(l, kNormGamma), layer(l, kNormBeta));
            q[b] = linear(layer(l, kQueryWeights), layer(l, kQueryBias), n);
            k[b] = linear(layer(l, kKeyWeights), layer(l, kKeyBias), n);
            v[b] = linear(layer(l, kValueWeights), layer(l, kValueBias), n);
        }
        for (int b = 0; b < B; ++b) {
            const Vec a = linear(layer(l, kOutWeights), layer(l, kOutBias), attend(q[b], k, v, 0));
            for (int j = 0; j < D_; ++j)
                tokens[b][j] += a[j];
            const Vec f = feedForward(l, 0, norm(tokens[b], layer(l, kFfnNormGamma), layer(l, kFfnNormBeta)));
            for (int j = 0; j < D_; ++j)
                tokens[b][j] += f[j];
        }
    }

    // Turns element j of each head together with element j + half, not with its neighbour, so the
    // head width must be even. For width 4 the pairs are (0, 2) and (1, 3), with angles of p and
    // 0.01 p.
    Vec rotate(const Vec& x, long long p) const
    {
        Vec y(x.size());
        const int half = hd_ / 2;
        for (int h = 0; h < d_.headCount; ++h)
            for (int j = 0; j < half; ++j) {
                const double theta = 1.0 / std::pow(10000.0, 2.0 * j / hd_);
                const double c = std::cos(p * theta);
                const double s = std::sin(p * theta);
                const double a = x[h * hd_ + j];
                const double b = x[h * hd_ + j + half];
                y[h * hd_ + j] = a * c - b * s;
                y[h * hd_ + j + half] = b * c + a * s;
            }
        return y;
    }

    void timeBlock(int l, std::vector<Vec>& tokens)
    {
        using namespace kv6::nnrt::tensorid;
        const int T = kTimeBlock;
        for (int b = 0; b < d_.bandCount; ++b) {
            const Vec n = norm(tokens[b], layer(l, T + kNormGamma), layer(l, T + kNormBeta));
            const Vec q = rotate(linear(layer(l, T + kQueryWeights), layer(l, T + kQueryBias), n), pos_);
            // Appended before attending, so a frame also sees itself. Keys keep the rotation of
            // their own frame; values are stored unrotated.
            keys_[l][b].push_back(rotate(linear(layer(l, T + kKeyWeights), layer(l, T + kKeyBias), n), pos_));
            values_[l][b].push_back(linear(layer(l, T + kValueWeights), layer(l, T + kValueBias), n));
            const std::size_t count = keys_[l][b].size();
            // The window includes the current frame: with attentionWindow 2 and three frames
            // stored, first is 1 and frames 1 and 2 are used. Older entries stay in the history
            // but are skipped.
            const std::size_t first = count > static_cast<std::size_t>(d_.attentionWindow) ? count - d_.attentionWindow : 0;
            const Vec a = linear(layer(l, T + kOutWeights), layer(l, T + kOutBias), attend(q, keys_[l][b], values_[l][b], first));
            for (int j = 0; j < D_; ++j)
                tokens[b][j] += a[j];
            const Vec f = feedForward(l, T, norm(tokens[b], layer(l, T + kFfnNormGamma), layer(l, T + kFfnNormBeta)));
            for (int j = 0; j < D_; ++j)
                tokens[b][j] += f[j];
        }
    }

    Vec head(const std::vector<Vec>& tokens) const
    {
        using namespace kv6::nnrt::tensorid;
        const int F = d_.binCount;
        const int H = d_.binHiddenWidth;
        const int K2 = 2 * taps_ * d_.sourceCount * d_.channelCount;
        // With gains off G is 0, and the gain tensors are not looked up, so they may be absent.
        const int G = d_.gainsEnabled != 0 ? d_.sourceCount : 0;
        // K2 filter planes come first, then G gain planes, F bins each. Two taps, three sources
        // and two channels with gains make 24 + 3 = 27 planes. A bin that no band covers stays 0.
        Vec out(static_cast<std::size_t>((K2 + G) * F));
        for (int b = 0; b < d_.bandCount; ++b) {
            Vec a = norm(tokens[b], kFinalNormGamma, kFinalNormBeta);
            for (double& v : a)
                v = gelu(v);
            Vec hidden = linear(band(b, kOutProjWeights), band(b, kOutProjBias), a);
            for (double& v : hidden)
                v = gelu(v);
            for (int k = 0; k < d_.bandWidths[b]; ++k) {
                // Each bin owns H consecutive hidden values. The projection before this is per
                // band, while the filter and gain weights are shared by all bins.
                const Vec bin(hidden.begin() + k * H, hidden.begin() + (k + 1) * H);
                const int f = d_.bandStarts[b] + k;
                const Vec filter = linear(kFilterWeights, kFilterBias, bin);
                for (int v = 0; v < K2; ++v)
                    out[v * F + f] = filter[v];
                if (G > 0) {
                    const Vec gains = linear(kGainWeights, kGainBias, bin);
                    for (int g = 0; g < G; ++g)
                        out[(K2 + g) * F + f] = gains[g];
                }
            }
        }
        return out;
    }

    kv6::nnrt::ModelDescription d_;
    std::map<std::uint32_t, Vec> w_;
    int D_ = 0;
    int hd_ = 0;
    int ffn_ = 0;
    int taps_ = 1;
    long long pos_ = 0;
    std::vector<std::vector<std::vector<Vec>>> keys_;    // [layer][band][frame]
    std::vector<std::vector<std::vector<Vec>>> values_;
};

}  // namespace kv6::test::nn
