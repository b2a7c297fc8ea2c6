#pragma once
// The program's application object: Qt's, with a last net under the event handlers. A
// std::bad_alloc that one lets out would end the program, unsaved labels and all; caught here,
// it goes to a handler that puts things right (the editor's out_of_memory), and the event counts
// as not handled. Operations that can run short of memory catch it themselves; this is for
// whatever they did not foresee.

#include <QApplication>
#include <functional>

class welk_application : public QApplication {
 public:
  welk_application(int& argc, char** argv);

  void set_out_of_memory_handler(std::function<void()> handler) { handler_ = std::move(handler); }

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  std::function<void()> handler_;
  bool handling_ = false;  // the handler runs: a failure inside it is not handled again
};
