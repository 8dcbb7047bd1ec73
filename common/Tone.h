// What a text means to the operator, apart from how a front end shows it:
// the window gives each tone and severity its colour (in its ui folders),
// the command-line tool its words.
#pragma once

#include <string>

namespace km7 {

// The tone of a text or an indicator of the device's display.
enum class Tone {
    Normal,  // ordinary text
    Alarm,   // something is wrong: an error, an alarm, a clipped channel, a fault
    Good,    // as it should be: an enabled channel, no cable where none is needed
    Notice,  // worth a look, not wrong: an unsupported cable, an undetected module
    Lit,     // an indicator that is on
    Dark,    // an indicator that is off
    Unknown, // an indicator nothing is known of yet
};

struct TonedText {
    std::string text;
    Tone tone = Tone::Normal;
    bool operator==(const TonedText&) const = default;
};

// How a message reads.
enum class Severity {
    Normal,   // a plain text, or none (an empty text clears a status line)
    Progress, // work under way
    Ready,    // a check passed: the work can start
    Success,  // the work is done
    Error,    // a failure
};

struct Message {
    std::string text;
    Severity severity = Severity::Normal;
    bool operator==(const Message&) const = default;
};

} // namespace km7
