/*
 * Sorts the words into options, target and file argument by their order and stores them straight
 * in search_settings. Options may stand before, between or after the plain words. A word too long
 * or a third plain word stops the scan, and what was stored until then stays.
 */
#include "run/command_line.h"

#include "platform/process.h"
#include "run/settings.h"

#include <cstring>

namespace {

void take_options(const char* word)
{
    // Letters count anywhere in the word and others are ignored: "-lxd" sets recurse and clears
    // show_finds.
    if (std::strchr(word, 'd') != nullptr)
        search_settings.recurse = true;
    if (std::strchr(word, 'i') != nullptr)
        search_settings.ignore_case = true;
    if (std::strchr(word, 'l') != nullptr)
        search_settings.show_finds = false;
}

bool take_target(const char* word)
{
    std::size_t n = std::strlen(word);
    if (n > max_target_bytes) {
        message(to_stderr, "tirk: the target is longer than %d bytes\n",
                static_cast<int>(max_target_bytes));
        return false;
    }
    // n + 1 takes the terminating NUL along, so the field needs max_target_bytes + 1 bytes.
    std::memcpy(search_settings.target, word, n + 1);
    return true;
}

bool take_file_argument(const char* word)
{
    std::size_t n = std::strlen(word);
    if (n > max_path_chars) {
        message(to_stderr, "tirk: the file argument is longer than %d characters\n",
                static_cast<int>(max_path_chars));
        return false;
    }
    std::memcpy(search_settings.filez, word, n + 1);
    return true;
}

}  // namespace

parse_result parse_command_line(int argc, const char* const* argv)
{
    if (argc < 3)
        return parse_usage;
    bool options_ended = false;
    int plain_words = 0;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        // Only the first "--" is dropped; a second one counts as a plain word.
        if (!options_ended && std::strcmp(word, "--") == 0) {
            options_ended = true;
            continue;
        }
        if (!options_ended && word[0] == '-') {
            take_options(word);
            continue;
        }
        ++plain_words;
        if (plain_words == 1 && !take_target(word))
            return parse_refused;
        if (plain_words == 2 && !take_file_argument(word))
            return parse_refused;
        if (plain_words == 3)
            return parse_usage;
    }
    return parse_go;
}
