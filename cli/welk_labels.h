#pragma once
// welk_labels: the editor's file work without its window (volumes, label tables, statistics,
// surfaces, interpolation), one subcommand each. Exit 0 when done, 1 when an input is refused
// (one line on standard error naming the file and the reason), 2 for a usage error.

constexpr int exit_done = 0, exit_refused = 1, exit_usage = 2;

int welk_labels_main(int argc, char** argv);
