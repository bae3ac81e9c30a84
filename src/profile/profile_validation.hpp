#pragma once
// What a saved profile must satisfy: counts, lengths, months and identifiers.
#include <set>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "profile/profile_document.hpp"

namespace qv::profile {

// INVALID_ARGUMENT with `message` when nothing but white space is left after trimming.
Status require_non_blank(std::string_view text, std::string_view message);

// One entry of the list whose kind text is `list_kind`; adds the entry's id to `ids`
// (one set for all six lists of a save).
Status validate_personal_experience(const PersonalExperience& entry, std::string_view list_kind,
                                    std::set<std::string>& ids);

// Every rule of a save, in order; the first that fails is the result.
Status validate_personal_profile(const PersonalProfileData& profile);

}  // namespace qv::profile
