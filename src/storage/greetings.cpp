/*
 * Serves the greeting quote of the day. greeting_quotes holds the texts, the singleton
 * greeting_preferences row (id 1) holds the pin and today's quote and date, and greeting_favorites
 * marks favourites. Each public call takes the connection lock once and does all its reads and
 * writes under that hold. settle_today decides and stores today's id, and quote_view then reads
 * the reply with its favourite and pinned flags computed in SQL. require_quote checks a caller's
 * id before anything is written.
 */
#include "storage/greetings.hpp"

#include "core/clock.hpp"
#include "core/json.hpp"

namespace qv::storage {

namespace {

// Both flags are row-existence tests. Because query_one is used, an id without a quote fails
// rather than returning nothing.
constexpr std::string_view kQuoteView =
    "SELECT q.id,q.text,EXISTS(SELECT 1 FROM greeting_favorites f WHERE f.quote_id=q.id),"
    "EXISTS(SELECT 1 FROM greeting_preferences p WHERE p.pinned_quote_id=q.id) FROM greeting_quotes q WHERE q.id=?1";

// The singleton's pin and today's quote, each kept only while it names an existing quote.
constexpr std::string_view kPreferences =
    "SELECT p.pinned_quote_id,EXISTS(SELECT 1 FROM greeting_quotes q WHERE q.id=p.pinned_quote_id),"
    "p.current_quote_id,p.\"current_date\",EXISTS(SELECT 1 FROM greeting_quotes q WHERE q.id=p.current_quote_id) "
    "FROM greeting_preferences p WHERE p.id=1";

// With no active quote at all, query_one finds no row and the caller gets that failure.
constexpr std::string_view kRandomActive = "SELECT id FROM greeting_quotes WHERE is_active=1 ORDER BY RANDOM() LIMIT 1";
constexpr std::string_view kRandomOtherActive =
    "SELECT id FROM greeting_quotes WHERE is_active=1 AND id!=?1 ORDER BY RANDOM() LIMIT 1";

// mode is 'daily' only when the row is created. On conflict the mode and the pin stay as they
// were.
constexpr std::string_view kStoreToday =
    "INSERT INTO greeting_preferences(id,current_quote_id,current_date,mode,updated_at) VALUES(1,?1,?2,'daily',?3) "
    "ON CONFLICT(id) DO UPDATE SET current_quote_id=?1,current_date=?2,updated_at=?3";
// Same, and drops a pin that names no quote, so it cannot fail later reads again.
constexpr std::string_view kStoreTodayDropPin =
    "INSERT INTO greeting_preferences(id,current_quote_id,current_date,mode,updated_at) VALUES(1,?1,?2,'daily',?3) "
    "ON CONFLICT(id) DO UPDATE SET current_quote_id=?1,current_date=?2,pinned_quote_id=NULL,updated_at=?3";

// One field per column of kPreferences, in the same order.
struct Preferences {
  std::optional<std::string> pinned;
  bool pinned_exists = false;
  std::optional<std::string> current;
  std::optional<std::string> current_date;
  bool current_exists = false;
};

GreetingQuote map_quote(Row& row) {
  GreetingQuote q;
  q.id = row.text(0);
  q.text = row.text(1);
  q.is_favorite = row.flag(2);
  q.is_pinned = row.flag(3);
  return q;
}

// Days are compared as these ten leading characters, so both sides must come from now_timestamp.
std::string today_of(const std::string& timestamp) { return timestamp.substr(0, 10); }

Result<GreetingQuote> quote_view(Connection& c, std::string_view id) { return c.query_one(kQuoteView, map_quote, id); }

// This separates a missing quote, reported as FILE_NOT_FOUND, from a failing query, whose error is
// passed through.
Status require_quote(Connection& c, std::string_view id) {
  auto found = c.query_opt("SELECT 1 FROM greeting_quotes WHERE id=?1", [](Row& r) { return r.i64(0); }, id);
  if (!found) return fail(found.error());
  if (!*found) return fail(app_error("FILE_NOT_FOUND", "问候语不存在。", false));
  return {};
}

// Excluding the shown id makes the next quote differ whenever at least two quotes are active.
Result<std::string> random_quote_id(Connection& c, std::optional<std::string_view> other_than) {
  auto text_of = [](Row& r) { return r.text(0); };
  if (other_than) {
    // Only one active quote (or a failing query): fall back to any active quote.
    if (auto other = c.query_opt(kRandomOtherActive, text_of, *other_than); other && *other) return std::move(**other);
  }
  return c.query_one(kRandomActive, text_of);
}

// Today's quote id under one lock hold: the pin, else the stored quote of today, else a
// random active quote; whichever it is becomes the stored quote of today.
Result<std::string> settle_today(Connection& c) {
  // Today is computed once, so the date that is compared and the date that is stored agree.
  const std::string today = today_of(now_timestamp());
  auto prefs = c.query_opt(kPreferences, [](Row& r) {
    Preferences p;
    p.pinned = r.opt_text(0);
    p.pinned_exists = r.flag(1);
    p.current = r.opt_text(2);
    p.current_date = r.opt_text(3);
    p.current_exists = r.flag(4);
    return p;
  });
  if (!prefs) return fail(prefs.error());
  std::optional<std::string> chosen;
  bool stale_pin = false;
  // With no preferences row at all, nothing is chosen and a random quote follows.
  if (*prefs) {
    const Preferences& p = **prefs;
    // A pin that names an existing quote wins whatever the stored date.
    if (p.pinned && p.pinned_exists) {
      chosen = p.pinned;
    } else {
      stale_pin = p.pinned.has_value();
      // A stored quote from another day, or one whose quote row is gone, is dropped, and a random
      // one is drawn.
      if (p.current && p.current_exists && p.current_date == today) chosen = p.current;
    }
  }
  if (!chosen) {
    auto id = random_quote_id(c, std::nullopt);
    if (!id) return fail(id.error());
    chosen = std::move(*id);
  }
  // Even a pinned choice is written back as today's quote. updated_at takes a fresh timestamp.
  if (auto r = c.run(stale_pin ? kStoreTodayDropPin : kStoreToday, *chosen, today, now_timestamp()); !r) {
    return fail(r.error());
  }
  return std::move(*chosen);
}

}  // namespace

void write_greeting_quote(std::string& out, const GreetingQuote& quote) {
  json::ObjectWriter w(out);
  w.str("id", quote.id).str("text", quote.text).boolean("isFavorite", quote.is_favorite).boolean("isPinned", quote.is_pinned);
  w.end();
}

Result<GreetingQuote> get_greeting_quote(Database& db, std::string_view quote_id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  return quote_view(*c, quote_id);
}

Result<GreetingQuote> todays_greeting(Database& db) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  auto id = settle_today(*c);
  if (!id) return fail(id.error());
  return quote_view(*c, *id);
}

// Settling first makes "shown" exactly what todays_greeting would return. It also ensures row 1
// exists, which is why a plain UPDATE suffices below.
Result<GreetingQuote> next_greeting(Database& db) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  auto shown = settle_today(*c);
  if (!shown) return fail(shown.error());
  // With only one active quote, the fallback returns the shown quote again.
  auto next = random_quote_id(*c, std::string_view(*shown));
  if (!next) return fail(next.error());
  const std::string now = now_timestamp();
  auto r = c->run(
      "UPDATE greeting_preferences SET current_quote_id=?1,current_date=?2,pinned_quote_id=NULL,updated_at=?3 WHERE id=1",
      *next, today_of(now), now);
  if (!r) return fail(r.error());
  return quote_view(*c, *next);
}

Result<GreetingQuote> pin_greeting(Database& db, const std::optional<std::string>& quote_id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  // When unpinning, settle_today runs while the old pin is still stored. The pinned quote
  // therefore becomes today's stored quote before the pin is cleared, and it stays shown.
  Result<std::string> reply_id = quote_id ? Result<std::string>(*quote_id) : settle_today(*c);
  // The id is checked before the write, so an unknown id leaves every row untouched.
  if (quote_id) {
    if (auto known = require_quote(*c, *quote_id); !known) return fail(known.error());
  }
  // Unpinning goes ahead even when today's quote cannot be settled; that error is the reply.
  auto r = c->run(
      "INSERT INTO greeting_preferences(id,pinned_quote_id,mode,updated_at) VALUES(1,?1,'daily',?2) "
      "ON CONFLICT(id) DO UPDATE SET pinned_quote_id=excluded.pinned_quote_id,updated_at=excluded.updated_at",
      quote_id, now_timestamp());
  if (!r) return fail(r.error());
  if (!reply_id) return fail(reply_id.error());
  // Unpinned, the reply is the quote shown until now, which stays today's quote.
  return quote_view(*c, *reply_id);
}

Result<GreetingQuote> set_greeting_favorite(Database& db, std::string_view quote_id, bool favorite) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  if (auto known = require_quote(*c, quote_id); !known) return fail(known.error());
  // INSERT OR IGNORE makes a repeated favourite a no-op. Removing a quote that was never a
  // favourite deletes nothing and still succeeds.
  auto r = favorite ? c->run("INSERT OR IGNORE INTO greeting_favorites(quote_id,created_at) VALUES(?1,?2)", quote_id,
                             now_timestamp())
                    : c->run("DELETE FROM greeting_favorites WHERE quote_id=?1", quote_id);
  if (!r) return fail(r.error());
  return quote_view(*c, quote_id);
}

}  // namespace qv::storage
