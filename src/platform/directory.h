// Directory services for the walk: listing a directory held open (its files
// and its sub-directories, each sorted by name), holding directories open and
// entering them, the limit on open descriptors, the names' wildcard rule and
// the current directory's path.
#pragma once

#include <cstddef>
#include <cstdint>

// The names one listing found, sorted by name in byte order. The record owns
// them and find_close frees them; a plain copy of it refers to the same names,
// and only one of the copies may be closed.
struct find_record {
    char* entries = nullptr;         // the names, each ended by a NUL
    std::uint32_t* order = nullptr;  // offsets into entries, sorted by name
    std::size_t count = 0;
};

// Lists the directory held open (with open_current_directory or
// open_directory_at); a descriptor is listed once, since the reading leaves
// it at the directory's end. files receives the names the pattern matches of
// regular files, hidden ones included, and of links to regular files;
// directories, unless null, every sub-directory that is neither hidden nor a
// link, whatever the pattern. Links to directories, dangling links, FIFOs,
// sockets and devices are never listed, so a walk over what is listed never
// loops or blocks. A record holds nothing when it found nothing.
// Returns 0, or the reason the directory could not be read (ENOMEM when no
// memory could be had for the names), with both records empty. Safe on
// several threads at once.
int list_directory(int dir_fd, const char* pattern, find_record& files, find_record* directories);

// The name of entry i (in name order) of a record.
const char* found_name(const find_record& record, std::size_t i);

// Frees what a record holds, leaving it empty.
void find_close(find_record& record);

// Holds a directory open to find it again, list it and enter it: the current
// one, or a sub-directory of one held open, never through a link. Holding
// needs no right to read or enter it. -1 with errno set: ENOTDIR when the
// name is no longer a directory or is a link now (ELOOP on systems that say
// so for a link).
int open_current_directory();
int open_directory_at(int dir_fd, const char* name);

// Makes the directory held open the current one (this needs the right to
// enter it); false with errno set.
bool change_directory_to(int dir_fd);

// A walk holds descriptors for the levels it is below: lets the process
// open as many as its hard limit allows. open_limit: how many it may open;
// open_descriptor_count: how many the process holds now.
void raise_open_limit();
int open_limit();
int open_descriptor_count();

// The names' matching rule: "*" matches any run of bytes (none included), "?"
// exactly one byte, any other byte only itself, case counting. The pattern
// "*.*" matches every name.
bool wildcard_match(const char* pattern, const char* name);

// The full path of the current directory, beginning with "/", into path (size
// bytes with the NUL); false with errno set when it does not fit or is unknown.
bool get_current_directory(char* path, std::size_t size);
