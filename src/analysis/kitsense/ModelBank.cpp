/*
 * Validates a model blob and unpacks it into a bank, throwing a numbered code at the first rule it
 * breaks. readModelBlob goes in a fixed order: head and lengths, settings by key search, tensor
 * list, configuration limits, expected shapes, total data size, and last the floats. expectedRoles
 * derives from the settings which tensors must exist, and the listed ones have to match that set
 * exactly. The key searches work on text positions with no notion of nesting, so the first match
 * in range wins. buildModelBank reads into a temporary bank to keep a half-read model out of its
 * destination.
 */
#include "analysis/kitsense/ModelBank.h"

#include "analysis/kitsense/ByteReader.h"
#include "analysis/kitsense/ErrorCodes.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>

namespace kv6::kitsense {

namespace {

using std::string_view;
constexpr std::size_t npos = string_view::npos;

// Position just after the first "key": at or after from, or npos.
std::size_t findKey(string_view text, string_view key, std::size_t from = 0)
{
    if (key.empty())
        return npos;
    // A match without both quotes and the colon, such as a value equal to the key, is passed over.
    // The colon must touch the closing quote. With "domain": at position 0, at is 1, end is 7 and
    // the result is 9.
    for (std::size_t at = text.find(key, from); at != npos; at = text.find(key, at + 1)) {
        const std::size_t end = at + key.size();
        if (at >= 1 && text[at - 1] == '"' && end + 1 < text.size() && text[end] == '"' && text[end + 1] == ':')
            return end + 2;
    }
    return npos;
}

// Where the pattern of key starts (its opening quote), or npos.
std::size_t findKeyStart(string_view text, string_view key, std::size_t from = 0)
{
    const std::size_t after = findKey(text, key, from);
    // Undoes findKey's sum, the 3 being two quotes and a colon: 9 - 6 - 3 = 0 for a six-letter key
    // at the start of the text.
    return after == npos ? npos : after - key.size() - 3;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Numbers are read the same whatever locale the host process runs in.
locale_t cLocale()
{
    // Made on first use and kept for the life of the process. With it strtod_l takes a point as
    // the decimal mark even where the host's locale uses a comma.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// The number at text[pos, end) as parse (strtol or strtod) reads it, leading white space
// skipped, through a bounded copy so that a reading never runs past the view. Returns the
// characters taken, 0 when no number is there.
template <typename T, typename Parse>
std::size_t readNumber(string_view text, std::size_t pos, std::size_t end, T& value, Parse parse)
{
    constexpr std::size_t kNumberChars = 127;
    end = std::min(end, text.size());
    const std::size_t from = pos;
    while (pos < end && isSpace(text[pos]))
        ++pos;
    // The inner min covers a pos already past end, which gives n = 0 and so no number. A token
    // longer than 127 characters is cut there and its rest is left for the next reading.
    const std::size_t n = std::min(end - std::min(pos, end), kNumberChars);
    char buf[kNumberChars + 1];
    std::memcpy(buf, text.data() + pos, n);
    buf[n] = '\0';
    char* stop = nullptr;
    value = parse(buf, &stop);
    // The skipped white space is counted too, so that callers can add the result to their
    // position: " 12," gives 1 + 2 = 3.
    return stop == buf ? 0 : pos - from + static_cast<std::size_t>(stop - buf);
}

std::size_t readLong(string_view text, std::size_t pos, std::size_t end, long& value)
{
    return readNumber(text, pos, end, value, [](const char* b, char** stop) { return std::strtol(b, stop, 10); });
}

std::size_t readDouble(string_view text, std::size_t pos, std::size_t end, double& value)
{
    return readNumber(text, pos, end, value, [](const char* b, char** stop) { return strtod_l(b, stop, cLocale()); });
}

// Keeps the low 32 bits: with a 64-bit long, 4,294,967,297 becomes 1. Range checks see the value
// after this step.
std::int32_t truncate32(long v)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long>(v)));
}

// A list value truncated to an integer; one outside the 32-bit range (or NaN) becomes the
// lowest value, which every range check refuses.
std::int32_t truncateToInt(double v)
{
    // Negated so that NaN, which fails both comparisons, takes the refusing branch. The cast drops
    // the fraction, so 2147483647.9 is still in range and becomes 2147483647.
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// Casting a double beyond float's range is undefined, so such values become infinity first. NaN
// fails both comparisons and stays NaN.
float toFloat(double v)
{
    constexpr double top = std::numeric_limits<float>::max();
    if (v > top)
        return std::numeric_limits<float>::infinity();
    if (v < -top)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

// One entry of the header's tensor list. The name is an offset and a length because readModelBlob
// later blanks those same bytes in headerText. role stays -1 and count 0 until the name and the
// shape have been matched.
struct ListedTensor {
    std::size_t nameAt = 0;
    std::size_t nameLength = 0;
    std::vector<std::int32_t> shape;
    int role = -1;
    std::int64_t count = 0;
};

// Collects names and shapes in list order, which is also the order of the floats in the blob.
// Without the tensor key the list stays empty, and readModelBlob refuses the model because
// required roles are missing. An entry cut short throws 7320 instead of being dropped.
void readTensorList(string_view text, std::vector<ListedTensor>& list)
{
    std::size_t pos = findKeyStart(text, format::kKeyTensors);
    if (pos == npos)
        return;
    for (;;) {
        const std::size_t opener = text.find(format::kTensorOpener, pos);
        if (opener == npos)
            return;
        const std::size_t after = opener + format::kTensorOpener.size();
        if (after >= text.size())
            throwCode(7320);
        const std::size_t open = text.find('"', after);
        if (open == npos)
            throwCode(7320);
        const std::size_t close = text.find('"', open + 1);
        if (close == npos)
            throwCode(7320);
        const std::size_t shapeKey = text.find(format::kShapeKey, close + 1);
        if (shapeKey == npos)
            throwCode(7320);
        const std::size_t bracket = text.find('[', shapeKey + format::kShapeKey.size());
        if (bracket == npos)
            throwCode(7320);
        const std::size_t end = text.find(']', bracket + 1);
        if (end == npos)
            throwCode(7320);
        ListedTensor entry;
        entry.nameAt = open + 1;
        entry.nameLength = close - open - 1;
        for (std::size_t p = bracket + 1; p < end;) {
            long v = 0;
            const std::size_t used = readLong(text, p, end, v);
            // Ends the shape at the first thing that is not a number and keeps the dimensions so
            // far; the later comparison with the expected shape judges them.
            if (used == 0)
                break;
            entry.shape.push_back(truncate32(v));
            p += used;
            while (p < end && (text[p] == ' ' || text[p] == ','))
                ++p;
        }
        list.push_back(std::move(entry));
        pos = end;
    }
}

// What the configuration asks of one role. A role left not present, such as a reverse layer in a
// streaming model, makes its name count as unknown.
struct ExpectedRole {
    bool present = false;
    std::vector<std::int64_t> shape;
};

// Has to pass before expectedRoles runs: at most 8 stages and 8 layers keep the role numbers
// inside the table.
void checkConfiguration(const ModelBank& bank)
{
    if (bank.inputChannels != 8)
        throwCode(7341);
    const auto within = [](std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; };
    if (!within(bank.inputBins, 1, 4096) || !within(bank.projectionWidth, 1, 16384) ||
        !within(bank.recurrentWidth, 1, 16384) || !within(bank.recurrentLayers, 1, 8) ||
        !within(bank.finalBins, 1, 4096) || bank.convStageChannels.empty() ||
        bank.convStageChannels.size() > static_cast<std::size_t>(format::kMaxStages))
        throwCode(7342);
    for (const std::int32_t c : bank.convStageChannels)
        if (!within(c, 1, 4096))
            throwCode(7343);
    if (bank.featureOffsets.size() != 8 || bank.featureScales.size() != 8)
        throwCode(7344);
    // A streaming model has one lookahead per stage, any other model none.
    if (bank.streaming ? bank.convStageLookahead.size() != bank.convStageChannels.size()
                       : !bank.convStageLookahead.empty())
        throwCode(7345);
    for (const std::int32_t l : bank.convStageLookahead)
        if (l != 0 && l != 1)
            throwCode(7346);
}

std::array<ExpectedRole, format::kRoleCount> expectedRoles(const ModelBank& bank)
{
    std::array<ExpectedRole, format::kRoleCount> roles;
    const auto expect = [&roles](int role, std::vector<std::int64_t> shape) {
        roles[static_cast<std::size_t>(role)].present = true;
        roles[static_cast<std::size_t>(role)].shape = std::move(shape);
    };
    const std::int64_t stages = static_cast<std::int64_t>(bank.convStageChannels.size());
    // Holds the height minus one, halved per stage: 83, 41, 20, 10 for 84 bins, so a final height
    // of 11. buildNetRuntime computes (height - 1) / 2 + 1, giving 84, 42, 21, 11, and the two
    // must stay in agreement.
    std::int64_t bins = bank.inputBins - 1;
    std::int64_t inChannels = bank.inputChannels;
    for (std::int64_t j = 0; j < stages; ++j) {
        const std::int64_t out = bank.convStageChannels[static_cast<std::size_t>(j)];
        expect(format::roleConvWeight(static_cast<int>(j)), {out, inChannels, 3, 3});
        expect(format::roleConvBias(static_cast<int>(j)), {out});
        inChannels = out;
        bins /= 2;
    }
    const std::int64_t finalBins = bins + 1;
    if (finalBins != bank.finalBins)
        throwCode(7347);
    const std::int64_t p = bank.projectionWidth;
    const std::int64_t h = bank.recurrentWidth;
    // Without streaming a layer has a forward and a reverse state, so the next layer and the heads
    // take 2h inputs.
    const std::int64_t o = bank.streaming ? h : 2 * h;
    expect(format::kRoleProjectionWeight, {p, inChannels * finalBins});
    expect(format::kRoleProjectionBias, {p});
    for (int l = 0; l < bank.recurrentLayers; ++l) {
        const std::int64_t in = l == 0 ? p : o;
        for (int reverse = 0; reverse < (bank.streaming ? 1 : 2); ++reverse) {
            // The 3h rows are the reset, update and candidate blocks, stacked in the order in
            // which NetRuntime::runFrame reads them.
            expect(format::roleRecurrent(l, 0, reverse != 0), {3 * h, in});
            expect(format::roleRecurrent(l, 1, reverse != 0), {3 * h, h});
            expect(format::roleRecurrent(l, 2, reverse != 0), {3 * h});
            expect(format::roleRecurrent(l, 3, reverse != 0), {3 * h});
        }
    }
    const std::int64_t headOutputs[5] = {6, 6, 1, 6, 1};
    for (int head = 0; head < 5; ++head) {
        expect(format::roleHeadWeight(head), {headOutputs[head], o});
        expect(format::roleHeadBias(head), {headOutputs[head]});
    }
    return roles;
}

int roleOfName(string_view name, const std::array<ExpectedRole, format::kRoleCount>& roles)
{
    for (int r = 0; r < format::kRoleCount; ++r)
        if (roles[static_cast<std::size_t>(r)].present && name == format::roleName(r))
            return r;
    return -1;
}

}  // namespace

std::int32_t findIntKey(std::string_view text, std::string_view key, std::int32_t fallback)
{
    const std::size_t at = findKey(text, key);
    if (at == npos)
        return fallback;
    long v = 0;
    // A key that is present but unreadable gives 0, not fallback. For the settings readModelBlob
    // reads this way 0 is out of range, so the model is refused instead of running on a default.
    if (readLong(text, at, text.size(), v) == 0)
        return 0;
    return truncate32(v);
}

std::vector<double> findNumberList(std::string_view text, std::string_view key)
{
    std::vector<double> values;
    std::size_t p = findKey(text, key);
    if (p == npos)
        return values;
    while (p < text.size() && (text[p] == '\t' || text[p] == '\n' || text[p] == '\r' || text[p] == ' '))
        ++p;
    if (p >= text.size() || text[p] != '[')
        return values;  // also any other control character
    const std::size_t end = text.find(']', p + 1);
    if (end == npos)
        return values;
    // Line breaks between numbers are skipped inside readDouble. Anything that is not a number
    // ends the list early: [1, 2, x, 4] gives 1 and 2.
    for (++p; p < end;) {
        double v = 0.0;
        const std::size_t used = readDouble(text, p, end, v);
        if (used == 0)
            break;
        values.push_back(v);
        p += used;
        while (p < end && (text[p] == ',' || text[p] == ' '))
            ++p;
    }
    return values;
}

double lookupThreshold(const ModelBank& bank, std::string_view lane, double fallback)
{
    const string_view text = bank.text();
    const std::size_t section = findKeyStart(text, format::kKeyThresholds);
    if (section == npos)
        return fallback;
    // Ends the lane search at the tensor list. A list placed before the thresholds is not found
    // from here, and the window then runs to the end of the text.
    const std::size_t tensors = findKeyStart(text, format::kKeyTensors, section + 1);
    const string_view window = text.substr(0, tensors == npos ? text.size() : tensors);
    const std::size_t at = findKey(window, lane, section);
    if (at == npos)
        return fallback;
    double v = 0.0;
    // A lane with no readable number gives 0.0, not fallback.
    if (readDouble(text, at, text.size(), v) == 0)
        return 0.0;
    return v;
}

// bank has to come in freshly constructed, as from buildModelBank: the feature lists are appended
// to, and a header without convolution channels keeps those already there. After a throw bank may
// be partly filled.
void readModelBlob(ModelBank& bank, const std::uint8_t* blob, std::uint64_t length)
{
    if (blob == nullptr)
        throwCode(7315);
    // The length test comes first so that loadU32 has four bytes to read.
    if (length < 4 || loadU32(blob) != format::kModel1Magic)
        throwCode(7316);
    if (length < 8)
        throwCode(7317);
    const std::uint32_t headerLength = loadU32(blob + 4);
    if (headerLength < format::kModel1HeaderMin || headerLength > format::kModel1HeaderMax)
        throwCode(7318);
    // Checked before the text is allocated: a short blob never sizes a buffer.
    if (length - 8 < headerLength)
        throwCode(7319);
    bank.headerText.assign(std::size_t{headerLength} + 1, '\0');
    std::memcpy(bank.headerText.data(), blob + 8, headerLength);
    const string_view text = bank.text();

    bank.inputChannels = findIntKey(text, format::kKeyInputChannels, 8);
    bank.inputBins = findIntKey(text, format::kKeyInputBins, 84);
    bank.projectionWidth = findIntKey(text, format::kKeyProjectionWidth, 384);
    bank.recurrentWidth = findIntKey(text, format::kKeyRecurrentWidth, 288);
    bank.recurrentLayers = findIntKey(text, format::kKeyRecurrentLayers, 2);
    bank.finalBins = findIntKey(text, format::kKeyFinalBins, 11);

    bank.streaming = false;
    if (std::size_t at = findKey(text, format::kKeyStreaming); at != npos) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        // The value has to start with the bare word: 1 or a quoted "true" reads as false.
        bank.streaming = text.size() - at >= 4 && text.substr(at, 4) == "true";
    }

    if (const std::vector<double> channels = findNumberList(text, format::kKeyConvChannels); !channels.empty()) {
        bank.convStageChannels.clear();
        for (const double c : channels)
            bank.convStageChannels.push_back(truncateToInt(c));
    }
    bank.convStageLookahead.clear();
    for (const double l : findNumberList(text, format::kKeyConvLookahead))
        bank.convStageLookahead.push_back(truncateToInt(l));
    // An omitted list means no lookahead in any stage; without this fill checkConfiguration would
    // throw 7345.
    if (bank.streaming && bank.convStageLookahead.empty())
        bank.convStageLookahead.assign(bank.convStageChannels.size(), 0);
    for (const double v : findNumberList(text, format::kKeyFeatureOffsets))
        bank.featureOffsets.push_back(toFloat(v));
    for (const double v : findNumberList(text, format::kKeyFeatureScales))
        bank.featureScales.push_back(toFloat(v));

    std::vector<ListedTensor> listed;
    readTensorList(text, listed);

    checkConfiguration(bank);
    const std::array<ExpectedRole, format::kRoleCount> roles = expectedRoles(bank);

    std::array<bool, format::kRoleCount> given{};
    std::uint64_t totalCount = 0;
    for (ListedTensor& entry : listed) {
        entry.role = roleOfName(text.substr(entry.nameAt, entry.nameLength), roles);
        if (entry.role < 0)
            throwCode(7349);
        // With each role given at most once and the count limit below, totalCount stays under 92 *
        // 2^28, so 4 * totalCount cannot overflow.
        if (given[static_cast<std::size_t>(entry.role)])
            throwCode(7348);
        given[static_cast<std::size_t>(entry.role)] = true;
        const std::vector<std::int64_t>& want = roles[static_cast<std::size_t>(entry.role)].shape;
        if (entry.shape.size() != want.size())
            throwCode(7350);
        for (std::size_t d = 0; d < want.size(); ++d)
            if (entry.shape[d] != want[d])
                throwCode(7350);
        // Every dimension now equals an expected one, each below 2^24 (and the 4-dimensional
        // ones below 2^12 but for the 3 x 3 taps): the product fits 64 bits.
        std::int64_t count = 1;
        for (const std::int64_t d : want)
            count *= d;
        // Settings within their own limits can still ask for too much: a recurrent width of 16,384
        // needs 3 * 16,384 * 16,384 = 805,306,368 hidden weights, above 2^28 = 268,435,456.
        if (count <= 0 || count > (std::int64_t{1} << 28))
            throwCode(7351);
        entry.count = count;
        totalCount += static_cast<std::uint64_t>(count);
    }
    for (int r = 0; r < format::kRoleCount; ++r)
        if (roles[static_cast<std::size_t>(r)].present && !given[static_cast<std::size_t>(r)])
            throwCode(7352);

    const std::uint64_t dataOffset = 8 + std::uint64_t{headerLength};
    // This exact match lets the copy loop run without bounds checks of its own, and it refuses
    // missing and trailing bytes alike. The subtraction cannot wrap, because the header was
    // checked to fit.
    if (length - dataOffset != 4 * totalCount)
        throwCode(7321);

    const std::uint8_t* data = blob + dataOffset;
    // data runs on from entry to entry, so the loop must follow list order, not role order.
    for (ListedTensor& entry : listed) {
        TensorSlot& slot = bank.tensors[static_cast<std::size_t>(entry.role)];
        slot.shape = std::move(entry.shape);
        slot.data.resize(static_cast<std::size_t>(entry.count));
        for (std::size_t i = 0; i < slot.data.size(); ++i, data += 4) {
            const float v = loadF32(data);
            if (!std::isfinite(v))
                throwCode(7353);
            slot.data[i] = v;
        }
    }
    // Later searches of the text must not find keys inside tensor names.
    for (const ListedTensor& entry : listed)
        std::memset(bank.headerText.data() + entry.nameAt, 0, entry.nameLength);
}

void buildModelBank(ModelBank& dest, const std::uint8_t* blob, std::uint64_t length)
{
    ModelBank fresh;
    readModelBlob(fresh, blob, length);
    // A NetRuntime built on dest holds pointers to its slots and sizes taken from it, so it has to
    // be rebuilt after this.
    dest = std::move(fresh);
}

}  // namespace kv6::kitsense
