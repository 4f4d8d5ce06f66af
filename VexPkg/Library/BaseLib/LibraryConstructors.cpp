#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>

// The linker's bounds of the section that LIBRARY_CONSTRUCTOR fills.
extern "C" LibraryConstructor __start_library_constructors[], __stop_library_constructors[];

namespace {

// Makes the section exist in an image that has no constructor.
EFI_STATUS DoNothing() { return EFI_SUCCESS; }
LIBRARY_CONSTRUCTOR(Module, DoNothing);

constexpr int kLastOrder = static_cast<int>(LibraryOrder::Module);

void ForEachOfOrder(int Order, auto Visit) {
  for (const auto& Library : std::span{__start_library_constructors, __stop_library_constructors}) {
    if (Library.Order == LibraryOrder{Order}) Visit(Library);
  }
}

}  // namespace

void RunLibraryConstructors() {
  for (int Order = 0; Order <= kLastOrder; ++Order) {
    ForEachOfOrder(Order, [](const auto& Library) { ASSERT_SUCCEEDS(Library.Construct()); });
  }
}

void RunLibraryDestructors() {
  for (int Order = kLastOrder; Order >= 0; --Order) {
    ForEachOfOrder(Order, [](const auto& Library) {
      if (Library.Destruct != nullptr) Library.Destruct();
    });
  }
}
