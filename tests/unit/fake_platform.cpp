/*
 * Implements the platform calls over four in-memory devices, indexed by handle value. Writes and
 * reads take their outcomes from queues a test fills beforehand, and the bytes taken and the sizes
 * asked for stay on the device for the test to inspect. Devices and settings are globals that
 * outlive a test, so Reset has to come before any scripting.
 */
#include "tests/unit/fake_platform.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "console/text_channel.h"

namespace fake {

namespace {
std::array<Device, 4> g_devices;
}

std::uint32_t consoleCodePage = 0;
std::uintptr_t stackTop = 0;
std::uintptr_t mainCallerStack = 0;

Device& DeviceFor(platform::Handle handle) {
  // at() throws std::out_of_range for a handle outside 0 to 3.
  return g_devices.at(static_cast<std::size_t>(handle));
}

void Reset() {
  g_devices = {};
  consoleCodePage = 0;
  stackTop = 0;
  mainCallerStack = 0;
  lineEntries.clear();
  lineInfoAvailable = true;
  lookups = 0;
  InOutRes.store(0);
}

}  // namespace fake

namespace platform {

StandardHandles GetStandardHandles() {
  return {fake::kInput, fake::kOutput, fake::kError};
}

bool IsCharacterDevice(Handle handle) {
  return fake::DeviceFor(handle).characterDevice;
}

Transfer WriteBytes(Handle handle, const void* bytes, std::uint32_t size) {
  fake::Device& device = fake::DeviceFor(handle);
  // Logged before the outcome is known, so failed and short writes count as attempts too.
  device.writeSizes.push_back(size);
  fake::WriteOutcome outcome;
  if (!device.writeScript.empty()) {
    outcome = device.writeScript.front();
    device.writeScript.pop_front();
  }
  if (outcome.fail) return {false, 0, outcome.error};
  // With size 10, accept 4 keeps 4 bytes and still reports success; -1 takes all 10.
  const auto taken = outcome.accept < 0 ? size : static_cast<std::uint32_t>(outcome.accept);
  device.written.append(static_cast<const char*>(bytes), taken);
  return {true, taken, 0};
}

Transfer ReadBytes(Handle handle, void* buffer, std::uint32_t capacity) {
  fake::Device& device = fake::DeviceFor(handle);
  if (device.readScript.empty()) return {true, 0, 0};
  fake::ReadOutcome& next = device.readScript.front();
  if (next.fail) {
    const std::uint32_t error = next.error;
    device.readScript.pop_front();
    return {false, 0, error};
  }
  // Like a pipe: a read takes what is there, up to the capacity.
  const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(capacity, next.bytes.size()));
  std::memcpy(buffer, next.bytes.data(), count);
  // Bytes beyond the capacity stay first in line: 306 scripted bytes read 256 at a time arrive as
  // 256, then 50.
  next.bytes.erase(0, count);
  if (next.bytes.empty()) device.readScript.pop_front();
  return {true, count, 0};
}

bool IsConsole(Handle handle) {
  return fake::DeviceFor(handle).console;
}

std::uint32_t ConsoleOutputCodePage() {
  return fake::consoleCodePage;
}

std::uint32_t BrokenPipeError() {
  return 109;
}

std::uintptr_t CurrentStackTop() {
  return fake::stackTop;
}

std::uintptr_t MainCallerStack() {
  return fake::mainCallerStack;
}

// The console layer never asks for the image: line lookups are faked too.
bool FindProgramImage(ProgramImage&, char*, std::size_t) {
  return false;
}

void WaitForever() {
  for (;;) pause();
}

void ExitProcess(std::uint32_t status) {
  // _exit runs no atexit handlers and flushes no stdio buffers.
  _exit(static_cast<int>(status & 0xFF));
}

}  // namespace platform
