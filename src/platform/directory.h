// Directory services: find-first and find-next over the current directory,
// listing an open directory, the current directory itself, and changing it.
#pragma once

#include <cstddef>
#include <cstdint>

// Attribute bits of a found entry.
inline constexpr unsigned char attribute_hidden = 0x02;     // the name begins with "."
inline constexpr unsigned char attribute_directory = 0x10;

// Masks for find_first. mask_files: regular files, hidden ones included, and
// links to regular files. mask_directories: the same files plus directories
// that are neither hidden nor links. Links to directories, FIFOs, sockets and
// devices are never found, so a walk over what is found never loops or blocks.
inline constexpr unsigned char mask_files = 0x07;
inline constexpr unsigned char mask_directories = 0x10;

// One search over one directory: the matching entries, sorted by name in byte
// order, and the place reached. The record owns the entries and frees them
// when the search ends; a plain copy of it is the same search at the same
// place (cheap to save and restore), and only one of the copies may go on.
struct find_record {
    char* entries = nullptr;           // per entry: attribute byte, name, NUL
    std::uint32_t* order = nullptr;    // offsets into entries, sorted by name
    std::size_t count = 0;
    std::size_t next = 0;              // index of the entry after the current one
    unsigned char attribute = 0;       // of the current entry
    const char* name = nullptr;        // of the current entry, inside entries
};

// Reads the current directory once and keeps the entries whose names match the
// pattern and whose kind the mask admits; the first of them becomes current.
// Returns false when there is none: errno is 0 when nothing matched, otherwise
// the reason the directory could not be read (ENOMEM when no memory could be
// had for the entries). The record holds nothing after a false return.
bool find_first(const char* pattern, unsigned char mask, find_record& record);

// Makes the next entry current; false, with the entries freed, when there is none.
bool find_next(find_record& record);

// Ends a search before its last entry, freeing what the record holds.
void find_close(find_record& record);

// Lists the directory held open (with open_current_directory or
// open_directory_at) once: files receives what mask_files and the
// pattern admit; directories, unless null, every directory that is neither
// hidden nor a link, whatever the pattern. Both are sorted by name, their
// first entry current (a record holds nothing when it found nothing).
// Returns 0, or the reason the directory could not be read (ENOMEM when no
// memory could be had for the entries), with both records empty. Safe on
// several threads at once.
int list_directory(int dir_fd, const char* pattern, find_record& files, find_record* directories);

// The name of entry i (in name order) of a record, however far it has gone.
const char* found_name(const find_record& record, std::size_t i);

// Holds a directory open to find it again, list it and enter it: the current
// one, or a sub-directory of one held open, never through a link. Holding
// needs no right to read or enter it. -1 with errno set (ENOTDIR or ELOOP
// when the name is no longer a directory, or is a link now).
int open_current_directory();
int open_directory_at(int dir_fd, const char* name);

// Makes the directory held open the current one (this needs the right to
// enter it); false with errno set.
bool change_directory_to(int dir_fd);

// A walk holds a descriptor for every level it is below: lets the process
// open as many as its hard limit allows. open_limit: how many it may open.
void raise_open_limit();
int open_limit();

// The names' matching rule: "*" matches any run of bytes (none included), "?"
// exactly one byte, any other byte only itself, case counting. The pattern
// "*.*" matches every name.
bool wildcard_match(const char* pattern, const char* name);

// The full path of the current directory, beginning with "/", into path (size
// bytes with the NUL); false with errno set when it does not fit or is unknown.
bool get_current_directory(char* path, std::size_t size);

// Changes the current directory; false with errno set on failure.
bool change_directory(const char* path);
