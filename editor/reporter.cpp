/*
 * Writes one-line messages to the console, each flushed by std::endl, and passes those for the
 * user on as a signal.
 */
#include "editor/reporter.h"

#include <iostream>

void reporter::say(const QString& line)
{
  log(line);
  emit said(line);
}

void reporter::log(const QString& line) { log(std::string(line.toLocal8Bit().constData())); }

void reporter::log(const std::string& line) { std::cerr << line << std::endl; }

void reporter::inform(const std::string& line) { std::cout << line << std::endl; }
