// One name to search, whether it came as the file argument or as a list line.
#pragma once

// Hands a wildcard name to the walker and any other name to the scanner.
void search_name(const char* name);
