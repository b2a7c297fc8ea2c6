#pragma once
// File names cross between Qt and the file functions in the local 8-bit encoding, so that
// non-ASCII names work.

#include <QFile>
#include <QString>
#include <string>

inline std::string local_path(const QString& name) { return QFile::encodeName(name).toStdString(); }
inline QString qt_path(const std::string& name) { return QFile::decodeName(QByteArray::fromStdString(name)); }
