//===- framework/lists.h - Lite list, queue and pairs -*- C++ -*-===//
//
// TXLiteList<T>: a growable array with a count; appending doubles the capacity (starting from
// the needed size), deleting shifts the tail down; an index outside 0..Count-1 throws
// EArgumentOutOfRange ("Argument out of range").
// TXQueue<T>: a first-in first-out queue with a count.
// TXLitePairs<K,V>: a lite list of key/value pairs searched front to back.
// None of them is locked: the owner guards them.
//===----------------------------------------------------------------------===//
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "framework/objects.h"

template <class T>
class TXLiteList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  int Capacity() const { return static_cast<int>(items_.capacity()); }
  // Unchecked access for hot loops; invalidated by growth.
  T* Data() { return items_.data(); }
  const T* Data() const { return items_.data(); }

  T& operator[](int index) {
    Check(index);
    return items_[static_cast<size_t>(index)];
  }
  const T& operator[](int index) const {
    Check(index);
    return items_[static_cast<size_t>(index)];
  }

  int Add(T item) {
    Grow(items_.size() + 1);
    items_.push_back(std::move(item));
    return Count() - 1;
  }
  void Insert(int index, T item) {
    if (index < 0 || index > Count()) throw EArgumentOutOfRange();
    Grow(items_.size() + 1);
    items_.insert(items_.begin() + index, std::move(item));
  }
  void Delete(int index) {
    Check(index);
    items_.erase(items_.begin() + index);
  }
  void Clear() { items_.clear(); }

  // First index whose item satisfies `equal`, or -1.
  template <class Pred>
  int IndexOf(Pred equal) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (equal(items_[i])) return static_cast<int>(i);
    return -1;
  }

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  void Check(int index) const {
    if (index < 0 || index >= Count()) throw EArgumentOutOfRange();
  }
  void Grow(size_t needed) {
    if (needed <= items_.capacity()) return;
    size_t cap = items_.capacity() == 0 ? needed : items_.capacity() * 2;
    if (cap < needed) cap = needed;
    items_.reserve(cap);
  }
  std::vector<T> items_;
};

template <class T>
class TXQueue {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  void Enqueue(T item) { items_.push_back(std::move(item)); }
  T Dequeue() {
    if (items_.empty()) throw EArgumentOutOfRange();
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  void Clear() { items_.clear(); }

 private:
  std::deque<T> items_;
};

template <class K, class V>
struct TXPair {
  K Key{};
  V Value{};
};

template <class K, class V>
class TXLitePairs : public TXLiteList<TXPair<K, V>> {
 public:
  // Index of the first pair with this key, or -1.
  int IndexOfKey(const K& key) const {
    return this->IndexOf([&](const TXPair<K, V>& p) { return p.Key == key; });
  }
};
