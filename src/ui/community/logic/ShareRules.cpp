/*
 * Cleans and checks what the user typed for a share: tags, name, description and handle, and turns
 * failure codes into sentences. The normalize functions return the text in its cleaned form or
 * nothing, while the problem functions return a message, empty when the input is fine. Lengths are
 * counted in code points by codePointCount, after white space is tidied, so stray spaces at the
 * ends don't use up a limit.
 */
#include "ui/community/logic/ShareRules.h"

#include "format/CommunityRecord.h"

namespace kv6::ui::community {
namespace {

bool isAsciiSpace(unsigned char b) noexcept { return (b >= 9 && b <= 13) || b == 32; }
// Bytes of 128 and up are not controls, so the parts of a UTF-8 character pass.
bool isControl(unsigned char b) noexcept { return b < 32 || b == 127; }

}  // namespace

std::size_t codePointCount(std::string_view text) noexcept
{
    std::size_t n = 0;
    // A two-byte character such as C3 A9 counts once: A9 has the top bits 10 and is skipped.
    for (unsigned char b : text)
        if ((b & 0xC0) != 0x80) ++n;
    return n;
}

std::string collapseWhiteSpace(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // A space is only noted here and written before the next visible byte, so leading and trailing
    // runs vanish: "  a \t b " becomes "a b".
    bool spaceDue = false;
    for (unsigned char b : text) {
        if (isAsciiSpace(b)) {
            spaceDue = true;
            continue;
        }
        if (spaceDue && !out.empty()) out.push_back(' ');
        spaceDue = false;
        out.push_back(static_cast<char>(b));
    }
    return out;
}

std::optional<std::string> normalizeTag(const char* text, std::size_t length)
{
    // A null pointer is read as empty text and ends in nullopt below, whatever length says.
    std::string tag = collapseWhiteSpace(std::string_view(text, text == nullptr ? 0 : length));
    // Lower-casing comes before the check, which refuses capitals: " Hi  Hat" passes as "hi hat".
    // Non-ASCII letters keep their case.
    for (char& c : tag)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (tag.empty() || codePointCount(tag) > 24) return std::nullopt;
    for (unsigned char b : tag) {
        const bool fine = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || b == '-' || b == ' ' || b >= 0x80;
        if (!fine) return std::nullopt;
    }
    return tag;
}

std::string nameProblemText(std::string_view name)
{
    if (name.empty()) return "Give it a name.";
    // Checked on the raw text, so a tab or line break is refused rather than tidied away.
    for (unsigned char b : name)
        if (isControl(b)) return "A name can't hold control characters.";
    const std::string tidy = collapseWhiteSpace(name);
    if (tidy.empty()) return "Give it a name.";
    // Measured on the tidied text, so a run of spaces between words counts as one character.
    if (codePointCount(tidy) > 64) return "Use at most 64 characters.";
    return {};
}

std::optional<std::string> normalizeDescription(std::string_view typed)
{
    std::string lf;
    lf.reserve(typed.size());
    for (std::size_t i = 0; i < typed.size(); ++i) {
        const char c = typed[i];
        // CR LF and a lone CR both become one LF; skipping the LF of a pair keeps it from counting
        // as two breaks.
        if (c == '\r') {
            lf.push_back('\n');
            if (i + 1 < typed.size() && typed[i + 1] == '\n') ++i;
        } else {
            lf.push_back(c);
        }
    }
    for (unsigned char b : lf)
        if (isControl(b) && b != '\n') return std::nullopt;
    std::string out;
    out.reserve(lf.size());
    // Counts line breaks in a row and keeps two, so "a\n\n\n\nb" becomes "a\n\nb", with one blank
    // line.
    int run = 0;
    for (char c : lf) {
        run = c == '\n' ? run + 1 : 0;
        if (run <= 2) out.push_back(c);
    }
    const auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    std::size_t begin = 0, end = out.size();
    while (begin < end && trimmed(out[begin])) ++begin;
    while (end > begin && trimmed(out[end - 1])) --end;
    out = out.substr(begin, end - begin);
    if (codePointCount(out) > 2000) return std::nullopt;
    return out;
}

std::string descriptionProblemText(std::string_view typed)
{
    // The check is the normalizing itself, so the message and the text to send can't disagree.
    // With no control character found below, length is the one reason left.
    if (normalizeDescription(typed)) return {};
    for (unsigned char b : typed) {
        // A CR is no problem, since normalizeDescription turns it into a line break.
        if (b == '\r') continue;
        if (isControl(b) && b != '\n') return "The description can't hold control characters.";
    }
    return "Use at most 2,000 characters.";
}

std::string handleProblemText(const HandleState& fields)
{
    const std::string trimmed = fmt::community::trimText(fields.handleText);
    if (trimmed.empty()) return "Type a handle.";
    if (fmt::community::isValidHandle(trimmed)) return {};
    // 32 code points of up to four bytes take at most 128 bytes, hence the second bound.
    if (codePointCount(trimmed) > 32 || trimmed.size() >= 129) return "Use at most 32 characters.";
    return "A handle can't hold control characters.";
}

int drumFromWord(std::string_view word) noexcept
{
    static constexpr std::string_view kWords[] = {"kick", "snare", "hh", "tom", "cymbal", "other"};
    // The match is exact and case-sensitive; "hh" at index 2 gives 3.
    for (int i = 0; i < 6; ++i)
        if (word == kWords[i]) return i + 1;
    return 0;
}

bool applyTagRule(std::string_view piece, std::vector<std::string>& tags, std::string& problem,
                  const char* limitText)
{
    problem.clear();
    const std::string tidy = collapseWhiteSpace(piece);
    // Blank input adds nothing and leaves problem empty, so no message is due.
    if (tidy.empty()) return false;
    auto tag = normalizeTag(tidy);
    if (!tag) {
        problem = kTagRuleText;
        return false;
    }
    // Looked up before the limit, so repeating a tag that a full list already holds still
    // succeeds.
    for (const auto& t : tags)
        if (t == *tag) return true;
    if (tags.size() < kMaxTags) {
        tags.push_back(std::move(*tag));
        return true;
    }
    problem = limitText;
    return false;
}

const char* shareReasonText(int code) noexcept
{
    switch (code) {
    case 1: return "That file isn't a ZEM Kolvaren can share. It may be damaged, or it may not be a Kolvaren ZEM.";
    case 2: return "That ZEM was made with an older Kolvaren. Open it in the ZEM editor and save it, then share it.";
    case 4: return "That ZEM is larger than the 2 GB limit for a shared ZEM.";
    case 5: return "That ZEM has no samples that play.";
    case 6:
        return "That ZEM holds the name of a folder on this computer in a place Kolvaren can't clean, so it wasn't sent.";
    case 7: return "Kolvaren couldn't read that ZEM to make the copy it sends.";
    case 8: return "The ZEM didn't arrive complete. Share it again.";
    case 9: return "That ZEM was taken down from the Community, so it can't be shared again.";
    case 10: return "The Community didn't take the share. Try again later, or write to support.";
    case 11: return "That file couldn't be read as audio.";
    case 12: return "You're offline. Nothing was shared. Try again when you're connected.";
    case 13: return "The Community isn't available right now. Nothing was shared.";
    default: return "";
    }
}

}  // namespace kv6::ui::community
