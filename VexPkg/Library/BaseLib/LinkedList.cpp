#include <Library/DebugLib.h>
#include <Library/ListLib.h>

#define ASSERT_VALID_LIST(List) \
  ASSERT_TEXT(InternalBaseLibIsListValid(List), "InternalBaseLibIsListValid (" #List ")")

namespace {

constexpr UINTN kMaxListSteps = 999'999;

void LinkAfter(LIST_NODE* Previous, LIST_NODE* Entry) {
  *Entry = {.ForwardLink = Previous->ForwardLink, .BackLink = Previous};
  Entry->ForwardLink->BackLink = Entry;
  Previous->ForwardLink = Entry;
}

}  // namespace

bool InternalBaseLibIsListValid(const LIST_NODE* List) {
  ASSERT_NOT_NULL(List);
  ASSERT_NOT_NULL(List->ForwardLink);
  ASSERT_NOT_NULL(List->BackLink);
  const LIST_NODE* Node = List;
  for (UINTN Step = 0; Step < kMaxListSteps; ++Step) {
    Node = Node->ForwardLink;
    if (Node == List) return true;
  }
  return false;
}

LIST_NODE* InitListHead(LIST_NODE* ListHead) {
  ASSERT_NOT_NULL(ListHead);
  *ListHead = {ListHead, ListHead};
  return ListHead;
}

LIST_NODE* InsertNodeAtHead(LIST_NODE* ListHead, LIST_NODE* Entry) {
  ASSERT_VALID_LIST(ListHead);
  LinkAfter(ListHead, Entry);
  return ListHead;
}

LIST_NODE* InsertNodeAtTail(LIST_NODE* ListHead, LIST_NODE* Entry) {
  ASSERT_VALID_LIST(ListHead);
  LinkAfter(ListHead->BackLink, Entry);
  return ListHead;
}

LIST_NODE* GetFirstNode(const LIST_NODE* List) { return GetNodeAfter(List, List); }

LIST_NODE* GetNodeAfter(const LIST_NODE* List, const LIST_NODE* Node) {
  ASSERT_VALID_LIST(List);
  return Node->ForwardLink;
}

LIST_NODE* GetNodeBefore(const LIST_NODE* List, const LIST_NODE* Node) {
  ASSERT_VALID_LIST(List);
  return Node->BackLink;
}

bool IsListEmpty(const LIST_NODE* ListHead) {
  ASSERT_VALID_LIST(ListHead);
  return ListHead->ForwardLink == ListHead;
}

bool IsNodeListHead(const LIST_NODE* List, const LIST_NODE* Node) {
  ASSERT_VALID_LIST(List);
  return Node == List;
}

LIST_NODE* UnlinkNode(const LIST_NODE* Entry) {
  ASSERT_TEXT(!IsListEmpty(Entry), "!IsListEmpty (Entry)");
  Entry->ForwardLink->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Entry->ForwardLink;
  return Entry->ForwardLink;
}

LIST_NODE* SwapNodes(LIST_NODE* FirstEntry, LIST_NODE* SecondEntry) {
  if (FirstEntry == SecondEntry) return SecondEntry;
  ASSERT_VALID_LIST(FirstEntry);
  // A marker keeps the first entry's place, so neighbours need no case of their own.
  LIST_NODE Marker;
  LinkAfter(FirstEntry, &Marker);
  UnlinkNode(FirstEntry);
  LinkAfter(SecondEntry, FirstEntry);
  UnlinkNode(SecondEntry);
  LinkAfter(&Marker, SecondEntry);
  UnlinkNode(&Marker);
  return SecondEntry;
}
