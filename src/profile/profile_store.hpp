#pragma once
// The stored profile: one row of personal_profile with its subject, education and work
// rows and six JSON columns, and the legacy settings value it is migrated from.
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "profile/profile_document.hpp"
#include "storage/database.hpp"

namespace qv::profile {

// The id of the profile row when the table has none yet.
std::string default_profile_id();

// The first profile row by created_at; none when the table is empty. Takes the
// connection lock itself.
Result<std::optional<PersonalProfileData>> load_personal_profile(storage::Database& db);

// Validates, rewrites the stored profile in one transaction and answers it as re-read.
Result<PersonalProfileData> save_personal_profile(storage::Database& db, PersonalProfileData profile);

// The stored profile; without one, the legacy "personalProfile" setting migrated once,
// else the empty profile.
Result<PersonalProfileData> get_personal_profile(storage::Database& db);

}  // namespace qv::profile
