// The event router: decides which window shows each IRC event, opens channel
// and query windows on demand, and keeps the registry of open windows. It
// runs on the server window's thread.
#pragma once

#include <string>
#include <unordered_map>

#include "platform/BHandler.h"
#include "router/List.h"
#include "router/QvRoutedWindow.h"
#include "router/QvWindowFactory.h"

struct Qelvo_Settings;

class Qelvo_Handler : public BHandler {
 public:
  Qelvo_Handler(QvRoutedWindow* server, Qelvo_Settings* settings, QvWindowFactory* factory);
  ~Qelvo_Handler() override;

  void MessageReceived(BMessage* message) override;

  // The first registered window whose target equals name, ignoring case.
  // Callers hold the router's lock.
  QvRoutedWindow* FindWin(const char* name);
  void QvProcessMessage(BMessage* event);

  // For tests and the server window.
  int32 CountWindows();
  // The registered window at index (0: newest), or null.
  QvRoutedWindow* WindowAt(int32 index);

 private:
  void OpenQuery(BMessage* message);
  void ForgetWindow(BMessage* message);
  void CloseAll();
  QvRoutedWindow* OpenWindow(const char* target);
  // The registry with its index kept in step; under the lock.
  void Register(QvRoutedWindow* window, const char* target);
  bool Unregister(QvRoutedWindow* window);
  QvRoutedWindow* Scan(const char* name);

  List<QvRoutedWindow> registry_;
  QvRoutedWindow* server_;
  sem_id lock_;
  // Handed to windows by the factory, which has its own pointer to it.
  [[maybe_unused]] Qelvo_Settings* settings_;
  QvWindowFactory* factory_;
  // Target (folded to lower case) -> the window last found or opened for
  // it. Only a hint: a query window renames itself, so a hit is checked and
  // a miss falls back to the registry.
  std::unordered_map<std::string, QvRoutedWindow*> index_;
};
