#pragma once
/// The one way the editor says something in one line: to the console always, and to the window
/// (said(), which the window shows in its status bar) when the user is to see it there.

#include <QObject>
#include <QString>
#include <string>

class reporter : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  /// On standard error and in the window.
  void say(const QString& line);
  /// On standard error only: details the window has no room for.
  void log(const QString& line);
  void log(const std::string& line);
  /// On standard output: what was loaded, for the record.
  void inform(const std::string& line);

 signals:
  void said(const QString& line);
};
