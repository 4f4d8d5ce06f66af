// Circular doubly linked lists whose nodes lie inside their records. Every operation first walks
// the whole list and asserts that it closes. Loops use the typed range of <Support/List.h>, which
// does so only once.
#pragma once

#include <Base/Types.h>

// A list's head, or a record's place in a list.
struct LIST_NODE {
  LIST_NODE* ForwardLink;
  LIST_NODE* BackLink;
};

// Whether following ForwardLink returns to List in fewer than 1,000,000 steps.
bool InternalBaseLibIsListValid(const LIST_NODE* List);

// These return ListHead. Given an entry in its place, they insert after and before that entry.
LIST_NODE* InitListHead(LIST_NODE* ListHead);
LIST_NODE* InsertNodeAtHead(LIST_NODE* ListHead, LIST_NODE* Entry);
LIST_NODE* InsertNodeAtTail(LIST_NODE* ListHead, LIST_NODE* Entry);

// These give the head itself at the end of the list.
LIST_NODE* GetFirstNode(const LIST_NODE* List);
LIST_NODE* GetNodeAfter(const LIST_NODE* List, const LIST_NODE* Node);
LIST_NODE* GetNodeBefore(const LIST_NODE* List, const LIST_NODE* Node);

bool IsListEmpty(const LIST_NODE* ListHead);
bool IsNodeListHead(const LIST_NODE* List, const LIST_NODE* Node);

// Returns the node that followed Entry, whose own links stay as they were.
LIST_NODE* UnlinkNode(const LIST_NODE* Entry);

// Exchanges the places of two entries of one list, and returns SecondEntry.
LIST_NODE* SwapNodes(LIST_NODE* FirstEntry, LIST_NODE* SecondEntry);
