// A queue of network buffers.
#include <Library/DebugLib.h>
#include <Library/TcpIoLib.h>

namespace {

// Keeps network buffers in a doubly linked list with running totals of bytes and buffers.
// Appending links a buffer through its own node, copying reads across buffers without removing
// them, and flushing releases the buffers and zeroes the totals. NetQueueInit must run first,
// because the other queue calls assert the signature it sets.
void CheckQueue(const NET_BUF_QUEUE* Queue) {
  ASSERT_NOT_NULL(Queue);
  ASSERT(Queue->Signature == kNetQueueSignature);
}

}  // namespace

LIST_NODE* NetListTakeHead(LIST_NODE* Head) {
  ASSERT_TEXT(Head != nullptr, "Head != ((void *) 0)");
  if (IsListEmpty(Head)) return nullptr;
  LIST_NODE* const First = GetFirstNode(Head);
  UnlinkNode(First);
  First->ForwardLink = nullptr;
  First->BackLink = nullptr;
  return First;
}

// Each node leaves the list before its buffer is released, so the walk does not read a link inside
// a released buffer.
void NetBufListRelease(LIST_NODE* Head) {
  while (LIST_NODE* const Node = NetListTakeHead(Head)) NetBufRelease(NetBufFromLink(Node));
  ASSERT_TEXT(IsListEmpty(Head), "IsListEmpty (Head)");
}

void NetQueueInit(NET_BUF_QUEUE* Queue) {
  Queue->Signature = kNetQueueSignature;
  Queue->RefCnt = 1;
  InitListHead(&Queue->Link);
  InitListHead(&Queue->BufList);
  Queue->BufSize = 0;
  Queue->BufNum = 0;
}

void NetQueueAppend(NET_BUF_QUEUE* Queue, NET_BUF* Nbuf) {
  CheckQueue(Queue);
  ASSERT(Nbuf != nullptr && Nbuf->Signature == kNetBufSignature);
  InsertNodeAtTail(&Queue->BufList, &Nbuf->Link);
  Queue->BufSize += Nbuf->TotalSize;
  Queue->BufNum += 1;
}

void NetQueueFlush(NET_BUF_QUEUE* Queue) {
  CheckQueue(Queue);
  NetBufListRelease(&Queue->BufList);
  Queue->BufSize = 0;
  Queue->BufNum = 0;
}

UINT32 NetQueueCopyBytes(NET_BUF_QUEUE* Queue, UINT32 Len, UINT8* Dest) {
  CheckQueue(Queue);
  ASSERT_NOT_NULL(Dest);
  const UINT32 Wanted = Len < Queue->BufSize ? Len : Queue->BufSize;
  UINT32 Copied = 0;
  for (LIST_NODE* Node = GetFirstNode(&Queue->BufList);
       Copied < Wanted && !IsNodeListHead(&Queue->BufList, Node);
       Node = GetNodeAfter(&Queue->BufList, Node)) {
    NET_BUF* const Nbuf = NetBufFromLink(Node);
    // An empty buffer adds 0 and the walk moves on; Wanted is already capped at BufSize.
    Copied += NetBufCopyBytes(Nbuf, 0, Wanted - Copied, Dest + Copied);
  }
  return Copied;
}
