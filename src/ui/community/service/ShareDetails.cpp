// The share service's details, fixes and new versions of the user's own shares.
#include "ui/community/service/ShareDetails.h"

#include "platform/Threads.h"
#include "services/community/KitCommunityRecord.h"
#include "ui/community/CommunityHooks.h"
#include "ui/community/ShareLayer.h"
#include "ui/community/ShareSession.h"
#include "ui/community/service/FixAskCard.h"

#include <juce_events/juce_events.h>

namespace kv6::ui::community {

namespace cs = core::store::community;

std::optional<DetailsPlan> detailsPlan(cs::ShareState state, std::optional<cs::Refusal> refusal)
{
    if (state == cs::ShareState::Removed) {
        if (refusal && refusal->verdict == "store_samples")
            return DetailsPlan{std::move(refusal), true};
        cs::Refusal removed;
        removed.verdict = "removed";
        return DetailsPlan{std::move(removed), false};
    }
    if (!refusal)
        return std::nullopt;
    return DetailsPlan{std::move(refusal), true};
}

std::string sharedFileChooserTitle(const std::string& name)
{
    return "Choose the ZEM you shared as \xE2\x80\x9C" + name + "\xE2\x80\x9D";
}

namespace {

// The sign-in gate of details and new versions: signed out, the sign-in is asked for.
bool signedInOrAsk(cs::CommunityHost& host, const ShareService::Env& env)
{
    if (host.signedIn())
        return true;
    if (env.openSignIn)
        env.openSignIn();
    return false;
}

}  // namespace

void ShareService::showShareDetails(const std::string& id, const std::string& name, cs::ShareState state,
                                    std::optional<cs::Refusal> refusal)
{
    cs::CommunityHost* host = env.host ? env.host() : nullptr;
    if (host == nullptr || env.layer == nullptr || !cs::isPlainId(id) || !signedInOrAsk(*host, env))
        return;
    auto plan = detailsPlan(state, std::move(refusal));
    if (!plan)
        return;
    withTerms([this, id, name, plan = std::move(*plan)] {
        withSharedFile(id, name, [this, id, plan](const std::string& path) {
            Session* session = openShare(path, plan.replaces ? id : std::string());
            if (session == nullptr)
                return;
            // Shown once the kit is read, as the answer of a refused upload.
            cs::ShareOutcome outcome = session->pendingOutcome.value_or(cs::ShareOutcome{});
            outcome.kind = cs::ShareStep::Refused;
            outcome.refusal = plan.refusal;
            outcome.zemId = id;
            session->pendingOutcome = std::move(outcome);
        });
    });
}

void ShareService::fixShare(const std::string& id, const std::string& name, std::optional<cs::Refusal> refusal)
{
    if (!cs::isPlainId(id))
        return;
    withSharedFile(id, name, [this, name, refusal = std::move(refusal)](const std::string& path) {
        if (!refusal || refusal->verdict != "store_samples") {
            openEditorAsked(path, name, {});
            return;
        }
        pool.addJob([this, weak = token(), path, name, refusal = *refusal] {
            platform::setCurrentThreadName(kThreadShareReads);
            std::vector<std::uint64_t> ids = cs::matchRefusedSamples(path, refusal);
            juce::MessageManager::callAsync([this, weak, path, name, ids = std::move(ids)]() mutable {
                if (weak.lock() != nullptr)
                    openEditorAsked(path, name, std::move(ids));
            });
        });
    });
}

void ShareService::shareNewVersion(const std::string& id, const std::string& name)
{
    cs::CommunityHost* host = env.host ? env.host() : nullptr;
    if (host == nullptr || !cs::isPlainId(id) || !signedInOrAsk(*host, env))
        return;
    withTerms([this, id, name] {
        withSharedFile(id, name, [this, id](const std::string& path) { (void) openShare(path, id); });
    });
}

void ShareService::withSharedFile(const std::string& id, const std::string& name,
                                  std::function<void(const std::string&)> then)
{
    if (!cs::isPlainId(id) || !then)
        return;
    // Missing files, folders and relative paths are passed over.
    const std::string recorded = firstInstalledFile(sharedList, id);
    if (!recorded.empty()) {
        then(recorded);
        return;
    }
    if (!env.chooseKitFile)
        return;
    env.chooseKitFile(sharedFileChooserTitle(name), [this, weak = token(), id, then = std::move(then)](const std::string& path) {
        if (path.empty() || weak.lock() == nullptr || firstExistingFile({path}).empty())
            return;
        // The chosen file replaces every file recorded for the id.
        (void) sharedList.record(id, {path});
        then(path);
    });
}

void ShareService::openEditorAsked(const std::string& kitPath, const std::string& name,
                                   std::vector<std::uint64_t> sampleIds)
{
    const auto [lanePath, laneName] = env.currentLaneZem ? env.currentLaneZem() : std::pair<std::string, std::string>{};
    const std::optional<std::string> question = editAskNotice(kitPath, lanePath, name, laneName);
    if (!question) {
        if (env.openZemEditorOn)
            env.openZemEditorOn(kitPath, std::move(sampleIds), false);
        return;
    }
    if (env.layer == nullptr)
        return;
    auto card = std::make_unique<FixAskCard>();
    card->bodyText = juce::String::fromUTF8(question->c_str());
    card->repaint();
    // The card may outlive this service (the editor builds a new one): it still closes.
    juce::Component::SafePointer<ShareLayer> layer(env.layer);
    card->onLoadAndEdit = [this, weak = token(), layer, kitPath, sampleIds] {
        if (layer != nullptr)
            layer->closeSoon();
        if (weak.lock() != nullptr && env.openZemEditorOn)
            env.openZemEditorOn(kitPath, sampleIds, true);
    };
    card->onCancel = [layer] {
        if (layer != nullptr)
            layer->closeSoon();
    };
    openSession = nullptr;
    openFolderRun = nullptr;
    env.layer->show(std::move(card));
}

}  // namespace kv6::ui::community
