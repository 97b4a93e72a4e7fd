// SPDX-License-Identifier: MIT
// Ownership in types for the tool, which links no C++ run-time library: a
// descriptor, a text and a growable array, each freed or closed by its
// destructor, moved and never copied, so that every hand-off shows where it
// happens (take()). Their memory comes from allocate() (memory.h), so that a
// test can make any allocation fail.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "tool/io/file_ops.h"
#include "tool/io/memory.h"

namespace kaltor {

// An open descriptor, closed through its seam; -1 when empty.
struct Fd {
  Fd() = default;
  Fd(int descriptor, const FileOps& through) : fd(descriptor), ops(&through) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)), ops(other.ops) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd = std::exchange(other.fd, -1);
      ops = other.ops;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  // Gives the descriptor away: the caller closes it now.
  int take() { return std::exchange(fd, -1); }
  // Closes it now; 0, or close's -1 with errno.
  int reset() {
    const int old = std::exchange(fd, -1);
    return old >= 0 && ops != nullptr ? ops->close(old) : 0;
  }
  bool open() const { return fd >= 0; }
  int get() const { return fd; }

 private:
  int fd = -1;
  const FileOps* ops = nullptr;
};

// A zero-terminated text of allocate()'s; null when empty or when no memory
// could be had.
struct Text {
  Text() = default;
  explicit Text(char* owned) : text(owned) {}
  Text(Text&& other) noexcept : text(std::exchange(other.text, nullptr)) {}
  Text& operator=(Text&& other) noexcept {
    if (this != &other) {
      release(text);
      text = std::exchange(other.text, nullptr);
    }
    return *this;
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() { release(text); }

  // A copy of `from` (null stays null; a failed copy is null too).
  static Text copyOf(const char* from) {
    if (from == nullptr) return Text{};
    const std::size_t bytes = std::strlen(from) + 1;
    auto* copy = static_cast<char*>(allocate(bytes));
    if (copy != nullptr) std::memcpy(copy, from, bytes);
    return Text{copy};
  }
  const char* get() const { return text; }
  bool empty() const { return text == nullptr; }

 private:
  char* text = nullptr;
};

// A growable array whose elements move, never copy: grown into new memory of
// allocate()'s, the old elements moved over and destroyed.
template <typename T>
struct Vec {
  Vec() = default;
  Vec(Vec&& other) noexcept
      : items(std::exchange(other.items, nullptr)),
        count(std::exchange(other.count, 0)),
        room(std::exchange(other.room, 0)) {}
  Vec& operator=(Vec&& other) noexcept {
    if (this != &other) {
      clear();
      release(items);
      items = std::exchange(other.items, nullptr);
      count = std::exchange(other.count, 0);
      room = std::exchange(other.room, 0);
    }
    return *this;
  }
  Vec(const Vec&) = delete;
  Vec& operator=(const Vec&) = delete;
  ~Vec() {
    clear();
    release(items);
  }

  // Room for `wanted` elements in all; false, nothing changed, when no memory
  // can be had.
  bool reserve(std::size_t wanted) {
    if (wanted <= room) return true;
    if (wanted > static_cast<std::size_t>(-1) / sizeof(T)) return false;
    auto* grown = static_cast<T*>(allocate(wanted * sizeof(T)));
    if (grown == nullptr) return false;
    for (std::size_t i = 0; i < count; ++i) {
      new (&grown[i]) T(std::move(items[i]));
      items[i].~T();
    }
    release(items);
    items = grown;
    room = wanted;
    return true;
  }
  // Room for one more element; false when no memory can be had.
  bool makeRoom() { return count < room || reserve(room == 0 ? 16 : room * 2); }
  // Moves `item` in at the end, after makeRoom() said there is room.
  void push(T&& item) { new (&items[count++]) T(std::move(item)); }
  // Destroys every element; the memory stays for reuse.
  void clear() {
    for (std::size_t i = 0; i < count; ++i) items[i].~T();
    count = 0;
  }
  T& operator[](std::size_t i) { return items[i]; }
  const T& operator[](std::size_t i) const { return items[i]; }
  T* begin() { return items; }
  T* end() { return items + count; }
  const T* begin() const { return items; }
  const T* end() const { return items + count; }
  std::size_t size() const { return count; }

 private:
  T* items = nullptr;
  std::size_t count = 0;
  std::size_t room = 0;
};

}  // namespace kaltor
