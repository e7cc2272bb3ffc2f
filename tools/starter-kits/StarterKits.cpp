#include "StarterKits.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "format/instruments/DrumClassGuess.h"
#include "format/instruments/KitsFromSamples.h"
#include "runtime/FileOps.h"
#include "runtime/Paths.h"

namespace kv6::kits {

using fmt::ErrorCode;
using fmt::makeError;

namespace {

// Paths travel through this code as UTF-8 std::string and become juce::File only here, so names
// beyond ASCII survive the round trip with utf8() below.
juce::File fileAt(const std::string& path) { return juce::File(juce::String::fromUTF8(path.c_str())); }
std::string utf8(const juce::String& s) { return s.toStdString(); }
// A missing element and an empty one both come back as an empty string, so callers test for
// empty() alone to apply their fallbacks.
std::string childText(const juce::XmlElement& e, const char* tag)
{
    const auto* child = e.getChildByName(tag);
    return child != nullptr ? utf8(child->getAllSubText().trim()) : std::string();
}

// Longer samples are not drum hits; the limit keeps a stray recording out of a kit.
constexpr double kMaxSampleSeconds = 120.0;

// A name from a drumkit turned into one file or folder name: no separators, no
// control bytes, no leading dot (so never "." or ".." and never hidden).
std::string safeName(const std::string& name)
{
    // The control-byte pass runs before the trim, because it creates spaces that may then stand at
    // either end.
    std::string s = lib::kitFileStem(name);
    for (auto& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    // Leading dots and spaces go together, but only spaces are cut at the end: ". .Rock " becomes
    // "Rock". If first is found, last is too, since the same character satisfies both searches; a
    // name of nothing but dots and spaces falls back to "Kit".
    const auto first = s.find_first_not_of(". ");
    const auto last = s.find_last_not_of(' ');
    s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
    return s.empty() ? std::string("Kit") : s;
}

// '?' one byte, '*' any run, everything else itself.
bool globMatch(std::string_view pattern, std::string_view text)
{
    // Greedy matching with a single point of return: star is the position of the latest '*' and
    // mark the text position where its run currently ends. No recursion is needed, as only the
    // latest '*' ever has to be widened.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest '*' swallows one more byte and matching resumes just after
            // it. With "a*c" on "abcc", mark goes from 1 to 2 to pass the 'b', then to 3 because
            // the pattern ran out at the first 'c' with text left over; the second 'c' ends the
            // match.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Once the text is used up, leftover stars can stand for empty runs; anything else left in the
    // pattern means no match.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// A paragraph of a machine-readable copyright file: its lines, and each field's
// value (the first line's text and its continuation lines).
struct Paragraph {
    // The lines as they stood, field names included, so that a paragraph can be quoted whole in
    // LICENSE.txt.
    std::string text;
    // Keyed by field name exactly as spelled, case included. A field repeated within one paragraph
    // keeps its last value.
    std::map<std::string, std::string> fields;
};

// Splits the text at blank lines. Within a paragraph, a line starting with a space or tab
// continues the field above it, so "Files: a" followed by " b" gives the Files value "a", newline,
// " b".
std::vector<Paragraph> paragraphsOf(const std::string& text)
{
    std::vector<Paragraph> out;
    Paragraph current;
    std::string field;
    std::istringstream in(text);
    std::string line;
    // Closes the paragraph being gathered. Runs of blank lines add no empty paragraphs, because
    // one without text is not stored.
    auto flush = [&] {
        if (!current.text.empty())
            out.push_back(std::move(current));
        // The moved-from paragraph must be reset before it is filled again, and the field name
        // cleared so that an indented line cannot attach to a field of the previous paragraph.
        current = {};
        field.clear();
    };
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            flush();
            continue;
        }
        current.text += line + "\n";
        // Reading line[0] needs no length check: empty lines were taken by the blank-line branch
        // above.
        if (line[0] == ' ' || line[0] == '\t') {
            if (!field.empty())
                current.fields[field] += "\n" + line;
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        field = line.substr(0, colon);
        const auto value = line.find_first_not_of(' ', colon + 1);
        current.fields[field] = value == std::string::npos ? std::string() : line.substr(value);
    }
    // The last paragraph usually has no blank line after it, so it has to be closed here.
    flush();
    return out;
}

// For a License field this is the short name, without the licence text that may follow on
// continuation lines. A value of one line is returned whole, as substr accepts npos as its length.
std::string firstLine(const std::string& value) { return value.substr(0, value.find('\n')); }

std::string layerCount(std::size_t n) { return std::to_string(n) + (n == 1 ? " layer" : " layers"); }

// ok separates a file that is empty from one that is absent or unreadable, since the returned
// string is empty in each case.
std::string readTextFile(const std::string& path, bool& ok)
{
    const juce::File f = fileAt(path);
    ok = f.existsAsFile();
    if (!ok)
        return {};
    juce::MemoryBlock block;
    ok = f.loadFileAsData(block);
    return ok ? std::string(static_cast<const char*>(block.getData()), block.getSize()) : std::string();
}

// The system's text for the first failure of the last file write.
std::string lastIoError()
{
    // Meaningful only right after a write that cleared the record first, as writeTextIfChanged
    // does; otherwise an older failure could be reported. An error number of 0 gives the plain
    // word "error".
    const int e = core::ioFailureRecord().errorNumber;
    return e != 0 ? std::string(std::strerror(e)) : std::string("error");
}

// Writes the file only when its content differs: temporary sibling, sync, rename.
bool writeTextIfChanged(const std::string& path, const std::string& text)
{
    // The flag matters when text is empty: a missing file also reads as an empty string and would
    // otherwise pass for unchanged.
    bool exists = false;
    if (readTextFile(path, exists) == text && exists)
        return true;
    core::clearIoFailureRecord();
    core::AtomicWriteOptions options;
    options.waitForLock = false;
    return core::writeFileAtomically(path, text.data(), text.size(), options);
}

std::string drumkitLicenceText(const Drumkit& kit, const std::string& stanza, const std::string& copyrightPath)
{
    std::string t;
    t += kit.name + "\n";
    t += "Author: " + (kit.author.empty() ? std::string("(not given in drumkit.xml)") : kit.author) + "\n";
    t += "Licence in drumkit.xml: " + (kit.licence.empty() ? std::string("(none given)") : kit.licence) + "\n\n";
    t += "The kits in this folder are made by Kolvaren 6 from this hydrogen drumkit's samples, unchanged:\n"
         "each kit holds one instrument's samples as its velocity layers. They are under the drumkit's\n"
         "licence, as the copyright file " + copyrightPath + " states it:\n\n";
    t += stanza;
    return t;
}

// "<kit file>\t<source>\t<size>..." for the instrument's samples; nothing, and the
// missing file's name in missing, when a sample is not there.
std::optional<std::string> sourcesLine(const std::string& kitFile, const Drumkit& kit, const DrumkitInstrument& inst,
                                       std::string& missing)
{
    // The line serves both as the record in SOURCES.txt and as the up-to-date test, which compares
    // it as a whole. Layer order is part of it, so a changed velocity order rebuilds the kit just
    // as a changed name or size does.
    std::string line = kitFile;
    for (const auto& layer : inst.layers) {
        const auto info = fileAt(core::pathJoin(kit.folder, layer.file));
        if (!info.existsAsFile()) {
            missing = layer.file;
            return std::nullopt;
        }
        line += "\t" + layer.file + "\t" + std::to_string(info.getSize());
    }
    return line;
}

// Maps each kit file name, the text before the first tab, to its full line. A missing or
// unreadable file gives an empty map, which makes each kit count as new.
std::map<std::string, std::string> readSourcesFile(const std::string& path)
{
    bool ok = false;
    std::map<std::string, std::string> lines;
    std::istringstream in(readTextFile(path, ok));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            lines[line.substr(0, line.find('\t'))] = line;
    return lines;
}

// A layer's file must lie inside its drumkit folder.
bool insideFolder(const std::string& folder, const std::string& file)
{
    // getChildFile resolves ".." and returns an absolute path as it is, so the test is made on the
    // resulting path: "../B/x.wav" in folder A resolves into B and is refused. An empty name is
    // refused too.
    const juce::File dir = fileAt(folder);
    return !file.empty() && dir.getChildFile(juce::String::fromUTF8(file.c_str())).isAChildOf(dir);
}

}  // namespace

const char* starterDrumName(StarterDrum drum) noexcept
{
    switch (drum) {
    case StarterDrum::Kick: return "Kick";
    case StarterDrum::Snare: return "Snare";
    case StarterDrum::Hat: return "Hat";
    case StarterDrum::Tom: return "Tom";
    case StarterDrum::Ride: return "Ride";
    case StarterDrum::Crash: return "Crash";
    case StarterDrum::None: break;
    }
    return "None";
}

// Relies on the class numbers of guessDrumClassFromName, where 0 to 3 map straight to a drum and 4
// covers cymbals that have to be told apart here.
StarterDrum starterDrumOf(const std::string& instrumentName)
{
    switch (core::guessDrumClassFromName(instrumentName)) {
    case 0: return StarterDrum::Kick;
    case 1: return StarterDrum::Snare;
    case 2: return StarterDrum::Hat;
    case 3: return StarterDrum::Tom;
    case 4:
        // The first deciding word wins, so a class 4 name with the words crash and then ride is a
        // Crash. A class 4 name with neither word gives None and is left out of the kits.
        for (const auto& w : core::splitNameWords(instrumentName, false)) {
            if (w == "ride" || w == "rides")
                return StarterDrum::Ride;
            if (w == "crash" || w == "crashes")
                return StarterDrum::Crash;
        }
        break;
    default: break;
    }
    return StarterDrum::None;
}

// Reads the drumkit without touching its samples: a missing sample file shows up later, in
// sourcesLine. Missing optional elements get defaults, while a missing file, broken XML, a foreign
// root element or no instrumentList is an error.
fmt::Result<Drumkit> readDrumkit(const std::string& folder)
{
    const juce::File xmlFile = fileAt(folder).getChildFile("drumkit.xml");
    const std::string shown = utf8(xmlFile.getFullPathName());
    if (!xmlFile.existsAsFile())
        return makeError(ErrorCode::ReadIo, "no drumkit.xml in " + folder);
    juce::XmlDocument document(xmlFile);
    const std::unique_ptr<juce::XmlElement> root = document.getDocumentElement();
    if (root == nullptr)
        return makeError(ErrorCode::ModelInvalid, shown + " is not XML: " + utf8(document.getLastParseError()));
    if (!root->hasTagName("drumkit_info"))
        return makeError(ErrorCode::ModelInvalid, shown + " is not a hydrogen drumkit (its root is <" +
                                                      utf8(root->getTagName()) + ">)");
    Drumkit kit;
    kit.folder = folder;
    kit.name = childText(*root, "name");
    // The name must not stay empty: it goes into the output folder, the kit names and the licence
    // lookup.
    if (kit.name.empty())
        kit.name = utf8(fileAt(folder).getFileName());
    kit.author = childText(*root, "author");
    kit.licence = childText(*root, "license");
    // Both spellings of the element are accepted; "license" wins when it has text.
    if (kit.licence.empty())
        kit.licence = childText(*root, "licence");
    const auto* list = root->getChildByName("instrumentList");
    if (list == nullptr)
        return makeError(ErrorCode::ModelInvalid, shown + " has no <instrumentList>");
    for (const auto* e : list->getChildWithTagNameIterator("instrument")) {
        DrumkitInstrument inst;
        inst.name = childText(*e, "name");
        // Layers sit on the instrument, or in its components in later files.
        std::vector<const juce::XmlElement*> holders {e};
        for (const auto* c : e->getChildWithTagNameIterator("instrumentComponent"))
            holders.push_back(c);
        for (const auto* holder : holders) {
            for (const auto* l : holder->getChildWithTagNameIterator("layer")) {
                DrumkitLayer layer;
                layer.file = childText(*l, "filename");
                // A missing min reads as 0.0, because the empty string converts to zero. The same
                // conversion would turn a missing max into 0, hence the explicit default of 1.0
                // below.
                layer.minVelocity = juce::String(childText(*l, "min")).getDoubleValue();
                const auto max = childText(*l, "max");
                layer.maxVelocity = max.empty() ? 1.0 : juce::String(max).getDoubleValue();
                if (!layer.file.empty())
                    inst.layers.push_back(layer);
            }
        }
        // Without any layer, a filename directly on the instrument counts as one layer over the
        // full velocity range 0 to 1.
        if (inst.layers.empty()) {
            const auto file = childText(*e, "filename");
            if (!file.empty())
                inst.layers.push_back({file, 0.0, 1.0});
        }
        // Softest layer first, the order in which decodeInstrument hands the recordings to the kit
        // writer. Layers of 0.5 to 1 and 0 to 0.5 change places; layers with equal ranges keep
        // their order in the XML.
        std::stable_sort(inst.layers.begin(), inst.layers.end(), [](const DrumkitLayer& a, const DrumkitLayer& b) {
            return a.minVelocity != b.minVelocity ? a.minVelocity < b.minVelocity : a.maxVelocity < b.maxVelocity;
        });
        // Instruments without layers are stored as well; chooseInstruments is what passes over
        // them.
        kit.instruments.push_back(std::move(inst));
    }
    return kit;
}

// Each DrumChoice leads to at most one kit. Kick, snare, hat, ride and crash have one choice whose
// candidates are tried in turn, while every tom is a choice of its own: two kicks and two toms
// give three choices. The candidates point into kit.instruments, so the Drumkit must outlive the
// result and stay unmodified.
std::vector<DrumChoice> chooseInstruments(const Drumkit& kit)
{
    std::vector<DrumChoice> out;
    for (const StarterDrum drum : {StarterDrum::Kick, StarterDrum::Snare, StarterDrum::Hat, StarterDrum::Tom,
                                   StarterDrum::Ride, StarterDrum::Crash}) {
        DrumChoice shared {drum, {}};
        for (const auto& inst : kit.instruments) {
            if (inst.layers.empty() || inst.name.empty() || starterDrumOf(inst.name) != drum)
                continue;
            if (drum == StarterDrum::Tom)
                out.push_back({drum, {&inst}});
            else
                shared.candidates.push_back(&inst);
        }
        // For toms the shared list stays empty, so nothing is added twice; a drum the drumkit
        // lacks adds no choice either.
        if (!shared.candidates.empty())
            out.push_back(std::move(shared));
    }
    return out;
}

// Finds the first paragraph whose Files patterns cover one of the names and returns it with its
// licence text. Callers pass both the folder name and the name in the XML, since either may be the
// one used in the pattern. No match gives nullopt, which makes the caller skip the drumkit.
std::optional<std::string> copyrightStanza(const std::string& copyrightText, const std::vector<std::string>& names)
{
    const auto paragraphs = paragraphsOf(copyrightText);
    for (const auto& p : paragraphs) {
        const auto files = p.fields.find("Files");
        if (files == p.fields.end())
            continue;
        // Extraction by whitespace also crosses newlines, so patterns on continuation lines are
        // read like those on the first.
        std::istringstream patterns(files->second);
        std::string pattern;
        bool matched = false;
        while (!matched && patterns >> pattern) {
            constexpr std::string_view head = "drumkits/", tail = ".h2drumkit";
            // The length test comes first so that the offsets below cannot underflow and the stem
            // has at least one byte. Head and tail take 9 and 10 bytes: "drumkits/GMkit.h2drumkit"
            // has 24, which leaves the 5 of "GMkit".
            if (pattern.size() <= head.size() + tail.size() || pattern.rfind(head, 0) != 0
                || pattern.compare(pattern.size() - tail.size(), tail.size(), tail) != 0)
                continue;
            const std::string_view stem =
                std::string_view(pattern).substr(head.size(), pattern.size() - head.size() - tail.size());
            for (const auto& name : names)
                matched = matched || (!name.empty() && globMatch(stem, name));
        }
        if (!matched)
            continue;
        std::string text = p.text;
        const auto licence = p.fields.find("License");
        if (licence != p.fields.end()) {
            // A Files paragraph may give just the short licence name and leave the full text to a
            // separate License paragraph without a Files field. That one is appended when the
            // short names are identical, so the result can stand alone in LICENSE.txt.
            const std::string shortName = firstLine(licence->second);
            for (const auto& q : paragraphs) {
                const auto own = q.fields.find("License");
                if (q.fields.count("Files") == 0 && own != q.fields.end() && firstLine(own->second) == shortName) {
                    text += "\n" + q.text;
                    break;
                }
            }
        }
        return text;
    }
    return std::nullopt;
}

// Decodes a whole file into interleaved little-endian samples of 16 or 24 bit integers or 32 bit
// floats. Failures come back as errors naming the path, so the caller can go on to another
// candidate.
fmt::Result<lib::WavData> decodeSample(const std::string& path)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const juce::File file = fileAt(path);
    std::unique_ptr<juce::AudioFormatReader> reader(file.existsAsFile() ? formats.createReaderFor(file) : nullptr);
    if (reader == nullptr)
        return makeError(ErrorCode::ModelInvalid, "cannot decode " + path);
    const double rate = reader->sampleRate;
    // Written as a negated range so that a NaN rate is refused as well.
    if (!(rate >= 1.0 && rate <= 1000000.0) || reader->lengthInSamples <= 0 || reader->numChannels < 1)
        return makeError(ErrorCode::ModelInvalid, "no audio in " + path);
    // Checked before the buffer is sized, so an overlong file costs no memory. At 44100 Hz the
    // limit is 5292000 frames, which still pass.
    if (static_cast<double>(reader->lengthInSamples) > rate * kMaxSampleSeconds)
        return makeError(ErrorCode::ModelInvalid, path + " is longer than 120 s");

    lib::WavData out;
    // Integers wider than 24 bits are stored as floats. The others go up to the next supported
    // width: 8 becomes 16 and 20 becomes 24.
    const bool asFloat = reader->usesFloatingPointData || reader->bitsPerSample > 24;
    out.bitsPerSample = asFloat ? 32u : (reader->bitsPerSample > 16 ? 24u : 16u);
    // Anything beyond stereo is cut to two channels; nothing is mixed down.
    out.channels = reader->numChannels == 1 ? 1u : 2u;
    out.sampleRate = static_cast<std::uint32_t>(rate);
    out.frames = static_cast<std::uint64_t>(reader->lengthInSamples);
    const int channels = static_cast<int>(out.channels);
    const std::size_t bytesPerValue = out.bitsPerSample / 8u;
    out.bytes.resize(static_cast<std::size_t>(out.frames) * out.channels * bytesPerValue);

    constexpr int kChunk = 16384;
    juce::AudioBuffer<float> floats(channels, kChunk);
    std::vector<int> ints(static_cast<std::size_t>(channels) * kChunk);
    // One block holds both channels, the second starting kChunk values in. For mono the second
    // pointer is one past the end, and it is not used because only channels entries are passed to
    // read().
    int* intChannels[2] = {ints.data(), ints.data() + kChunk};
    std::uint8_t* dest = out.bytes.data();
    for (std::int64_t pos = 0; pos < reader->lengthInSamples;) {
        const int n = static_cast<int>(std::min<std::int64_t>(kChunk, reader->lengthInSamples - pos));
        const bool read = asFloat ? reader->read(&floats, 0, n, pos, true, true)
                                  : reader->read(intChannels, channels, pos, n, false);
        if (!read)
            return makeError(ErrorCode::ReadIo, "could not read " + path);
        for (int i = 0; i < n; ++i) {
            for (int c = 0; c < channels; ++c) {
                if (asFloat) {
                    const float v = floats.getSample(c, i);
                    std::memcpy(dest, &v, sizeof v);  // little-endian on every target
                } else {
                    // The reader left-justifies integers in 32 bits.
                    const auto v = static_cast<std::uint32_t>(intChannels[c][i] >> (32 - out.bitsPerSample));
                    // Writes the low byte first. A 24 bit sample held as 0x12345600 is shifted to
                    // 0x123456 and stored as 56 34 12; for negative values the extra sign bits
                    // above the stored width drop away.
                    for (std::size_t b = 0; b < bytesPerValue; ++b)
                        dest[b] = static_cast<std::uint8_t>(v >> (8 * b));
                }
                dest += bytesPerValue;
            }
        }
        pos += n;
    }
    return out;
}

PackageFiles packageFilesFromListing(const std::string& listing)
{
    PackageFiles out;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        constexpr std::string_view xml = "/drumkit.xml";
        if (out.drumkits.empty() && line.size() > xml.size()
            && line.compare(line.size() - xml.size(), xml.size(), xml) == 0) {
            // Going up two levels: "/data/drumkits/A/drumkit.xml" gives the kit folder
            // "/data/drumkits/A" and then "/data/drumkits". The parent must be named drumkits, so
            // a drumkit.xml elsewhere is passed over.
            const std::string kitFolder = line.substr(0, line.size() - xml.size());
            const auto slash = kitFolder.rfind('/');
            if (slash != std::string::npos && slash > 0 && core::pathFileName(kitFolder.substr(0, slash)) == "drumkits")
                out.drumkits = kitFolder.substr(0, slash);
        }
        if (out.copyright.empty() && line.find("/doc/") != std::string::npos
            && core::pathFileName(line) == "copyright")
            out.copyright = line;
    }
    return out;
}

namespace {

struct Run {
    const StarterKitOptions& options;
    const std::function<void(const std::string&)>& say;
    const std::string& copyrightText;
    StarterKitSummary summary;

    // For input that cannot be used: it is counted and reported, but does not by itself change the
    // exit code, unlike fail().
    void refuse(const std::string& what)
    {
        ++summary.refused;
        say(what);
    }
    void fail(const std::string& what)
    {
        ++summary.failed;
        say(what);
    }

    // Decodes an instrument's samples in velocity order; an error names what failed.
    fmt::Result<std::vector<lib::NamedRecording>> decodeInstrument(const Drumkit& kit, const DrumkitInstrument& inst)
    {
        std::vector<lib::NamedRecording> recordings;
        for (const auto& layer : inst.layers) {
            auto wav = decodeSample(core::pathJoin(kit.folder, layer.file));
            if (!wav)
                return std::move(wav).error();
            // All layers of a kit must share one rate, and each is compared with the first.
            // Nothing is resampled, so a 48000 Hz layer after a 44100 Hz one makes the instrument
            // unusable.
            if (!recordings.empty() && recordings.front().wav.sampleRate != wav->sampleRate)
                return makeError(ErrorCode::ModelInvalid,
                                 "its samples differ in sample rate (" + std::to_string(recordings.front().wav.sampleRate) +
                                     " Hz in " + recordings.front().name + ", " + std::to_string(wav->sampleRate) +
                                     " Hz in " + layer.file + ")");
            recordings.push_back({std::move(wav).value(), layer.file});
        }
        return recordings;
    }

    // Handles one drumkit from XML to SOURCES.txt. Problems with an instrument move on to the next
    // candidate of the same drum, whereas a failure to write a kit ends that drum, and a failure
    // to prepare the folder ends the drumkit.
    void drumkit(const std::string& folder)
    {
        const std::string folderName = core::pathFileName(folder);
        auto read = readDrumkit(folder);
        if (!read) {
            refuse("skipped drumkit " + folderName + ": " + read.message());
            return;
        }
        const Drumkit& kit = read.value();
        const auto stanza = copyrightStanza(copyrightText, {folderName, kit.name});
        if (!stanza) {
            refuse("skipped drumkit " + kit.name + ": no licence found (no \"Files: drumkits/" + folderName +
                   ".h2drumkit\" paragraph in " + options.copyright + ")");
            return;
        }
        const auto choices = chooseInstruments(kit);
        if (choices.empty()) {
            refuse("skipped drumkit " + kit.name + ": no kick, snare, hat, tom, ride or crash instrument");
            return;
        }
        const std::string root = core::pathJoin(options.dest, "Starter kits");
        const std::string outFolder = core::pathJoin(root, safeName(kit.name));
        const std::string licencePath = core::pathJoin(outFolder, "LICENSE.txt");
        const std::string sourcesPath = core::pathJoin(outFolder, "SOURCES.txt");
        // Read before anything is written, since the file is replaced at the end of this method.
        const auto previous = readSourcesFile(sourcesPath);

        // The folder and the licence go in before the first kit, and only then.
        bool prepared = false;
        // Called just before a kit is kept or written, so a drumkit whose instruments are all
        // refused leaves no folder behind. The flag is set only after every step succeeded, and
        // later calls then return at once.
        auto prepare = [&]() -> bool {
            if (prepared)
                return true;
            for (const auto& dir : {options.dest, root, outFolder}) {
                // Missing parents of the kit folder are made too (a fresh user has none).
                const juce::Result made = fileAt(dir).createDirectory();
                if (made.failed()) {
                    fail("failed: cannot create the folder " + dir + ": " + utf8(made.getErrorMessage()));
                    return false;
                }
            }
            if (!writeTextIfChanged(licencePath, drumkitLicenceText(kit, *stanza, options.copyright))) {
                fail("failed: cannot write " + licencePath + ": " + lastIoError());
                return false;
            }
            return prepared = true;
        };

        std::vector<std::string> lines;
        // Breaks out of both loops. A folder or licence that cannot be written would stop the
        // remaining kits of this drumkit too, so they are not tried.
        bool stop = false;
        for (const auto& choice : choices) {
            for (const DrumkitInstrument* inst : choice.candidates) {
                const std::string who = kit.name + " " + inst->name;
                const std::string stem = safeName(who);
                const std::string kitPath = core::pathJoin(outFolder, stem + ".zem");
                // Comes before sourcesLine and decoding, so that no file outside the drumkit is
                // looked up or opened.
                const auto outside = std::find_if(inst->layers.begin(), inst->layers.end(), [&](const DrumkitLayer& l) {
                    return !insideFolder(kit.folder, l.file);
                });
                if (outside != inst->layers.end()) {
                    refuse("refused " + who + ": sample " + outside->file + " lies outside the drumkit folder");
                    continue;
                }
                std::string missing;
                const auto line = sourcesLine(stem + ".zem", kit, *inst, missing);
                if (!line) {
                    refuse("refused " + who + ": missing sample " + missing);
                    continue;
                }
                const auto old = previous.find(stem + ".zem");
                // The record alone is not enough: the kit file may have been deleted since, so it
                // must also exist.
                if (old != previous.end() && old->second == *line && fileAt(kitPath).existsAsFile()) {
                    // A kept kit still prepares the folder, which rewrites a changed or missing
                    // LICENSE.txt and lets SOURCES.txt be written again with this kit's line in
                    // it.
                    if (!options.dryRun && !prepare()) {
                        stop = true;
                        break;
                    }
                    ++summary.kept;
                    lines.push_back(*line);
                    say("kept " + kitPath + " (up to date)");
                    break;
                }
                auto recordings = decodeInstrument(kit, *inst);
                if (!recordings) {
                    refuse("refused " + who + ": " + recordings.message());
                    continue;
                }
                const auto layers = recordings->size();
                // Placed after decoding, so a dry run reports the same unusable samples as a real
                // one. Kits it would write count as written, which also lets its exit code be 0.
                if (options.dryRun) {
                    ++summary.written;
                    say("would write " + kitPath + " (" + layerCount(layers) + ")");
                    break;
                }
                if (!prepare()) {
                    stop = true;
                    break;
                }
                lib::ImportOptions o;
                o.kitName = who;
                o.fileStem = stem;
                o.drumClass = static_cast<std::uint8_t>(core::guessDrumClassFromName(inst->name));
                // One dynamic group per layer up to the format's limit: 3 samples give 3 groups.
                o.dynamicGroups = static_cast<std::int32_t>(std::min<std::size_t>(layers, lib::kMaxDynamicGroups));
                o.compressed = 1;
                o.autoTrim = 0;  // the samples as the drumkit's author cut them
                const auto written = lib::writeZemFromSamples(recordings.value(), outFolder, o);
                if (!written.ok) {
                    fail("failed: " + kitPath + ": " + written.error);
                    break;
                }
                ++summary.written;
                // Recorded only after the kit was written. A failed kit has no line in SOURCES.txt
                // and is therefore built again on the next run.
                lines.push_back(*line);
                say("wrote " + kitPath + " (" + layerCount(layers) + ")");
                break;
            }
            if (stop)
                break;
        }
        // False after a dry run, after a failed prepare() and when no instrument was usable; the
        // existing SOURCES.txt then stays as it was.
        if (prepared) {
            std::string text = "# kit file, then each sample it is built from with its size in bytes (tab-separated)\n";
            for (const auto& l : lines)
                text += l + "\n";
            if (!writeTextIfChanged(sourcesPath, text))
                fail("failed: cannot write " + sourcesPath + ": " + lastIoError());
        }
    }
};

// The drumkit folders of the source, by name; with a selection, only those named
// (by folder or drumkit name), each one missing said once.
std::vector<std::string> drumkitFolders(Run& run)
{
    std::vector<std::string> all;
    for (const auto& entry : juce::RangedDirectoryIterator(fileAt(run.options.source), false, "*",
                                                           juce::File::findDirectories)) {
        if (entry.getFile().getChildFile("drumkit.xml").existsAsFile())
            all.push_back(utf8(entry.getFile().getFullPathName()));
    }
    // Directory iteration promises no order, so sorting is what makes the output and the choice
    // between equally named drumkits repeatable.
    std::sort(all.begin(), all.end());
    if (run.options.drumkits.empty())
        return all;
    std::vector<std::string> picked;
    for (const auto& wanted : run.options.drumkits) {
        bool found = false;
        for (const auto& folder : all) {
            // A drumkit whose XML cannot be read can still be selected by folder name;
            // Run::drumkit then reports why it is unreadable instead of it being called missing
            // here.
            auto kit = readDrumkit(folder);
            if (core::pathFileName(folder) == wanted || (kit && kit->name == wanted)) {
                // Two selections may mean the same folder, once by folder name and once by drumkit
                // name; it is built once but counts as found for both.
                if (std::find(picked.begin(), picked.end(), folder) == picked.end())
                    picked.push_back(folder);
                found = true;
                break;
            }
        }
        if (!found)
            run.refuse("skipped drumkit " + wanted + ": not in " + run.options.source);
    }
    return picked;
}

}  // namespace

// The two early checks end the run with exit code 1 before any drumkit is looked at. After them,
// trouble with one drumkit is counted and the next one is still tried.
StarterKitSummary buildStarterKits(const StarterKitOptions& options, const std::function<void(const std::string&)>& say)
{
    bool copyrightRead = false;
    const std::string copyrightText = options.copyright.empty() ? std::string()
                                                                : readTextFile(options.copyright, copyrightRead);
    Run run {options, say, copyrightText, {}};
    if (!fileAt(options.source).isDirectory()) {
        run.fail("no starter kits: the drumkit folder " + options.source + " does not exist");
        run.summary.exitCode = 1;
        return run.summary;
    }
    if (!copyrightRead) {
        run.fail("no starter kits: cannot read the copyright file " +
                 (options.copyright.empty() ? std::string("(none given)") : options.copyright) +
                 ", so no drumkit's licence can be found");
        run.summary.exitCode = 1;
        return run.summary;
    }
    const auto folders = drumkitFolders(run);
    // With a selection, drumkitFolders has already reported each name it could not find, so the
    // general message is for runs without one.
    if (folders.empty() && options.drumkits.empty())
        run.refuse("no drumkit folder (one holding drumkit.xml) in " + options.source);
    for (const auto& folder : folders)
        run.drumkit(folder);
    const int total = run.summary.written + run.summary.kept;
    if (total == 0)
        say("no starter kits: no drumkit in " + options.source + " gave a kit");
    say(std::to_string(total) + " kits in " + options.dest + (options.dryRun ? " (dry run: nothing written)" : ""));
    // Refusals alone do not fail a run that gave at least one kit: 5 kept and 2 refused is 0,
    // while 4 written and 1 failed is 1.
    run.summary.exitCode = (run.summary.failed > 0 || total == 0) ? 1 : 0;
    return run.summary;
}

}  // namespace kv6::kits
