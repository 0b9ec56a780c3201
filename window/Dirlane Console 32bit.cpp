// The program's entry: start-up, the window and its loop, shut-down.
#include "window/program_entry.h"

int main() { return dirlane::program_entry(); }
