// What sign-check-verify writes about the programs it checked: text for a
// person, JSON, CSV for a gradebook, JUnit XML for CI systems.
#pragma once

#include "engine.hpp"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace sign_check::verify {

enum class Format { text, json, csv, junit };

// Colour applies to text only.  containment: how the runs were contained,
// in one line (Containment::text()), said in every format.
void write_report(std::ostream& os, const std::vector<Report>& reports, Format format, bool colour,
                  const std::string& containment);

// Bytes as a quoted line with blanks, tabs, CRs and newlines made visible,
// and a marker line below the first byte where it differs from other, when
// it does.  Long texts are cut to a window around that byte.
struct Shown {
    std::string line;
    std::size_t marker_column = 0; // 0: no marker
};
Shown show_bytes(std::string_view bytes, std::string_view other);

// A few words for each distinct fault, comma-separated.
std::string summary(const Report& report);

} // namespace sign_check::verify
