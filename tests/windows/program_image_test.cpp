// What the line reader is told of the image the program runs from: the
// executable's path as the C run-time's open() takes it, its code, and how
// far the system moved it. Checked on this test executable, and on the probe
// library, which the loader always has to move (CMakeLists.txt), with real
// lookups made inside it; then the ways a lookup can fail there: a path the
// C run-time cannot write, a file gone from under its name, and a file
// without debug information. Each of them gives bare lines.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <fstream>
#include <ostream>
#include <string>

#include "platform/platform.h"
#include "tests/windows/line_info_probe.h"

// Lets a failed expectation name the result.
void PrintTo(LookupResult result, std::ostream* out) {
  *out << (result == LookupResult::Found      ? "Found"
           : result == LookupResult::NotFound ? "NotFound"
                                              : "Unavailable");
}

namespace {

// Where an image file asks to be loaded, read straight from the file.
std::uintptr_t PreferredBaseInFile(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  IMAGE_DOS_HEADER dos{};
  IMAGE_NT_HEADERS headers{};
  in.read(reinterpret_cast<char*>(&dos), sizeof dos);
  in.seekg(dos.e_lfanew);
  in.read(reinterpret_cast<char*>(&headers), sizeof headers);
  return in ? headers.OptionalHeader.ImageBase : 0;
}

std::wstring ModulePath(HMODULE module) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  return std::wstring(path, length);
}

// A file beside this test executable.
std::wstring Beside(const std::wstring& name) {
  const std::wstring self = ModulePath(nullptr);
  return self.substr(0, self.find_last_of(L"\\/") + 1) + name;
}

std::wstring Wide(const char* text) {
  return std::wstring(text, text + std::char_traits<char>::length(text));
}

[[gnu::noinline]] std::uintptr_t AddressInThisProgram() {
  return reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
}

bool InCode(const platform::ProgramImage& image, std::uintptr_t address) {
  return address >= image.codeStart && address < image.codeEnd;
}

TEST(ProgramImage, OfTheExecutableIsItsFileAndItsCode) {
  platform::ProgramImage image{};
  char path[1024];
  ASSERT_TRUE(platform::FindProgramImage(image, path, sizeof path));
  // The system's own ANSI form of the same path, which open() takes.
  char systemPath[MAX_PATH];
  ASSERT_NE(GetModuleFileNameA(nullptr, systemPath, MAX_PATH), 0u);
  EXPECT_STREQ(path, systemPath);
  const int file = _open(path, _O_RDONLY | _O_BINARY);
  EXPECT_GE(file, 0) << path;
  if (file >= 0) _close(file);

  EXPECT_TRUE(InCode(image, AddressInThisProgram()));
  int local = 0;
  const std::string onTheHeap(100, 'x');
  EXPECT_FALSE(InCode(image, reinterpret_cast<std::uintptr_t>(&local)));
  EXPECT_FALSE(InCode(image, reinterpret_cast<std::uintptr_t>(onTheHeap.data())));
  EXPECT_FALSE(InCode(image, reinterpret_cast<std::uintptr_t>(&GetModuleFileNameW)))
      << "system code is not the program's";
  const auto base = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
  EXPECT_EQ(image.displacement, base - PreferredBaseInFile(ModulePath(nullptr)));
}

TEST(ProgramImage, APathThatDoesNotFitIsNoPath) {
  platform::ProgramImage image{};
  char path[1024];
  ASSERT_TRUE(platform::FindProgramImage(image, path, sizeof path));
  const std::size_t length = std::char_traits<char>::length(path);
  char shorter[1024];
  EXPECT_FALSE(platform::FindProgramImage(image, shorter, length)) << "no room for the NUL";
  EXPECT_TRUE(platform::FindProgramImage(image, shorter, length + 1));
  EXPECT_STREQ(shorter, path);
}

// The probe library, loaded from a file of this name, with its calls.
class Probe {
 public:
  explicit Probe(const std::wstring& file) : module_(LoadLibraryW(file.c_str())) {}
  ~Probe() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  bool Loaded() const { return module_ != nullptr; }
  std::uintptr_t Base() const { return reinterpret_cast<std::uintptr_t>(module_); }

  ProbeLine LookUpOwnCall(std::uint32_t& callLine) const {
    ProbeLine found{};
    Call<decltype(&ProbeLookUpOwnCall)>("ProbeLookUpOwnCall")(&found, &callLine);
    return found;
  }
  void LookUpStartUp(ProbeLine& asReported, ProbeLine& asRead) const {
    Call<decltype(&ProbeLookUpStartUp)>("ProbeLookUpStartUp")(&asReported, &asRead);
  }
  bool FindImage(platform::ProgramImage& image, char* path, std::size_t capacity) const {
    return Call<decltype(&ProbeFindImage)>("ProbeFindImage")(&image, path, capacity);
  }

 private:
  template <typename Function>
  Function Call(const char* name) const {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

  HMODULE module_;
};

// A copy of a probe file under another name, removed again at the end.
class ProbeCopy {
 public:
  ProbeCopy(const std::wstring& from, const std::wstring& to) : path_(to) {
    copied_ = CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
  }
  ~ProbeCopy() { DeleteFileW(path_.c_str()); }
  ProbeCopy(const ProbeCopy&) = delete;
  ProbeCopy& operator=(const ProbeCopy&) = delete;

  bool Copied() const { return copied_; }
  const std::wstring& Path() const { return path_; }

 private:
  std::wstring path_;
  bool copied_;
};

std::wstring ProbeFile() {
  return Beside(Wide(LINE_INFO_PROBE));
}

// The whole correction at work: the library really sits away from where its
// file asks to be, the platform says by how much, and the reader finds the
// routine, file and line of a call made there.
TEST(ProgramImage, ALookupInAMovedImageFindsTheCallersLine) {
  const Probe probe(ProbeFile());
  ASSERT_TRUE(probe.Loaded()) << GetLastError();
  const std::uintptr_t preferred = PreferredBaseInFile(ProbeFile());
  ASSERT_NE(preferred, 0u);
  ASSERT_NE(probe.Base(), preferred) << "the loader did not move the probe";

  platform::ProgramImage image{};
  char path[1024];
  ASSERT_TRUE(probe.FindImage(image, path, sizeof path));
  EXPECT_EQ(image.displacement, probe.Base() - preferred);
  EXPECT_GT(image.codeStart, probe.Base());
  EXPECT_LT(image.codeEnd, probe.Base() + 0x100000);

  std::uint32_t callLine = 0;
  const ProbeLine found = probe.LookUpOwnCall(callLine);
  ASSERT_EQ(found.result, LookupResult::Found);
  EXPECT_STREQ(found.routine, "ProbeLookUpOwnCall");
  EXPECT_TRUE(std::string(found.file).ends_with("/tests/windows/line_info_probe.cpp"))
      << found.file;
  EXPECT_EQ(found.line, callLine);
}

// The C run-time's start-up has line information of its own, which the
// reader finds; the report still shows it bare, as code of no routine of
// the program's.
TEST(ProgramImage, TheCRunTimesStartUpStaysBare) {
  const Probe probe(ProbeFile());
  ASSERT_TRUE(probe.Loaded()) << GetLastError();
  ProbeLine asReported{};
  ProbeLine asRead{};
  probe.LookUpStartUp(asReported, asRead);
  ASSERT_EQ(asRead.result, LookupResult::Found) << "the start-up has no line information";
  EXPECT_TRUE(std::string(asRead.file).find("mingw-w64-crt") != std::string::npos) << asRead.file;
  EXPECT_EQ(asReported.result, LookupResult::NotFound);
  EXPECT_STREQ(asReported.routine, "");
}

// A character the ANSI code page has no form for, if there is one.
const wchar_t* CharacterWithoutAnsiForm() {
  for (const wchar_t* candidate : {L"\u0416", L"\u7DDA", L"\u05D0", L"\u00E9"}) {
    BOOL replaced = FALSE;
    char bytes[8];
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, candidate, -1, bytes, sizeof bytes, nullptr,
                        &replaced);
    if (replaced) return candidate;
  }
  return nullptr;
}

// Every way the reader can fail inside a moved image gives bare lines: no
// crash, no hang, and no name.
TEST(ProgramImage, AReaderThatCannotReadGivesBareLines) {
  const wchar_t* foreign = CharacterWithoutAnsiForm();

  // UTF-8 has a form for every character: under that code page every path
  // can be taken.
  if (GetACP() != CP_UTF8) {
    SCOPED_TRACE("a path the C run-time's open() cannot take");
    if (foreign == nullptr) {
      ADD_FAILURE() << "no character without an ANSI form in code page " << GetACP();
    } else {
      const ProbeCopy copy(ProbeFile(), Beside(std::wstring(L"probe_") + foreign + L".dll"));
      ASSERT_TRUE(copy.Copied());
      const Probe probe(copy.Path());
      ASSERT_TRUE(probe.Loaded()) << GetLastError();
      platform::ProgramImage image{};
      char path[1024];
      EXPECT_FALSE(probe.FindImage(image, path, sizeof path));
      std::uint32_t callLine = 0;
      EXPECT_EQ(probe.LookUpOwnCall(callLine).result, LookupResult::Unavailable);
    }
  }
  {
    SCOPED_TRACE("a file gone from under its name");
    const ProbeCopy copy(ProbeFile(), Beside(L"probe_moved_away.dll"));
    ASSERT_TRUE(copy.Copied());
    const Probe probe(copy.Path());
    ASSERT_TRUE(probe.Loaded()) << GetLastError();
    const std::wstring elsewhere = Beside(L"probe_moved_here.dll");
    ASSERT_TRUE(MoveFileW(copy.Path().c_str(), elsewhere.c_str())) << GetLastError();
    std::uint32_t callLine = 0;
    EXPECT_EQ(probe.LookUpOwnCall(callLine).result, LookupResult::Unavailable);
    MoveFileW(elsewhere.c_str(), copy.Path().c_str());
  }
  {
    SCOPED_TRACE("a file without debug information");
    const Probe probe(Beside(Wide(LINE_INFO_PROBE_STRIPPED)));
    ASSERT_TRUE(probe.Loaded()) << GetLastError();
    platform::ProgramImage image{};
    char path[1024];
    EXPECT_TRUE(probe.FindImage(image, path, sizeof path));
    std::uint32_t callLine = 0;
    const ProbeLine found = probe.LookUpOwnCall(callLine);
    EXPECT_EQ(found.result, LookupResult::Unavailable);
    EXPECT_STREQ(found.routine, "");
  }
}

}  // namespace
