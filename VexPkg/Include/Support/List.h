// A typed view of the lists of <Library/ListLib.h>:
//
//   constinit List<&MEM_DISK::Link> mDisks;
//   for (MEM_DISK& Disk : mDisks) { ... }
//
// A loop checks the list once, and may unlink or free the record that it is at.
#pragma once

#include <Library/ListLib.h>
#include <Support/Record.h>

// The records behind a bare head, such as one that an interface fixes.
template <auto kLink>
class ListRange {
 public:
  using Record = typename MemberTraits<decltype(kLink)>::Record;

  class Iterator {
   public:
    using value_type = Record;
    using difference_type = INTN;

    Iterator() = default;
    explicit Iterator(const LIST_NODE* Node) : mNode(Node), mNext(Node->ForwardLink) {}
    Record& operator*() const { return RecordOf<kLink>(mNode); }
    Record* operator->() const { return &**this; }
    Iterator& operator++() { return *this = Iterator{mNext}; }
    Iterator operator++(int) {
      const Iterator Old = *this;
      ++*this;
      return Old;
    }
    bool operator==(const Iterator& Other) const { return mNode == Other.mNode; }

   private:
    const LIST_NODE* mNode = nullptr;
    const LIST_NODE* mNext = nullptr;
  };

  explicit ListRange(const LIST_NODE& Head) : mHead(&Head) {}
  Iterator begin() const { return Iterator{GetFirstNode(mHead)}; }
  Iterator end() const { return Iterator{mHead}; }

 private:
  const LIST_NODE* mHead;
};

// A head that starts empty. It does not own its records, and cannot move: they point at it.
template <auto kLink>
class List : public LIST_NODE {
 public:
  using Record = typename ListRange<kLink>::Record;

  constexpr List() : LIST_NODE{this, this} {}
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  auto begin() const { return ListRange<kLink>{*this}.begin(); }
  auto end() const { return ListRange<kLink>{*this}.end(); }

  bool IsEmpty() const { return ForwardLink == this; }
  UINTN Count() const {
    UINTN Total = 0;
    for (auto Position = begin(); Position != end(); ++Position) ++Total;
    return Total;
  }

  // nullptr where there is none.
  Record* First() const { return RecordAt(ForwardLink); }
  Record* Last() const { return RecordAt(BackLink); }
  Record* After(const Record& Item) const { return RecordAt((Item.*kLink).ForwardLink); }
  Record* Before(const Record& Item) const { return RecordAt((Item.*kLink).BackLink); }
  Record* FindIf(auto Matches) const {
    for (Record& Item : *this) {
      if (Matches(Item)) return &Item;
    }
    return nullptr;
  }

  void PushFront(Record& Item) { InsertNodeAtHead(this, &(Item.*kLink)); }
  void PushBack(Record& Item) { InsertNodeAtTail(this, &(Item.*kLink)); }
  static void InsertBefore(Record& Next, Record& Item) {
    InsertNodeAtTail(&(Next.*kLink), &(Item.*kLink));
  }
  static void Remove(Record& Item) { UnlinkNode(&(Item.*kLink)); }

 private:
  Record* RecordAt(const LIST_NODE* Node) const {
    return Node == this ? nullptr : &RecordOf<kLink>(Node);
  }
};
