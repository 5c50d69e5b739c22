/*
 * Stores a message's named, typed fields in a flat list and settles what the message owes others:
 * an answer to a waiting sender and a share of a flow limit. Every Add call goes through add,
 * which finds or creates the field, and every Find call goes through find and then lookup, which
 * checks name, type and index before a value is read. The reply slot and the flow share have one
 * holder at a time, so moves hand them over, copies leave them behind, and the destructor settles
 * whatever is still held.
 */
#include "platform/app/BMessage.h"

#include <cstring>

#include "platform/app/FlowLimit.h"
#include "platform/app/ReplySlot.h"

// The copy has no reply slot or flow share, so destroying it neither answers the sender nor gives
// back a share that the original still holds.
BMessage::BMessage(const BMessage& other) : what(other.what), fields_(other.fields_) {}

BMessage& BMessage::operator=(const BMessage& other) {
  if (this != &other) {
    what = other.what;
    fields_ = other.fields_;
  }
  return *this;
}

BMessage::BMessage(BMessage&& other) noexcept
    : what(other.what),
      fields_(std::move(other.fields_)),
      reply_(std::move(other.reply_)),
      flow_(std::move(other.flow_)) {}

BMessage& BMessage::operator=(BMessage&& other) noexcept {
  if (this != &other) {
    // The slot and share held so far are settled before they are overwritten; otherwise the old
    // sender would go on waiting and its share would stay taken.
    if (reply_) reply_->Complete(B_OK, BMessage(B_NO_REPLY));
    if (flow_) flow_->Release();
    what = other.what;
    fields_ = std::move(other.fields_);
    reply_ = std::move(other.reply_);
    flow_ = std::move(other.flow_);
  }
  return *this;
}

BMessage::~BMessage() {
  // A message destroyed unanswered still releases its waiting sender.
  if (reply_) reply_->Complete(B_OK, BMessage(B_NO_REPLY));
  if (flow_) flow_->Release();
}

BMessage::Field* BMessage::find(const char* name) {
  if (!name) return nullptr;
  for (auto& f : fields_)
    if (f.name == name) return &f;
  return nullptr;
}

const BMessage::Field* BMessage::find(const char* name) const {
  return const_cast<BMessage*>(this)->find(name);
}

// Field names are unique: adding under a known name appends to that field, and a different type
// yields B_BAD_TYPE with the field unchanged. The returned reference holds only until the next
// add, since push_back may move the fields.
BMessage::Field& BMessage::add(const char* name, uint32 type, status_t* status) {
  Field* f = find(name);
  if (f) {
    *status = f->type == type ? B_OK : B_BAD_TYPE;
    return *f;
  }
  if (fields_.empty()) fields_.reserve(6);  // an event carries up to six fields
  fields_.push_back(Field{name, type, {}, 0, {}, 0});
  *status = B_OK;
  return fields_.back();
}

status_t BMessage::AddInt32(const char* name, int32 value) {
  if (!name) return B_BAD_VALUE;
  status_t st;
  Field& f = add(name, B_INT32_TYPE, &st);
  // Going through uint32 keeps the upper half zero: -1 is stored as 0x00000000FFFFFFFF, and
  // FindInt32 narrows it back to -1.
  if (st == B_OK) f.Append(static_cast<uint32>(value));
  return st;
}

status_t BMessage::AddInt64(const char* name, int64 value) {
  if (!name) return B_BAD_VALUE;
  status_t st;
  Field& f = add(name, B_INT64_TYPE, &st);
  if (st == B_OK) f.Append(static_cast<uint64>(value));
  return st;
}

status_t BMessage::AddUInt32(const char* name, uint32 value) {
  if (!name) return B_BAD_VALUE;
  status_t st;
  Field& f = add(name, B_UINT32_TYPE, &st);
  if (st == B_OK) f.Append(value);
  return st;
}

status_t BMessage::AddBool(const char* name, bool value) {
  if (!name) return B_BAD_VALUE;
  status_t st;
  Field& f = add(name, B_BOOL_TYPE, &st);
  if (st == B_OK) f.Append(value ? 1 : 0);
  return st;
}

status_t BMessage::AddString(const char* name, const char* text) {
  // Refused before add runs, so a null text leaves no empty field behind.
  if (!name || !text) return B_BAD_VALUE;
  status_t st;
  Field& f = add(name, B_STRING_TYPE, &st);
  if (st == B_OK) f.strings.emplace_back(text);
  return st;
}

status_t BMessage::AddString(const char* name, const std::string& text) {
  // Text ends at a NUL, as a C string would.
  return AddString(name, text.c_str());
}

status_t BMessage::AddPointer(const char* name, const void* pointer) {
  if (!name) return B_BAD_VALUE;
  status_t st;
  Field& f = add(name, B_POINTER_TYPE, &st);
  if (st == B_OK) f.Append(reinterpret_cast<uintptr_t>(pointer));
  return st;
}

namespace {
// The checks run in this order because a null field has no type to compare. With two values,
// indexes 0 and 1 pass and 2 gives B_BAD_INDEX; a negative index is caught before the cast would
// make it huge.
template <typename F>
status_t lookup(const F* f, uint32 type, int32 index, size_t size) {
  if (!f) return B_NAME_NOT_FOUND;
  if (f->type != type) return B_BAD_TYPE;
  if (index < 0 || static_cast<size_t>(index) >= size) return B_BAD_INDEX;
  return B_OK;
}
}  // namespace

status_t BMessage::FindInt32(const char* name, int32 index, int32* value) const {
  const Field* f = find(name);
  status_t st = lookup(f, B_INT32_TYPE, index, f ? f->count : 0);
  // A null output pointer is allowed and makes the call a plain check that the value exists. After
  // adding 5 and then 7, index 1 reads 7 from more[0].
  if (st == B_OK && value) *value = static_cast<int32>(static_cast<uint32>(f->At(index)));
  return st;
}

status_t BMessage::FindInt64(const char* name, int64* value) const {
  const Field* f = find(name);
  status_t st = lookup(f, B_INT64_TYPE, 0, f ? f->count : 0);
  if (st == B_OK && value) *value = static_cast<int64>(f->At(0));
  return st;
}

status_t BMessage::FindUInt32(const char* name, int32 index, uint32* value) const {
  const Field* f = find(name);
  status_t st = lookup(f, B_UINT32_TYPE, index, f ? f->count : 0);
  if (st == B_OK && value) *value = static_cast<uint32>(f->At(index));
  return st;
}

status_t BMessage::FindBool(const char* name, bool* value) const {
  const Field* f = find(name);
  status_t st = lookup(f, B_BOOL_TYPE, 0, f ? f->count : 0);
  if (st == B_OK && value) *value = f->value != 0;
  return st;
}

status_t BMessage::FindString(const char* name, int32 index, const char** text) const {
  const Field* f = find(name);
  status_t st = lookup(f, B_STRING_TYPE, index, f ? f->strings.size() : 0);
  // Points into the field's own storage, so nothing is copied here.
  if (st == B_OK && text) *text = f->strings[index].c_str();
  return st;
}

status_t BMessage::FindString(const char* name, std::string* text) const {
  const char* s = nullptr;
  status_t st = FindString(name, 0, &s);
  if (st == B_OK && text) *text = s;
  return st;
}

status_t BMessage::FindPointer(const char* name, void** pointer) const {
  const Field* f = find(name);
  status_t st = lookup(f, B_POINTER_TYPE, 0, f ? f->count : 0);
  if (st == B_OK && pointer) *pointer = reinterpret_cast<void*>(static_cast<uintptr_t>(f->value));
  return st;
}

bool BMessage::HasField(const char* name) const { return find(name) != nullptr; }

status_t BMessage::RemoveName(const char* name) {
  // Stops at the first match, which is enough because add never creates two fields with one name.
  for (auto it = fields_.begin(); it != fields_.end(); ++it)
    if (name && it->name == name) {
      fields_.erase(it);
      return B_OK;
    }
  return B_NAME_NOT_FOUND;
}

// Drops only the fields: the code, a waiting sender and a held flow share stay as they are.
void BMessage::MakeEmpty() { fields_.clear(); }

bool BMessage::IsSourceWaiting() const { return reply_ && !reply_->IsDone(); }

status_t BMessage::SendReply(uint32 code) { return SendReply(BMessage(code)); }

status_t BMessage::SendReply(const BMessage& reply) {
  // With no sender waiting, or after an earlier reply, there is no slot and the call fails.
  // Dropping the slot after answering also keeps the destructor and the end of dispatch from
  // answering again.
  if (!reply_) return B_BAD_VALUE;
  reply_->Complete(B_OK, reply);
  reply_.reset();
  return B_OK;
}

void BMessage::SetReplySlot(std::shared_ptr<ReplySlot> slot) { reply_ = std::move(slot); }

// Leaves the message without a slot, so whoever takes it must complete it; the destructor no
// longer will.
std::shared_ptr<BMessage::ReplySlot> BMessage::TakeReplySlot() { return std::move(reply_); }

// Takes over a share the caller has already acquired; nothing is acquired here, only a previously
// held one released.
void BMessage::SetFlowShare(std::shared_ptr<FlowLimit> flow) {
  if (flow_) flow_->Release();
  flow_ = std::move(flow);
}
