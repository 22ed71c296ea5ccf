// The command line: option words, the target and the file argument.
#pragma once

enum parse_result {
    parse_usage = 0,    // incomplete: show the usage screen
    parse_go = 1,       // the run may go ahead
    parse_refused = 2,  // a word too long for its field, already reported
};

// Fills search_settings from the words after argv[0]. A word beginning with
// "-" is an option word (its letters d, i and l count) until the word "--",
// after which every word is a target or file word.
parse_result parse_command_line(int argc, const char* const* argv);
