// Every check, once, in the order reported.  A new check is its own file in
// this folder, and its line here.

#include "check.hpp"

#include <algorithm>

namespace sign_check::verify {

extern const Check dialogue_check, no_number_check, exit_status_check, bounded_check, quiet_check,
    no_pause_check, prompt_first_check, interactive_check, terminal_check, leaves_rest_check,
    memory_digits_check, memory_blanks_check, unwritable_check, closed_input_check,
    non_digit_end_check;

const std::vector<const Check*>& registry()
{
    static const std::vector<const Check*> all = {
        &dialogue_check,   &no_number_check,    &exit_status_check,   &bounded_check,
        &quiet_check,      &no_pause_check,     &prompt_first_check,  &interactive_check,
        &terminal_check,   &leaves_rest_check,  &memory_digits_check, &memory_blanks_check,
        &unwritable_check, &closed_input_check, &non_digit_end_check,
    };
    return all;
}

bool is_check(const std::string& name)
{
    const auto& all = registry();
    return std::any_of(all.begin(), all.end(),
                       [&name](const Check* check) { return name == check->name; });
}

} // namespace sign_check::verify
