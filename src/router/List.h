// A thread-safe doubly linked list of item pointers, newest first, that
// remembers where the last read ended so reads by increasing index are cheap.
// It never owns its items.
#pragma once

#include "platform/kernel/kernel.h"

template <class T>
class List {
 public:
  List() : first_(nullptr), cursor_(nullptr), cursorIndex_(0),
           lock_(create_sem(1, "QVLIST:LOCK")) {}

  ~List() {
    acquire_sem(lock_);
    ListNode* node = first_;
    while (node) {
      ListNode* next = node->next;
      delete node;
      node = next;
    }
    first_ = nullptr;
    cursor_ = nullptr;
    release_sem(lock_);
    delete_sem(lock_);
  }

  List(const List&) = delete;
  List& operator=(const List&) = delete;

  // Adds item at index 0; every other item moves one index up.
  bool AddItem(T* item) {
    if (!item) return false;
    acquire_sem(lock_);
    ListNode* node = new ListNode(first_, item);
    if (first_) first_->previous = node;
    first_ = node;
    cursor_ = nullptr;
    release_sem(lock_);
    return true;
  }

  // The item at index, or null when there is none.
  T* GetItem(int32 index) {
    acquire_sem(lock_);
    if (!first_) {
      release_sem(lock_);
      return nullptr;
    }
    if (!cursor_) {
      cursor_ = first_;
      cursorIndex_ = 0;
    }
    if (index >= cursorIndex_) {
      while (cursor_) {
        if (cursorIndex_ == index) {
          T* item = cursor_->item;
          release_sem(lock_);
          return item;
        }
        ++cursorIndex_;
        cursor_ = cursor_->next;
      }
    } else {
      while (cursor_) {
        if (cursorIndex_ == index) {
          T* item = cursor_->item;
          release_sem(lock_);
          return item;
        }
        --cursorIndex_;
        cursor_ = cursor_->previous;
      }
    }
    // Ran off an end: the cursor is reset and the next read starts at the front.
    release_sem(lock_);
    return nullptr;
  }

  // Removes the node nearest the front that holds item.
  bool RemoveItem(T* item) {
    acquire_sem(lock_);
    for (ListNode* node = first_; node; node = node->next) {
      if (node->item != item) continue;
      if (node->previous) node->previous->next = node->next;
      if (node->next) node->next->previous = node->previous;
      if (node == first_) first_ = node->next;
      delete node;
      cursor_ = nullptr;
      release_sem(lock_);
      return true;
    }
    release_sem(lock_);
    return false;
  }

 private:
  struct ListNode {
    T* item;
    ListNode* next;      // one index further from the front
    ListNode* previous;  // one index nearer the front

    ListNode(ListNode* nextNode, T* listed) : item(listed), next(nextNode), previous(nullptr) {}
  };

  ListNode* first_;
  ListNode* cursor_;  // null while the cursor is reset
  int32 cursorIndex_;
  sem_id lock_;
};
