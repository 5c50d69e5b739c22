// A message: a 32-bit code and typed, named fields. Copies are deep.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

class FlowLimit;

// Field type codes.
enum : uint32 {
  B_INT32_TYPE = 0x4C4F4E47,   // 'LONG'
  B_UINT32_TYPE = 0x554C4E47,  // 'ULNG'
  B_INT64_TYPE = 0x4C4C4E47,   // 'LLNG'
  B_STRING_TYPE = 0x43535452,  // 'CSTR'
  B_POINTER_TYPE = 0x504E5452, // 'PNTR'
  B_BOOL_TYPE = 0x424F4F4C,    // 'BOOL'
};

// Codes the kits themselves use.
enum : uint32 {
  B_QUIT_REQUESTED = 0x5F515254,  // '_QRT'
  B_NO_REPLY = 0x5F4E5250,        // '_NRP'
  B_REPLY = 0x5F525059,           // '_RPY'
};

class BMessage {
 public:
  uint32 what = 0;

  BMessage() = default;
  explicit BMessage(uint32 code) : what(code) {}
  BMessage(const BMessage& other);
  BMessage& operator=(const BMessage& other);
  // Moves carry a pending reply and a sender's share (FlowLimit.h) along;
  // copies never do.
  BMessage(BMessage&& other) noexcept;
  BMessage& operator=(BMessage&& other) noexcept;
  ~BMessage();

  status_t AddInt32(const char* name, int32 value);
  status_t AddUInt32(const char* name, uint32 value);
  status_t AddInt64(const char* name, int64 value);
  status_t AddBool(const char* name, bool value);
  // Copies the text up to its NUL; a null text is refused (B_BAD_VALUE).
  status_t AddString(const char* name, const char* text);
  status_t AddString(const char* name, const std::string& text);
  status_t AddPointer(const char* name, const void* pointer);

  // Each returns B_OK and sets the output, or an error and leaves it as it
  // was: B_NAME_NOT_FOUND, B_BAD_TYPE (field of another type), B_BAD_INDEX.
  status_t FindInt32(const char* name, int32* value) const { return FindInt32(name, 0, value); }
  status_t FindInt32(const char* name, int32 index, int32* value) const;
  status_t FindUInt32(const char* name, uint32* value) const { return FindUInt32(name, 0, value); }
  status_t FindUInt32(const char* name, int32 index, uint32* value) const;
  status_t FindInt64(const char* name, int64* value) const;
  status_t FindBool(const char* name, bool* value) const;
  // The string stays valid while this message lives and the field is unchanged.
  status_t FindString(const char* name, const char** text) const { return FindString(name, 0, text); }
  status_t FindString(const char* name, int32 index, const char** text) const;
  status_t FindString(const char* name, std::string* text) const;
  status_t FindPointer(const char* name, void** pointer) const;

  bool HasField(const char* name) const;
  status_t RemoveName(const char* name);
  int32 CountNames() const { return static_cast<int32>(fields_.size()); }
  bool IsEmpty() const { return fields_.empty(); }
  void MakeEmpty();

  // Synchronous sends: the handler of a message whose sender waits may answer
  // it; a message left unanswered gets an empty B_NO_REPLY when dispatch ends.
  bool IsSourceWaiting() const;
  status_t SendReply(uint32 code);
  status_t SendReply(const BMessage& reply);

  // Kit-internal: the pending reply of a synchronous send.
  struct ReplySlot;
  void SetReplySlot(std::shared_ptr<ReplySlot> slot);
  std::shared_ptr<ReplySlot> TakeReplySlot();
  // Kit-internal: the share of a sender's limit this message holds until
  // it is destroyed.
  void SetFlowShare(std::shared_ptr<FlowLimit> flow);
  bool HoldsFlowShare() const { return flow_ != nullptr; }

 private:
  struct Field {
    std::string name;
    uint32 type;
    std::vector<std::string> strings;  // B_STRING_TYPE
    // Every other type: the first value inline (most fields hold one), the
    // rest after it.
    uint64 value = 0;
    std::vector<uint64> more;
    size_t count = 0;

    void Append(uint64 v) {
      if (count++ == 0)
        value = v;
      else
        more.push_back(v);
    }
    uint64 At(size_t index) const { return index == 0 ? value : more[index - 1]; }
  };
  Field* find(const char* name);
  const Field* find(const char* name) const;
  Field& add(const char* name, uint32 type, status_t* status);

  std::vector<Field> fields_;
  std::shared_ptr<ReplySlot> reply_;  // never copied
  std::shared_ptr<FlowLimit> flow_;   // never copied
};
