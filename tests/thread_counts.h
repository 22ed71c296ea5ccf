// Runs of the binary at several thread counts compared with its one-thread
// run, byte for byte: the end-to-end tests of threads and of bounds share them.
#pragma once

#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The words that run the binary with the given thread count, and then
// 'then' (as_nobody, say: setpriv comes last, since only setpriv itself may
// still start a binary that the user it switches to could not reach).
inline std::vector<std::string> threaded(const std::string& threads, const std::vector<std::string>& then = {})
{
    std::vector<std::string> words = {"env", "TIRK_THREADS=" + threads};
    words.insert(words.end(), then.begin(), then.end());
    return words;
}

// Bytes as printable text: control and high bytes as \xNN.
inline std::string shown(const std::string& bytes)
{
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        if (c >= ' ' && c < 127 && c != '\\')
            text += static_cast<char>(c);
        else
            text += std::string("\\x") + hex[c >> 4] + hex[c & 15];
    }
    return text;
}

// Empty when the two are equal; otherwise where they first differ, briefly,
// since the outputs run to megabytes.
inline std::string difference(const std::string& one_thread, const std::string& threads)
{
    if (one_thread == threads)
        return "";
    std::size_t at = 0;
    while (at < one_thread.size() && at < threads.size() && one_thread[at] == threads[at])
        ++at;
    const std::size_t from = at > 40 ? at - 40 : 0;
    return "sizes " + std::to_string(one_thread.size()) + " and " + std::to_string(threads.size()) +
           ", first difference at byte " + std::to_string(at) + ": one thread \"" +
           shown(one_thread.substr(from, 100)) + "\", threads \"" + shown(threads.substr(from, 100)) + "\"";
}

inline std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += " " + word;
    return text;
}

// Expects the run to have ended and to have written the one-thread run's
// bytes, with its status; 'what' names the run in a failure.
inline void expect_as_one_thread(const run_result& one, const run_result& many, const std::string& what)
{
    EXPECT_FALSE(many.timed_out) << what;
    EXPECT_FALSE(many.signalled) << what << " signal " << many.signal;
    EXPECT_EQ(many.status, one.status) << what;
    EXPECT_EQ(difference(one.out, many.out), "") << what << ": standard output";
    EXPECT_EQ(difference(one.err, many.err), "") << what << ": standard error";
    EXPECT_EQ(difference(one.console, many.console), "") << what << ": console";
}

// Runs the words with one thread, then with each of the thread counts, and
// expects each run to give the one-thread run's bytes and status. Returns the
// one-thread run, for the caller to check that it found what it should.
// 'before' comes between the thread setting and the binary.
inline run_result same_at_thread_counts(const std::vector<std::string>& counts, const std::vector<std::string>& args,
                                        run_options options, const std::vector<std::string>& before = {})
{
    options.timeout_ms = 60000;
    options.prefix = threaded("1", before);
    const run_result one = run_binary(args, options);
    EXPECT_FALSE(one.timed_out) << joined(args);
    EXPECT_FALSE(one.signalled) << joined(args) << " signal " << one.signal;
    for (const std::string& threads : counts) {
        options.prefix = threaded(threads, before);
        expect_as_one_thread(one, run_binary(args, options), "TIRK_THREADS=" + threads + joined(before) + joined(args));
    }
    return one;
}
