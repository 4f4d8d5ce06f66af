#include "CryptFixtures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <Library/BaseCryptLib.h>

namespace {

namespace fs = std::filesystem;

const fs::path kDirectory = CRYPT_FIXTURE_DIRECTORY;
const fs::path kScript = CRYPT_FIXTURE_SCRIPT;

void MakeFixturesOnce() {
  const fs::path Ready = kDirectory / "ready";
  if (fs::exists(Ready) && fs::last_write_time(Ready) >= fs::last_write_time(kScript)) return;
  const std::string Command = "sh '" + kScript.string() + "' '" + kDirectory.string() + "'";
  if (std::system(Command.c_str()) != 0) throw std::runtime_error("cannot make the fixtures");
}

}  // namespace

Bytes Fixture(const std::string& Name) {
  MakeFixturesOnce();
  std::ifstream File(kDirectory / Name, std::ios::binary);
  if (!File) throw std::runtime_error("no fixture " + Name);
  return {std::istreambuf_iterator<char>(File), {}};
}

std::string FixtureText(const std::string& Name) {
  const Bytes Text = Fixture(Name);
  return {Text.begin(), Text.end()};
}

Bytes WithoutContentInfo(const Bytes& ContentInfo) {
  return {ContentInfo.begin() + kPkcs7ContentInfoHeaderSize, ContentInfo.end()};
}
