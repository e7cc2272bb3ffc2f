/*
 * Keeps the state of one send: beginSend enters state 2, applyProgress takes reports only during
 * it, fail ends it in state 6, and tryAgain returns to the form in state 1. These functions change
 * fields alone, so the caller has to redraw the sheet afterwards.
 */
#include "ui/community/ShareSession.h"

#include "format/Result.h"
#include "runtime/MonotonicClock.h"
#include "runtime/Paths.h"

namespace kv6::ui::community {

std::uint64_t ShareService::fallbackNowMs() noexcept { return core::monotonicMs(); }

void ShareService::Session::beginSend(std::uint64_t nowMs)
{
    state = 2;
    phase = 0;
    slow = false;
    bytesSent = 0;
    bytesTotal = 0;
    uploadStartMs = 0;
    outcome.reset();
    lastProgressMs = nowMs;
}

void ShareService::Session::fail(unsigned code)
{
    state = 6;
    errorCode = code;
    const char* reason = shareReasonText(static_cast<int>(code));
    // Codes 1 to 11 show a number 439 higher, so 1 reads 440 and 11 reads 450; other codes show
    // the bare reason.
    errorText = code >= 1 && code <= 11 ? core::withErrorCode(reason, static_cast<long long>(code) + 439)
                                        : std::string(reason);
    const bool retryable = code == 7 || code == 8 || code == 10 || code == 12 || code == 13;
    // Needs kitReadOk as well, because tryAgain refuses without it.
    errorAction = retryable && kitReadOk ? 1 : 0;
}

void ShareService::Session::applyProgress(const core::store::community::ShareProgress& report, std::uint64_t nowMs)
{
    if (state != 2) return;
    const auto reported = static_cast<std::uint8_t>(report.stage);
    if (reported == 3) {
        // Stamped on the first stage 3 report only, so later reports don't restart the upload's
        // clock.
        if (phase != 3) uploadStartMs = nowMs;
        phase = 3;
        bytesSent = report.done;
        bytesTotal = report.total;
    } else {
        phase = reported;
    }
    lastProgressMs = nowMs;
}

bool ShareService::Session::tryAgain()
{
    if (state == 0 || !kitReadOk) return false;
    state = 1;
    errorCode = 0;
    errorText.clear();
    errorAction = 0;
    return true;
}

std::optional<std::string> editAskNotice(std::string_view kitPath, std::string_view loadedPath,
                                         std::string_view kitName, std::string_view laneName)
{
    if (!loadedPath.empty() && core::pathAbsolute(kitPath) == core::pathAbsolute(loadedPath)) return std::nullopt;
    return "To edit it, " + std::string(kitName) + " is loaded on the " + std::string(laneName) + " lane.";
}

}  // namespace kv6::ui::community
