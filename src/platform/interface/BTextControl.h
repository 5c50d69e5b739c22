// A labelled one-line text field. On Enter it sends its message to its window:
// the display first sets the control's text to what was typed, so the
// message's handler reads it with Text(). Text set while that message runs is
// the answer to that Enter: the display drops it when the user has typed on
// since, so a slow handler's clearing never wipes newer typing.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/app/BMessage.h"
#include "platform/interface/BView.h"

class BTextControl : public BView {
 public:
  // Takes the message (may be null).
  BTextControl(BRect frame, const char* name, const char* label, const char* text,
               BMessage* message, uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
               uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
  ~BTextControl() override;

  const char* Text() const { return text_.c_str(); }
  void SetText(const char* text);
  // With the caret at a byte offset of text.
  void SetText(const char* text, int32 caret);
  // The caret as the display last told it (at a Tab), -1 when unknown.
  int32 Caret() const { return caret_; }
  const char* Label() const { return label_.c_str(); }
  void SetLabel(const char* label);
  void SetAlignment(alignment label, alignment text);
  void GetAlignment(alignment* label, alignment* text) const;
  void SetDivider(float x);
  float Divider() const { return divider_; }

  // Takes the message (may be null).
  void SetMessage(BMessage* message);
  BMessage* Message() const { return message_; }
  uint32 Command() const { return message_ ? message_->what : 0; }
  // Posts a copy of the message to the window.
  status_t Invoke();
  // Takes the message (may be null): Tab and Shift+Tab dispatch a copy of
  // it, with bool "back", once Text() and Caret() are the display's. Without
  // one, Tab does nothing.
  void SetTabMessage(BMessage* message);
  // Ctrl with letter ('B') types text at the caret (null: the key's own use).
  void SetKeyText(char letter, const char* text);

 protected:
  void Describe(std::vector<DisplayChange>* out) const override;
  bool HandleDisplayMessage(BMessage* message) override;
  bool HandleTab(BMessage* message);

 private:
  void EmitText();
  void EmitKey(char letter) const;

  std::string label_;
  std::string text_;
  BMessage* message_;
  BMessage* tabMessage_ = nullptr;
  std::map<char, std::string> keys_;
  int32 caret_ = -1;
  alignment labelAlign_ = B_ALIGN_LEFT;
  alignment textAlign_ = B_ALIGN_LEFT;
  float divider_ = 0.0f;
  int32 answering_ = 0;  // the Enter whose message runs now, 0: none
  bool answered_ = false;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);  // a handler may delete us
};
