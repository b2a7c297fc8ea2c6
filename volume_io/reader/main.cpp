// welk_volume_reader: reads one file or directory for the editor and sends it back over the
// socket the editor gives as standard input. Not meant to be started by hand.

#include "volume_io/child_reader.h"

int main(int argc, char** argv) { return imaging::io_detail::reader_program(argc, argv); }
