// How the router opens conversation windows without knowing their classes:
// the server window supplies the factory.
#pragma once

#include "platform/interface/BRect.h"
#include "router/QvRoutedWindow.h"

class QvWindowFactory {
 public:
  virtual ~QvWindowFactory() = default;
  // A new, not yet shown window for a nick or a channel; null when none
  // could be made.
  virtual QvRoutedWindow* NewQueryWindow(BRect frame, const char* target) = 0;
  virtual QvRoutedWindow* NewChannelWindow(BRect frame, const char* target) = 0;
  // The window of the channel listing; null when there is none and the
  // server window shows the replies.
  virtual QvRoutedWindow* NewListWindow(BRect frame) {
    (void)frame;
    return nullptr;
  }
};
