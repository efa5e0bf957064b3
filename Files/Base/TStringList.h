// TStringList: the line list that text layout makes for text drawing, layer text items, UI-layer
// text items and sequence text tracks. Lines point into one owned buffer of code points, each
// ending with a 0 written into the buffer.
// Threads: whoever owns the list.
#pragma once

#include <cstddef>
#include <cstdint>

struct TStringNode {
  TStringNode* next = nullptr;
  uint32_t* text = nullptr;
  float x = 0.0f;       // horizontal offset (alignment)
  float y = 0.0f;       // vertical position
  float gap = 0.0f;     // extra space after every space character (justification)
  float width = 0.0f;
  bool lastLine = false;  // last line of a paragraph, never justified
  int32_t words = 0;
};

struct TStringList {
  TStringNode* head = nullptr;
  TStringNode* tail = nullptr;
  int32_t count = 0;
  uint32_t* buffer = nullptr;
  // Kept for reuse by Reset, so that a list drawn every frame allocates only while it grows.
  TStringNode* spare = nullptr;
  int64_t bufferCapacity = 0;

  TStringList() = default;
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;
  ~TStringList() { Clear(); }

  // Frees every node and the buffer.
  void Clear() {
    Reset();
    for (TStringNode* n = spare; n != nullptr;) {
      TStringNode* next = n->next;
      delete n;
      n = next;
    }
    spare = nullptr;
    delete[] buffer;
    buffer = nullptr;
    bufferCapacity = 0;
  }
  // Empties the list, keeping its nodes and buffer for the next fill.
  void Reset() {
    if (tail != nullptr) {
      tail->next = spare;
      spare = head;
    }
    head = tail = nullptr;
    count = 0;
  }
  // A buffer of at least n code points (contents not kept).
  uint32_t* Reserve(int64_t n) {
    if (n > bufferCapacity) {
      delete[] buffer;
      buffer = new uint32_t[static_cast<size_t>(n)];
      bufferCapacity = n;
    }
    return buffer;
  }
  TStringNode* Add(uint32_t* text) {
    TStringNode* n = spare;
    if (n != nullptr) {
      spare = n->next;
      *n = TStringNode{};
    } else {
      n = new TStringNode();
    }
    n->text = text;
    if (tail != nullptr) tail->next = n;
    else head = n;
    tail = n;
    ++count;
    return n;
  }
};
