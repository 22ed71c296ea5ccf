// The usage screen, painted on the console when the command line is incomplete.
#pragma once

// Paints the help screen, black on light grey, in a window of rows 2 to 25,
// row 1 untouched; a terminal smaller than 80 x 25 gets no window, so the whole
// screen is cleared and the texts wrap at its edge. Without a terminal, or on
// one that takes no escape sequences, the texts are written as plain lines;
// with NO_COLOR the layout stays and the colours are the terminal's own. Window and colours stay set until the
// process ends; the painting stays in the console's buffer until then too.
void show_usage();

// Sets the console's foreground to the attribute's low four bits and its
// background to its high four bits.
void set_colour(int attribute);
