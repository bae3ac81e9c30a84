#pragma once
// The phone's operations on the records of one class in the homeroom document: student
// events, student daily records, class fund transactions and the profile fields of one
// roster student.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qv::sync {

// Registers student_event, student_daily_record and class_fund_transaction
// create/update/delete and student_profile update.
void register_class_record_operations();

// record["amount"] as a decimal text (optional sign, digits, fraction, exponent, or
// inf / infinity / nan in any case; no surrounding white space); nothing otherwise.
std::optional<double> parse_amount_field(const Json& record);

// An identity card number trimmed and upper-cased in ASCII: 15 digits, or 17 digits and
// a digit or X.
bool is_id_number(std::string_view normalised);

}  // namespace qv::sync
