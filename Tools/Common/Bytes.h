// What the build's tools share: byte strings, files, and the way they fail.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <Base/Address.h>

using Bytes = std::vector<UINT8>;

inline void Require(bool Condition, const std::string& Complaint) {
  if (!Condition) throw std::runtime_error(Complaint);
}

template <typename T>
T Load(const Bytes& From, UINTN Offset) {
  Require(FitsWithin(Offset, sizeof(T), From.size()), "the file is cut short");
  T Value;
  std::memcpy(&Value, From.data() + Offset, sizeof(T));
  return Value;
}

template <typename T>
Bytes ToBytes(std::span<const T> Values) {
  const auto* First = reinterpret_cast<const UINT8*>(Values.data());
  return {First, First + Values.size_bytes()};
}
template <typename T>
Bytes ToBytes(const std::vector<T>& Values) {
  return ToBytes(std::span<const T>{Values});
}
// With the terminator.
template <typename Char>
Bytes ToBytes(const std::basic_string<Char>& Text) {
  return ToBytes(std::span<const Char>{Text.c_str(), Text.size() + 1});
}
template <typename T>
  requires std::is_trivially_copyable_v<T>
Bytes ToBytes(const T& Value) {
  return ToBytes(std::span<const T>{&Value, 1});
}

void Store(Bytes& To, UINTN Offset, const auto& Value) {
  const Bytes Data = ToBytes(Value);
  Require(FitsWithin(Offset, Data.size(), To.size()), "a write passes the end of the image");
  std::copy(Data.begin(), Data.end(), To.begin() + Offset);
}

inline void Pad(Bytes& To, UINTN Alignment, UINT8 Fill = 0) {
  To.resize(AlignUp(To.size(), Alignment), Fill);
}

// Returns the offset at which the value went.
UINT32 Append(Bytes& To, const auto& Value, UINTN Alignment = 1) {
  Pad(To, Alignment);
  const UINT32 Offset = To.size();
  const Bytes Data = ToBytes(Value);
  To.insert(To.end(), Data.begin(), Data.end());
  return Offset;
}

inline Bytes ReadFile(const std::filesystem::path& Path) {
  Bytes Data(std::filesystem::file_size(Path));
  std::ifstream File{Path, std::ios::binary};
  Require(File.read(reinterpret_cast<char*>(Data.data()), Data.size()).good(),
          "cannot read " + Path.string());
  return Data;
}

// A file that is up to date keeps its time stamp, so that nothing is rebuilt for it.
inline void WriteFile(const std::filesystem::path& Path, const Bytes& Data) {
  if (std::filesystem::exists(Path) && ReadFile(Path) == Data) return;
  if (Path.has_parent_path()) std::filesystem::create_directories(Path.parent_path());
  std::ofstream File{Path, std::ios::binary};
  Require(File.write(reinterpret_cast<const char*>(Data.data()), Data.size()).flush().good(),
          "cannot write " + Path.string());
}

// The whole of a tool's main: a failure becomes one line and a status.
inline int RunTool(int Count, char** Arguments, void (*Tool)(const std::vector<std::string>&)) {
  try {
    Tool({Arguments + 1, Arguments + Count});
    return 0;
  } catch (const std::exception& Failure) {
    std::cerr << std::filesystem::path{Arguments[0]}.filename().string() << ": " << Failure.what()
              << '\n';
    return 1;
  }
}
