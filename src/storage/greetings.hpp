#pragma once
// Greeting quotes: the quote of the (UTC) day, chosen at random from the active quotes
// and kept for the day; another one on request; a pin that shows one quote every day;
// favourites. The quotes themselves are seeded by the migrations and never changed here.
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "storage/database.hpp"

namespace qv::storage {

struct GreetingQuote {
  std::string id;
  std::string text;
  bool is_favorite = false;
  bool is_pinned = false;

  bool operator==(const GreetingQuote&) const = default;
};

// {"id","text","isFavorite","isPinned"}
void write_greeting_quote(std::string& out, const GreetingQuote& quote);

// The pinned quote, else today's quote, else a new random active quote; stored as
// today's quote. A pin or a current quote that names no quote is ignored.
Result<GreetingQuote> todays_greeting(Database& db);
// Another active quote than today's (the same only when no other exists), stored as
// today's quote; removes the pin.
Result<GreetingQuote> next_greeting(Database& db);
// Pins the quote, or removes the pin without an id (the reply is then today's quote).
// An id that names no quote: FILE_NOT_FOUND "问候语不存在。", nothing written.
Result<GreetingQuote> pin_greeting(Database& db, const std::optional<std::string>& quote_id);
// Adds or removes a favourite. An id that names no quote: FILE_NOT_FOUND, nothing written.
Result<GreetingQuote> set_greeting_favorite(Database& db, std::string_view quote_id, bool favorite);
// The view of one quote; an id without a quote is a database error (no rows).
Result<GreetingQuote> get_greeting_quote(Database& db, std::string_view quote_id);

}  // namespace qv::storage
