/*
 * Tests the daily greeting. todays_greeting keeps one active quote per day in greeting_preferences
 * row 1, together with that day's date. next_greeting moves to another quote and clears any pin.
 * pin_greeting and set_greeting_favorite check the quote id before they write. The fixture helpers
 * run raw SQL and read that row through a locked connection to set up and check each case.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/clock.hpp"
#include "storage/greetings.hpp"
#include "storage/support/storage_fixture.hpp"

namespace qv::storage {
namespace {

using testing::StorageTest;

// Takes the date part of the current timestamp, the form compared against the stored current_date.
std::string today() { return now_timestamp().substr(0, 10); }

class GreetingsTest : public StorageTest {
 protected:
  void sql(const std::string& statement) {
    auto c = lock();
    QV_ASSERT_OK(c.exec(statement));
  }
  // Reads one text column of preferences row 1. A missing row and a NULL value both give nullopt,
  // and a failed query records a failure. The column text is pasted into the SQL as it is.
  std::optional<std::string> preference(const std::string& column) {
    auto c = lock();
    auto v = c.query_opt("SELECT " + column + " FROM greeting_preferences WHERE id=1",
                         [](Row& r) { return r.opt_text(0); });
    EXPECT_TRUE(v.has_value());
    return v && *v ? **v : std::nullopt;
  }
  std::int64_t count(const std::string& query) {
    auto c = lock();
    return testing::count_rows(c, query);
  }
  // Checks the refusal for an unknown quote id: FILE_NOT_FOUND, a fixed message, and not
  // retryable.
  void expect_unknown_quote(const Result<GreetingQuote>& r) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "FILE_NOT_FOUND");
    EXPECT_EQ(r.error().message, "问候语不存在。");
    EXPECT_FALSE(r.error().retryable);
  }
};

TEST_F(GreetingsTest, TheQuoteOfTheDayIsKeptForTheDay) {
  auto first = todays_greeting(*db);
  QV_ASSERT_OK(first);
  EXPECT_FALSE(first->text.empty());
  EXPECT_FALSE(first->is_pinned);
  // Repeated calls on the same day return the same quote.
  for (int i = 0; i < 5; ++i) {
    auto again = todays_greeting(*db);
    QV_ASSERT_OK(again);
    EXPECT_EQ(*again, *first);
  }
  EXPECT_EQ(preference("current_quote_id"), first->id);
  // current_date is quoted so that SQLite reads the column rather than its CURRENT_DATE keyword.
  EXPECT_EQ(preference("\"current_date\""), today());
  EXPECT_EQ(preference("mode"), "daily");
}

TEST_F(GreetingsTest, AQuoteFromAnEarlierDayIsReplaced) {
  sql("INSERT INTO greeting_preferences(id,current_quote_id,current_date,mode,updated_at) "
      "VALUES(1,'builtin-1','2000-01-01','daily','2000-01-01T00:00:00.000Z')");
  // With builtin-1 no longer active, keeping the stale choice would show here.
  sql("UPDATE greeting_quotes SET is_active=0 WHERE id='builtin-1'");
  auto quote = todays_greeting(*db);
  QV_ASSERT_OK(quote);
  // The stored quote is for an earlier day, so a new one is picked and the date is updated.
  EXPECT_NE(quote->id, "builtin-1");
  EXPECT_EQ(preference("\"current_date\""), today());
  EXPECT_EQ(preference("current_quote_id"), quote->id);
}

TEST_F(GreetingsTest, NextNeverRepeatsTheShownQuoteAndClearsThePin) {
  auto shown = todays_greeting(*db);
  QV_ASSERT_OK(shown);
  QV_ASSERT_OK(pin_greeting(*db, shown->id));
  // Each step is compared with the quote shown just before it, so no step repeats the previous
  // quote. Each new quote also becomes today's.
  for (int i = 0; i < 20; ++i) {
    auto next = next_greeting(*db);
    QV_ASSERT_OK(next);
    EXPECT_NE(next->id, shown->id);
    EXPECT_FALSE(next->is_pinned);
    EXPECT_EQ(preference("pinned_quote_id"), std::nullopt);
    EXPECT_EQ(preference("current_quote_id"), next->id);
    auto get = todays_greeting(*db);
    QV_ASSERT_OK(get);
    EXPECT_EQ(get->id, next->id);
    shown = next;
  }
}

TEST_F(GreetingsTest, NextWithOneActiveQuoteGivesItAgain) {
  // With a single active quote, next returns that same quote instead of failing.
  sql("UPDATE greeting_quotes SET is_active=0 WHERE id!='builtin-7'");
  auto next = next_greeting(*db);
  QV_ASSERT_OK(next);
  EXPECT_EQ(next->id, "builtin-7");
}

TEST_F(GreetingsTest, APinHoldsOnLaterDaysAndUnpinKeepsTheQuoteForToday) {
  auto pinned = pin_greeting(*db, std::string("builtin-5"));
  QV_ASSERT_OK(pinned);
  EXPECT_EQ(pinned->id, "builtin-5");
  EXPECT_TRUE(pinned->is_pinned);
  for (const char* day : {"2001-01-01", "2001-01-02"}) {
    // Another day with another stored quote: the pin still wins.
    sql(std::string("UPDATE greeting_preferences SET current_quote_id='builtin-9',current_date='") + day + "'");
    auto get = todays_greeting(*db);
    QV_ASSERT_OK(get);
    EXPECT_EQ(get->id, "builtin-5");
    EXPECT_TRUE(get->is_pinned);
    EXPECT_EQ(preference("current_quote_id"), "builtin-5");
  }
  // nullopt removes the pin, while today's quote stays the formerly pinned one.
  auto unpinned = pin_greeting(*db, std::nullopt);
  QV_ASSERT_OK(unpinned);
  EXPECT_EQ(unpinned->id, "builtin-5");
  EXPECT_FALSE(unpinned->is_pinned);
  EXPECT_EQ(preference("pinned_quote_id"), std::nullopt);
  auto after = todays_greeting(*db);
  QV_ASSERT_OK(after);
  EXPECT_EQ(after->id, "builtin-5");
  EXPECT_FALSE(after->is_pinned);
}

TEST_F(GreetingsTest, FavouritesAreAddedOnceAndRemoved) {
  auto fav = set_greeting_favorite(*db, "builtin-3", true);
  QV_ASSERT_OK(fav);
  EXPECT_TRUE(fav->is_favorite);
  // Favoriting twice leaves only one row.
  QV_ASSERT_OK(set_greeting_favorite(*db, "builtin-3", true));
  EXPECT_EQ(count("SELECT count(*) FROM greeting_favorites WHERE quote_id='builtin-3'"), 1);
  auto view = get_greeting_quote(*db, "builtin-3");
  QV_ASSERT_OK(view);
  EXPECT_TRUE(view->is_favorite);

  auto removed = set_greeting_favorite(*db, "builtin-3", false);
  QV_ASSERT_OK(removed);
  EXPECT_FALSE(removed->is_favorite);
  // Unfavoriting a quote that never was a favorite succeeds.
  auto never = set_greeting_favorite(*db, "builtin-4", false);
  QV_ASSERT_OK(never);
  EXPECT_FALSE(never->is_favorite);
  EXPECT_EQ(count("SELECT count(*) FROM greeting_favorites"), 0);
}

TEST_F(GreetingsTest, UnknownIdsAreRefusedBeforeAnythingIsWritten) {
  QV_ASSERT_OK(pin_greeting(*db, std::string("builtin-2")));
  expect_unknown_quote(pin_greeting(*db, std::string("no-such-quote")));
  // The empty id is refused as unknown too.
  expect_unknown_quote(pin_greeting(*db, std::string("")));
  expect_unknown_quote(set_greeting_favorite(*db, "no-such-quote", true));
  expect_unknown_quote(set_greeting_favorite(*db, "no-such-quote", false));
  // The refusals left the earlier pin and the favorites table unchanged.
  EXPECT_EQ(preference("pinned_quote_id"), "builtin-2");
  EXPECT_EQ(count("SELECT count(*) FROM greeting_favorites"), 0);
  auto get = todays_greeting(*db);
  QV_ASSERT_OK(get);
  EXPECT_EQ(get->id, "builtin-2");
}

TEST_F(GreetingsTest, AStoredPinOfAMissingQuoteNoLongerBreaksTheGreeting) {
  // Written by an earlier version that stored pins without a lookup.
  sql("INSERT INTO greeting_preferences(id,current_quote_id,current_date,pinned_quote_id,mode,updated_at) "
      "VALUES(1,'gone-too','" + today() + "','gone','daily','2000-01-01T00:00:00.000Z')");
  // A stored pin whose quote does not exist is cleared, and an active builtin quote is chosen and
  // stored instead.
  auto get = todays_greeting(*db);
  QV_ASSERT_OK(get);
  EXPECT_TRUE(get->id.starts_with("builtin-"));
  EXPECT_FALSE(get->is_pinned);
  EXPECT_EQ(preference("pinned_quote_id"), std::nullopt);
  EXPECT_EQ(preference("current_quote_id"), get->id);
}

TEST_F(GreetingsTest, WithoutActiveQuotesTheGreetingFailsAndWritesNothing) {
  sql("UPDATE greeting_quotes SET is_active=0");
  // With no active quote the call fails as retryable and writes no preferences row; next fails the
  // same way.
  auto get = todays_greeting(*db);
  ASSERT_FALSE(get.has_value());
  EXPECT_EQ(get.error().code, "DATABASE_WRITE_FAILED");
  EXPECT_TRUE(get.error().retryable);
  EXPECT_EQ(count("SELECT count(*) FROM greeting_preferences"), 0);
  EXPECT_FALSE(next_greeting(*db).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM greeting_preferences"), 0);
}

TEST_F(GreetingsTest, QuoteViewIsWrittenInDeclarationOrder) {
  std::string out;
  // Fields are written in declaration order. Non-ASCII quote marks stay raw and the newline is
  // escaped.
  write_greeting_quote(out, GreetingQuote{"builtin-1", "“早”\n", true, false});
  EXPECT_EQ(out, R"({"id":"builtin-1","text":"“早”\n","isFavorite":true,"isPinned":false})");
  // A missing id here reports the write-failure code, not the FILE_NOT_FOUND used by pin and
  // favorite.
  auto missing = get_greeting_quote(*db, "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "DATABASE_WRITE_FAILED");
}

}  // namespace
}  // namespace qv::storage
