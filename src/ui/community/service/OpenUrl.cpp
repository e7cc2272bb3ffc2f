#include "ui/community/service/OpenUrl.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace kv6::ui::community {

namespace {

bool isMailChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
           || c == '_' || c == '+';
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Unreserved characters and %XX escapes only.
bool isEncodedText(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '~')
            continue;
        if (c != '%' || i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
            return false;
        i += 2;
    }
    return true;
}

bool isWebAddress(const std::string& address)
{
    constexpr std::string_view scheme = "https://";
    if (address.size() <= scheme.size() || address.compare(0, scheme.size(), scheme) != 0)
        return false;
    const char host = address[scheme.size()];
    if (host == '/' || host == '?' || host == '#')
        return false;
    return std::all_of(address.begin(), address.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && std::strchr("\"'<>\\`", c) == nullptr;
    });
}

bool isMailLink(const std::string& address)
{
    constexpr std::string_view scheme = "mailto:", subject = "?subject=", body = "&body=";
    if (address.compare(0, scheme.size(), scheme) != 0)
        return false;
    const std::size_t q = address.find(subject, scheme.size());
    if (q == std::string::npos || !isPlainMailAddress(address.substr(scheme.size(), q - scheme.size())))
        return false;
    const std::size_t b = address.find(body, q + subject.size());
    if (b == std::string::npos)
        return false;
    return isEncodedText(address.substr(q + subject.size(), b - q - subject.size()))
           && isEncodedText(address.substr(b + body.size()));
}

// Started handlers are kept until a later launch finds them ended, so none stays a zombie.
std::vector<std::unique_ptr<juce::ChildProcess>>& started()
{
    static std::vector<std::unique_ptr<juce::ChildProcess>> list;
    return list;
}

bool launchChild(const std::vector<std::string>& arguments)
{
    auto& list = started();
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& p) { return !p->isRunning(); }), list.end());
    juce::StringArray argv;
    for (const std::string& a : arguments)
        argv.add(juce::String::fromUTF8(a.c_str()));
    auto child = std::make_unique<juce::ChildProcess>();
    if (!child->start(argv, 0))
        return false;
    list.push_back(std::move(child));
    return true;
}

UrlLauncher& launcher()
{
    static UrlLauncher current;
    return current;
}

}  // namespace

bool isPlainMailAddress(const std::string& address)
{
    const std::size_t at = address.find('@');
    if (at == std::string::npos || at == 0 || at + 1 >= address.size() || address.find('@', at + 1) != std::string::npos)
        return false;
    return std::all_of(address.begin(), address.end(), [](char c) { return c == '@' || isMailChar(c); });
}

bool isOpenableAddress(const std::string& address) { return isWebAddress(address) || isMailLink(address); }

bool openUrl(const std::string& address)
{
    if (!isOpenableAddress(address)) {
        juce::Logger::writeToLog("community: an address that is neither https nor a support mail link was not opened");
        return false;
    }
    const std::vector<std::string> arguments{"xdg-open", address};
    return launcher() ? launcher()(arguments) : launchChild(arguments);
}

void setUrlLauncher(UrlLauncher replacement) { launcher() = std::move(replacement); }

}  // namespace kv6::ui::community
