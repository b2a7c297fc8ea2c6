#pragma once
// Files opened by a name the user did not just pick (the settings, a recovery file) or that may
// be anything at all (label descriptions): a FIFO or a device there would stop the program in
// open() or read(), so they are looked at first and used only when they are regular files.

#include <QString>
#include <QtGlobal>
#include <string>

class QFile;
struct stat;

enum class file_kind { missing, regular, other };

// What path names, from stat(), which never waits on what the file holds: nothing (or a
// dangling link), a regular file (links followed), or anything else. size, when given, receives
// a regular file's length.
file_kind kind_of_file(const QString& path, qint64* size = nullptr);

// The same as a descriptor for reading (the caller closes it), -1 with the reason otherwise; st,
// when given, receives what fstat said of it.
int open_regular_descriptor(const QString& path, struct stat* st, std::string* reason);

// Opens file (by its fileName()) for reading when it is a regular file: the open does not wait on
// a FIFO or a device, and the descriptor is checked with fstat before anything reads from it.
// False with the reason ("not a regular file", or the system's text for a failed open) otherwise.
bool open_regular_file(QFile& file, std::string* reason);
