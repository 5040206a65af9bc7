#pragma once
// Project names and version matching shared by the whole Python index: the
// key every project is stored, looked up, compared and routed under, and the
// rule that decides whether two version texts name the same release.
//
// Stateless free functions; safe from any thread.

#include <string>
#include <string_view>

namespace didiz::pypi {

// ASCII upper case lowered and every run of "-", "_" and "." made one "-";
// everything else (non-ASCII included) passes unchanged. No trimming and no
// validation: "_foo_" gives "-foo-".
std::string normalize_project_name(std::string_view name);

// True when the texts are byte-equal, or both are versions that compare
// equal (1.0 and 1.0.0; not 1.0 and 1.0+local).
bool versions_match(std::string_view a, std::string_view b);

// The name rule of distribution file names and upload forms: non-empty,
// ASCII letters, digits, "-", "." and "_" only, beginning and ending with a
// letter or digit.
bool is_valid_project_name(std::string_view name);

}  // namespace didiz::pypi
