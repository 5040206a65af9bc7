#pragma once
// Text of the command line's help and error output, kept as spans tagged with
// the role they play (heading, literal, placeholder...), so that one rendering
// serves both a terminal, which gets the roles' ANSI colours, and a pipe or file,
// which gets the plain text.
//
// Thread-safety: a plain value; no shared state.

#include <string>
#include <string_view>
#include <vector>

namespace didiz::app::cli {

// The roles that the help and error output colour. kPlain and kContext are not
// coloured; the others map to the fixed styles of the command tree.
enum class Style {
  kPlain,
  kHeader,       // section headings such as "Options:"
  kError,        // the "error:" label
  kUsage,        // the "Usage:" label
  kLiteral,      // option and subcommand names
  kPlaceholder,  // value names such as <CONFIG>
  kValid,        // suggested or accepted values
  kInvalid,      // the value or argument that was refused
  kContext,      // bracketed notes such as [possible values: ...]
};

class StyledString {
 public:
  StyledString& append(std::string_view text, Style style = Style::kPlain);
  StyledString& append(const StyledString& other);

  // Number of characters (UTF-8 code points) of the plain text; used to align
  // help columns.
  std::size_t width() const;
  bool empty() const { return spans_.empty(); }

  // The text with ANSI escape sequences for the styled spans when `ansi` is set.
  std::string render(bool ansi) const;
  std::string plain() const { return render(false); }

 private:
  struct Span {
    Style style;
    std::string text;
  };
  std::vector<Span> spans_;
};

// The ANSI start sequence of a style, empty for unstyled roles.
std::string_view ansi_start(Style style);

}  // namespace didiz::app::cli
