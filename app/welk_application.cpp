/*
 * Passes events on to Qt and turns a std::bad_alloc from them into an unhandled event.
 */
#include "app/welk_application.h"

#include <iostream>
#include <new>

welk_application::welk_application(int& argc, char** argv) : QApplication(argc, argv) {}

bool welk_application::notify(QObject* receiver, QEvent* event)
{
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::bad_alloc&) {
    // An event delivered while the handler runs can fail too; it is dropped without calling the
    // handler again.
    if (handling_) return false;
    handling_ = true;
    try {
      if (handler_) handler_();
      else std::cerr << "Not enough memory: an event was dropped" << std::endl;
    } catch (const std::bad_alloc&) {
      // No room even to put things right; the program goes on.
    }
    handling_ = false;
    return false;
  }
}
