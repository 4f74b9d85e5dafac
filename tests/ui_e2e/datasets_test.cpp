// The dataset lists in the real window, as a new user meets them: the fixture hub's records with
// their badges, the search sent in the list's own order, and the archived list.
#include "real_window.hpp"

namespace corvanta::testing {
namespace {

// The cards in view: [title, state] for each.
constexpr const char* kCards = R"(
  return Array.from(document.querySelectorAll('[data-testid="dataset-card"]')).map((card) => [
    card.querySelector('h3').innerText,
    card.querySelector('[data-testid="dataset-state"]').dataset.state,
  ]);)";

class DatasetLists : public RealWindow {
 protected:
  // The list's queries as the hub received them, in order.
  std::vector<std::string> queries() {
    std::vector<std::string> out;
    if (auto seen = server_->control("GET", "datasets"))
      for (const auto& q : (*seen)["queries"]) out.push_back(q["query"].get<std::string>());
    return out;
  }
  // Waits until the page shows exactly `n` cards; answers them.
  Result<json> cards(std::size_t n) {
    return page_eventually(session_->driver(),
                           fmt::format("const cards = (() => {{ {} }})(); return cards.length === {} ? cards : null;", kCards, n), 30s);
  }
};

TEST_F(DatasetLists, ShowTheHubRecordsWithTheirBadgesAndSearchSendsTheQueryInOrder) {
  sign_in();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(click("//nav[@aria-label='Main']//a[normalize-space()='Datasets']"));

  auto shown = cards(4);
  ASSERT_TRUE(shown) << shown.error().message();
  EXPECT_EQ(*shown, json::parse(R"([["Sales", "online"], ["desktop-e2e-scans", "busy"], ["Eyes", "error"],
                                    ["Shared cohort", "offline"]])"));
  // The list may be read again (focus, its 30 s refresh), always with the same query.
  const auto first = queries();
  ASSERT_FALSE(first.empty());
  for (const auto& q : first) EXPECT_EQ(q, "offset=0&limit=8&state=active");
  auto title = session_->driver().execute("return document.title;");
  ASSERT_TRUE(title);
  EXPECT_EQ(*title, "Datasets - Corvanta");

  ASSERT_TRUE(type("//input[@data-testid='dataset-search']", "cohort"));
  auto found = cards(1);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, json::parse(R"([["Shared cohort", "offline"]])"));
  std::vector<std::string> searched;
  for (const auto& q : queries())
    if (q.find("search") != std::string::npos) searched.push_back(q);
  // The search goes out 250 ms after the last key; on a busy machine keys can come further apart,
  // so a prefix may go out first, always in the list's own order.
  ASSERT_FALSE(searched.empty());
  EXPECT_EQ(searched.back(), "offset=0&limit=8&search=cohort&state=active");
  for (const auto& q : searched) {
    const std::string head = "offset=0&limit=8&search=", tail = "&state=active";
    ASSERT_TRUE(q.starts_with(head) && q.ends_with(tail)) << q;
    EXPECT_TRUE(std::string("cohort").starts_with(q.substr(head.size(), q.size() - head.size() - tail.size()))) << q;
  }

  ASSERT_TRUE(click("//button[@role='tab' and normalize-space()='Archived'] | //a[@role='tab' and normalize-space()='Archived']"));
  // The search's one card stays until the archived list has come; wait for that list's card.
  auto archived = page_eventually(session_->driver(),
                                  fmt::format("const cards = (() => {{ {} }})(); return cards.length === 1 && cards[0][0] === 'Old trial' ? cards : null;", kCards),
                                  30s);
  ASSERT_TRUE(archived) << archived.error().message();
  auto archived_query = queries();
  EXPECT_NE(std::find(archived_query.begin(), archived_query.end(), "offset=0&limit=8&state=archived"), archived_query.end());
}

}  // namespace
}  // namespace corvanta::testing
