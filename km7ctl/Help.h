// km7ctl's help and usage texts: help that wraps at the terminal's width,
// and the nearest command to a mistyped one.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace km7ctl {

// The width to wrap help at: the terminal's, else $COLUMNS, else 80.
std::size_t HelpWidth();

// `text` broken into lines of at most `width` characters at blanks (a word
// longer than that stands alone); its own line breaks are kept.
std::string Wrapped(const std::string& text, std::size_t width);

// CLI11's formatter with descriptions, footers and option texts wrapped at
// `width`.
class WrappingFormatter : public CLI::Formatter {
public:
    explicit WrappingFormatter(std::size_t width);
    std::string make_option_desc(const CLI::Option* opt) const override;
    std::string make_subcommand(const CLI::App* sub) const override;
    std::string make_description(const CLI::App* app) const override;
    std::string make_footer(const CLI::App* app) const override;

private:
    std::size_t width_;
};

// The number of single-character edits between two words.
std::size_t EditDistance(const std::string& a, const std::string& b);

// The known word closest to `word`, when it is close enough to be a typing
// slip; empty otherwise.
std::string Nearest(const std::string& word, const std::vector<std::string>& known);

// For a command line CLI11 refused: the first command word (at the top or
// below a command with commands of its own) that names no command, with a
// line that names the nearest one ("unknown command 'statu'; did you mean
// 'status'?"). Empty when every command word is known. `valueOptions` are
// the options that take a value (their value is no command word).
std::string UnknownCommandText(const CLI::App& app, const std::vector<std::string>& args,
                               const std::vector<std::string>& valueOptions);

} // namespace km7ctl
