/*
 * Holds fixed word tables and classifies single name tokens by them. Five of the arrays have an
 * accessor that builds a hash set on its first call; the set points into the array instead of
 * copying the words. The token tests build on one another: isVariationWord joins the dynamics,
 * take and articulation words with numbered counters and round robin marks, and looks a token up
 * again with its accented capitals lowered if the first lookup fails. Apart from those static sets
 * the code keeps no state, so the tests can be called in any order.
 */
#include "ui/roommatch/WordSets.h"

#include <algorithm>
#include <array>

namespace kv6::ui::zemedit::logic::roommatch {

using namespace std::string_view_literals;

namespace {

// The WordSet built from a table keeps pointers to its entries, so these arrays need static
// storage and must not become locals of the accessors.
constexpr std::array kMicWords{
    "mic"sv, "mics"sv, "ch"sv, "chan"sv, "channel"sv, "oh"sv, "ovh"sv, "overhead"sv, "room"sv,
    "rm"sv, "amb"sv, "ambient"sv, "close"sv, "spot"sv, "near"sv, "far"sv, "top"sv, "bot"sv,
    "bottom"sv, "in"sv, "out"sv, "input"sv, "line"sv, "di"sv, "track"sv, "trk"sv, "dyn"sv,
    "dynamic"sv, "cond"sv, "condenser"sv, "ribbon"sv, "direct"sv, "dir"sv, "hall"sv, "overheads"sv,
    "ohs"sv, "st"sv, "ohl"sv, "ohr"sv, "over"sv, "stereo"sv, "mono"sv, "cls"sv,
};

// Dynamic levels, velocity and layer words, accent and ghost words, in several
// languages and with common abbreviations.
constexpr std::array kDynamicsWords{
    "soft"sv, "softer"sv, "softest"sv, "med"sv, "medium"sv, "mid"sv, "hard"sv, "harder"sv,
    "hardest"sv, "loud"sv, "louder"sv, "loudest"sv, "quiet"sv, "light"sv, "lite"sv, "heavy"sv,
    "max"sv, "min"sv, "full"sv, "ppp"sv, "pp"sv, "p"sv, "mp"sv, "mf"sv, "f"sv, "ff"sv, "fff"sv,
    "piano"sv, "forte"sv, "fortissimo"sv, "pianissimo"sv, "lo"sv, "low"sv, "hi"sv, "high"sv,
    "normal"sv, "norm"sv, "gentle"sv, "strong"sv, "weak"sv, "accent"sv, "ghost"sv, "vel"sv,
    "velo"sv, "velocity"sv, "layer"sv, "lyr"sv, "level"sv, "velocities"sv, "layers"sv, "levels"sv,
    "accents"sv, "dynamics"sv, "leise"sv, "laut"sv, "lauter"sv, "mittel"sv, "mittellaut"sv,
    "sanft"sv, "weich"sv, "hart"sv, "stark"sv, "schwach"sv, "kraeftig"sv, "kräftig"sv, "fest"sv,
    "zart"sv, "betont"sv, "akzent"sv, "geist"sv, "geisternote"sv, "ghostnote"sv, "doux"sv,
    "douce"sv, "fort"sv, "moyen"sv, "moyenne"sv, "faible"sv, "leger"sv, "legere"sv, "léger"sv,
    "légère"sv, "lourd"sv, "puissant"sv, "accentue"sv, "accentué"sv, "fantome"sv, "fantôme"sv,
    "suave"sv, "fuerte"sv, "medio"sv, "media"sv, "debil"sv, "débil"sv, "flojo"sv, "duro"sv,
    "blando"sv, "ligero"sv, "pesado"sv, "acento"sv, "acentuado"sv, "fantasma"sv, "mezzo"sv,
    "mezzoforte"sv, "mezzopiano"sv, "debole"sv, "leggero"sv, "pesante"sv, "morbido"sv, "accento"sv,
    "accentato"sv, "fraco"sv, "leve"sv, "médio"sv, "macio"sv, "zacht"sv, "luid"sv, "middel"sv,
    "zwaar"sv, "licht"sv, "sterk"sv, "zwak"sv, "spook"sv, "sft"sv, "sfty"sv, "hrd"sv, "hrdr"sv,
    "lt"sv, "lte"sv, "hv"sv, "hvy"sv, "md"sv, "mdm"sv, "ld"sv, "qt"sv, "nrm"sv, "nml"sv, "str"sv,
    "wk"sv, "gst"sv, "ghst"sv, "acc"sv, "accnt"sv, "acnt"sv, "mz"sv, "mzf"sv, "mzp"sv, "yowai"sv,
    "yowaku"sv, "yowame"sv, "jaku"sv, "kyou"sv, "kyo"sv, "tsuyoi"sv, "tsuyoku"sv, "tsuyome"sv,
    "chuu"sv, "chu"sv, "chuukan"sv, "futsuu"sv, "futsu"sv, "shizuka"sv, "mjuk"sv, "mjukt"sv,
    "hård"sv, "hårt"sv, "medel"sv, "mellan"sv, "starkt"sv, "svag"sv, "svagt"sv, "lätt"sv, "latt"sv,
    "tung"sv, "tungt"sv, "spök"sv, "spok"sv, "cicho"sv, "cichy"sv, "głośno"sv, "glosno"sv,
    "głośny"sv, "glosny"sv, "słaby"sv, "slaby"sv, "słabo"sv, "slabo"sv, "mocny"sv, "mocno"sv,
    "mocniej"sv, "średni"sv, "sredni"sv, "średnio"sv, "srednio"sv, "lekki"sv, "lekko"sv,
    "ciężki"sv, "ciezki"sv, "delikatny"sv, "delikatnie"sv, "twardy"sv, "miękki"sv, "miekki"sv,
    "akcentowany"sv, "whisper"sv, "whispered"sv, "ghosted"sv,
};

// Takes, round robins, variations, versions, session words and audio file types.
constexpr std::array kTakeWords{
    "take"sv, "takes"sv, "tk"sv, "alt"sv, "alternate"sv, "rr"sv, "round"sv, "robin"sv, "robins"sv,
    "var"sv, "variation"sv, "version"sv, "ver"sv, "hit"sv, "hits"sv, "rep"sv, "repeat"sv, "copy"sv,
    "kopie"sv, "copie"sv, "copia"sv, "reps"sv, "pass"sv, "passes"sv, "run"sv, "runs"sv, "seq"sv,
    "sequence"sv, "versions"sv, "old"sv, "edited"sv, "normalized"sv, "session"sv, "sessions"sv,
    "day"sv, "bonus"sv, "unused"sv, "outtake"sv, "outtakes"sv, "wav"sv, "wave"sv, "aif"sv,
    "aiff"sv, "flac"sv, "mp3"sv,
};

// Striking positions, hi-hat states, cymbal zones, techniques and implements.
// "ctr" stands twice; the set keeps it once.
constexpr std::array kArticulationWords{
    "center"sv, "centre"sv, "ctr"sv, "edge"sv, "rim"sv, "rimshot"sv, "shot"sv, "rimclick"sv,
    "sidestick"sv, "side"sv, "stick"sv, "cross"sv, "crossstick"sv, "xstick"sv, "open"sv,
    "opened"sv, "closed"sv, "half"sv, "halfopen"sv, "semi"sv, "choke"sv, "choked"sv, "bell"sv,
    "bow"sv, "tip"sv, "shank"sv, "crash"sv, "ride"sv, "ghost"sv, "flam"sv, "ruff"sv, "roll"sv,
    "buzz"sv, "press"sv, "drag"sv, "splash"sv, "pedal"sv, "foot"sv, "mute"sv, "muted"sv,
    "damped"sv, "dead"sv, "brush"sv, "brushes"sv, "mallet"sv, "mallets"sv, "hand"sv, "hands"sv,
    "swirl"sv, "sizzle"sv, "loose"sv, "tight"sv, "shell"sv, "hoop"sv, "accent"sv, "mitte"sv,
    "rand"sv, "kante"sv, "randschlag"sv, "seitenschlag"sv, "offen"sv, "geschlossen"sv,
    "halboffen"sv, "glocke"sv, "kuppe"sv, "fell"sv, "fuss"sv, "fuß"sv, "besen"sv, "schlegel"sv,
    "abgedaempft"sv, "gedaempft"sv, "gedämpft"sv, "bord"sv, "cercle"sv, "ouvert"sv, "ouverte"sv,
    "ferme"sv, "fermee"sv, "fermé"sv, "fermée"sv, "cloche"sv, "coupole"sv, "pedale"sv, "pédale"sv,
    "balai"sv, "balais"sv, "baguette"sv, "etouffe"sv, "étouffé"sv, "centro"sv, "borde"sv, "aro"sv,
    "canto"sv, "abierto"sv, "abierta"sv, "cerrado"sv, "cerrada"sv, "semiabierto"sv, "campana"sv,
    "cupula"sv, "cúpula"sv, "escobilla"sv, "escobillas"sv, "apagado"sv, "bordo"sv, "cerchio"sv,
    "aperto"sv, "aperta"sv, "chiuso"sv, "chiusa"sv, "semiaperto"sv, "spazzola"sv, "spazzole"sv,
    "smorzato"sv, "borda"sv, "aberto"sv, "aberta"sv, "fechado"sv, "fechada"sv, "semiaberto"sv,
    "vassourinha"sv, "abafado"sv, "midden"sv, "gesloten"sv, "bel"sv, "koepel"sv, "pedaal"sv,
    "zijkant"sv, "gedempt"sv, "ctr"sv, "cntr"sv, "cent"sv, "edg"sv, "rs"sv, "rmsht"sv, "rimsht"sv,
    "rmshot"sv, "xstk"sv, "xstck"sv, "xstik"sv, "xs"sv, "ss"sv, "sstk"sv, "sdstk"sv, "sidestk"sv,
    "opn"sv, "op"sv, "clsd"sv, "hlf"sv, "hlfop"sv, "hopen"sv, "chk"sv, "chkd"sv, "brsh"sv, "mlt"sv,
    "fl"sv, "drg"sv, "chushin"sv, "chuushin"sv, "chuusin"sv, "chuuou"sv, "fuchi"sv, "heri"sv,
    "rimu"sv, "rimushotto"sv, "kurosu"sv, "kurosusutikku"sv, "sutikku"sv, "opun"sv, "oopun"sv,
    "hiraki"sv, "kurozu"sv, "kuroozu"sv, "tojita"sv, "hanbiraki"sv, "kappu"sv, "beru"sv,
    "burashi"sv, "mitten"sv, "mitt"sv, "kant"sv, "kanten"sv, "kantslag"sv, "sidoslag"sv, "öppen"sv,
    "oppen"sv, "öppet"sv, "oppet"sv, "stängd"sv, "stangd"sv, "stängt"sv, "stangt"sv, "halvöppen"sv,
    "halvoppen"sv, "klocka"sv, "kupol"sv, "visp"sv, "vispar"sv, "środek"sv, "srodek"sv,
    "krawędź"sv, "krawedz"sv, "obręcz"sv, "obrecz"sv, "otwarty"sv, "otwarta"sv, "zamknięty"sv,
    "zamkniety"sv, "zamknięta"sv, "zamknieta"sv, "półotwarty"sv, "polotwarty"sv, "dzwon"sv,
    "pałka"sv, "palka"sv, "pałki"sv, "palki"sv, "miotełki"sv, "miotelki"sv, "sticks"sv, "rod"sv,
    "rods"sv, "hotrod"sv, "hotrods"sv,
};

// Letters that, before a number, name a layer or a take. The word search reads this set too:
// adding a prefix gives its words a layer key and makes the alignment compare their letters as
// well as their numbers.
constexpr std::array kCounterPrefixes{
    "v"sv, "vel"sv, "velo"sv, "velocity"sv, "l"sv, "lyr"sv, "layer"sv, "r"sv, "rr"sv, "t"sv,
    "tk"sv, "take"sv, "alt"sv, "hit"sv, "var"sv, "ver"sv, "rep"sv, "x"sv,
};

// The counter prefixes again, plus the empty stem, which is what remains of a token made of digits
// only. A WordSet drops empty words, so this list is compared entry by entry. Keep the other
// entries in step with kCounterPrefixes.
constexpr std::array kCounterStems{
    "v"sv, "vel"sv, "velo"sv, "velocity"sv, "l"sv, "lyr"sv, "layer"sv, "r"sv, "rr"sv, "t"sv,
    "tk"sv, "take"sv, "alt"sv, "hit"sv, "var"sv, "ver"sv, "rep"sv, "x"sv,
    ""sv,
};

// A narrower choice than kDynamicsWords, used by isVariationMark. "p" and "f" are not needed here,
// because that test already accepts single letters.
constexpr std::array kPlainDynamicsWords{
    "soft"sv, "softer"sv, "softest"sv, "med"sv, "medium"sv, "mid"sv, "hard"sv, "harder"sv,
    "hardest"sv, "loud"sv, "louder"sv, "quiet"sv, "light"sv, "heavy"sv, "max"sv, "min"sv, "full"sv,
    "ppp"sv, "pp"sv, "mp"sv, "mf"sv, "ff"sv, "fff"sv, "piano"sv, "forte"sv, "fortissimo"sv,
    "pianissimo"sv,
};

bool inEither(const WordSet& a, const WordSet& b, std::string_view t) { return a.contains(t) || b.contains(t); }

// "rr" followed by one or two letters, such as "rra" or "rrab". Plain "rr" is too short for this
// test but stands in kTakeWords, and "rr2" is caught as a counter with a digit.
bool isRoundRobinMark(std::string_view t)
{
    if ((t.size() != 3 && t.size() != 4) || t.substr(0, 2) != "rr")
        return false;
    return std::all_of(t.begin() + 2, t.end(), [](char c) { return isLetterByte(c); });
}

}  // namespace

// Open addressing with linear probing. The capacity is a power of two so that the mask can replace
// a modulo, and at least four times the word count, so a free slot is always near and the probe
// loop ends. The 18 counter prefixes need 72 slots and get 128, with mask 127.
WordSet::WordSet(std::span<const std::string_view> words)
{
    std::size_t capacity = 16;
    while (capacity < 4 * words.size())
        capacity *= 2;
    slots_.assign(capacity, nullptr);
    mask_ = capacity - 1;
    for (const auto& w : words) {
        // contains() runs on the half-built set here, so slots_ and mask_ have to be set before
        // this loop. Skipping repeats keeps size_ the number of distinct words.
        if (w.empty() || contains(w))
            continue;
        longest_ = std::max(longest_, w.size());
        std::size_t i = hashOf(w) & mask_;
        while (slots_[i] != nullptr)
            i = (i + 1) & mask_;
        // Stores the address of the caller's array element, not of a copy; `w` has to stay a
        // reference for this to hold.
        slots_[i] = &w;
        ++size_;
    }
}

// The local static is built once, on the first call, even when threads race for it, and the
// reference stays good until static objects are destroyed at exit. The four accessors below work
// the same way.
const WordSet& micWords()
{
    static const WordSet set{kMicWords};
    return set;
}
const WordSet& dynamicsWords()
{
    static const WordSet set{kDynamicsWords};
    return set;
}
const WordSet& takeWords()
{
    static const WordSet set{kTakeWords};
    return set;
}
const WordSet& articulationWords()
{
    static const WordSet set{kArticulationWords};
    return set;
}
const WordSet& counterPrefixes()
{
    static const WordSet set{kCounterPrefixes};
    return set;
}

std::span<const std::string_view> counterStems() { return kCounterStems; }
std::span<const std::string_view> plainDynamicsWords() { return kPlainDynamicsWords; }
std::span<const std::string_view> micWordTable() { return kMicWords; }
std::span<const std::string_view> dynamicsWordTable() { return kDynamicsWords; }
std::span<const std::string_view> takeWordTable() { return kTakeWords; }
// The table functions return the lists as written, so "ctr" comes twice here but stands once in
// articulationWords().
std::span<const std::string_view> articulationWordTable() { return kArticulationWords; }
std::span<const std::string_view> counterPrefixTable() { return kCounterPrefixes; }

bool hasDigit(std::string_view t)
{
    return std::any_of(t.begin(), t.end(), [](char c) { return isDigitByte(c); });
}

bool allDigits(std::string_view t)
{
    // all_of is true for an empty range, so the empty token needs its own test to be refused.
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return isDigitByte(c); });
}

// Lowers accented Latin capitals in UTF-8 text; the accents themselves stay, and ASCII letters are
// copied unchanged. The result has the same byte length as the token, which is why the reserve
// fits exactly.
std::string foldAccents(std::string_view token)
{
    std::string out;
    out.reserve(token.size());
    for (std::size_t i = 0; i < token.size(); ++i) {
        const auto lead = static_cast<unsigned char>(token[i]);
        // Lead bytes C3 to C5 with a continuation byte cover U+00C0 to U+017F. Everything else,
        // including a lead byte cut off at the end of the token, is copied byte by byte.
        const bool pair = (lead >= 0xC3 && lead <= 0xC5) && i + 1 < token.size()
                          && (static_cast<unsigned char>(token[i + 1]) & 0xC0) == 0x80;
        if (!pair) {
            out.push_back(token[i]);
            continue;
        }
        unsigned c = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(token[i + 1]) & 0x3Fu);
        // Up to U+00DE a small letter stands 0x20 above its capital: "É" is C3 89, so c = 0xC9
        // becomes 0xE9, written C3 A9. U+00D7 is the multiplication sign and has no small form.
        // Further up, capital and small letter are neighbours, with the capital even in some
        // ranges and odd in others: "Ł" is 0x141, odd, and becomes 0x142.
        if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
            c += 0x20;
        else if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
            c += (c % 2 == 0) ? 1 : 0;
        else if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
            c += (c % 2 == 1) ? 1 : 0;
        else if (c == 0x178)
            c = 0xFF;
        // No branch leads above U+017F, so two bytes are always enough.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        ++i;
    }
    return out;
}

// A cheap test that spares most tokens the string foldAccents allocates. After C3 the bytes 80 to
// 9E hold the capitals, while 9F is "ß" and the small letters follow it, so "fuß" needs no fold.
// C4 and C5 mix both cases and always ask for one; a needless fold only costs time.
bool needsFold(std::string_view token)
{
    for (std::size_t i = 0; i + 1 < token.size(); ++i) {
        const auto b = static_cast<unsigned char>(token[i]);
        const auto next = static_cast<unsigned char>(token[i + 1]);
        if (b == 0xC4 || b == 0xC5 || (b == 0xC3 && next >= 0x80 && next <= 0x9E))
            return true;
    }
    return false;
}

bool isArticulationWord(std::string_view token)
{
    if (articulationWords().contains(token))
        return true;
    // "Öppen" is found this way, folded to "öppen". Tokens that needsFold turns down skip the
    // second lookup, as folding would not change them.
    return needsFold(token) && articulationWords().contains(foldAccents(token));
}

bool isVariationWord(std::string_view token)
{
    if (token.empty())
        return false;
    // The plain lookups come first because they need no new string; the order does not change the
    // answer, since every test can only add a yes.
    if (inEither(dynamicsWords(), takeWords(), token))
        return true;
    if (needsFold(token) && inEither(dynamicsWords(), takeWords(), foldAccents(token)))
        return true;
    if (isArticulationWord(token))
        return true;
    // Digits are removed wherever they stand and the rest must be a whole stem: "take2" leaves
    // "take" and passes, "12" leaves the empty stem and passes, "snare2" leaves "snare" and fails.
    if (hasDigit(token)) {
        std::string rest;
        for (char c : token)
            if (!isDigitByte(c))
                rest.push_back(c);
        for (auto stem : counterStems())
            if (rest == stem)
                return true;
    }
    return isRoundRobinMark(token);
}

// Takes the bare prefix only: "v" passes, but "v2" does not, as no digits are removed here.
bool isCounterPrefix(std::string_view token) { return counterPrefixes().contains(token); }

bool isNumberedMicWord(std::string_view token)
{
    // A mic word without a number is not accepted here; "oh1" passes because its digits go and
    // "oh" is in the set.
    if (!hasDigit(token))
        return false;
    std::string rest;
    for (char c : token)
        if (!isDigitByte(c))
            rest.push_back(c);
    return micWords().contains(rest);
}

// Wider than isVariationWord for numbers and single letters, as any digit is enough: "snare2"
// passes here but not there. It is narrower for words, since only the short dynamics list counts,
// without folding, so "take" alone fails.
bool isVariationMark(std::string_view token)
{
    if (token.size() == 1 && isLetterByte(token[0]))
        return true;
    if (hasDigit(token))
        return true;
    if (isRoundRobinMark(token))
        return true;
    return std::find(kPlainDynamicsWords.begin(), kPlainDynamicsWords.end(), token) != kPlainDynamicsWords.end();
}

// These four also stand in kTakeWords, so each copy word is a variation word too; a new one
// belongs in both places. hasCopyWord calls this after cutting off the mark.
bool isCopyWord(std::string_view token)
{
    return token == "copy" || token == "kopie" || token == "copie" || token == "copia";
}

}  // namespace kv6::ui::zemedit::logic::roommatch
