/*
 * Turns the argument words into search_settings and tells the caller whether to go ahead. One pass
 * over argv sorts the words: option words switch flags, the first plain word is copied as the
 * target and the second as the file argument. Settings are written as the words are met, so a
 * usage or refused result can leave some already changed.
 */
#include "run/command_line.h"

#include "platform/process.h"
#include "run/settings.h"

#include <cstring>

namespace {

void take_options(const char* word)
{
    // Letters count anywhere in the word, so "-dl" sets two flags; other letters pass silently.
    if (std::strchr(word, 'd') != nullptr)
        search_settings.recurse = true;
    if (std::strchr(word, 'i') != nullptr)
        search_settings.ignore_case = true;
    if (std::strchr(word, 'l') != nullptr)
        search_settings.show_finds = false;
}

// Copies a word of at most 'most' bytes, with its NUL, into its field; a
// longer one is refused with a message that names the field and its limit.
bool take_bounded_word(const char* word, void* field, std::size_t most, const char* what, const char* units)
{
    std::size_t n = std::strlen(word);
    // The field must hold most + 1 bytes: a word of exactly most bytes passes, and its NUL
    // follows.
    if (n > most) {
        message(to_stderr, "tirk: the %s is longer than %d %s\n", what, static_cast<int>(most), units);
        return false;
    }
    std::memcpy(field, word, n + 1);
    return true;
}

bool take_target(const char* word)
{
    return take_bounded_word(word, search_settings.target, max_target_bytes, "target", "bytes");
}

bool take_file_argument(const char* word)
{
    return take_bounded_word(word, search_settings.filez, max_path_chars, "file argument", "characters");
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
        // Only the first "--" is dropped; in "-- -x f" the target is "-x".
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
