// The usage screen, painted on the console when the command line is incomplete.
#pragma once

// Paints the help screen, black on light grey, in rows 2 to 25.
void show_usage();

// Sets the console's foreground to the attribute's low four bits and its
// background to its high four bits.
void set_colour(int attribute);
