// The real server window, router and conversation windows driven on the
// test's own thread: no socket, and no looper runs a thread. A line goes in
// as the reader delivers it; everything it sets off is handled before Feed
// returns; what each window showed and every line the server window handed
// to the link are recorded, step by step. A test that failed gets the whole
// record printed when the harness ends.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/app/BMessage.h"
#include "support/ClientEnv.h"
#include "support/ShownLine.h"

class MainWindow;
class Qelvo_ChanWin;
class Qelvo_MsgWin;
class QvRoutedWindow;

namespace qvtest {

class ProtocolHarness {
 public:
  // What one step (a line fed, a line typed, a message posted) caused.
  struct Step {
    std::string input;
    std::vector<std::pair<std::string, std::string>> shown;  // window ("" the server's), plain line
    std::vector<std::string> sent;                            // lines handed to the link
  };

  // A server window in a settings directory of its own, as if connected.
  ProtocolHarness();
  // Closes every window as the router does at the end.
  ~ProtocolHarness();
  ProtocolHarness(const ProtocolHarness&) = delete;
  ProtocolHarness& operator=(const ProtocolHarness&) = delete;

  // One received line, without CR LF, in the link's character set.
  void Feed(const std::string& line);
  // Text typed into the input line of the window of target ("": the server
  // window's); false when there is no such window.
  bool Type(const std::string& text, const std::string& target = "");
  // A message posted to the server window (QeNW, QeRW ...).
  void Post(const BMessage& message, const std::string& what);
  // A close box clicked: B_QUIT_REQUESTED to the window of target.
  bool Close(const std::string& target);

  // What the last step caused.
  const Step& Last() const { return steps_.back(); }
  std::vector<std::string> Shown(const std::string& target = "") const;
  const std::vector<std::string>& Sent() const { return Last().sent; }
  // Every step so far, for a failure message.
  std::string Record() const;

  MainWindow* Server() const { return server_; }
  // The registered conversation window of target (case ignored), or null.
  Qelvo_MsgWin* Find(const std::string& target);
  Qelvo_ChanWin* FindChannel(const std::string& target);
  int32 CountWindows();
  // The last line the window of target shows (compares equal to markup).
  qvtest::ShownLine LastLine(const std::string& target = "");
  std::string Title(const std::string& target = "");
  std::vector<std::string> Members(const std::string& channel);

 private:
  class Window;
  class Out;
  template <class W>
  class Unrun;
  friend class Window;

  Qelvo_MsgWin* WindowOf(const std::string& target);
  std::string Label(Qelvo_MsgWin* w);
  // Starts a step: the text length of every window now.
  void Begin(const std::string& input);
  // Handles every queued message of every window until none is left, then
  // records what each window added.
  void Settle();
  void Made(Qelvo_MsgWin* w);
  void Gone(Qelvo_MsgWin* w);

  ClientEnv env_;
  std::unique_ptr<Out> out_;
  MainWindow* server_ = nullptr;
  std::vector<Qelvo_MsgWin*> windows_;  // the conversation windows that exist
  std::vector<std::pair<Qelvo_MsgWin*, int32>> before_;  // text lengths when the step began
  std::vector<Step> steps_;
};

}  // namespace qvtest
