#include "names/filelist.h"

#include "platform/text_stream.h"
#include "platform/process.h"
#include "names/name_source.h"
#include "run/settings.h"

#include <cerrno>
#include <cstring>

namespace {

void report_list_open_failure(const char* list_name, int error)
{
    message(to_stdout, "\n error opening %s errno %d ", list_name, error);
    if (error == ENOMEM) {
        unsigned long left = free_memory();
        message(to_stdout, "not enough memory, coreleft = %lX ", left);
    }
}

}  // namespace

void read_filelist(const char* list_name)
{
    text_stream* list = text_open(list_name);
    if (list == nullptr) {
        report_list_open_failure(list_name, errno);
        return;
    }
    // A longer line arrives in pieces, each one searched as a name.
    char line[max_path_chars + 1];
    while (text_read_line(list, line, max_path_chars)) {
        clean_list_line(line);
        search_name(line);
    }
    // Not silent: the names after a failed read were never searched.
    if (text_error(list) != 0)
        message(to_stdout, "\n error reading %s errno %d ", list_name, text_error(list));
    text_close(list);
}

int clean_list_line(char* line)
{
    char* line_feed = std::strchr(line, '\n');
    if (line_feed != nullptr)
        *line_feed = '\0';
    // A colon after the first dot starts what a tool like grep appended to
    // the name; one before it belongs to the name.
    char* dot = std::strchr(line, '.');
    char* colon = std::strchr(line, ':');
    if (dot != nullptr && colon != nullptr && colon > dot)
        *colon = '\0';
    // A number or a word before the first space is not part of the name.
    char* space = std::strchr(line, ' ');
    if (space != nullptr)
        std::memmove(line, space + 1, std::strlen(space + 1) + 1);
    return 1;
}
