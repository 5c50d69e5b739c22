/*
 * Keeps a labelled line of text in step with the display. Setters send changes out; Enter and Tab
 * come back through HandleDisplayMessage, which stores the typed text before it dispatches the
 * message. During the dispatch answering_ holds the "seq" of the display's message, and EmitText
 * sends it along, tying text set by the handler to that key press. A handler may cause another
 * dispatch or destroy the control, so the outer values are kept in locals and life_ is checked
 * before members are used again.
 */
#include "platform/interface/BTextControl.h"

#include <algorithm>

#include "platform/interface/BWindow.h"
#include "platform/interface/DisplayChange.h"

BTextControl::BTextControl(BRect frame, const char* name, const char* label, const char* text,
                           BMessage* message, uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags),
      label_(label ? label : ""),
      text_(text ? text : ""),
      message_(message) {
  kind_ = ViewKind::TextControl;
}

BTextControl::~BTextControl() {
  delete message_;
  delete tabMessage_;
}

void BTextControl::SetText(const char* text) {
  text_ = text ? text : "";
  // -1 means that no caret position was asked for; EmitText then sends its flag as false.
  caret_ = -1;
  EmitText();
}

void BTextControl::SetText(const char* text, int32 caret) {
  text_ = text ? text : "";
  // Counted in bytes of the text: for "abc" a caret of 9 becomes 3 and -2 becomes 0, so it cannot
  // turn into the -1 for none.
  caret_ = std::clamp<int32>(caret, 0, static_cast<int32>(text_.size()));
  EmitText();
}

void BTextControl::EmitText() {
  if (IsOnDisplay()) {
    DisplayChange c(DisplayChange::ControlText, ViewId());
    c.text = text_;
    c.index = answering_;
    c.flag = caret_ >= 0;
    c.count = caret_;
    Emit(std::move(c));
  }
  // Also set off the display. It tells HandleDisplayMessage that the handler has set a text, so
  // the text is not sent a second time.
  if (answering_) answered_ = true;
}

void BTextControl::SetLabel(const char* label) {
  label_ = label ? label : "";
  if (IsOnDisplay()) {
    std::vector<DisplayChange> out;
    // Describe puts label, divider and alignments into one ControlLabel change; picking it out
    // here keeps that layout in one place.
    Describe(&out);
    for (auto& c : out)
      if (c.kind == DisplayChange::ControlLabel) Emit(std::move(c));
  }
}

void BTextControl::SetAlignment(alignment label, alignment text) {
  labelAlign_ = label;
  textAlign_ = text;
  // The label itself stays the same; this sends the alignments, which travel in the label's
  // change.
  SetLabel(label_.c_str());
}

void BTextControl::GetAlignment(alignment* label, alignment* text) const {
  if (label) *label = labelAlign_;
  if (text) *text = textAlign_;
}

void BTextControl::SetDivider(float x) {
  divider_ = x;
  SetLabel(label_.c_str());
}

void BTextControl::SetMessage(BMessage* message) {
  if (message == message_) return;
  delete message_;
  message_ = message;
}

void BTextControl::SetTabMessage(BMessage* message) {
  if (message == tabMessage_) return;
  delete tabMessage_;
  tabMessage_ = message;
}

// A null text removes the key's entry, while "" keeps an entry with empty text.
void BTextControl::SetKeyText(char letter, const char* text) {
  if (text)
    keys_[letter] = text;
  else
    keys_.erase(letter);
  EmitKey(letter);
}

void BTextControl::EmitKey(char letter) const {
  if (!IsOnDisplay()) return;
  DisplayChange c(DisplayChange::ControlKey, ViewId());
  // Goes through unsigned char so that a byte such as 0xE9 becomes 233 and not a negative index.
  c.index = static_cast<unsigned char>(letter);
  auto it = keys_.find(letter);
  // False tells the display that the letter no longer has a text.
  c.flag = it != keys_.end();
  if (c.flag) c.text = it->second;
  Emit(std::move(c));
}

status_t BTextControl::Invoke() {
  if (!message_) return B_BAD_VALUE;
  if (!Window()) return B_BAD_HANDLER;
  return Window()->PostMessage(message_);
}

void BTextControl::Describe(std::vector<DisplayChange>* out) const {
  BView::Describe(out);
  DisplayChange label(DisplayChange::ControlLabel, ViewId());
  label.text = label_;
  label.number = divider_;
  label.index = labelAlign_;
  label.count = textAlign_;
  out->push_back(std::move(label));
  DisplayChange text(DisplayChange::ControlText, ViewId());
  text.text = text_;
  out->push_back(std::move(text));
  for (const auto& [letter, typed] : keys_) {
    DisplayChange key(DisplayChange::ControlKey, ViewId());
    key.index = static_cast<unsigned char>(letter);
    key.flag = true;
    key.text = typed;
    out->push_back(std::move(key));
  }
}

bool BTextControl::HandleDisplayMessage(BMessage* message) {
  if (message->what == B_CONTROL_TAB) return HandleTab(message);
  if (message->what != B_CONTROL_INVOKED) return false;
  // What was typed becomes the model's text (the display shows it already),
  // then the message runs at once so its handler reads that text.
  const char* typed = nullptr;
  if (message->FindString("text", &typed) == B_OK && typed) text_ = typed;
  caret_ = -1;
  int32 seq = 0;
  message->FindInt32("seq", &seq);
  if (!message_ || !Window()) return true;
  // A dispatch may run inside another one, so the outer state is kept here and put back
  // afterwards.
  const int32 outer = answering_;
  const bool outerAnswered = answered_;
  answering_ = seq;
  answered_ = false;
  std::weak_ptr<int> alive = life_;
  BMessage copy(*message_);
  Window()->DispatchMessage(&copy, Window());
  // Expired means that the handler destroyed this control; no member may be touched from here on.
  if (alive.expired()) return true;
  // The display emptied its line at Enter; a handler that kept the text
  // gets it shown again (unless the user typed on meanwhile).
  if (seq != 0 && !answered_) EmitText();
  // Put back only after EmitText, which still sends this message's seq.
  answering_ = outer;
  answered_ = outerAnswered;
  return true;
}

bool BTextControl::HandleTab(BMessage* message) {
  const char* typed = nullptr;
  if (message->FindString("text", &typed) != B_OK || !typed) return true;
  text_ = typed;
  // A message without a caret leaves it at the end of the text.
  int32 caret = static_cast<int32>(text_.size());
  message->FindInt32("caret", &caret);
  caret_ = std::clamp<int32>(caret, 0, static_cast<int32>(text_.size()));
  int32 seq = 0;
  message->FindInt32("seq", &seq);
  bool back = false;
  message->FindBool("back", &back);
  // Text and caret are stored by now, so they are kept even when there is no Tab message to
  // dispatch.
  if (!tabMessage_ || !Window()) return true;
  // Text set meanwhile answers this Tab: dropped if the user typed on.
  const int32 outer = answering_;
  const bool outerAnswered = answered_;
  answering_ = seq;
  std::weak_ptr<int> alive = life_;
  BMessage copy(*tabMessage_);
  // Added to the copy, so the stored Tab message does not collect a "back" with each press.
  copy.AddBool("back", back);
  Window()->DispatchMessage(&copy, Window());
  if (alive.expired()) return true;
  answering_ = outer;
  answered_ = outerAnswered;
  return true;
}
