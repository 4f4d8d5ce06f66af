// Output goes to every device, and keys come from the first that has one. The mode and cursor are
// those of the first device, which is the one that the others follow.
#include "Splitter.h"

#include <Library/TableChecksumLib.h>
#include <Support/TplGuard.h>

// Passes what is written to the system table's console on to every joined device, and takes keys
// from the joined inputs. ConsoleDevice brings the devices: Start opens the inputs and joins, and
// the destructor leaves before it closes them. Callers enter through plain functions that forward
// to this one object. Mode is shared by all of it: callers read it, output calls update it, and a
// device that joins later is set to it. Key notifications are recorded here as well, so that they
// outlive the devices they were registered with.
constinit Splitter gSplitter;

namespace {

// A protocol member, for the one splitter there is.
template <auto kMethod, typename Protocol, typename... Arguments>
EFI_STATUS EFIAPI Call(Protocol*, Arguments... Values) {
  // The protocol pointer is dropped, so a copy of the protocol, such as a logger makes of ConOut,
  // still reaches the splitter.
  return (gSplitter.*kMethod)(Values...);
}

}  // namespace

// If the splitter joined its own output, each string would be sent back to it without end.
bool ConsoleDevice::Supports(Consumed& Device, EFI_HANDLE Controller) {
  return &Device != &gSplitter.Out && GetHandleDevicePath(Controller) != nullptr;
}

void ConsoleDevice::OpenInput(const EFI_GUID& Protocol, void** Interface) {
  // An input that is missing, or that another driver holds, becomes null and does not fail Start:
  // a device with output alone is still joined.
  if (EFI_ERROR(gBS->OpenProtocol(Controller(), &Protocol, Interface, gImageHandle, Controller(),
                                  EFI_OPEN_PROTOCOL_BY_DRIVER))) {
    *Interface = nullptr;
  }
}

void ConsoleDevice::CloseInput(const EFI_GUID& Protocol, void* Interface) {
  if (Interface != nullptr) gBS->CloseProtocol(Controller(), &Protocol, gImageHandle, Controller());
}

EFI_STATUS ConsoleDevice::Start(Consumed& Device, const EFI_DEVICE_PATH_PROTOCOL*) {
  Out = &Device;
  OpenInput(EFI_SIMPLE_TEXT_INPUT_PROTOCOL::kGuid, reinterpret_cast<void**>(&In));
  OpenInput(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL::kGuid, reinterpret_cast<void**>(&InEx));
  // The inputs must be open by now, because Join registers the recorded key notifications through
  // InEx.
  gSplitter.Join(*this);
  return EFI_SUCCESS;
}

ConsoleDevice::~ConsoleDevice() {
  // Out is null until Start has run, and an object that was not started is not in the splitter's
  // list.
  if (Out == nullptr) return;
  // Leave still calls InEx to withdraw notifications, so it must come before the inputs are
  // closed.
  gSplitter.Leave(*this);
  CloseInput(EFI_SIMPLE_TEXT_INPUT_PROTOCOL::kGuid, In);
  CloseInput(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL::kGuid, InEx);
}

EFI_STATUS Splitter::Install() {
  // The values stand in the member order of the protocol. The last points at the splitter's own
  // Mode, which callers read directly, so a change of state must be written there to be seen.
  Out = {Call<&Splitter::ResetOutput>,  Call<&Splitter::OutputString>,
         Call<&Splitter::TestString>,   Call<&Splitter::QueryMode>,
         Call<&Splitter::SetMode>,      Call<&Splitter::SetAttribute>,
         Call<&Splitter::ClearScreen>,  Call<&Splitter::SetCursorPosition>,
         Call<&Splitter::EnableCursor>, &Mode};
  In.Reset = Call<&Splitter::ResetInput>;
  In.ReadKeyStroke = Call<&Splitter::ReadKeyStroke>;
  InEx.Reset = Call<&Splitter::ResetInput>;
  InEx.ReadKeyStrokeEx = Call<&Splitter::ReadKeyStrokeEx>;
  InEx.SetState = Call<&Splitter::SetState>;
  InEx.RegisterKeyNotify = Call<&Splitter::RegisterKeyNotify>;
  InEx.UnregisterKeyNotify = Call<&Splitter::UnregisterKeyNotify>;

  // The devices' own wait functions run at TPL_NOTIFY, so these must wait below it.
  RETURN_IF_ERROR(
      gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, OnWaitForKey, this, &In.WaitForKey));
  RETURN_IF_ERROR(
      gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, OnWaitForKeyEx, this, &InEx.WaitForKeyEx));
  RETURN_IF_ERROR(gBS->InstallMultipleProtocolInterfaces(
      &mInputHandle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL::kGuid, &In,
      &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL::kGuid, &InEx, nullptr));
  RETURN_IF_ERROR(gBS->InstallMultipleProtocolInterfaces(
      &mOutputHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::kGuid, &Out, nullptr));

  gST->ConsoleInHandle = mInputHandle;
  gST->ConIn = &In;
  gST->ConsoleOutHandle = gST->StandardErrorHandle = mOutputHandle;
  gST->ConOut = gST->StdErr = &Out;
  // The header's CRC32 covers the pointers just written, so it is computed after the last of them.
  UpdateTableChecksum(gST->Hdr);
  return EFI_SUCCESS;
}

// A new device takes on the console's mode and attribute; the first decides the modes.
void Splitter::Join(ConsoleDevice& Device) {
  const TplGuard Lock{TPL_NOTIFY};
  mDevices.PushBack(Device);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Output = *Device.Out;
  // This holds only when the list was empty before the device was added.
  if (mDevices.First() == &Device) {
    Mode.MaxMode = Output.Mode->MaxMode;
    Mode.Mode = Output.Mode->Mode;
  }
  // A successful SetMode also clears the screen. A device without this mode keeps its own and is
  // cleared here, so both begin with an empty screen.
  if (EFI_ERROR(Output.SetMode(&Output, Mode.Mode))) Output.ClearScreen(&Output);
  Output.SetAttribute(&Output, Mode.Attribute);
  Output.EnableCursor(&Output, Mode.CursorVisible);
  TakeCursor();
  for (PoolPtr<Notification>& Record : mNotifications) CopyNotification(*Record, Device);
}

void Splitter::Leave(ConsoleDevice& Device) {
  const TplGuard Lock{TPL_NOTIFY};
  for (PoolPtr<Notification>& Record : mNotifications) {
    PoolVector<Notification::Copy>& Copies = Record->Copies;
    // Counting down lets Erase move only entries already visited. Three copies are seen as 2, 1,
    // 0, and an empty vector ends the loop at once.
    for (UINTN Index = Copies.size(); Index-- > 0;) {
      if (Copies[Index].Device != &Device) continue;
      // InEx needs no null test, since CopyNotification makes copies only for devices that have
      // it.
      Device.InEx->UnregisterKeyNotify(Device.InEx, Copies[Index].Handle);
      Copies.Erase(Index);
    }
  }
  mDevices.Remove(Device);
}

// Without a device the last known cursor stays.
void Splitter::TakeCursor() {
  if (const ConsoleDevice* First = mDevices.First()) {
    Mode.CursorColumn = First->Out->Mode->CursorColumn;
    Mode.CursorRow = First->Out->Mode->CursorRow;
  }
}

// The first error, or the first warning.
EFI_STATUS Splitter::ForEachOutput(auto Operation) {
  const TplGuard Lock{TPL_NOTIFY};
  EFI_STATUS Result = EFI_SUCCESS;
  for (ConsoleDevice& Device : mDevices) {
    const EFI_STATUS Status = Operation(*Device.Out);
    // An error replaces success or a warning but no earlier error, and a warning replaces only
    // success. Success, a warning, error A and error B give error A. The loop goes on after a
    // failure, so one bad device does not silence those behind it.
    if (EFI_ERROR(Status) ? !EFI_ERROR(Result) : Result == EFI_SUCCESS) Result = Status;
  }
  TakeCursor();
  return Result;
}

EFI_STATUS Splitter::ResetOutput(BOOLEAN ExtendedVerification) {
  // This is the state that a reset leaves, with the attribute 0x07; the cursor is read back from
  // the first device afterwards.
  Mode.Mode = 0;
  Mode.Attribute = TextAttribute(EFI_LIGHTGRAY, EFI_BLACK);
  Mode.CursorVisible = true;
  return ForEachOutput([&](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Output) {
    return Output.Reset(&Output, ExtendedVerification);
  });
}

EFI_STATUS Splitter::OutputString(const CHAR16* String) {
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  return ForEachOutput([&](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Output) {
    return Output.OutputString(&Output, String);
  });
}

EFI_STATUS Splitter::TestString(const CHAR16* String) {
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  return ForEachOutput(
      [&](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Output) { return Output.TestString(&Output, String); });
}

// Without a device there is the one mode that every console has.
EFI_STATUS Splitter::QueryMode(UINTN ModeNumber, UINTN* Columns, UINTN* Rows) {
  if (Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  const TplGuard Lock{TPL_NOTIFY};
  if (mDevices.IsEmpty()) {
    if (ModeNumber != 0) return EFI_UNSUPPORTED;
    *Columns = 80;
    *Rows = 25;
    return EFI_SUCCESS;
  }
  // A mode number means what the first device says it means.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& First = *mDevices.First()->Out;
  return First.QueryMode(&First, ModeNumber, Columns, Rows);
}

EFI_STATUS Splitter::SetMode(UINTN ModeNumber) {
  UINTN Columns, Rows;
  // The sizes are not used. The query is a check, so that an unknown number changes neither Mode
  // nor a device.
  RETURN_IF_ERROR(QueryMode(ModeNumber, &Columns, &Rows));
  Mode.Mode = static_cast<INT32>(ModeNumber);
  return ForEachOutput(
      [&](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Output) { return Output.SetMode(&Output, ModeNumber); });
}

EFI_STATUS Splitter::SetAttribute(UINTN Attribute) {
  // An attribute fits one byte: white on blue is 0x1F.
  if (Attribute > 0xFF) return EFI_UNSUPPORTED;
  Mode.Attribute = static_cast<INT32>(Attribute);
  return ForEachOutput([&](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Output) {
    return Output.SetAttribute(&Output, Attribute);
  });
}

EFI_STATUS Splitter::ClearScreen() {
  return ForEachOutput(
      [&](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Output) { return Output.ClearScreen(&Output); });
}

EFI_STATUS Splitter::SetCursorPosition(UINTN Column, UINTN Row) {
  UINTN Columns, Rows;
  RETURN_IF_ERROR(QueryMode(Mode.Mode, &Columns, &Rows));
  // Positions count from zero: on 80 by 25, column 79 of row 24 is the last accepted, and column
  // 80 is refused.
  if (Column >= Columns || Row >= Rows) return EFI_UNSUPPORTED;
  const EFI_STATUS Status = ForEachOutput([&](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Output) {
    return Output.SetCursorPosition(&Output, Column, Row);
  });
  // Written after ForEachOutput, whose TakeCursor would overwrite it. Without a device, this is
  // the only record of the position.
  Mode.CursorColumn = static_cast<INT32>(Column);
  Mode.CursorRow = static_cast<INT32>(Row);
  return Status;
}

EFI_STATUS Splitter::EnableCursor(BOOLEAN Visible) {
  Mode.CursorVisible = Visible;
  return ForEachOutput([&](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Output) {
    return Output.EnableCursor(&Output, Visible);
  });
}

EFI_STATUS Splitter::ResetInput(BOOLEAN ExtendedVerification) {
  const TplGuard Lock{TPL_NOTIFY};
  for (ConsoleDevice& Device : mDevices) {
    // A device may have either input protocol or both, so each is tested by itself. Their results
    // are not passed on.
    if (Device.InEx != nullptr) Device.InEx->Reset(Device.InEx, ExtendedVerification);
    if (Device.In != nullptr) Device.In->Reset(Device.In, ExtendedVerification);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Splitter::ReadKeyStroke(EFI_INPUT_KEY* Key) {
  if (Key == nullptr) return EFI_INVALID_PARAMETER;
  const TplGuard Lock{TPL_NOTIFY};
  for (ConsoleDevice& Device : mDevices) {
    // An earlier device goes first, and a failure of any kind moves on to the next. The key is
    // taken from one device only.
    if (Device.In != nullptr && Device.In->ReadKeyStroke(Device.In, Key) == EFI_SUCCESS)
      return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS Splitter::ReadKeyStrokeEx(EFI_KEY_DATA* Key) {
  if (Key == nullptr) return EFI_INVALID_PARAMETER;
  const TplGuard Lock{TPL_NOTIFY};
  for (ConsoleDevice& Device : mDevices) {
    // Devices with only the simple input are passed over here; their keys come through
    // ReadKeyStroke.
    if (Device.InEx != nullptr && Device.InEx->ReadKeyStrokeEx(Device.InEx, Key) == EFI_SUCCESS)
      return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS Splitter::SetState(const EFI_KEY_TOGGLE_STATE* KeyToggleState) {
  if (KeyToggleState == nullptr) return EFI_INVALID_PARAMETER;
  const TplGuard Lock{TPL_NOTIFY};
  EFI_STATUS Result = EFI_SUCCESS;
  for (ConsoleDevice& Device : mDevices) {
    if (Device.InEx == nullptr) continue;
    const EFI_STATUS Status = Device.InEx->SetState(Device.InEx, KeyToggleState);
    // The last error is returned, whereas ForEachOutput keeps the first.
    if (EFI_ERROR(Status)) Result = Status;
  }
  return Result;
}

// Runs when somebody checks or waits for the event, and signals it if a device has a key. The key
// itself stays in the device until it is read. Without devices nothing is signalled, and a check
// answers EFI_NOT_READY.
void EFIAPI Splitter::OnWaitForKey(EFI_EVENT Event, void* Context) {
  for (ConsoleDevice& Device : static_cast<Splitter*>(Context)->mDevices) {
    if (Device.In != nullptr && gBS->CheckEvent(Device.In->WaitForKey) == EFI_SUCCESS)
      return void(gBS->SignalEvent(Event));
  }
}

void EFIAPI Splitter::OnWaitForKeyEx(EFI_EVENT Event, void* Context) {
  for (ConsoleDevice& Device : static_cast<Splitter*>(Context)->mDevices) {
    if (Device.InEx != nullptr && gBS->CheckEvent(Device.InEx->WaitForKeyEx) == EFI_SUCCESS)
      return void(gBS->SignalEvent(Event));
  }
}

// A device that refuses is left out; the others still notify.
void Splitter::CopyNotification(Notification& Record, ConsoleDevice& Device) {
  if (Device.InEx == nullptr) return;
  void* Handle;
  if (EFI_ERROR(Device.InEx->RegisterKeyNotify(Device.InEx, &Record.Key, Record.Function, &Handle)))
    return;
  // Without a copy on record, neither Leave nor UnregisterKeyNotify could find this registration
  // again, so it is withdrawn at once.
  if (EFI_ERROR(Record.Copies.Append({&Device, Handle})))
    Device.InEx->UnregisterKeyNotify(Device.InEx, Handle);
}

EFI_STATUS Splitter::RegisterKeyNotify(const EFI_KEY_DATA* Key, EFI_KEY_NOTIFY_FUNCTION Function,
                                       void** Handle) {
  if (Key == nullptr || Function == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  const TplGuard Lock{TPL_NOTIFY};
  // The record has an allocation of its own, so its address, which is the caller's handle, stays
  // the same when mNotifications grows.
  auto Record = MakePool<Notification>(*Key, Function, PoolVector<Notification::Copy>{});
  if (!Record) return EFI_OUT_OF_RESOURCES;
  // Room is made before a device learns of the record, so the Append at the end cannot run out of
  // memory and leave devices with registrations that nobody tracks.
  RETURN_IF_ERROR(mNotifications.Reserve(mNotifications.size() + 1));
  for (ConsoleDevice& Device : mDevices) CopyNotification(*Record, Device);
  *Handle = Record.Get();
  return mNotifications.Append(std::move(Record));
}

EFI_STATUS Splitter::UnregisterKeyNotify(void* Handle) {
  const TplGuard Lock{TPL_NOTIFY};
  for (UINTN Index = 0; Index < mNotifications.size(); ++Index) {
    // Handle is only compared, not followed, so one that is not on record ends in
    // EFI_INVALID_PARAMETER.
    if (mNotifications[Index].Get() != Handle) continue;
    for (const Notification::Copy& Each : mNotifications[Index]->Copies)
      Each.Device->InEx->UnregisterKeyNotify(Each.Device->InEx, Each.Handle);
    // The record goes last, as its copies hold the handles that the devices need above.
    mNotifications.Erase(Index);
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}
