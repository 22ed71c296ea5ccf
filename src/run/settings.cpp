/*
 * Defines the run's shared search state and restores its defaults.
 */
#include "run/settings.h"

search_settings_record search_settings;
unsigned char* read_buffer = nullptr;
std::size_t buffer_size = max_buffer_size;
char dir_prefix[max_path_chars + 1];

void reset_settings()
{
    // Zeroes every field, so only nonzero defaults need setting below.
    search_settings = search_settings_record{};
    search_settings.show_finds = true;
    search_settings.threads = 1;
    buffer_size = max_buffer_size;
    dir_prefix[0] = '\0';
}
