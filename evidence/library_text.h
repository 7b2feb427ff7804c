#pragma once
// What the evidence libraries (libewf, libvhdi, libvmdk, libvshadow) share: an error object whose
// text is printed into a buffer and which is then freed, and GUIDs stored little-endian.

#include <cstdint>
#include <string>

namespace tessivar::evidence {

// The library's text for `error`, which is freed: the first of its stacked lines, the one that
// says what failed; "unknown error" without one.
template <typename Error, typename Sprint, typename Free>
std::string TakeText(Error*& error, Sprint sprint, Free free_error) {
  if (!error) return "unknown error";
  char text[1024] = {};
  sprint(error, text, sizeof text);
  free_error(&error);
  error = nullptr;
  std::string out = text;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  size_t newline = out.find('\n');
  return newline == std::string::npos ? out : out.substr(0, newline);
}

// A UTF-8 string the library hands out in two calls, its size and then its bytes (a backing file
// or parent name, an extent's file name); empty when there is none or it is implausibly long.
template <typename Handle, typename SizeOf, typename Get>
std::string LibraryString(Handle* handle, SizeOf size_of, Get get) {
  size_t size = 0;
  if (size_of(handle, &size, nullptr) != 1 || size <= 1 || size > 4096) return {};
  std::string text(size, '\0');
  if (get(handle, reinterpret_cast<uint8_t*>(text.data()), size, nullptr) != 1) return {};
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  return text;
}

// A GUID as Windows stores it (the first three fields little-endian) in its usual text form,
// upper case ("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7") or lower case.
std::string GuidText(const unsigned char* guid, bool lower_case = false);

}  // namespace tessivar::evidence
