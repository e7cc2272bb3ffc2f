#pragma once
// Debian's python3-mido as an independent reader of exported MIDI files: one
// line per fact (the header, each track's name, every message with its
// absolute tick, and for notes the time in seconds through the file's own
// tempo map), split into words for the tests.
#include "support/TestEnv.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace kv6::test {

inline constexpr const char* kPython = "/usr/bin/python3";

// Prints one line per fact: the header, each track's name, every message with
// its absolute tick, and for notes the time in seconds through the file's own tempo map.
inline constexpr const char* kReader = R"PY(
import sys
import mido
f = mido.MidiFile(sys.argv[1])
print("type", f.type)
print("tpb", f.ticks_per_beat)
tempos = []
t = 0
for m in f.tracks[0]:
    t += m.time
    if m.type == "set_tempo":
        tempos.append((t, m.tempo))
def seconds(tick):
    s, last, tempo = 0.0, 0, 500000
    for at, value in tempos:
        if at >= tick:
            break
        s += mido.tick2second(at - last, f.ticks_per_beat, tempo)
        last, tempo = at, value
    return s + mido.tick2second(tick - last, f.ticks_per_beat, tempo)
for i, track in enumerate(f.tracks):
    print("track", i, track.name)
    t = 0
    for m in track:
        t += m.time
        if m.type == "set_tempo":
            print("tempo", t, m.tempo)
        elif m.type == "time_signature":
            print("meter", t, m.numerator, m.denominator, m.clocks_per_click, m.notated_32nd_notes_per_beat)
        elif m.type in ("note_on", "note_off"):
            print(m.type, t, m.channel, m.note, m.velocity, repr(seconds(t)))
        elif m.type == "control_change":
            print("cc", t, m.channel, m.control, m.value)
)PY";

struct Reading {
    std::vector<std::string> lines;
    bool ok = false;
};

inline Reading readWithMido(const std::string& midiPath)
{
    const std::string dir = kv6::test::makeTempDir("mido");
    kv6::test::writeFile(dir + "/read.py", kReader);
    const std::string cmd = std::string(kPython) + " " + dir + "/read.py '" + midiPath + "' 2>&1";
    Reading r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[512];
    std::string line;
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        line = buf;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        r.lines.push_back(line);
    }
    r.ok = ::pclose(p) == 0;
    return r;
}

inline std::vector<std::vector<std::string>> linesStarting(const Reading& r, const std::string& word)
{
    std::vector<std::vector<std::string>> out;
    for (const auto& l : r.lines) {
        std::istringstream in(l);
        std::vector<std::string> f;
        for (std::string w; in >> w;)
            f.push_back(w);
        if (!f.empty() && f[0] == word)
            out.push_back(f);
    }
    return out;
}

inline std::string joined(const Reading& r)
{
    std::string s;
    for (const auto& l : r.lines)
        s += l + "\n";
    return s;
}

}  // namespace kv6::test
