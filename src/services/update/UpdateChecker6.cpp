#include "services/update/UpdateChecker6.h"

#include "services/HttpRequest.h"

#include "platform/Threads.h"
#include "runtime/DiagLog.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <system_error>

namespace kv6::core {

namespace updatecheck {

namespace {

bool plainHostName(const juce::String& name)
{
    if (name.isEmpty())
        return false;
    for (auto c : name)
        if (!(juce::CharacterFunctions::isLetterOrDigit(c) && c < 128) && c != '.' && c != '-')
            return false;
    return true;
}

// A host name with an optional port of 1 to 5 digits; nothing else reaches the
// address (it is also handed to the browser launcher's command line).
bool usableHost(const juce::String& host)
{
    const int colon = host.indexOfChar(':');
    if (colon < 0)
        return plainHostName(host);
    const auto port = host.substring(colon + 1);
    return plainHostName(host.substring(0, colon)) && port.isNotEmpty() && port.length() <= 5
           && port.containsOnly("0123456789");
}

bool xdgOpenInstalled()
{
    const auto path = juce::SystemStats::getEnvironmentVariable("PATH", {});
    for (const auto& folder : juce::StringArray::fromTokens(path, ":", {})) {
        if (folder.isEmpty() || !juce::File::isAbsolutePath(folder))
            continue;
        const juce::File candidate = juce::File(folder).getChildFile("xdg-open");
        if (candidate.existsAsFile() && candidate.hasReadAccess())
            return true;
    }
    return false;
}

BrowserLauncher& launcher()
{
    static BrowserLauncher instance;
    return instance;
}

// The value of a component's leading digits, saturating; moves past the component
// and its point.
std::uint64_t nextComponent(const std::string& s, std::size_t& pos) noexcept
{
    std::uint64_t value = 0;
    constexpr std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        const auto digit = static_cast<std::uint64_t>(s[pos] - '0');
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
        ++pos;
    }
    while (pos < s.size() && s[pos] != '.')
        ++pos;
    if (pos < s.size())
        ++pos;
    return value;
}

}  // namespace

juce::String versionPageAddress(const juce::String& host)
{
    if (!usableHost(host))
        return {};
    const bool loopback = host == "127.0.0.1" || host.startsWith("127.0.0.1:");
    return (loopback ? "http://" : "https://") + host + kPagePath;
}

void setBrowserLauncher(BrowserLauncher l) { launcher() = std::move(l); }

void openInBrowser(const juce::String& address)
{
    if (address.isEmpty())
        return;
    if (launcher()) {
        launcher()(address);
        return;
    }
    if (!xdgOpenInstalled()) {
        diag::appendLine("update page: no browser can be opened (xdg-open is not installed): "
                         + address.toStdString());
        return;
    }
    if (!juce::URL(address).launchInDefaultBrowser())
        diag::appendLine("update page: the browser did not start: " + address.toStdString());
}

int compareVersions(const std::string& page, const std::string& own) noexcept
{
    std::size_t i = 0, j = 0;
    while (i < page.size() || j < own.size()) {
        const auto a = nextComponent(page, i);
        const auto b = nextComponent(own, j);
        if (a != b)
            return a > b ? 3 : 2;
    }
    return 2;
}

std::pair<int, std::string> parseVersionPage(const std::string& text, const std::string& own)
{
    if (text.empty())
        return {0, {}};
    static const std::string marker = "Current version:";
    const auto at = text.size() >= 16 ? text.find(marker) : std::string::npos;
    if (at == std::string::npos)
        return {1, {}};
    std::size_t pos = at + marker.size();
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
        ++pos;
    const std::size_t begin = pos;
    while (pos < text.size() && ((text[pos] >= '0' && text[pos] <= '9') || text[pos] == '.'))
        ++pos;
    std::string version = text.substr(begin, pos - begin);
    if (version.empty())
        return {1, {}};
    return {compareVersions(version, own), std::move(version)};
}

void cancelRequestSlot(CancelToken& slot)
{
    std::function<void()> abort;
    {
        const std::lock_guard<std::mutex> lock(slot.mutex);
        slot.cancelled = true;
        abort = std::move(slot.onCancel);
        slot.onCancel = nullptr;
    }
    if (abort)
        abort();
}

}  // namespace updatecheck

UpdateAnswerRecord& lastUpdateAnswer()
{
    static UpdateAnswerRecord record;
    return record;
}

UpdateChecker6::UpdateChecker6(std::string ownVersion, const juce::String& host, std::function<double()> c)
    : currentVersion(std::move(ownVersion)), clock(std::move(c))
{
    if (!clock)
        clock = [] { return juce::Time::getMillisecondCounterHiRes() / 1000.0; };
    const auto address = updatecheck::versionPageAddress(host);
    if (address.isNotEmpty())
        fetch = [address](updatecheck::CancelToken& t) { return fetchVersionPage(t, address); };
}

UpdateChecker6::~UpdateChecker6()
{
    updatecheck::cancelRequestSlot(token);
    if (worker.joinable())
        worker.join();
}

void UpdateChecker6::start()
{
    // No page to read (no host configured): no check, no thread.
    if (!fetch)
        return;
    if (!cachedAnswer) {
        const double now = clock();
        auto& record = lastUpdateAnswer();
        const std::lock_guard<std::mutex> lock(record.mutex);
        if (record.valid && record.time <= now && now - record.time < updatecheck::kAnswerLifetime)
            cachedAnswer = std::make_pair(record.status, record.version);
    }
    if (cachedAnswer)
        return;
    bool expected = false;
    if (!running.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return;
    {
        const std::lock_guard<std::mutex> lock(resultMutex);
        if (hasResult) {
            running.store(false, std::memory_order_release);
            return;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(token.mutex);
        if (token.cancelled) {
            running.store(false, std::memory_order_release);
            return;
        }
    }
    if (worker.joinable())
        worker.join();
    try {
        worker = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // A later start tries again.
        running.store(false, std::memory_order_release);
    }
}

void UpdateChecker6::run()
{
    platform::setCurrentThreadName("kv6-t11");
    std::string text;
    if (fetch) {
        try {
            text = fetch(token);
        } catch (...) {
            text.clear();
        }
    }
    bool cancelled = false;
    {
        const std::lock_guard<std::mutex> lock(token.mutex);
        cancelled = token.cancelled;
    }
    auto outcome = cancelled ? std::pair<int, std::string>{0, {}} : updatecheck::parseVersionPage(text, currentVersion);
    {
        const std::lock_guard<std::mutex> lock(resultMutex);
        status = outcome.first;
        latestVersion = std::move(outcome.second);
        hasResult = true;
    }
    running.store(false, std::memory_order_release);
}

std::string UpdateChecker6::fetchVersionPage(updatecheck::CancelToken& t, const juce::String& address)
{
    if (address.isEmpty())
        return {};
    auto request = std::make_shared<net::HttpRequest>(address.toStdString());
    // A redirect could lead an HTTPS check to plain HTTP: none is followed.
    request->setTimeoutMs(updatecheck::kConnectTimeoutMs);
    request->setMaxBodyBytes(updatecheck::kMaxBodyBytes);
    bool cancelled = false;
    {
        const std::lock_guard<std::mutex> lock(t.mutex);
        cancelled = t.cancelled;
        if (!cancelled)
            t.onCancel = [request] { request->cancel(); };
    }
    if (cancelled)
        return {};
    std::string text;
    try {
        (void) request->perform();
        text = request->body();
    } catch (...) {
        text.clear();
    }
    {
        const std::lock_guard<std::mutex> lock(t.mutex);
        t.onCancel = nullptr;
        cancelled = t.cancelled;
    }
    return cancelled ? std::string() : text;
}

juce::String UpdateChecker6::statusText()
{
    std::optional<std::pair<int, std::string>> answer;
    bool own = false;
    if (cachedAnswer) {
        answer = cachedAnswer;
    } else {
        const std::lock_guard<std::mutex> lock(resultMutex);
        if (hasResult) {
            answer = std::make_pair(status, latestVersion);
            own = true;
        }
    }
    if (!answer)
        return {};
    if (own && !recorded) {
        if (answer->first == 2 || answer->first == 3) {
            const double now = clock();
            auto& record = lastUpdateAnswer();
            const std::lock_guard<std::mutex> lock(record.mutex);
            record.valid = true;
            record.status = answer->first;
            record.version = answer->second;
            record.time = now;
        }
        recorded = true;
    }
    if (answer->first != 3)
        return {};
    return juce::String(updatecheck::kAnnouncement) + juce::String(answer->second);
}

UpdateChecker6::Result UpdateChecker6::result()
{
    const std::lock_guard<std::mutex> lock(resultMutex);
    return {status, latestVersion, hasResult};
}

}  // namespace kv6::core
