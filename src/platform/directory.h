// Directory services: find-first and find-next over the current directory,
// the current directory itself, and changing it.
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

// The names' matching rule: "*" matches any run of bytes (none included), "?"
// exactly one byte, any other byte only itself, case counting. The pattern
// "*.*" matches every name.
bool wildcard_match(const char* pattern, const char* name);

// The full path of the current directory, beginning with "/", into path (size
// bytes with the NUL); false with errno set when it does not fit or is unknown.
bool get_current_directory(char* path, std::size_t size);

// Changes the current directory; false with errno set on failure.
bool change_directory(const char* path);
