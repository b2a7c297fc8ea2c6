/*
 * Hands the command line to welk_labels_main and returns its result.
 */
#include "cli/welk_labels.h"

int main(int argc, char** argv) { return welk_labels_main(argc, argv); }
