#include "ui/roommatch/RoomMatch.h"

#include <gtest/gtest.h>

#include <iostream>

namespace rm = kv6::ui::zemedit::logic::roommatch;

namespace {
rm::Sample direct(std::uint64_t id, std::string name, std::uint64_t art = 1)
{
    rm::Sample s;
    s.id = id;
    s.name = std::move(name);
    s.articulation = art;
    s.channel = 0;
    return s;
}
rm::Sample room(std::uint64_t id, std::string name, int ch = 1, std::uint64_t art = 1)
{
    rm::Sample s;
    s.id = id;
    s.name = std::move(name);
    s.articulation = art;
    s.channel = ch;
    s.matchable = true;
    return s;
}
void dump(const rm::Review& r)
{
    for (auto& p : r.pairs)
        std::cout << "pair ch" << p.channel << " d" << p.directId << " r" << p.roomId << " src" << int(p.source) << "\n";
    for (auto& w : r.whys) {
        std::cout << "why r" << w.roomId << " code " << int(w.code) << ":";
        for (auto& c : w.candidates)
            std::cout << " d" << c.directId << "(" << c.score << (c.preferred ? ",pref" : "") << ")";
        std::cout << "\n";
    }
    for (auto& n : r.rules)
        std::cout << "rule ch" << n.channel << " '" << n.directLabel << "' '" << n.roomLabel << "' " << n.support << "\n";
}
}  // namespace

TEST(Smoke, CloseAndRoomA)
{
    rm::MatchInput in;
    for (int i = 1; i <= 3; ++i)
        in.samples.push_back(direct(i, "snare close 0" + std::to_string(i)));
    for (int i = 1; i <= 3; ++i)
        in.samples.push_back(room(10 + i, "snare room a 0" + std::to_string(i)));
    auto r = rm::match(in);
    dump(r);
}
