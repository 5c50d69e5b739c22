// The Qt display one suite of GUI tests shares: offscreen unless
// QT_QPA_PLATFORM says otherwise, made before the suite's first test and
// gone after its last.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>
#include <QtGlobal>

#include "platform/display/QelvoDisplay.h"
#include "platform/interface/BWindow.h"

namespace qvtest {

class DisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_display";
    static char* argv[] = {name, nullptr};
    display_ = new QelvoDisplay(nullptr, argc, argv);
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  // Shows window and waits (bounded) until its Qt window is visible; null
  // if it never is.
  static QWidget* ShowAndWait(BWindow* window) {
    const int32 id = window->DisplayId();
    window->Show();
    QWidget* shown = nullptr;
    const bool visible = display_->ProcessUntil([&] {
      shown = display_->WindowWidget(id);
      return shown && shown->isVisible();
    });
    return visible ? shown : nullptr;
  }

  static inline QelvoDisplay* display_ = nullptr;
};

}  // namespace qvtest
