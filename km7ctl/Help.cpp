/*
 * Sizes and wraps km7ctl's help text, and suggests a command for a mistyped word. HelpWidth picks
 * a wrap width from the terminal or the environment. WrappingFormatter's overrides pass CLI11's
 * own texts through Wrapped, which splits them at line breaks and wraps each line in WrapLine.
 * UnknownCommandText walks the arguments down the command tree and, at the first unknown word,
 * asks Nearest, which ranks the names by EditDistance.
 */
#include "km7ctl/Help.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace km7ctl {

std::size_t HelpWidth()
{
    winsize ws{};
    // The terminal's column count is used only when standard output is a terminal that reports
    // one; it is held to 40..200, so a 250-column window wraps at 200.
    if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return std::clamp<std::size_t>(ws.ws_col, 40, 200);
    // $COLUMNS counts only when it is all digits and positive: "120" gives 120, while "120x" or
    // "0" falls through to 80.
    if (const char* columns = std::getenv("COLUMNS"); columns && *columns) {
        char* end = nullptr;
        const long n = std::strtol(columns, &end, 10);
        if (*end == '\0' && n > 0)
            return std::clamp<std::size_t>(static_cast<std::size_t>(n), 40, 200);
    }
    return 80;
}

namespace {

// One line broken at blanks. A line "  label   text" continues under its
// text; any other under its own indent.
std::string WrapLine(const std::string& line, std::size_t width)
{
    if (line.size() <= width)
        return line;
    const std::size_t lead = std::min(line.find_first_not_of(' '), line.size());
    std::size_t hanging = lead;
    const std::size_t labelEnd = line.find(' ', lead);
    // A hanging indent is used only when the first word after the indent is followed by two or
    // more blanks: in "  status   Show the state" lead is 2, labelEnd 8 and hanging 11, so
    // continuation lines start under "Show".
    if (lead > 0 && labelEnd != std::string::npos && line.compare(labelEnd, 2, "  ") == 0)
        hanging = std::min(line.find_first_not_of(' ', labelEnd), line.size());
    // A label reaching half the width would leave too narrow a column, so continuation lines fall
    // back to the line's own indent.
    if (hanging >= width / 2)
        hanging = lead;
    std::string out = line.substr(0, hanging);
    std::size_t column = hanging;
    std::istringstream words(line.substr(hanging));
    std::string word;
    bool first = true;
    while (words >> word) {
        // A word that would pass the width starts a new line indented to hanging; since first is
        // then set, a word longer than the whole width is still placed, alone on its line.
        if (!first && column + 1 + word.size() > width) {
            out += "\n" + std::string(hanging, ' ');
            column = hanging;
            first = true;
        }
        if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
    }
    return out;
}

} // namespace

std::string Wrapped(const std::string& text, std::size_t width)
{
    width = std::max<std::size_t>(width, 10);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        out += WrapLine(text.substr(start, end == std::string::npos ? std::string::npos : end - start), width);
        if (end == std::string::npos)
            break;
        out += "\n";
        start = end + 1;
    }
    return out;
}

WrappingFormatter::WrappingFormatter(std::size_t width) : width_(width) { column_width(30); }

std::string WrappingFormatter::make_option_desc(const CLI::Option* opt) const
{
    // Option texts wrap at the width less the 30-column name field (80 gives 50); at 50 or less
    // they get 20 columns.
    return Wrapped(CLI::Formatter::make_option_desc(opt), width_ > 50 ? width_ - 30 : 20);
}

std::string WrappingFormatter::make_subcommand(const CLI::App* sub) const
{
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(), Wrapped(sub->get_description(), width_ > 50 ? width_ - 30 : 20),
                             30);
    return out.str();
}

std::string WrappingFormatter::make_description(const CLI::App* app) const
{
    const std::string text = CLI::Formatter::make_description(app);
    if (text.empty())
        return text;
    // One trailing line break is taken off before wrapping and one is added after, so the result
    // ends with a line break whether CLI11's text had one or not.
    return Wrapped(text.substr(0, text.size() - (text.back() == '\n' ? 1 : 0)), width_) + "\n";
}

std::string WrappingFormatter::make_footer(const CLI::App* app) const
{
    const std::string text = CLI::Formatter::make_footer(app);
    if (text.empty())
        return text;
    return Wrapped(text.substr(0, text.size() - (text.back() == '\n' ? 1 : 0)), width_) + "\n";
}

std::size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // row holds the previous row of the distance table; diagonal keeps that row's value at j-1
        // before row[j-1] is overwritten, which the substitution cost needs. "statu" against
        // "status" ends at 1.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string Nearest(const std::string& word, const std::vector<std::string>& known)
{
    std::string best;
    std::size_t bestDistance = 0;
    for (const auto& k : known) {
        const std::size_t d = EditDistance(word, k);
        if (best.empty() || d < bestDistance) {
            best = k;
            bestDistance = d;
        }
    }
    // A slip, not another word: at most a third of the word, and 2 at least.
    const std::size_t allowed = std::max<std::size_t>(2, word.size() / 3);
    // "statu" (5 letters) allows 2 edits, a 12-letter word 4; with no known names best stays empty
    // and so does the result.
    return !best.empty() && bestDistance <= allowed ? best : std::string();
}

std::string UnknownCommandText(const CLI::App& app, const std::vector<std::string>& args,
                               const std::vector<std::string>& valueOptions)
{
    const CLI::App* level = &app;
    std::string path;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--")
            return {};
        // An option word is skipped; when it takes a value and has no '=', the next argument is
        // its value and is skipped too. "-p ttyS0" skips both words, "-p=ttyS0" only itself.
        if (a.rfind("-", 0) == 0) {
            if (a.find('=') == std::string::npos &&
                std::find(valueOptions.begin(), valueOptions.end(), a) != valueOptions.end())
                ++i; // its value
            continue;
        }
        const auto subs = level->get_subcommands([](const CLI::App*) { return true; });
        if (subs.empty())
            return {}; // a command's own words (a file, a profile number)
        std::vector<std::string> names;
        const CLI::App* found = nullptr;
        for (const CLI::App* sub : subs) {
            names.push_back(sub->get_name());
            if (sub->check_name(a))
                found = sub;
        }
        if (found) {
            level = found;
            path += found->get_name() + " ";
            continue;
        }
        // With {"-p", "ttyS0", "statu"} and "-p" among valueOptions, the walk reaches "statu" at
        // the top level and returns "unknown command 'statu'; did you mean 'status'?".
        const std::string near = Nearest(a, names);
        std::string text = "unknown command '" + path + a + "'";
        if (!near.empty())
            return text + "; did you mean '" + path + near + "'?";
        std::string all;
        for (const auto& n : names)
            all += (all.empty() ? "" : ", ") + n;
        return text + "; the commands" + (path.empty() ? "" : " of '" + path.substr(0, path.size() - 1) + "'") +
               ": " + all;
    }
    return {};
}

} // namespace km7ctl
