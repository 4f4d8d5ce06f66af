// comp: compares two files byte by byte and shows the places where they differ.
//
// A byte that one file lacks differs from every byte, so files that differ only by a tail, even
// of zeros, are not equal.
#include <Library/StringLib.h>

#include "Debug1Commands.h"
#include "FileCommon.h"
#include "FileStrings.h"

namespace {

constexpr SHELL_PARAM_SPEC kFlags[] = {{u"-n", SHELL_PARAM_KIND::Value},
                                       {u"-s", SHELL_PARAM_KIND::Value}};
constexpr SHELL_COMMAND_SHAPE kShape = Debug1Shape(u"comp", kFlags);
constexpr UINTN kDefaultCount = 10;
constexpr UINTN kDefaultSize = 4;
constexpr UINTN kReadAhead = 64 * 1024;
constexpr INT32 kMissing = -1;

// Reads a file a buffer at a time; past its end every byte is missing.
class ByteSource {
 public:
  explicit ByteSource(SHELL_FILE_HANDLE File) : mFile(File) {}

  bool Allocate() {
    mBuffer = PoolPtr<UINT8>::Zeroed(kReadAhead);
    return static_cast<bool>(mBuffer);
  }
  // The next byte, or kMissing at the end; false when the read fails.
  bool Next(INT32& Byte) {
    if (mIndex == mFill && !mEnded) {
      UINTN Size = kReadAhead;
      if (EFI_ERROR(ShellLibReadFile(mFile, &Size, mBuffer.Get()))) return false;
      mFill = Size;
      mIndex = 0;
      mEnded = Size == 0;
    }
    Byte = mIndex < mFill ? mBuffer[mIndex++] : kMissing;
    return true;
  }

 private:
  SHELL_FILE_HANDLE mFile;
  PoolPtr<UINT8> mBuffer;
  UINTN mFill = 0;
  UINTN mIndex = 0;
  bool mEnded = false;
};

struct Window {
  PoolPtr<UINT8> Bytes;
  UINTN Fill = 0;

  INT32 At(UINTN Index) const { return Index < Fill ? Bytes[Index] : kMissing; }
  void Drop(UINTN Count, UINTN Size) {
    const UINTN Kept = Count < Fill ? Fill - Count : 0;
    for (UINTN Index = 0; Index < Kept; ++Index) Bytes[Index] = Bytes[Index + Count];
    for (UINTN Index = Kept; Index < Size; ++Index) Bytes[Index] = 0;
    Fill = Kept;
  }
};

bool Same(INT32 First, INT32 Second) { return First != kMissing && First == Second; }

void PrintSide(const CHAR16* Tag, const CHAR16* Name, const Window& Side, UINT64 Address,
               UINTN Size) {
  PoolString Line;
  Line.AppendFormat(u"%s: %s\r\n  %08x:", Tag, Name, Address);
  for (UINTN Index = 0; Index < Side.Fill; ++Index) Line.AppendFormat(u" %02x", Side.Bytes[Index]);
  ShellLibWriteText(Line);
  if (Side.Fill < Size) Debug1Print(Debug1Str::CompEof);
  Line.Reset();
  Line.Append(u"    *");
  for (UINTN Index = 0; Index < Side.Fill; ++Index) {
    const UINT8 Byte = Side.Bytes[Index];
    Line.Append(Byte >= 0x20 && Byte <= 0x7E ? static_cast<CHAR16>(Byte) : u'.');
  }
  Line.Append(u"*\r\n");
  ShellLibWriteText(Line);
}

// The value of -n or -s: false after reporting it.
bool ReadCount(const ShellParamPackage& Params, const CHAR16* Flag, UINT64& Value) {
  if (!Params.HasFlag(Flag)) return true;
  const CHAR16* const Text = Params.Value(Flag);
  if (Text == nullptr) {
    Debug1Print(Debug1Str::MissingArgument, u"comp", Flag);
    return false;
  }
  if (StrCompare(Flag, u"-n") == 0 && ShellLibStriColl(Text, u"all") == 0) {
    Value = UINT64_MAX;
    return true;
  }
  if (!ShellLibCheckNumberSyntax(Text, false, true, false) ||
      EFI_ERROR(ShellLibTextToUint64(Text, &Value, false, true)) || Value == 0) {
    Debug1Print(Debug1Str::BadValue, u"comp", Text, Flag);
    return false;
  }
  return true;
}

enum class Phase { Out, In, After };

struct Comparison {
  const CHAR16* Names[2];
  ByteSource* Sources[2];
  UINT64 Limit;
  UINTN Size;
};

// The byte pairs of the two files, and the windows that collect a difference from its first
// differing pair.
class Comparer {
 public:
  explicit Comparer(const Comparison& Job) : mJob(Job) {}

  SHELL_STATUS Compare() {
    for (Window& Side : mSides) {
      Side.Bytes = PoolPtr<UINT8>::Zeroed(mJob.Size + 1);
      if (!Side.Bytes) return SHELL_OUT_OF_RESOURCES;
    }
    while (mPrinted < mJob.Limit) {
      if (ShellLibBreakRequested()) return SHELL_ABORTED;
      INT32 Bytes[2] = {};
      if (!ReadPair(Bytes)) return SHELL_DEVICE_ERROR;
      const bool Ended[2] = {Bytes[0] == kMissing, Bytes[1] == kMissing};
      const Action Next = Triage(Bytes, Ended);
      if (Next == Action::Stop) break;
      if (Next == Action::Collect) Collect(Bytes);
      if (!DifferenceReady(Ended)) continue;
      if (!PrintDifference()) break;
      Resynchronise();
    }
    return Report();
  }

 private:
  enum class Action { Stop, Collect, Skip };

  // One byte of each file, or kMissing past its end; false after reporting a read error.
  bool ReadPair(INT32 (&Bytes)[2]) {
    for (UINTN Side = 0; Side < 2; ++Side) {
      if (!mJob.Sources[Side]->Next(Bytes[Side])) {
        Debug1Print(Debug1Str::ReadError, u"comp", mJob.Names[Side]);
        return false;
      }
    }
    ++mPosition;
    return true;
  }

  // Whether the comparison is over, or the pair belongs to the rest of a printed difference.
  Action Triage(const INT32 (&Bytes)[2], const bool (&Ended)[2]) {
    if (Ended[0] && mSides[0].Fill == 0) {
      if ((Ended[1] && mSides[1].Fill == 0) || mState == Phase::After) return Action::Stop;
      return Action::Collect;
    }
    if (mState != Phase::After) return Action::Collect;
    if (Ended[0] || Ended[1]) return Action::Stop;
    if (Same(Bytes[0], Bytes[1])) mState = Phase::Out;
    return Action::Skip;
  }

  // A differing pair opens a difference; an open one takes the bytes that were read.
  void Collect(const INT32 (&Bytes)[2]) {
    if (mState == Phase::Out && !Same(Bytes[0], Bytes[1])) {
      mState = Phase::In;
      mAddress = mPosition;
    }
    if (mState != Phase::In) return;
    for (UINTN Side = 0; Side < 2; ++Side) {
      Window& Each = mSides[Side];
      if (Bytes[Side] != kMissing && Each.Fill < mJob.Size) {
        Each.Bytes[Each.Fill++] = static_cast<UINT8>(Bytes[Side]);
      }
    }
  }

  bool DifferenceReady(const bool (&Ended)[2]) const {
    const bool Full = mSides[0].Fill == mJob.Size || mSides[1].Fill == mJob.Size;
    if (!Full && !(Ended[0] && Ended[1])) return false;
    return mState != Phase::Out || mSides[0].Fill != 0 || mSides[1].Fill != 0;
  }

  // False when a window is empty: a file has ended and the comparison with it.
  bool PrintDifference() {
    ++mPrinted;
    Debug1Print(Debug1Str::CompDifference, mPrinted);
    PrintSide(u"File1", mJob.Names[0], mSides[0], mAddress, mJob.Size);
    PrintSide(u"File2", mJob.Names[1], mSides[1], mAddress, mJob.Size);
    return mSides[0].Fill != 0 && mSides[1].Fill != 0;
  }

  // Where the windows agree again; from there, where they part again.
  void Resynchronise() {
    const UINTN Shorter = mSides[0].Fill < mSides[1].Fill ? mSides[0].Fill : mSides[1].Fill;
    const UINTN Longer = mSides[0].Fill < mSides[1].Fill ? mSides[1].Fill : mSides[0].Fill;
    UINTN Index = 1;
    while (Index < Shorter && !Same(mSides[0].At(Index), mSides[1].At(Index))) ++Index;
    if (Index >= Shorter && mState == Phase::In) {
      mState = Phase::After;
      Index = Shorter;
    } else {
      while (Index < Longer && Same(mSides[0].At(Index), mSides[1].At(Index))) ++Index;
      if (Index < Longer) {
        mAddress += Index;
        mState = Phase::In;
      } else {
        mState = Phase::Out;
        Index = Longer;
      }
    }
    for (Window& Side : mSides) Side.Drop(Index, mJob.Size);
  }

  SHELL_STATUS Report() const {
    if (mPrinted == 0) {
      Debug1Print(Debug1Str::CompNoDifferences);
      return SHELL_SUCCESS;
    }
    Debug1Print(Debug1Str::CompDifferences);
    return SHELL_NOT_EQUAL;
  }

  const Comparison& mJob;
  Window mSides[2];
  Phase mState = Phase::Out;
  UINT64 mPrinted = 0;
  UINT64 mPosition = 0;
  UINT64 mAddress = 0;
};

SHELL_STATUS Run(const ShellParamPackage& Params) {
  if (Params.PositionalCount() > 3) {
    Debug1Print(Debug1Str::TooMany, u"comp");
    return SHELL_INVALID_PARAMETER;
  }
  if (Params.PositionalCount() < 3) {
    Debug1Print(Debug1Str::TooFew, u"comp");
    return SHELL_INVALID_PARAMETER;
  }
  PoolString Names[2];
  SHELL_FILE_HANDLE Files[2] = {};
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINTN Side = 0; Side < 2; ++Side) {
    const CHAR16* const Typed = Params.Positional(Side + 1);
    Names[Side] = ShellLibFindFileInPath(Typed);
    if (!Names[Side]) {
      Debug1Print(Debug1Str::FileNotFound, u"comp", Typed);
      Result = SHELL_NOT_FOUND;
    } else if (EFI_ERROR(ShellLibOpenFileByName(Names[Side].CStr(), &Files[Side],
                                                EFI_FILE_MODE_READ, 0))) {
      Debug1Print(Debug1Str::CannotOpen, u"comp", Typed);
      Result = SHELL_NOT_FOUND;
    }
  }
  UINT64 Sizes[2] = {};
  for (UINTN Side = 0; Result == SHELL_SUCCESS && Side < 2; ++Side) {
    if (EFI_ERROR(ShellLibGetFileSize(Files[Side], &Sizes[Side]))) {
      Debug1Print(Debug1Str::ReadError, u"comp", Names[Side]);
      Result = SHELL_DEVICE_ERROR;
    }
  }
  UINT64 Limit = kDefaultCount, Size = kDefaultSize;
  if (Result == SHELL_SUCCESS &&
      (!ReadCount(Params, u"-n", Limit) || !ReadCount(Params, u"-s", Size))) {
    Result = SHELL_INVALID_PARAMETER;
  }
  if (Result == SHELL_SUCCESS) {
    const UINT64 Largest = Sizes[0] > Sizes[1] ? Sizes[0] : Sizes[1];
    if (Size > Largest) Size = Largest;
    ByteSource First{Files[0]}, Second{Files[1]};
    if (!First.Allocate() || !Second.Allocate()) {
      Result = SHELL_OUT_OF_RESOURCES;
    } else {
      const Comparison Job{
          {Names[0].CStr(), Names[1].CStr()}, {&First, &Second}, Limit, static_cast<UINTN>(Size)};
      Result = Comparer{Job}.Compare();
    }
  }
  for (SHELL_FILE_HANDLE& File : Files) {
    if (File != nullptr) ShellLibCloseFile(&File);
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdComp(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kShape, Run);
}
