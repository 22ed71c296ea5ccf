// The command-line parser against the rules written out plainly: the words are
// the input's NUL-separated pieces after the program's name.
#include "capture.h"

#include "run/command_line.h"
#include "run/settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What one reading of the words gives; the fields besides result and message count only with
// parse_go.
struct outcome {
    parse_result result = parse_go;
    std::string target;
    std::string filez;
    bool show_finds = true;
    bool ignore_case = false;
    bool recurse = false;
    std::string message;
};

bool has(const std::string& word, char letter) { return word.find(letter) != std::string::npos; }

outcome by_the_rules(const std::vector<std::string>& words)
{
    outcome o;
    // The program's name counts here, so fewer than two words after it is a usage error, whatever
    // they are.
    if (words.size() < 3) {
        o.result = parse_usage;
        return o;
    }
    std::vector<std::string> plain;
    bool options_over = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        // Only the first "--" ends the options: a later one is a plain word, as is "-i" after it.
        if (!options_over && w == "--") {
            options_over = true;
        } else if (!options_over && !w.empty() && w[0] == '-') {
            // Letters count anywhere in the word, so "-dil" sets all three; other letters, and "-"
            // alone, change nothing. No later word undoes an option.
            o.recurse = o.recurse || has(w, 'd');
            o.ignore_case = o.ignore_case || has(w, 'i');
            o.show_finds = o.show_finds && !has(w, 'l');
        } else {
            plain.push_back(w);
            // Checked as each word arrives, so the earliest fault decides: a 256-byte target is
            // refused even when a third plain word follows, while 255 bytes pass.
            if (plain.size() == 1 && w.size() > 255) {
                o.result = parse_refused;
                o.message = "tirk: the target is longer than 255 bytes\n";
                return o;
            }
            if (plain.size() == 2 && w.size() > 4095) {
                o.result = parse_refused;
                o.message = "tirk: the file argument is longer than 4095 characters\n";
                return o;
            }
            if (plain.size() == 3) {
                o.result = parse_usage;
                return o;
            }
        }
    }
    // Options alone, such as "-i" "-l", still give parse_go, with both strings empty.
    if (!plain.empty())
        o.target = plain[0];
    if (plain.size() > 1)
        o.filez = plain[1];
    return o;
}

outcome by_the_parser(const std::vector<std::string>& words)
{
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);
    // The settings are global, so without this an option from the previous input would carry over.
    reset_settings();
    outcome o;
    capture_stderr_begin();
    o.result = parse_command_line(static_cast<int>(words.size()), argv.data());
    o.message = capture_stderr_end();
    if (o.result != parse_go)
        return o;
    o.target = reinterpret_cast<const char*>(search_settings.target);
    o.filez = search_settings.filez;
    o.show_finds = search_settings.show_finds;
    o.ignore_case = search_settings.ignore_case;
    o.recurse = search_settings.recurse;
    return o;
}

bool same(const outcome& a, const outcome& b)
{
    // Messages are compared for each result, so the parser must write nothing to standard error
    // except on a refusal.
    if (a.result != b.result || a.message != b.message)
        return false;
    if (a.result != parse_go)
        return true;
    return a.target == b.target && a.filez == b.filez && a.show_finds == b.show_finds &&
           a.ignore_case == b.ignore_case && a.recurse == b.recurse;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> words{"tirk"};
    if (size > 0) {
        std::string all(reinterpret_cast<const char*>(data), size);
        std::size_t from = 0;
        for (;;) {
            std::size_t nul = all.find('\0', from);
            // Empty pieces are words too: "a", NUL, NUL, "b" gives "a", "" and "b", and a trailing
            // NUL adds an empty last word.
            words.push_back(all.substr(from, nul == std::string::npos ? std::string::npos : nul - from));
            if (nul == std::string::npos)
                break;
            from = nul + 1;
        }
    }
    // Standard error is restored by the time both outcomes are compared, so the report below is
    // not captured.
    if (!same(by_the_parser(words), by_the_rules(words))) {
        std::fprintf(stderr, "fuzz_command_line: the parser breaks the rules (%zu words)\n", words.size());
        std::abort();
    }
    return 0;
}
