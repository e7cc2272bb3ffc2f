/*
 * Builds the records that the My Shares model takes in, with defaults for whatever a test does not
 * care about. The small builders make single rows, list pages and statuses by plain assignment and
 * check nothing. loadedModel joins them by sending a finished answer through applyMine, so a test
 * starts from a state the model worked out itself, not from fields set by hand.
 */
#pragma once
// Rows of a user's shares, collections and got kits as the mine and account answers bring
// them, for the My Shares tests.
#include "ui/community/shares/MySharesModel.h"

#include <optional>
#include <string>
#include <vector>

namespace kv6::test::my_shares {

namespace cs = core::store::community;

// A refusal exists only when a code is given: a Refused share with an empty code has none at all,
// which is a case of its own. Version 0 stands for a share that has not been live yet.
inline cs::MyShare share(const std::string& id, const std::string& name, cs::ShareState state,
                         std::uint64_t version = 1, const std::string& refusalCode = {},
                         const std::string& collectionId = {})
{
    cs::MyShare s;
    s.kit.id = id;
    s.kit.name = name;
    s.kit.drum = "snare";
    s.kit.version = version;
    s.kit.collectionId = collectionId;
    s.state = state;
    if (!refusalCode.empty())
        s.refusal = cs::Refusal{refusalCode, {}, {}, {}};
    return s;
}

inline cs::CollectionItem collection(const std::string& id, const std::string& name, const std::string& status = "open",
                                     std::uint64_t liveCount = 0)
{
    cs::CollectionItem c;
    c.id = id;
    c.name = name;
    c.status = status;
    c.liveCount = liveCount;
    return c;
}

inline cs::AccountListRow gotRow(const std::string& id, std::uint64_t version = 1)
{
    cs::AccountListRow row;
    row.kit.id = id;
    row.kit.name = "Kit " + id;
    row.kit.version = version;
    return row;
}

// total and perPage are independent of the number of ids, so a test can make short, overlong or
// overlapping pages.
inline cs::AccountListPage listPage(std::vector<std::string> ids, std::uint64_t total, std::uint64_t perPage)
{
    cs::AccountListPage page;
    page.total = total;
    page.perPage = perPage;
    for (const auto& id : ids)
        page.items.push_back(gotRow(id));
    return page;
}

inline cs::CommunityStatus status(cs::CommunityStatus::Kind kind, const std::string& text = {})
{
    return cs::CommunityStatus::make(kind, 0, text);
}

// A model that received one mine answer with these rows.
inline ui::community::logic::MySharesModel loadedModel(std::vector<cs::MyShare> rows,
                                                       std::vector<cs::CollectionItem> collections = {},
                                                       const std::string& handle = "drummer")
{
    ui::community::logic::MySharesModel model;
    // Sets what planning a fetch would have set. applyMine drops an answer whose number does not
    // match, so this 1 and the one passed below belong together.
    model.mineSeq = 1;
    model.mineInFlight = true;
    cs::MineAnswer answer;
    answer.handle = handle;
    answer.shares = std::move(rows);
    answer.collections = std::move(collections);
    model.applyMine(1, status(cs::CommunityStatus::Kind::Ok), std::move(answer));
    return model;
}

}  // namespace kv6::test::my_shares
