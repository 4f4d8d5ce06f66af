// The shell's file objects: memory, variable and wrapper files, the console files, and the text
// input and output over files.
#include <Guid/FileInfo.h>
#include <Host/Shell/ShellTest.h>

#include "Environment.h"
#include "FileObjects.h"

namespace {

class FileObjectsTest : public ShellTest {
 protected:
  ~FileObjectsTest() override {
    ShellEnvUnload();
    ShellSetConsoleOutSuppressed(false);
    gShellInputIsAscii = false;
  }

  static EFI_STATUS Write(EFI_FILE_PROTOCOL* File, std::u16string_view Text) {
    UINTN Size = Text.size() * sizeof(CHAR16);
    return File->Write(File, &Size, Text.data());
  }
  // Reads up to Size bytes and gives what came as characters.
  static std::u16string Read(EFI_FILE_PROTOCOL* File, UINTN Size, EFI_STATUS Expected = 0) {
    std::u16string Text(Size / 2 + 1, u'\0');
    EXPECT_EQ(File->Read(File, &Size, Text.data()), Expected);
    Text.resize(Size / 2);
    return Text;
  }
  static std::vector<UINT8> Bytes(EFI_FILE_PROTOCOL* File) {
    File->SetPosition(File, 0);
    std::vector<UINT8> Contents(256);
    UINTN Size = Contents.size();
    EXPECT_EQ(File->Read(File, &Size, Contents.data()), EFI_SUCCESS);
    Contents.resize(Size);
    return Contents;
  }
  // A file of plain bytes, as one of a volume: a memory file whose tag the first write replaces.
  static EFI_FILE_PROTOCOL* RawFile() {
    EFI_FILE_PROTOCOL* const File = MemFileCreate(true);
    EXPECT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
    return File;
  }
  std::u16string Variable(const CHAR16* Name) {
    PoolString Value;
    if (EFI_ERROR(ShellEnvRead(Name, Value))) return u"(none)";
    return std::u16string{Value.View()};
  }
};

TEST_F(FileObjectsTest, UnicodeMemoryFileStartsWithTheTagAndEndsAfterEachWrite) {
  EFI_FILE_PROTOCOL* const File = MemFileCreate(true);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(Read(File, 16), u"");  // The position is after the tag.
  ASSERT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  EXPECT_EQ(Read(File, 16), u"\xFEFF");
  ASSERT_EQ(Write(File, u"hello"), EFI_SUCCESS);
  ASSERT_EQ(File->SetPosition(File, 4), EFI_SUCCESS);
  ASSERT_EQ(Write(File, u"X"), EFI_SUCCESS);  // A write in the middle ends the file.
  ASSERT_EQ(File->SetPosition(File, 2), EFI_SUCCESS);
  EXPECT_EQ(Read(File, 64), u"hX");
  EXPECT_EQ(File->SetPosition(File, 6), EFI_SUCCESS);
  EXPECT_EQ(File->SetPosition(File, 7), EFI_INVALID_PARAMETER);

  alignas(8) UINT8 Info[88] = {};
  UINTN Size = 87;
  EXPECT_EQ(File->GetInfo(File, &EFI_FILE_INFO::kGuid, &Size, Info), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 88u);
  ASSERT_EQ(File->GetInfo(File, &EFI_FILE_INFO::kGuid, &Size, Info), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<EFI_FILE_INFO*>(Info)->FileSize, 6u);
  EXPECT_EQ(File->GetInfo(File, &EFI_FILE_SYSTEM_INFO::kGuid, &Size, Info), EFI_UNSUPPORTED);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

TEST_F(FileObjectsTest, AsciiMemoryFileKeepsOneByteACharacterUpToATerminator) {
  EFI_FILE_PROTOCOL* const File = MemFileCreate(false);
  ASSERT_NE(File, nullptr);
  EXPECT_TRUE(Bytes(File).empty());
  ASSERT_EQ(Write(File, u"0123456789"), EFI_SUCCESS);
  // A counted buffer need not be terminated; one that is stops there.
  ASSERT_EQ(Write(File, std::u16string_view{u"ab\0cd", 5}), EFI_SUCCESS);
  EXPECT_EQ(Bytes(File),
            (std::vector<UINT8>{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b'}));
  File->Close(File);
}

TEST_F(FileObjectsTest, VariableFileAppendsAndDropsTheLastLineEnd) {
  EFI_FILE_PROTOCOL* File = EnvFileCreate(u"out");
  ASSERT_NE(File, nullptr);
  ASSERT_EQ(Write(File, u"one "), EFI_SUCCESS);
  ASSERT_EQ(Write(File, u"two\r\n"), EFI_SUCCESS);
  EXPECT_EQ(Read(File, 1), u"");
  // Two bytes hold only the tag; the size asked for counts it.
  EXPECT_EQ(Read(File, 2, EFI_BUFFER_TOO_SMALL),
            std::u16string(10, u'\0').replace(0, 1, u"\xFEFF"));
  EXPECT_EQ(Read(File, 64), u"\xFEFFone two\r\n");
  EXPECT_EQ(Read(File, 64), u"");  // A reader that reads to the end stops.
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_EQ(Variable(u"out"), u"one two");
  EXPECT_EQ(std::u16string{ShellEnvGet(u"out")}, u"one two");
  EXPECT_EQ(Variables.Find(u"out", kShellVariableGuid)->Attributes,
            EFI_VARIABLE_BOOTSERVICE_ACCESS);

  File = EnvFileCreate(u"out");
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(File->Delete(File), EFI_NOT_FOUND);
  EXPECT_EQ(Variable(u"out"), u"(none)");
  EXPECT_EQ(ShellEnvGet(u"out"), nullptr);
}

TEST_F(FileObjectsTest, VariableFileKeepsALastingVariableLastingAndItsValueOnAFailedWrite) {
  ASSERT_EQ(ShellEnvSetWorker(u"keep", u"1", false), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* const File = EnvFileCreate(u"keep");
  ASSERT_NE(File, nullptr);
  ASSERT_EQ(Write(File, u"2"), EFI_SUCCESS);
  EXPECT_EQ(Variables.Find(u"keep", kShellVariableGuid)->Attributes,
            EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  Variables.BeforeWrite = [](std::u16string_view) { return EFI_OUT_OF_RESOURCES; };
  EXPECT_EQ(Write(File, u"3"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(std::u16string{ShellEnvGet(u"keep")}, u"12");
  Variables.BeforeWrite = nullptr;
  File->Close(File);
  EXPECT_EQ(Variable(u"keep"), u"12");
}

TEST_F(FileObjectsTest, WrapperGivesTheTagOnceAtTheStartAndCountsIt) {
  EFI_FILE_PROTOCOL* const Ascii = RawFile();
  EFI_FILE_PROTOCOL* const File = WrapFileCreate(Ascii);
  ASSERT_NE(File, nullptr);
  ASSERT_EQ(Write(File, u"abc"), EFI_SUCCESS);
  EXPECT_EQ(Bytes(Ascii), (std::vector<UINT8>{'a', 'b', 'c'}));
  ASSERT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  EXPECT_EQ(Read(File, 64),
            u"\xFEFF"
            u"abc");
  // Two bytes at a time walk the whole file too.
  ASSERT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  std::u16string Walked;
  for (std::u16string Part; !(Part = Read(File, 2)).empty();) Walked += Part;
  EXPECT_EQ(Walked,
            u"\xFEFF"
            u"abc");
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);  // Closes the memory file too.
}

TEST_F(FileObjectsTest, ConsoleFilesWriteCountedTextAndHonourNoConsoleOut) {
  gST->StdErr = &Console.Out;
  EFI_FILE_PROTOCOL* const Out = ShellStdOutFile();
  ASSERT_EQ(Write(Out, std::u16string_view{u"\xFEFFhi!!", 3}), EFI_SUCCESS);
  ASSERT_EQ(Write(ShellStdErrFile(), u"err"), EFI_SUCCESS);
  EXPECT_EQ(Console.Transcript, u"hierr");
  ShellSetConsoleOutSuppressed(true);
  EXPECT_EQ(Write(Out, u"x"), EFI_UNSUPPORTED);
  EXPECT_EQ(Write(ShellNulFile(), u"x"), EFI_SUCCESS);
  EXPECT_EQ(Read(ShellNulFile(), 8), u"");
  Read(Out, 8, EFI_UNSUPPORTED);
  EXPECT_EQ(Out->Close(Out), EFI_SUCCESS);
}

TEST_F(FileObjectsTest, StandardInputReadsALineWithinTheBuffer) {
  EFI_FILE_PROTOCOL* const In = ShellStdInFile();
  UINTN Size = 3;
  CHAR16 Buffer[8] = {};
  EXPECT_EQ(In->Read(In, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u);
  Keyboard.Type(u"xyz\r");
  EXPECT_EQ(In->Read(In, &Size, Buffer), EFI_SUCCESS);  // Room for one character.
  EXPECT_EQ(Size, 2u);
  EXPECT_EQ(std::u16string{Buffer}, u"x");
}

TEST_F(FileObjectsTest, TextInputGivesTheFilesCharactersAsKeys) {
  for (const bool Ascii : {false, true}) {
    gShellInputIsAscii = Ascii;
    EFI_FILE_PROTOCOL* const Memory = Ascii ? RawFile() : MemFileCreate(true);
    EFI_FILE_PROTOCOL* const File = Ascii ? WrapFileCreate(Memory) : Memory;
    ASSERT_EQ(Write(File, u"ok"), EFI_SUCCESS);
    File->SetPosition(File, 0);
    EFI_HANDLE Handle = nullptr;
    SHELL_FILE_TEXT_IN* const TextIn = FileTextInCreate(File, &Handle);
    ASSERT_NE(TextIn, nullptr);
    std::u16string Keys;
    EFI_INPUT_KEY Key{};
    while (TextIn->Protocol.ReadKeyStroke(&TextIn->Protocol, &Key) == EFI_SUCCESS) {
      Keys.push_back(Key.UnicodeChar);
    }
    EXPECT_EQ(Keys, u"ok") << "ASCII " << Ascii;
    UINTN Index = 0;
    EXPECT_EQ(gBS->WaitForEvent(1, &TextIn->Protocol.WaitForKey, &Index), EFI_SUCCESS);
    EXPECT_EQ(FileTextInClose(TextIn), EFI_SUCCESS);
    File->Close(File);
  }
}

TEST_F(FileObjectsTest, TextOutputWritesToTheFileAndReportsTheConsolesSizes) {
  EFI_FILE_PROTOCOL* const File = MemFileCreate(false);
  EFI_HANDLE Handle = nullptr;
  SHELL_FILE_TEXT_OUT* const TextOut = FileTextOutCreate(File, &Handle, &Console.Out);
  ASSERT_NE(TextOut, nullptr);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out = TextOut->Protocol;
  EXPECT_EQ(Out.OutputString(&Out, u"line\r\n"), EFI_SUCCESS);
  UINTN Columns = 0;
  UINTN Rows = 0;
  EXPECT_EQ(Out.QueryMode(&Out, 0, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, FakeConsole::kColumns);
  EXPECT_EQ(Rows, FakeConsole::kRows);
  EXPECT_EQ(Out.SetMode(&Out, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Bytes(File), (std::vector<UINT8>{'l', 'i', 'n', 'e', '\r', '\n'}));
  EXPECT_TRUE(Console.Transcript.empty());
  FileTextOutClose(TextOut);
  File->Close(File);
}

}  // namespace
